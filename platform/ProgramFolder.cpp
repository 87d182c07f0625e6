/*
 * Finds the executable's folder once from /proc/self/exe, or "./" when that link cannot be read,
 * unless SetProgramFolder set one first; both functions share one static string and one once flag.
 */
#include "platform/ProgramFolder.h"

#include <unistd.h>

#include <climits>
#include <mutex>

namespace talvane {
namespace {

std::string& Folder() {
    static std::string folder;
    return folder;
}

std::once_flag& Once() {
    static std::once_flag once;
    return once;
}

std::string ExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "./";
    std::string text(path, static_cast<size_t>(n));
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? std::string("./") : text.substr(0, slash + 1);
}

}  // namespace

const std::string& ProgramFolder() {
    std::call_once(Once(), [] {
        if (Folder().empty()) Folder() = ExecutableFolder();
    });
    return Folder();
}

void SetProgramFolder(const std::string& folder) {
    // Uses up the once flag so that a later ProgramFolder() keeps this folder instead of computing
    // one.
    std::call_once(Once(), [] {});
    // An empty folder stays empty and gets no '/'.
    Folder() = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string DefaultDriveFolder() { return ProgramFolder() + "drives/D"; }

}  // namespace talvane
