// Feeds arbitrary packet sequences through StreamReadCallback: any kind,
// read result and length up to the 500,000-byte room, lengths that lie
// (negative, beyond the room, shorter than what was written), header
// packets over 200 bytes, motion results of any sum, with motion mode,
// recording, size limits, drive space and the watchdog switched in between.
// Whatever the input, nothing may crash or touch memory out of bounds, and
// every recording file finished by a stop must end with the end mark.
//
// The board is a small synchronous fake of this file: the callback runs on
// the fuzzer's thread, as a board thread would run it.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/channel_table/ChannelSettings.h"
#include "app/channel_table/ChannelStartup.h"
#include "app/channel_table/FileState.h"
#include "app/channel_table/Recording.h"
#include "app/channel_table/StreamIntake.h"
#include "app/channel_table/TChannelTable.h"
#include "app/channel_table/Watchdog.h"
#include "config/Config.h"
#include "platform/DriveMap.h"

namespace {

using namespace talvane;

// The fake board reports this many DSPs; each step picks a channel in 0..2, and ResetChannels
// clears the same three.
constexpr int32_t Channels = 3;

// ------------------------------------------------------------- the board

struct TPendingPacket {
    // Only one packet waits at a time; ReadStreamData takes it and answers -1 when none is there.
    bool Present = false;
    int32_t Kind = 0;
    int32_t Result = 0;
    // May differ from WrittenBytes, so the callback sees lengths that are negative, beyond the
    // room or short of what was written.
    int32_t ReportedLength = 0;
    int32_t WrittenBytes = 0;  // what the board really puts into the buffer
    // Every byte the board writes has this value.
    uint8_t Fill = 0;
};

// Global because the lambdas bound below capture nothing. DeliverPacket sets it just before the
// callback and clears it after.
TPendingPacket Pending;
// Copied into the analyzer's four results on every call. Each input starts with all four at -1,
// and step case 3 replaces them.
std::array<int32_t, 4> MotionResults{-1, -1, -1, -1};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Defines, for every entry point TM_SDK_ENTRY_POINTS lists, a function that ignores its arguments
// and returns zero of its result type.
#define FUZZ_NEUTRAL(name, result, params, failure) \
    result Neutral_##name params { return static_cast<result>(0); }
TM_SDK_ENTRY_POINTS(FUZZ_NEUTRAL)
#undef FUZZ_NEUTRAL
#pragma GCC diagnostic pop

TTmSdkFunctions BoardFunctions() {
    // Every entry point is bound to its neutral function first, so any entry not overridden below
    // answers zero.
    TTmSdkFunctions f;
#define FUZZ_BIND(name, result, params, failure) f.name = &Neutral_##name;
    TM_SDK_ENTRY_POINTS(FUZZ_BIND)
#undef FUZZ_BIND
    f.InitDSPs = [] { return 1; };
    f.GetTotalDSPs = [] { return Channels; };
    // A channel's handle differs from its index: channel 0 opens as 10 and channel 2 as 12.
    f.ChannelOpen = [](int32_t channel) { return channel + 10; };
    f.ReadStreamData = [](TMChannelHandle, void* buffer, int32_t* length, int32_t* kind) {
        if (!Pending.Present) return -1;
        Pending.Present = false;
        // A negative room from the caller is treated as zero.
        const int32_t room = std::max(*length, 0);
        // Writes the smaller of WrittenBytes and room: 70000 written into a 500000-byte room fills
        // 70000 bytes. The reported length is set next, whatever was written.
        std::memset(buffer, Pending.Fill, static_cast<size_t>(std::min(Pending.WrittenBytes, room)));
        *length = Pending.ReportedLength;
        *kind = Pending.Kind;
        return Pending.Result;
    };
    f.MotionAnalyzer = [](TMChannelHandle, const void*, int32_t, int32_t* results) {
        // Ignores the frame, so the callback's motion decision rests only on what the input put in
        // MotionResults.
        std::copy(MotionResults.begin(), MotionResults.end(), results);
        return 0;
    };
    return f;
}

// Answers every window request with nothing, so the channel table runs without a screen.
class TSilentPort : public TWindowPort {
public:
    void SetRecordIndicator(int, int) override {}
    void EnableRecordIndicator(int) override {}
    void RequestRepaint() override {}
    void ShowError(const std::string&) override {}
    void StartChannelPreview(int) override {}
    void StopAllPreviews() override {}
    void SetChkDSPTimerEnabled(bool) override {}
};

// ------------------------------------------------------------ the recorder

struct TRig {
    std::filesystem::path Folder;
    TTmSdk Sdk{BoardFunctions()};
    TSilentPort Port;
    // Members start in declaration order, so Sdk and Port exist before Table takes them.
    TChannelTable Table{Sdk, Port};
};

TRig& Rig() {
    // Built once on the first input and never deleted, so the table and its board threads live for
    // the whole run. The exit handler finds the folder again through Rig().
    static TRig* rig = [] {
        // Files are written per packet: memory keeps the run fast.
        std::filesystem::path base = std::filesystem::temp_directory_path();
        // Memory is used unless TMPDIR names another place.
        if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm")) base = "/dev/shm";
        std::string pattern = (base / "talvane-fuzz-intake-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        auto* made = new TRig;
        made->Folder = pattern;
        TDriveMap map;
        // Drive letters D and E become subfolders of the run's folder; the map is set before the
        // boards start.
        for (const char* letter : {"D", "E"}) {
            std::filesystem::create_directories(made->Folder / letter);
            map.Set(letter[0], (made->Folder / letter).string());
        }
        SetDriveMap(map);
        // Waits inside the table return at once, keeping each step fast.
        made->Table.Sleep = [](std::chrono::milliseconds) {};
        StartBoards(made->Table);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Rig().Folder, ignored);
        });
        return made;
    }();
    return *rig;
}

void ResetConfig() {
    // The config is replaced under the exclusive write lock.
    std::unique_lock lock(ConfigWriteLock());
    GlobalConfig = TConfig{};
    GlobalConfig.WarningEndiskSize = 0;  // no cleanup threads in a fuzz run
    // Frame captures then land under drive E, whose Frames folder is removed after each input.
    GlobalConfig.CaptureFrameDir = "E:\\Frames";
}

// Back to a fresh channel table between inputs, so each input runs alone.
void ResetChannels(TRig& rig) {
    for (int32_t channel = 0; channel < Channels; ++channel) {
        // Stopping first finishes any open file, so CheckFinishedFiles later finds its end mark;
        // the state is then cleared under the channel's lock.
        StopRecording(rig.Table, channel);
        TChannel& state = rig.Table.Channel[channel];
        std::lock_guard lock(state.Lock);
        state.FileBytes = 0;
        state.RecordDrive = 0;
        ClearFileState(state);
        state.StreamHeader.fill(0);
        state.HeaderLength = 0;
        state.MotionFlag = false;
        state.MotionMode = false;
        state.StallCount = 0;
    }
}

void Check(bool condition, const char* what, const std::string& detail = {}) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s %s\n", what, detail.c_str());
        std::abort();
    }
}

// Every recording file was finished by a stop: it ends with 02 00 00 00.
void CheckFinishedFiles(const std::filesystem::path& top) {
    std::error_code error;
    // A drive with no recording folder has nothing to check.
    if (!std::filesystem::exists(top, error)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary | std::ios::ate);
        // The stream was opened at its end, so tellg gives the file's size.
        const auto size = static_cast<std::streamoff>(in.tellg());
        Check(size >= 4, "finished file shorter than its end mark", entry.path().string());
        char tail[4] = {};
        in.seekg(size - 4);
        in.read(tail, 4);
        Check(tail[0] == 2 && tail[1] == 0 && tail[2] == 0 && tail[3] == 0,
              "finished file without its end mark", entry.path().string());
    }
}

int32_t PickKind(FuzzedDataProvider& input) {
    static constexpr int32_t Kinds[] = {TM_PACKET_KEY_FRAME, TM_PACKET_P_FRAME,  TM_PACKET_BBP_GROUP,
                                        TM_PACKET_AUDIO,     TM_PACKET_HEADER,   TM_PACKET_IFRAME,
                                        TM_PACKET_MOTION};
    // The range includes one past the table: pick 7 gives an arbitrary int32 kind, one choice in
    // eight.
    const size_t pick = input.ConsumeIntegralInRange<size_t>(0, std::size(Kinds));
    return pick < std::size(Kinds) ? Kinds[pick] : input.ConsumeIntegral<int32_t>();
}

void DeliverPacket(TRig& rig, FuzzedDataProvider& input, int32_t channel) {
    TPendingPacket packet;
    packet.Present = true;
    packet.Kind = PickKind(input);
    // Three named read results, or any int32.
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: packet.Result = TM_READ_START_POINT; break;
        case 1: packet.Result = TM_READ_CONTINUING; break;
        case 2: packet.Result = TM_READ_NOTHING; break;
        default: packet.Result = input.ConsumeIntegral<int32_t>(); break;
    }
    // Three bands for the bytes written: small, medium, or up to the whole packet room.
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: packet.WrittenBytes = input.ConsumeIntegralInRange<int32_t>(0, 400); break;
        case 1: packet.WrittenBytes = input.ConsumeIntegralInRange<int32_t>(0, 70000); break;
        default: packet.WrittenBytes = input.ConsumeIntegralInRange<int32_t>(0, PacketRoomBytes); break;
    }
    // The reported length is the true one, negative, beyond the room, anywhere in the room, or
    // zero.
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: packet.ReportedLength = packet.WrittenBytes; break;
        case 1: packet.ReportedLength = input.ConsumeIntegralInRange<int32_t>(INT32_MIN, -1); break;
        case 2: packet.ReportedLength = input.ConsumeIntegralInRange<int32_t>(PacketRoomBytes + 1, INT32_MAX); break;
        case 3: packet.ReportedLength = input.ConsumeIntegralInRange<int32_t>(0, PacketRoomBytes); break;
        default: packet.ReportedLength = 0; break;
    }
    packet.Fill = input.ConsumeIntegral<uint8_t>();
    Pending = packet;
    // The callback must return 0 for every packet, however malformed.
    Check(StreamReadCallback(channel, &rig.Table) == 0, "callback result");
    // Clears a packet the callback did not read, so no later step delivers it.
    Pending.Present = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TRig& rig = Rig();
    // Each input starts from the same config, 5000 MB free on both drives and motion results at
    // -1.
    ResetConfig();
    SetDriveFreeMBOverride('D', 5000);
    SetDriveFreeMBOverride('E', 5000);
    MotionResults = {-1, -1, -1, -1};

    FuzzedDataProvider input(data, size);
    // At most 200 steps per input; the loop ends early once the bytes run out.
    for (int step = 0; step < 200 && input.remaining_bytes() > 0; ++step) {
        const int32_t channel = input.ConsumeIntegralInRange<int32_t>(0, Channels - 1);
        // Ten choices: three of ten deliver a packet, and the rest each change one thing or run
        // one handler.
        switch (input.ConsumeIntegralInRange<int>(0, 9)) {
            case 0:
            case 1:
            case 2:
                DeliverPacket(rig, input, channel);
                break;
            case 3:
                for (auto& result : MotionResults) result = input.ConsumeIntegral<int32_t>();
                break;
            case 4:
                ToggleRecording(rig.Table, channel);
                break;
            case 5: {
                static constexpr int32_t Sizes[] = {0, 1, 100, -1, 4096};
                GlobalConfig.Dsp[channel].MaxFileSize =
                    Sizes[input.ConsumeIntegralInRange<size_t>(0, std::size(Sizes) - 1)];
                break;
            }
            case 6:
                GlobalConfig.Dsp[channel].IsMotion = input.ConsumeBool();
                GlobalConfig.CheckDspStatus = input.ConsumeBool();
                // Both flags are set before the channel re-reads its settings.
                ApplyChannelSettings(rig.Table, channel);
                break;
            case 7: {
                static constexpr int64_t FreeMB[] = {700, 800, 801, 5000};
                const size_t pick = input.ConsumeIntegralInRange<size_t>(0, std::size(FreeMB));
                // A pick equal to the table's size clears D's space override instead of setting a
                // value.
                if (pick < std::size(FreeMB)) {
                    SetDriveFreeMBOverride('D', FreeMB[pick]);
                } else {
                    SetDriveSpaceOverride('D', std::nullopt);
                }
                break;
            }
            case 8:
                ChkDSPTimerTimer(rig.Table);
                break;
            default:
                CmdVCapOpenClick(rig.Table);
                break;
        }
    }

    // Every channel is stopped before the files are checked, so every file must be finished.
    ResetChannels(rig);
    std::error_code ignored;
    for (const char* letter : {"D", "E"}) {
        CheckFinishedFiles(rig.Folder / letter / "DVRDAT");
        // Removed after the check, so the next input checks only its own files.
        std::filesystem::remove_all(rig.Folder / letter / "DVRDAT", ignored);
    }
    std::filesystem::remove_all(rig.Folder / "E" / "Frames", ignored);
    return 0;
}
