#include "FileInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace talvane::board {
namespace {

constexpr int BufferBytes = 64 * 1024;
// How long one wait for data lasts before the interrupt callback is asked
// again: the longest a stop waits for a silent input.
constexpr int PollMs = 50;

}  // namespace

std::unique_ptr<TFileInput> TFileInput::Open(const std::string& path, const AVIOInterruptCB& interrupt, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = AVERROR(errno);
        return nullptr;
    }
    std::unique_ptr<TFileInput> input(new TFileInput(fd, interrupt));
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferBytes));
    if (buffer)
        input->Context = avio_alloc_context(buffer, BufferBytes, 0, input.get(), &TFileInput::Read, nullptr,
                                            regular ? &TFileInput::Seek : nullptr);
    if (!input->Context) {
        av_free(buffer);
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    // A FIFO or device only goes forward.
    input->Context->seekable = regular ? AVIO_SEEKABLE_NORMAL : 0;
    return input;
}

TFileInput::~TFileInput() {
    if (Context) {
        av_freep(&Context->buffer);
        avio_context_free(&Context);
    }
    ::close(Fd);
}

int TFileInput::Read(void* self, uint8_t* buffer, int size) {
    auto* input = static_cast<TFileInput*>(self);
    while (true) {
        const ssize_t got = ::read(input->Fd, buffer, static_cast<size_t>(size));
        if (got > 0) return static_cast<int>(got);
        // A FIFO reads 0 when no writer has it open (any more).
        if (got == 0) return AVERROR_EOF;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return AVERROR(errno);
        if (input->Interrupt.callback && input->Interrupt.callback(input->Interrupt.opaque)) return AVERROR_EXIT;
        pollfd wait{input->Fd, POLLIN, 0};
        (void)::poll(&wait, 1, PollMs);  // data, hang-up or the end of the slice: read again
    }
}

int64_t TFileInput::Seek(void* self, int64_t offset, int whence) {
    auto* input = static_cast<TFileInput*>(self);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(input->Fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(input->Fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

}  // namespace talvane::board
