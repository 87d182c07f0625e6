// The binding to the capture board library.
//
// TTmSdk loads libtmSDK.so at run time and binds its 62 MP4Sys_* entry points
// into slots. Every call goes through a member of the same name
// (Sdk.MP4Sys_InitDSPs()), which is safe when the slot is empty: it returns
// the failure value the ABI header lists for that name (0 for MP4Sys_InitDSPs
// and MP4Sys_GetTotalDSPs, -1 for the others) and touches no argument, so
// callers give out-parameters a safe start value (MotionAnalyzer results -1).
//
// Lifetime: created at start-up, lives until the window is gone; the
// destructor unloads the library. Calls are as thread-safe as the library;
// the slots themselves are only written by LoadSdk/FreeSdk on the UI thread.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "capture/tmsdk_abi.h"

namespace talvane {

// One slot per entry point, named without the MP4Sys_ prefix. A test builds
// one of these from its fake board's functions.
struct TTmSdkFunctions {
#define TM_SDK_SLOT(name, result, params, failure) MP4Sys_##name##_Fn name = nullptr;
    TM_SDK_ENTRY_POINTS(TM_SDK_SLOT)
#undef TM_SDK_SLOT
};

class TTmSdk {
public:
    // Binds nothing yet; LoadSdk loads `libraryPath` when it names an existing
    // file, else libtmSDK.so from ProgramFolder, else from the system's
    // library path (never the current folder).
    explicit TTmSdk(std::string libraryPath = {});
    // Binds the given functions directly (an in-process board); LoadSdk then
    // reports true and loads nothing.
    explicit TTmSdk(const TTmSdkFunctions& functions);
    ~TTmSdk();

    TTmSdk(const TTmSdk&) = delete;
    TTmSdk& operator=(const TTmSdk&) = delete;

    // True when a library is loaded (at once if it already is). A missing
    // name leaves its slot empty and loading still succeeds.
    bool LoadSdk();
    // Empties every slot and unloads the library.
    void FreeSdk();

    bool IsLoaded() const { return Loaded; }
    // The file that was loaded, empty for none or an in-process table.
    const std::string& LoadedPath() const { return LoadedFrom; }
    const TTmSdkFunctions& Functions() const { return Slots; }
    // Number of bound (non-empty) slots.
    int BoundCount() const;

    // TmBoard_GetRecordInfo of the channel: what it records when the board
    // copies a camera's pictures; empty when the library lacks the
    // function, encodes, or fails.
    std::string RecordInfo(TMChannelHandle channel) const;

    // Width and height of a raw picture (2 bytes per pixel) of `sizeBytes`
    // bytes; false for a size not in the board's table.
    static bool GetImageSize(int sizeBytes, int& width, int& height);

#define TM_SDK_SAFE_CALL(name, result, params, failure)                     \
    template <typename... Args>                                              \
    result MP4Sys_##name(Args&&... args) const {                            \
        if (auto fn = Slots.name) return fn(std::forward<Args>(args)...);    \
        return static_cast<result>(failure);                                \
    }
    TM_SDK_ENTRY_POINTS(TM_SDK_SAFE_CALL)
#undef TM_SDK_SAFE_CALL

private:
    struct TLibraryCloser {
        void operator()(void* handle) const;
    };

    std::string LibraryPath;
    std::string LoadedFrom;
    std::unique_ptr<void, TLibraryCloser> Library;
    TTmSdkFunctions Slots;
    TmBoard_GetRecordInfo_Fn RecordInfoFn = nullptr;  // optional
    bool InProcess = false;
    bool Loaded = false;
};

}  // namespace talvane
