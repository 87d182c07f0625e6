// One recording file opened for decoding: libavformat's demuxer (`mpeg`)
// over reads of our own, and the video decoder.
//
// The reads are ours so that the end of a file the recorder is still
// writing can wait for more bytes instead of ending the stream: once
// FollowGrowth is set, a read at the end asks it whether to wait, and the
// demuxer never sees a pack torn in the middle of a write (it gets the rest
// when it comes).
//
// Thread: one thread at a time (a decoder's worker, the thumbnail worker).
// Owns the file descriptor, the demuxer, its I/O context and the decoder.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace talvane::player {

class TRecordingInput {
public:
    // Opens `path`, reads the stream's header, checks the picture size
    // against MaxFramePixels and places the demuxer at byte `offset` (a
    // key frame's pack). Nothing when the file cannot be read as a
    // recording. A stop request ends a long probe.
    static std::unique_ptr<TRecordingInput> Open(const std::string& path, uint64_t offset, std::stop_token stop);
    ~TRecordingInput();
    TRecordingInput(const TRecordingInput&) = delete;
    TRecordingInput& operator=(const TRecordingInput&) = delete;

    AVFormatContext* Format() const { return Demuxer; }
    AVCodecContext* Decoder() const { return Codec; }
    int Video() const { return VideoStream; }

    // Called on the reading thread when a read finds no more bytes: true
    // waits (the call itself should sleep a little) and reads again, false
    // ends the stream there.
    using TAtEnd = std::function<bool()>;
    void FollowGrowth(TAtEnd atEnd) { AtEnd = std::move(atEnd); }
    // True while another process holds the writer's exclusive lock on the
    // file (the recorder writes it).
    bool Written() const;

private:
    TRecordingInput() = default;
    static int Read(void* opaque, uint8_t* buffer, int size);
    static int64_t SeekTo(void* opaque, int64_t offset, int whence);

    int File = -1;
    AVIOContext* Io = nullptr;
    AVFormatContext* Demuxer = nullptr;
    AVCodecContext* Codec = nullptr;
    int VideoStream = -1;
    TAtEnd AtEnd;
    std::stop_token Stop;
};

}  // namespace talvane::player
