#include "player/export/ExportRange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/FileCreationMask.h"
#include "player/library/TPackFile.h"

namespace talvane::player {
namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= size_t(done);
    }
    return true;
}

// The temporary file of an export: removed when it goes, unless the export
// got its name.
class TPartFile {
public:
    explicit TPartFile(const std::string& target) {
        Path = target + ".partXXXXXX";
        Fd = ::mkostemp(Path.data(), O_CLOEXEC);
        // mkostemp's 0600 is no plain file's mode: the umask decides, as
        // for the recordings the export copies.
        if (Fd >= 0) ::fchmod(Fd, PlainFileMode());
    }
    ~TPartFile() {
        if (Fd >= 0) ::close(Fd);
        if (!Path.empty()) ::unlink(Path.c_str());
    }
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    int Handle() const { return Fd; }
    // fsync, then the target name, which must not exist yet. errno on false.
    bool Commit(const std::string& target) {
        if (::fsync(Fd) != 0) return false;
        if (::link(Path.c_str(), target.c_str()) != 0) return false;
        ::unlink(Path.c_str());
        Path.clear();
        return true;
    }

private:
    std::string Path;
    int Fd = -1;
};

TExportResult Failure(TExportStatus status, std::string message) {
    TExportResult result;
    result.Status = status;
    result.Message = std::move(message);
    return result;
}

// The header pack a file starts with (empty when it starts otherwise).
std::vector<uint8_t> HeaderPackOf(const TRecordingSpan& span) {
    TPackFile file(span.HostPath);
    const TPackFile::TStep step = file.Next();
    if (step.Kind != TPackFile::TStepKind::Pack || !step.Pack.IsHeader) return {};
    return {step.Data, step.Data + step.Pack.Length};
}

}  // namespace

std::optional<TKeyFramePlace> KeyFrameAtOrBefore(const TRecordingSpan& span, int64_t timeMs,
                                                 std::stop_token stop) {
    TPackFile file(span.HostPath);
    std::optional<TKeyFramePlace> found;
    for (uint64_t packs = 0;; ++packs) {
        if (packs % 256 == 0 && stop.stop_requested()) return std::nullopt;
        const TPackFile::TStep step = file.Next();
        if (step.Kind == TPackFile::TStepKind::Broken && file.Resync()) continue;
        if (step.Kind != TPackFile::TStepKind::Pack) break;
        if (!step.Pack.HasVideo || !step.Pack.IsKeyFrame) continue;
        const int64_t time = span.TimeOfPts(step.Pack.VideoPts);
        if (found && time > timeMs) break;
        found = TKeyFramePlace{step.Offset, time};
        if (time > timeMs) break;
    }
    return found;
}

TExportResult ExportRange(const TRecordingLibrary& library, const TExportRequest& request,
                          const TExportProgress& progress, std::stop_token stop) {
    if (request.FromMs > request.ToMs) return Failure(TExportStatus::BadRange, "开始时间晚于结束时间");
    const auto spans = library.SpansOf(request.Channel, request.FromMs, request.ToMs);
    if (spans.empty())
        return Failure(TExportStatus::NoRecording,
                       "通道 " + std::to_string(request.Channel) + " 在所选时间内没有录像");
    struct stat existing {};
    if (::lstat(request.TargetPath.c_str(), &existing) == 0)
        return Failure(TExportStatus::TargetExists, "文件已存在，不会覆盖：" + request.TargetPath);

    // The first file of the range that has a key frame to start from.
    size_t first = 0;
    std::optional<TKeyFramePlace> start;
    for (; first < spans.size() && !start && !stop.stop_requested(); ++first)
        start = KeyFrameAtOrBefore(*spans[first], request.FromMs, stop);
    if (stop.stop_requested()) return Failure(TExportStatus::Stopped, "导出已取消");
    if (!start) return Failure(TExportStatus::NoRecording, "所选时间内没有可以解码的关键帧");
    --first;

    const std::vector<uint8_t> header = HeaderPackOf(*spans[first]);
    uint64_t planned = header.size() + sizeof EndMark;
    for (size_t i = first; i < spans.size(); ++i) {
        // The share of the file inside the range, by time: the bytes run
        // about evenly with the time in a recording.
        const TRecordingSpan& span = *spans[i];
        const int64_t length = std::max<int64_t>(1, span.EndMs - span.StartMs);
        const int64_t from = i == first ? start->TimeMs : span.StartMs;
        const int64_t to = std::min(span.EndMs, request.ToMs);
        const double share = std::clamp(double(to - from) / double(length), 0.0, 1.0);
        const uint64_t after = span.Bytes > (i == first ? start->Offset : 0) ? span.Bytes - (i == first ? start->Offset : 0) : 0;
        planned += std::min<uint64_t>(after, uint64_t(double(span.Bytes) * share) + 1);
    }

    TPartFile part(request.TargetPath);
    if (part.Handle() < 0)
        return Failure(TExportStatus::CannotWrite, "无法创建文件：" + request.TargetPath + "（" + std::strerror(errno) + "）");

    TExportResult result;
    auto write = [&](const uint8_t* data, size_t size) {
        if (!WriteAll(part.Handle(), data, size)) return false;
        result.Bytes += size;
        // Never "all done" while working: the plan is an estimate.
        if (progress) progress(result.Bytes, std::max(planned, result.Bytes + result.Bytes / 100 + 1));
        return true;
    };
    const TExportResult writeFailure =
        Failure(TExportStatus::CannotWrite, "写入失败：" + request.TargetPath);
    if (!header.empty() && !write(header.data(), header.size())) return writeFailure;

    // The time stamps run on across the range: where they jump back (a
    // new recording run started its clock again) or forward over a hole
    // (a gap between runs, between motion bursts), the packs after it are
    // shifted so their first frame follows the last frame written by one
    // frame step. Players then play the file straight through, the gap
    // left out.
    int64_t shift = 0;
    std::optional<uint64_t> lastPtsOut;
    int64_t frameTicks = ProgramClockHz / 25;
    // Inside a file a step back of up to HoleTicks is the picture order of
    // a stream with B pictures (a copied camera's), not a jump; at a file's
    // start any step back is a new run.
    auto followOn = [&](uint64_t pts, bool fileStart) {
        if (!lastPtsOut) return;
        const int64_t step = TicksBetween(*lastPtsOut, (pts + uint64_t(shift)) & (TimestampModulo - 1));
        if (step > 0 && step <= HoleTicks) {
            frameTicks = step;
            return;
        }
        if (!fileStart && step <= 0 && step >= -HoleTicks) return;
        shift += frameTicks - step;
    };
    std::vector<uint8_t> shifted;
    int64_t shiftOfLastFrame = 0;

    bool reachedEnd = false;
    // The last frame written before damage, until the next frame closes the
    // missing stretch.
    std::optional<TMissingTime> damage;
    for (size_t i = first; i < spans.size() && !reachedEnd; ++i) {
        const TRecordingSpan& span = *spans[i];
        TPackFile file(span.HostPath);
        if (!file.IsOpen()) return Failure(TExportStatus::ReadFailed, "无法读取录像文件：" + span.HostPath);
        if (i == first) file.SeekTo(start->Offset);
        else followOn(span.FirstPts, true);  // before its header pack, if that is written
        std::optional<uint64_t> lastPts;  // of this file, written
        for (;;) {
            if (stop.stop_requested()) return Failure(TExportStatus::Stopped, "导出已取消");
            const TPackFile::TStep step = file.Next();
            if (step.Kind == TPackFile::TStepKind::Broken && file.Resync()) {
                if (!damage)
                    damage = TMissingTime{result.Frames > 0 ? result.LastFrameMs : request.FromMs, 0, span.HostPath};
                continue;
            }
            if (step.Kind == TPackFile::TStepKind::Broken ||
                (step.Kind == TPackFile::TStepKind::Torn && lastPts != span.LastPts)) {
                // The walk of this file ends in damage: missing until the
                // next frame written (in the next file), or to the end. A
                // tail torn inside the frame being written when the recorder
                // stopped, after the last frame the index counted, is no
                // damage.
                if (!damage)
                    damage = TMissingTime{result.Frames > 0 ? result.LastFrameMs : request.FromMs, 0, span.HostPath};
                break;
            }
            if (step.Kind != TPackFile::TStepKind::Pack) break;
            if (step.Offset == 0 && step.Pack.IsHeader && i != first && step.Pack.Length == header.size() &&
                std::memcmp(step.Data, header.data(), header.size()) == 0)
                continue;
            if (step.Pack.HasVideo) {
                if (result.Frames > 0 && result.LastFrameMs >= request.ToMs) {
                    reachedEnd = true;
                    break;
                }
                const int64_t time = span.TimeOfPts(step.Pack.VideoPts);
                if (damage) {
                    damage->ToMs = time;
                    result.Missing.push_back(*damage);
                    damage.reset();
                }
                followOn(step.Pack.VideoPts, false);
                if (result.Frames > 0 && shift != shiftOfLastFrame) result.LeftOut.push_back({result.LastFrameMs, time});
                shiftOfLastFrame = shift;
                if (result.Frames == 0) result.FirstFrameMs = time;
                result.LastFrameMs = time;
                lastPts = step.Pack.VideoPts;
                ++result.Frames;
                // The latest time stamp written, not a reordered earlier one.
                const uint64_t out = (step.Pack.VideoPts + uint64_t(shift)) & (TimestampModulo - 1);
                if (!lastPtsOut || TicksBetween(*lastPtsOut, out) > 0) lastPtsOut = out;
            }
            if (shift == 0) {
                if (!write(step.Data, step.Pack.Length)) return writeFailure;
                continue;
            }
            shifted.assign(step.Data, step.Data + step.Pack.Length);
            ShiftPackTimes(shifted.data(), shifted.size(), shift);
            if (!write(shifted.data(), shifted.size())) return writeFailure;
        }
    }
    if (damage && !reachedEnd) {
        // Damage in the last file, and no frame after it.
        damage->ToMs = std::max(damage->FromMs, std::min(spans.back()->EndMs, request.ToMs));
        result.Missing.push_back(*damage);
    }
    if (result.Frames == 0) return Failure(TExportStatus::NoRecording, "所选时间内没有图像");
    if (!write(EndMark, sizeof EndMark)) return writeFailure;
    if (!part.Commit(request.TargetPath)) {
        if (errno == EEXIST)
            return Failure(TExportStatus::TargetExists, "文件已存在，不会覆盖：" + request.TargetPath);
        return writeFailure;
    }
    if (progress) progress(result.Bytes, result.Bytes);
    std::string leftOut;
    for (const auto& [fromMs, toMs] : result.LeftOut)
        leftOut += "\n  " + FormatLocalTime(fromMs) + " 至 " + FormatLocalTime(toMs);
    if (!leftOut.empty()) leftOut = "\n其间没有录像的时间已跳过，文件连续播放：" + leftOut;
    if (result.Missing.empty()) {
        result.Status = TExportStatus::Done;
        result.Message = "导出完成：" + request.TargetPath + leftOut;
        return result;
    }
    result.Status = TExportStatus::Incomplete;
    result.Message = "已导出，但录像有损坏，以下 " + std::to_string(result.Missing.size()) +
                     " 段时间缺失：" + request.TargetPath;
    for (const TMissingTime& missing : result.Missing)
        result.Message += "\n  " + FormatLocalTime(missing.FromMs) + " 至 " + FormatLocalTime(missing.ToMs) + "（" +
                          missing.HostPath + "）";
    result.Message += leftOut;
    return result;
}

}  // namespace talvane::player
