// Everything written to the process's stderr (file descriptor 2) while one
// of these lives goes to a file instead; Text() puts stderr back and gives
// what was written.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace talvane::boardtest {

class TStderrCapture {
public:
    explicit TStderrCapture(const std::string& path) : Path(path) {
        std::fflush(stderr);
        Saved = dup(2);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(file, 2);
        close(file);
    }
    ~TStderrCapture() { Restore(); }
    TStderrCapture(const TStderrCapture&) = delete;
    TStderrCapture& operator=(const TStderrCapture&) = delete;

    std::string Text() {
        Restore();
        std::ifstream file(Path);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    void Restore() {
        if (Saved < 0) return;
        std::fflush(stderr);
        dup2(Saved, 2);
        close(Saved);
        Saved = -1;
    }
    std::string Path;
    int Saved = -1;
};

}  // namespace talvane::boardtest
