/*
 * Turns a recorded program stream file into a list of fake packets. It reads the whole file, finds
 * every pack start (00 00 01 BA) and cuts the bytes from each pack start to the next. Each slice
 * is classified by the start codes it holds. Only packets from the first header pack onward are
 * kept.
 */
#include "bench/rtsp/RecordingPackets.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "capture/tmsdk_abi.h"

namespace talvane::bench {
namespace {

// The bounds test comes first, so a code in the last three bytes is never matched and never read
// past the end.
bool StartCode(const std::vector<uint8_t>& data, size_t at, uint8_t code) {
    return at + 4 <= data.size() && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 && data[at + 3] == code;
}

// Only codes that begin and end inside [begin, end) are found; a code that straddles end is
// missed.
bool Holds(const std::vector<uint8_t>& data, size_t begin, size_t end, uint8_t code) {
    for (size_t at = begin; at + 4 <= end; ++at)
        if (StartCode(data, at, code)) return true;
    return false;
}

// The coding type of the first picture (VOP) in the pack: 0 = intra.
bool IntraPicture(const std::vector<uint8_t>& data, size_t begin, size_t end) {
    // Needs five bytes: the picture start code plus the byte whose top two bits give the coding
    // type.
    for (size_t at = begin; at + 5 <= end; ++at)
        if (StartCode(data, at, 0xB6)) return (data[at + 4] >> 6) == 0;
    return false;
}

}  // namespace

std::vector<test::TFakePacket> ReadRecordingPackets(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<size_t> starts;
    for (size_t at = 0; at + 4 <= data.size(); ++at)
        if (StartCode(data, at, 0xBA)) starts.push_back(at);
    std::vector<test::TFakePacket> packets;
    bool header = false;
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t begin = starts[i];
        size_t end = i + 1 < starts.size() ? starts[i + 1] : data.size();
        // Only the last pack can end in the end mark 00 00 01 B9; trimming it keeps the mark out
        // of that packet's bytes.
        if (i + 1 == starts.size() && end >= begin + 4 && StartCode(data, end - 4, 0xB9)) end -= 4;  // end mark
        test::TFakePacket packet;
        // The header test runs first, so a pack holding a system header or stream map and also
        // video counts as the header.
        if (Holds(data, begin, end, 0xBB) || Holds(data, begin, end, 0xBC)) {
            if (header) continue;  // one header packet, at the start
            header = true;
            packet.Kind = TM_PACKET_HEADER;
        } else if (Holds(data, begin, end, 0xE0)) {
            packet.Kind = IntraPicture(data, begin, end) ? TM_PACKET_KEY_FRAME : TM_PACKET_P_FRAME;
        } else if (Holds(data, begin, end, 0xC0)) {
            packet.Kind = TM_PACKET_AUDIO;
        } else {
            continue;
        }
        // Video and audio packs that come before the first header pack are dropped.
        if (!header) continue;
        packet.Result = packet.Kind == TM_PACKET_HEADER || packet.Kind == TM_PACKET_KEY_FRAME ? TM_READ_START_POINT
                                                                                                 : TM_READ_CONTINUING;
        packet.Bytes.assign(data.begin() + static_cast<std::ptrdiff_t>(begin),
                            data.begin() + static_cast<std::ptrdiff_t>(end));
        packets.push_back(std::move(packet));
    }
    // A file with no header pack yields no packets at all.
    if (!header) packets.clear();
    return packets;
}

}  // namespace talvane::bench
