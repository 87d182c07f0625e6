// Copy recording: a camera's own coded packets (source/PictureSource.h,
// TCodedPacket) packed into the board's packets, unchanged.
//
//  - The header packet comes right before the first key frame; its stream
//    map names the camera's codec (H.264 0x1B, H.265 0x24) and, with sound,
//    AAC (0x0F) when the camera's sound is copied, else MPEG-1 audio.
//  - A stream starts at a key frame, and starts again at the next one after
//    a gap (Resync): packets in between are dropped, never handed out as
//    frames that cannot decode.
//  - Times: the first key frame is stream time 0 (pack clock ScrStart, its
//    presentation PtsDelay later, as encoded frames); the camera's spacing is
//    kept exactly after that. Decoding times go into the PES where they
//    differ from the presentation times (B frames).
//  - Runs: every frame carries the number of its unbroken run (the run
//    mark, capture/RunMark.h); the number goes up where the stream starts
//    again after a gap, so a file whose first and last frames differ in it
//    holds a gap.
//  - Kinds: 1 a key frame, 0x200 the first key frame after CaptureIFrame,
//    2 every other access unit, 8 a copied sound frame.
//
// One object per capture, used by the channel's camera thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "BoardMotion.h"
#include "source/PictureSource.h"

namespace talvane::board {

using TBoardPackets = std::vector<std::pair<std::vector<uint8_t>, int32_t>>;

class TStreamCopier {
public:
    // `sound`: the stream carries sound; `copySound`: the camera's own (AAC).
    TStreamCopier(int channelIndex, const TCodedFormat& format, bool sound, bool copySound, int headerBytes);

    // Appends the board packets for `packet` to `out`. `iframeWanted` is
    // answered (and cleared) by the next key frame.
    void Add(const TCodedPacket& packet, bool& iframeWanted, TBoardPackets& out);
    // Something was lost: wait for the next key frame.
    void Resync() { WaitingForKey = true; }
    // While the camera is lost and does not answer (once a copy has
    // started): a motion packet that says "no motion", at most once a
    // second, its pack clock running on with the steady clock. It tells the program that the board lives
    // (its watchdog resets a channel whose stream stops changing) without a
    // picture that is not the camera's, and it keeps the recording's time
    // running where the camera's pictures are missing.
    void Heartbeat(const TMotionArea& area, TBoardPackets& out);

    // The header and a first key frame went out.
    bool Started() const { return HeaderSent; }
    // Stream time of the newest packet, in seconds, and its pack clock.
    double StreamSeconds() const { return double(LastScr - ScrBase()) / 90000.0; }
    uint64_t Scr() const { return LastScr; }
    uint64_t FramesLost() const { return Lost; }

private:
    static uint64_t ScrBase();

    const int ChannelIndex;
    const TCodedFormat Format;
    const bool Sound;
    const bool CopySound;
    const int HeaderBytes;
    bool HeaderSent = false;
    bool WaitingForKey = true;
    bool FrameSent = false;
    uint32_t Run = 0;  // of the frames handed out now
    int64_t Origin = 0;  // the source time of stream time 0
    uint64_t LastScr = 0;
    std::chrono::steady_clock::time_point LastScrAt;  // when LastScr was given out
    std::chrono::steady_clock::time_point LastHeartbeat;
    uint64_t Lost = 0;
    bool ReportedTooBig = false;
};

}  // namespace talvane::board
