// The reader the end-to-end checks rest on: it must see a torn tail, junk,
// a misplaced end mark and the picture types, or those checks prove nothing.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/e2e/ProgramStream.h"

namespace talvane::e2e {
namespace {

using TBytes = std::vector<uint8_t>;

// Adds the bytes to the end of `out`, keeping their order.
void Append(TBytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

TBytes PackHeader() {
    // As the boards write it: MPEG-2 marker bits, a clock of 0.3 s, no stuffing.
    return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x07, 0x4B, 0xBC, 0x01, 0x01, 0x89, 0xC3, 0xF8};
}

// The system header and the stream map are what set IsHeader. Their length fields, 3 and 4, count
// the bytes after each six-byte prefix.
TBytes HeaderPack() {
    TBytes out = PackHeader();
    Append(out, {0x00, 0x00, 0x01, 0xBB, 0x00, 0x03, 0x80, 0xC4, 0xE1});              // system header
    Append(out, {0x00, 0x00, 0x01, 0xBC, 0x00, 0x04, 0xE0, 0xFF, 0x00, 0x00});        // stream map
    return out;
}

// A frame pack: one video PES with a PTS, then (for key frames) a VOL and a
// VOP of the given coding type.
TBytes FramePack(uint64_t pts, char type) {
    TBytes payload;
    // Key frames get a start code 0xB0 and then a VOL code (0x20) ahead of the VOP, which the
    // reader reports as HasVolHeader.
    if (type == 'I') Append(payload, {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0x20, 0x08});
    const uint8_t coding = type == 'I' ? 0x00 : type == 'P' ? 0x40 : 0x80;
    Append(payload, {0x00, 0x00, 0x01, 0xB6, coding, 0x11, 0x22, 0x33});
    TBytes out = PackHeader();
    // The PES length covers three header bytes (two flag bytes and the header-data length), five
    // PTS bytes and the payload.
    const size_t length = 3 + 5 + payload.size();
    Append(out, {0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    Append(out, {0x84, 0x80, 0x05});
    // Splits the 33-bit PTS into 3, 15 and 15 bits, with a marker bit set after each piece; the
    // reader's mask and shift undo this.
    Append(out, {static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
                 static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)), static_cast<uint8_t>(pts >> 7),
                 static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE))});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TBytes Recording(bool endMark) {
    TBytes out = HeaderPack();
    // Each frame is 3600 ticks apart, which is 1/25 s at 90 kHz; the first at 45000 is 0.5 s.
    for (const TBytes& pack : {FramePack(45000, 'I'), FramePack(48600, 'P'), FramePack(52200, 'P')})
        out.insert(out.end(), pack.begin(), pack.end());
    if (endMark) out.insert(out.end(), std::begin(EndMark), std::end(EndMark));
    return out;
}

TEST(ProgramStreamReader, ReadsPacksFramesTimesAndTypes) {
    const TStreamLayout layout = ParseProgramStream(Recording(true));
    ASSERT_TRUE(layout.Whole()) << layout.Error;
    EXPECT_TRUE(layout.EndsWithEndMark);
    ASSERT_EQ(layout.Packs.size(), 4u);
    EXPECT_TRUE(layout.Packs[0].IsHeader);
    EXPECT_EQ(layout.HeaderBytes(), HeaderPack().size());
    ASSERT_EQ(layout.Frames.size(), 3u);
    EXPECT_EQ(layout.Frames[0].PackIndex, 1u);
    EXPECT_EQ(layout.Frames[0].Type, 'I');
    EXPECT_TRUE(layout.Frames[0].HasVolHeader);
    EXPECT_EQ(layout.Frames[1].Type, 'P');
    EXPECT_FALSE(layout.Frames[1].HasVolHeader);
    EXPECT_EQ(layout.Frames[0].Pts, 45000u);
    EXPECT_EQ(layout.Frames[2].Pts, 52200u);
    // The end mark is whole but is not a pack, so it is left out of ParsedBytes.
    EXPECT_EQ(layout.ParsedBytes, layout.FileBytes - sizeof EndMark);
}

struct TDamageCase {
    const char* Name;
    TBytes (*Make)();
    bool Whole;
    bool EndMark;
};

// Each row gives the expected Whole() and EndsWithEndMark. The last row, only an end mark, must be
// rejected because the reader accepts an end mark only after at least one pack.
const TDamageCase DamageCases[] = {
    {"whole_without_end_mark", [] { return Recording(false); }, true, false},
    {"whole_with_end_mark", [] { return Recording(true); }, true, true},
    {"cut_inside_a_pes",
     [] {
         TBytes bytes = Recording(false);
         // Cutting three bytes leaves the last PES's length field pointing past the file, which
         // gives a torn packet.
         bytes.resize(bytes.size() - 3);
         return bytes;
     },
     false, false},
    {"cut_inside_a_pack_header",
     [] {
         TBytes bytes = Recording(false);
         const TBytes pack = PackHeader();
         // Nine bytes of a pack header pass the start code check but fall short of the 14 needed.
         bytes.insert(bytes.end(), pack.begin(), pack.begin() + 9);
         return bytes;
     },
     false, false},
    {"end_mark_in_the_middle",
     [] {
         TBytes bytes = HeaderPack();
         // The mark is followed by more bytes, so it is not at the end and fails as a missing pack
         // header.
         bytes.insert(bytes.end(), std::begin(EndMark), std::end(EndMark));
         const TBytes frame = FramePack(45000, 'I');
         bytes.insert(bytes.end(), frame.begin(), frame.end());
         return bytes;
     },
     false, false},
    {"two_end_marks",
     [] {
         TBytes bytes = Recording(true);
         // Eight bytes are left after the last pack, not four, so the first mark is read as a
         // missing pack header.
         bytes.insert(bytes.end(), std::begin(EndMark), std::end(EndMark));
         return bytes;
     },
     false, false},
    {"junk_after_the_packs",
     [] {
         TBytes bytes = Recording(false);
         // The junk bytes do not start with a start code, so they fail as a missing pack header.
         Append(bytes, {0x12, 0x34, 0x56, 0x78, 0x9A});
         return bytes;
     },
     false, false},
    {"only_an_end_mark", [] { return TBytes(std::begin(EndMark), std::end(EndMark)); }, false, false},
};

// A failing row prints its name, not its bytes.
void PrintTo(const TDamageCase& row, std::ostream* out) { *out << row.Name; }

class ProgramStreamDamage : public testing::TestWithParam<TDamageCase> {};

TEST_P(ProgramStreamDamage, IsSeen) {
    const TDamageCase& row = GetParam();
    const TStreamLayout layout = ParseProgramStream(row.Make());
    EXPECT_EQ(layout.Whole(), row.Whole) << layout.Error;
    EXPECT_EQ(layout.EndsWithEndMark, row.EndMark);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramStreamDamage, testing::ValuesIn(DamageCases),
                         [](const testing::TestParamInfo<TDamageCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace talvane::e2e
