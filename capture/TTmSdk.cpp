/*
 * Binds the TM SDK's MP4Sys_ entry points, either from a shared library opened with dlopen or from
 * a function table handed in, which counts as already loaded. The TM_SDK_ENTRY_POINTS macro drives
 * both binding and counting, so every entry point gets a slot. FreeSdk empties every slot and only
 * then unloads the library, and a later LoadSdk can open it again.
 */
#include "capture/TTmSdk.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/ProgramFolder.h"

namespace talvane {
namespace {

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void* OpenLibrary(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

void TTmSdk::TLibraryCloser::operator()(void* handle) const {
    if (handle) dlclose(handle);
}

TTmSdk::TTmSdk(std::string libraryPath) : LibraryPath(std::move(libraryPath)) {}

TTmSdk::TTmSdk(const TTmSdkFunctions& functions) : Slots(functions), InProcess(true), Loaded(true) {}

TTmSdk::~TTmSdk() { FreeSdk(); }

bool TTmSdk::LoadSdk() {
    // Repeated calls neither reopen nor rebind; an instance built from a function table never
    // opens a library.
    if (Loaded) return true;

    // A bare name makes dlopen search the system's library path only; the
    // current folder is never searched unless the user put it there.
    std::string chosen = TM_SDK_LIBRARY_NAME;
    // Tried in this order: the configured path, then a copy in the program's folder, then the bare
    // name.
    if (IsRegularFile(LibraryPath)) {
        chosen = LibraryPath;
    } else if (IsRegularFile(ProgramFolder() + TM_SDK_LIBRARY_NAME)) {
        chosen = ProgramFolder() + TM_SDK_LIBRARY_NAME;
    }

    std::unique_ptr<void, TLibraryCloser> library(OpenLibrary(chosen));
    if (!library) return false;

    TTmSdkFunctions bound;
// A symbol the library lacks leaves its slot null instead of failing the load; BoundCount reports
// how many were found.
#define TM_SDK_BIND(name, result, params, failure) \
    bound.name = reinterpret_cast<MP4Sys_##name##_Fn>(dlsym(library.get(), "MP4Sys_" #name));
    TM_SDK_ENTRY_POINTS(TM_SDK_BIND)
#undef TM_SDK_BIND

    Slots = bound;
    // Optional entry point: when it is absent, RecordInfo returns an empty string.
    RecordInfoFn = reinterpret_cast<TmBoard_GetRecordInfo_Fn>(dlsym(library.get(), TM_RECORD_INFO_NAME));
    Library = std::move(library);
    LoadedFrom = chosen;
    Loaded = true;
    return true;
}

std::string TTmSdk::RecordInfo(TMChannelHandle channel) const {
    if (!RecordInfoFn) return {};
    char text[128] = {};
    const int32_t length = RecordInfoFn(channel, text, static_cast<int32_t>(sizeof text));
    // A length of zero or less, or one that fills the whole buffer (128 or more), is rejected, so
    // the text never runs past the buffer.
    if (length <= 0 || length >= static_cast<int32_t>(sizeof text)) return {};
    return std::string(text, static_cast<size_t>(length));
}

void TTmSdk::FreeSdk() {
    Slots = TTmSdkFunctions{};
    RecordInfoFn = nullptr;
    Loaded = false;
    LoadedFrom.clear();
    // Unload last: no slot may point into the library once it is gone.
    Library.reset();
    // Drops the injected table's mode, so a later LoadSdk opens a library instead.
    if (InProcess) InProcess = false;
}

int TTmSdk::BoundCount() const {
    int count = 0;
#define TM_SDK_COUNT(name, result, params, failure) count += Slots.name != nullptr;
    TM_SDK_ENTRY_POINTS(TM_SDK_COUNT)
#undef TM_SDK_COUNT
    return count;
}

bool TTmSdk::GetImageSize(int sizeBytes, int& width, int& height) {
    struct TImageSize {
        int Bytes, Width, Height;
    };
    // Each byte count equals width × height × 2, for example 50688 = 176 × 144 × 2. A size not
    // listed returns false and leaves width and height unchanged.
    static constexpr TImageSize Table[] = {
        {38400, 160, 120},  {50688, 176, 144},  {153600, 320, 240}, {199680, 416, 240},
        {202752, 352, 288}, {294912, 512, 288}, {307200, 640, 240}, {405504, 704, 288},
        {614400, 640, 480}, {811008, 704, 576}, {829440, 720, 576},
    };
    for (const auto& entry : Table) {
        if (entry.Bytes == sizeBytes) {
            width = entry.Width;
            height = entry.Height;
            return true;
        }
    }
    return false;
}

}  // namespace talvane
