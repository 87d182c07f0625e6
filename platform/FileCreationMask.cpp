/*
 * Tightens the umask by 027 and works out a new file's mode from the umask the kernel reports,
 * without ever setting the umask to find it.
 */
#include "platform/FileCreationMask.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace talvane {

void KeepNewFilesFromOthers() {
    // umask sets and returns in one call, so the old mask comes back here; OR-ing keeps a stricter
    // mask, e.g. 022 becomes 027 and 077 stays 077.
    const mode_t mask = ::umask(027);
    ::umask(mask | 027);
}

mode_t PlainFileMode() {
    struct TCloser {
        void operator()(std::FILE* file) const { (void)std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, TCloser> status(std::fopen("/proc/self/status", "re"));
    if (!status) return 0600;
    char line[256];
    while (std::fgets(line, sizeof line, status.get())) {
        unsigned mask = 0;
        if (std::strncmp(line, "Umask:", 6) == 0 && std::sscanf(line + 6, "%o", &mask) == 1)
            return static_cast<mode_t>(0666 & ~mask);
    }
    return 0600;
}

}  // namespace talvane
