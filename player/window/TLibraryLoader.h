// Builds the library of recordings off the UI thread, so a month of 16
// channels never freezes the window. The cache of one scan makes the next
// one cheap: files whose size and time did not change are not read again.
//
// UI thread: Start, the signals (queued from the worker). The worker is
// stopped and joined by the destructor.
#pragma once

#include <QObject>
#include <memory>
#include <thread>

#include "player/library/TRecordingIndex.h"

namespace talvane::player {

class TLibraryLoader : public QObject {
    Q_OBJECT
public:
    explicit TLibraryLoader(QObject* parent = nullptr);
    ~TLibraryLoader() override;

    // Starts a scan of the mapped drives unless one runs; false when one runs.
    bool Start();
    bool Busy() const { return Running; }

signals:
    void Progress(int daysDone, int daysTotal);
    void Loaded(std::shared_ptr<const talvane::player::TRecordingLibrary> library);

private:
    bool Running = false;
    // Owned by the worker while it runs, handed back whole after.
    std::unique_ptr<TScanCache> Cache = std::make_unique<TScanCache>();
    std::jthread Worker;  // last
};

}  // namespace talvane::player
