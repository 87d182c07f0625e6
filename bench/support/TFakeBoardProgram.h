// The recorder as the program runs it, on the in-process fake board of the
// tests instead of a board library: the channel table brought up by
// StartBoards with a window port that draws nothing. For benchmarks that
// drive the real stream intake and watchdog with packets of their choosing.
//
// The fake board is the one current fake while the object lives (tests and
// benchmarks make one at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/channel_table/TChannelTable.h"
#include "app/channel_table/TWindowPort.h"
#include "capture/TTmSdk.h"
#include "support/TFakeBoard.h"

namespace talvane::bench {

// A window that shows nothing; error texts go to standard error.
class TQuietPort : public TWindowPort {
public:
    void SetRecordIndicator(int, int) override {}
    void EnableRecordIndicator(int) override {}
    void RequestRepaint() override {}
    void ShowError(const std::string& text) override;
    void StartChannelPreview(int) override {}
    void StopAllPreviews() override {}
    void SetChkDSPTimerEnabled(bool) override {}
};

// A stream header, then `count` frames of `minBytes`..`maxBytes` (sizes
// drawn from `seed`), a key frame every 25th.
std::vector<test::TFakePacket> MakeStream(uint32_t seed, int count, size_t minBytes,
                                          size_t maxBytes);

// Maps drive D to `folder`/`name`, emptied first so runs never see each
// other's files, and returns that folder's path. The drive identities are
// remembered in `folder` (DriveIdentity.txt), started afresh each time.
std::string FreshDrive(const std::filesystem::path& folder, const std::string& name);
// Removes what FreshDrive left in `folder` (the drive and its remembered
// identity) and restores the default identity memory.
void RemoveDrive(const std::filesystem::path& folder, const std::string& name);

// `channels` channels of the fake board, opened by StartBoards (settings
// from GlobalConfig, which the caller sets first), not recording. The
// destructor stops every recording (files finished) and shuts the boards
// down, so every delivery thread has ended when it returns.
class TFakeBoardProgram {
public:
    explicit TFakeBoardProgram(int channels);
    ~TFakeBoardProgram();
    TFakeBoardProgram(const TFakeBoardProgram&) = delete;
    TFakeBoardProgram& operator=(const TFakeBoardProgram&) = delete;

    test::TFakeBoard Board;
    TTmSdk Sdk;
    TQuietPort Port;
    TChannelTable Table;
};

}  // namespace talvane::bench
