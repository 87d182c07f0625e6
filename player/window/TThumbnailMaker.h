// Thumbnails of motion events: the first key frame's picture of a stretch,
// decoded and scaled on a worker thread of its own (never on the UI
// thread), kept in memory so a day shown again decodes nothing.
//
// UI thread: every public call and the signal. Requests cross to the worker
// as values (a copy of the span); each result comes back as a value by a
// queued call. The worker is stopped and joined by the destructor.
#pragma once

#include <QImage>
#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "player/library/TRecordingIndex.h"

namespace talvane::player {

struct TThumbnail {
    std::string HostPath;
    int64_t StartMs = 0;        // of the stretch
    QImage Picture;             // null when the file gave no picture
    std::thread::id MadeOn;     // the thread that decoded it
};

class TThumbnailMaker : public QObject {
    Q_OBJECT
public:
    static constexpr int Width = 96;   // the picture is scaled into this box, keeping its proportions
    static constexpr int Height = 72;
    // Thumbnails kept; beyond this the oldest days' are made again when asked.
    static constexpr size_t KeptThumbnails = 2000;

    explicit TThumbnailMaker(QObject* parent = nullptr);
    ~TThumbnailMaker() override;

    // Queues the thumbnail of the stretch that starts at `startMs` in
    // `span`'s file, unless it is made or queued already.
    void Request(const TRecordingSpan& span, int64_t startMs);
    // Drops the requests not begun yet (another day is shown).
    void DropQueued();
    const TThumbnail* Made(const std::string& hostPath, int64_t startMs) const;

signals:
    void Ready(const talvane::player::TThumbnail& thumbnail);

private:
    using TKey = std::pair<std::string, int64_t>;
    void Run(std::stop_token stop);
    void Keep(TThumbnail thumbnail);

    std::map<TKey, TThumbnail> Kept;  // UI thread
    std::map<TKey, bool> Asked;       // UI thread: queued or being made
    std::mutex Mutex;
    std::condition_variable_any Wake;
    std::deque<std::pair<TRecordingSpan, int64_t>> Queue;  // under Mutex
    std::jthread Worker;  // last: joined before the rest goes
};

}  // namespace talvane::player
