/*
 * Turns a camera's coded packets into board packets without re-encoding them. Add holds everything
 * back until a key frame, sends the header packet once just before the first one, and then gives
 * each frame a pack clock taken from the camera's decoding time, counted from that first key
 * frame. Sound uses the same origin and only flows once frames do. Heartbeat carries the pack
 * clock on from the newest frame by wall time while no frames arrive. WaitingForKey, Origin,
 * LastScr and Run are shared by both paths, so a single thread must make every call.
 */
#include "BoardCopy.h"

#include <algorithm>
#include <cstdio>

#include "BoardProgramStream.h"
#include "capture/RunMark.h"
#include "capture/tmsdk_abi.h"

namespace talvane::board {

// LastScr starts at ScrStart, which exempts the first frame from the forward nudge in Add.
TStreamCopier::TStreamCopier(int channelIndex, const TCodedFormat& format, bool sound, bool copySound, int headerBytes)
    : ChannelIndex(channelIndex),
      Format(format),
      Sound(sound),
      CopySound(sound && copySound),
      HeaderBytes(headerBytes),
      LastScr(ScrStart) {}

uint64_t TStreamCopier::ScrBase() { return ScrStart; }

void TStreamCopier::Add(const TCodedPacket& packet, bool& iframeWanted, TBoardPackets& out) {
    if (packet.AfterGap) WaitingForKey = true;
    if (packet.Audio) {
        // The Origin test keeps the unsigned sum below from wrapping for sound older than the
        // first key frame.
        if (!CopySound || !HeaderSent || WaitingForKey || packet.Pts < Origin) return;
        const uint64_t pts = ScrStart + PtsDelay + uint64_t(packet.Pts - Origin);
        // The pack clock never runs back: sound may come a little before
        // the latest frame's time.
        out.emplace_back(BuildStreamPacket(AudioStreamId, packet.Bytes.data(), packet.Bytes.size(), LastScr, pts),
                         TM_PACKET_AUDIO);
        return;
    }
    if (WaitingForKey && !packet.Key) return;
    // Room for the pack and PES headers of a frame this size.
    const size_t overhead = PackHeaderBytes + coded::RunMarkBytes + 19 * (packet.Bytes.size() / 65000 + 1);
    // Each 65000-byte piece needs 19 bytes of PES header, so a 130000-byte frame counts 3 pieces,
    // which is 57 bytes.
    if (packet.Bytes.size() + overhead > TM_MAX_PACKET_BYTES) {
        ++Lost;
        // The frames that follow refer to the lost one, so everything waits for a key frame; the
        // warning appears once per copier.
        WaitingForKey = true;
        if (!ReportedTooBig) {
            std::fprintf(stderr, "tmSDK: channel %d: a camera frame of %zu bytes is larger than a packet may be; "
                                 "lost up to the next key frame\n", ChannelIndex, packet.Bytes.size());
            ReportedTooBig = true;
        }
        return;
    }
    if (!HeaderSent) {
        Origin = packet.Dts;
        TStreamLayout layout;
        layout.Audio = Sound;
        layout.VideoType = coded::StreamTypeOf(Format.Codec);
        layout.AudioType = CopySound ? coded::StreamTypeAdtsAac : coded::StreamTypeMpeg1Audio;
        out.emplace_back(BuildHeaderPacket(layout, HeaderScr, HeaderBytes), TM_PACKET_HEADER);
        HeaderSent = true;
    }
    // Starting again after a gap is a new run; the first start is run 0.
    if (WaitingForKey && FrameSent) ++Run;
    FrameSent = true;
    WaitingForKey = false;
    uint64_t scr = ScrStart + uint64_t(packet.Dts - Origin);
    // Keeps the pack clock rising. Origin 1000 and Dts 4600 give ScrStart+3600, and a next frame
    // at the same Dts gets ScrStart+3601.
    if (scr <= LastScr && LastScr != ScrStart) scr = LastScr + 1;
    const uint64_t dts = scr + PtsDelay;
    // Carries over the camera's B-frame reorder delay; a negative difference counts as 0.
    const uint64_t pts = dts + uint64_t(std::max<int64_t>(0, packet.Pts - packet.Dts));
    int32_t kind = TM_PACKET_P_FRAME;
    if (packet.Key) {
        kind = iframeWanted ? TM_PACKET_IFRAME : TM_PACKET_KEY_FRAME;
        iframeWanted = false;
    }
    out.emplace_back(BuildStreamPacket(VideoStreamId, packet.Bytes.data(), packet.Bytes.size(), scr, pts, dts, Run), kind);
    LastScr = scr;
    LastScrAt = std::chrono::steady_clock::now();
}

void TStreamCopier::Heartbeat(const TMotionArea& area, TBoardPackets& out) {
    const auto now = std::chrono::steady_clock::now();
    if (!HeaderSent || now - LastHeartbeat < std::chrono::seconds(1)) return;
    LastHeartbeat = now;
    // The frames' own clock stays the camera's: the heartbeat's runs on
    // from the latest frame by the time since.
    const auto ticks = std::chrono::duration_cast<std::chrono::microseconds>(now - LastScrAt).count() * 9 / 100;
    // Microseconds times 9/100 are 90 kHz ticks, so 1.5 s gives 135000. LastScr itself is not
    // moved, so the next frame keeps the camera's clock.
    const uint64_t scr = LastScr + uint64_t(std::max<int64_t>(ticks, 1));
    const int width = MotionReferenceWidth, height = MotionReferenceHeight;
    const std::vector<uint8_t> still(size_t((width / MotionBlockSize) * (height / MotionBlockSize)), 0);
    const auto payload = BuildMotionPayload(still, width, height, area);
    out.emplace_back(BuildStreamPacket(PrivateStream1Id, payload.data(), payload.size(), scr, std::nullopt),
                     TM_PACKET_MOTION);
}

}  // namespace talvane::board
