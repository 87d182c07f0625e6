// The codecs of a stream map and the elementary data of board packets, from
// program stream packs built byte by byte.
#include <gtest/gtest.h>

#include <vector>

#include "net/ProgramStreamUnits.h"

namespace talvane::net {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes PackHeader() {
    return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
}

// Builds a stream map with one video entry and an optional audio entry. The lengths are filled in
// from the parts: the entry-list length is 4 or 8, and the map length covers the six header bytes
// of the body, the entries and the four CRC bytes.
TBytes StreamMap(uint8_t videoType, bool audio) {
    TBytes entries = {videoType, 0xE0, 0x00, 0x00};
    if (audio) entries.insert(entries.end(), {0x03, 0xC0, 0x00, 0x00});
    TBytes body = {0xE0, 0xFF, 0x00, 0x00, 0x00, static_cast<uint8_t>(entries.size())};
    body.insert(body.end(), entries.begin(), entries.end());
    body.insert(body.end(), {0, 0, 0, 0});  // CRC, not checked
    TBytes map = {0x00, 0x00, 0x01, 0xBC, 0x00, static_cast<uint8_t>(body.size())};
    map.insert(map.end(), body.begin(), body.end());
    return map;
}

// Builds one PES packet. With a time, its header is 3+5 bytes, so Pes(0xE0, {1,2,3}, true, pts)
// has length 11. The 33-bit time is split into pieces of 3, 15 and 15 bits, each followed by a
// marker bit of 1, as the PES header lays it out.
TBytes Pes(uint8_t stream, const TBytes& data, bool withPts, uint64_t pts = 0) {
    TBytes header = {0x80, static_cast<uint8_t>(withPts ? 0x80 : 0x00), static_cast<uint8_t>(withPts ? 5 : 0)};
    if (withPts)
        header.insert(header.end(), {static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
                                     static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
                                     static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)});
    const size_t length = header.size() + data.size();
    TBytes pes = {0x00, 0x00, 0x01, stream, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    pes.insert(pes.end(), header.begin(), header.end());
    pes.insert(pes.end(), data.begin(), data.end());
    return pes;
}

// Concatenates the parts in order into one packet.
TBytes Join(std::initializer_list<TBytes> parts) {
    TBytes all;
    for (const TBytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(ProgramStreamUnits, StreamMapNamesTheCodecs) {
    struct TCase {
        const char* Name;
        TBytes Packet;
        std::optional<TVideoCodec> Video;
        bool Audio;
    };
    const TCase cases[] = {
        {"mpeg-4 with sound", Join({PackHeader(), StreamMap(0x10, true)}), TVideoCodec::Mpeg4, true},
        {"h.264", Join({PackHeader(), StreamMap(0x1B, false)}), TVideoCodec::H264, false},
        {"h.265", Join({PackHeader(), StreamMap(0x24, false)}), TVideoCodec::H265, false},
        {"unknown video codec", Join({PackHeader(), StreamMap(0x02, false)}), std::nullopt, false},
        {"no map", PackHeader(), std::nullopt, false},
        {"cut short", Join({PackHeader(), StreamMap(0x10, true)}), std::nullopt, false},
    };
    for (const TCase& c : cases) {
        // The "cut short" row passes only 20 bytes: the 14-byte pack header plus the map's 6-byte
        // start code and length, with none of the body the length promises, so no map is read.
        const bool cutShort = std::string(c.Name) == "cut short";
        const auto map = ReadStreamMap(c.Packet.data(), cutShort ? 20 : c.Packet.size());
        // A map is expected exactly when the row names a video codec; an unknown video type or no
        // map at all gives none.
        ASSERT_EQ(map.has_value(), c.Video.has_value()) << c.Name;
        if (!map) continue;
        EXPECT_EQ(map->Video, *c.Video) << c.Name;
        EXPECT_EQ(map->Audio, c.Audio) << c.Name;
    }
}

TEST(ProgramStreamUnits, FramesAndSoundWithTheirTimes) {
    // 2^32 + 12345 sets bit 32, so a time read back through only 32 bits would differ.
    const uint64_t pts = (uint64_t{1} << 32) + 12345;  // uses all 33 bits
    // Two video PES packets, the second without a time, then one 0xBD packet and one audio packet
    // with a time. Only two units come out, so the 0xBD packet gives none.
    const TBytes packet = Join({PackHeader(), Pes(0xE0, {1, 2, 3}, true, pts), Pes(0xE0, {4, 5}, false),
                                Pes(0xBD, {0xFF, 9}, false), Pes(0xC0, {7}, true, 90000)});
    const auto units = ReadEsUnits(packet.data(), packet.size());
    ASSERT_EQ(units.size(), 2u);
    EXPECT_TRUE(units[0].Video);
    EXPECT_EQ(units[0].Pts, pts);
    EXPECT_EQ(units[0].Data, (TBytes{1, 2, 3, 4, 5})) << "a PES without a time continues the frame";
    EXPECT_FALSE(units[1].Video);
    EXPECT_EQ(units[1].Pts, 90000u);
    EXPECT_EQ(units[1].Data, TBytes{7});
    // A PES cut short is dropped, what came before stays.
    const TBytes cut(packet.begin(), packet.end() - 2);
    EXPECT_EQ(ReadEsUnits(cut.data(), cut.size()).size(), 1u);
}

}  // namespace
}  // namespace talvane::net
