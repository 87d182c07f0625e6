// A file source opened so that nothing can hold its thread in the kernel:
// the path is opened non-blocking (a FIFO with no writer opens at once
// instead of waiting for one), and libavformat reads it through an I/O
// context of ours that waits for data in short polls, asking the camera's
// interrupt callback between them. So a FIFO whose writer is silent, or a
// character device that stops delivering, never keeps stop, reset or exit
// waiting. Regular files read and seek as usual (the loop seeks back).
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

namespace talvane::board {

class TFileInput {
public:
    // Opens `path` for reading; nullptr with `error` (an AVERROR) when it
    // cannot. `interrupt` is asked between polls while no data is there;
    // a non-zero answer ends the read with AVERROR_EXIT.
    static std::unique_ptr<TFileInput> Open(const std::string& path, const AVIOInterruptCB& interrupt, int& error);
    ~TFileInput();  // frees the I/O context, then closes the file
    TFileInput(const TFileInput&) = delete;
    TFileInput& operator=(const TFileInput&) = delete;

    // For AVFormatContext::pb (with AVFMT_FLAG_CUSTOM_IO); it must be closed
    // (avformat_close_input) before this object goes.
    AVIOContext* Io() const { return Context; }

private:
    TFileInput(int fd, const AVIOInterruptCB& interrupt) : Fd(fd), Interrupt(interrupt) {}
    static int Read(void* self, uint8_t* buffer, int size);
    static int64_t Seek(void* self, int64_t offset, int whence);

    const int Fd;
    const AVIOInterruptCB Interrupt;
    AVIOContext* Context = nullptr;
};

}  // namespace talvane::board
