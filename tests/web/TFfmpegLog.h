// FFmpeg's log lines up to "info" caught while the object lives (from any
// thread), as av_log formats them ("[swscaler @ 0x...] text"); the default
// log comes back when it goes.
#pragma once

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

namespace talvane::test {

class TFfmpegLog {
public:
    TFfmpegLog() {
        std::lock_guard guard(Lock());
        Lines().clear();
        av_log_set_callback(Catch);
    }
    ~TFfmpegLog() { av_log_set_callback(av_log_default_callback); }
    TFfmpegLog(const TFfmpegLog&) = delete;
    TFfmpegLog& operator=(const TFfmpegLog&) = delete;

    // The lines caught so far that hold `text`.
    std::vector<std::string> With(const std::string& text) const {
        std::lock_guard guard(Lock());
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }

private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Catch(void* object, int level, const char* format, va_list arguments) {
        // Whatever level the program lets through: what a warning is about
        // counts here.
        if (level > AV_LOG_INFO) return;
        char line[1024];
        int prefix = 1;
        av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
        std::lock_guard guard(Lock());
        Lines().emplace_back(line);
    }
};

}  // namespace talvane::test
