/*
 * Builds recorder event values and emits them on RecorderEvents(). A file switch is reported in
 * two steps: FileBeforeSwitch records the old file with Lock held, the switch runs, then
 * NoteFileSwitch pairs that record with the channel's new file.
 */
#include "app/channel_table/RecorderEvents.h"

#include <mutex>
#include <utility>

#include "events/TEventBus.h"

namespace talvane {

void EmitChannelEvent(TEventKind kind, int32_t channel, std::string file, uint64_t bytes) {
    TRecorderEvent event;
    event.Kind = kind;
    event.Channel = channel;
    event.File = std::move(file);
    event.Bytes = bytes;
    RecorderEvents().Emit(std::move(event));
}

void NoteMotionFlag(TChannel& state, int32_t channel, bool motion) {
    const bool before = state.MotionFlag.exchange(motion);
    // The flag is stored even when nothing is emitted; an event follows only a real change on a
    // channel recording in motion mode.
    if (before == motion || !state.MotionMode || !state.Recording) return;
    EmitChannelEvent(motion ? TEventKind::MotionBegan : TEventKind::MotionEnded, channel);
}

TFileBefore FileBeforeSwitch(const TChannel& state, int32_t packetLength) {
    TFileBefore before;
    before.File = state.FilePath;
    // FileBytes already counts the packet that is about to go to the new file.
    const auto packet = static_cast<uint64_t>(packetLength < 0 ? 0 : packetLength);
    // FileBytes 5000 with a 1200-byte packet gives 3800; a count below the packet gives 0 instead
    // of wrapping.
    before.Bytes = state.FileBytes >= packet ? state.FileBytes - packet : 0;
    return before;
}

void NoteFileSwitch(const TFileBefore& before, const TChannel& after, int32_t channel) {
    // No new file was opened, so there is no switch to report.
    if (after.FileHandle == -1) return;
    TRecorderEvent event;
    event.Kind = TEventKind::FileSwitched;
    event.Channel = channel;
    event.OldFile = before.File;
    event.Bytes = before.Bytes;
    event.File = after.FilePath;
    event.Drive = after.RecordDrive;
    RecorderEvents().Emit(std::move(event));
}

TFileBefore CurrentFile(TChannel& state) {
    std::lock_guard guard(state.Lock);
    return {state.FilePath, state.FileBytes};
}

}  // namespace talvane
