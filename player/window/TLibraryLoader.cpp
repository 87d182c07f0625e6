/*
 * Runs ScanLibrary on a std::jthread and delivers the library through Loaded on the loader's own
 * thread. The scan cache moves into the worker for the run. It is handed back in the same queued
 * call that clears Running, so Start refuses until that call has run.
 */
#include "player/window/TLibraryLoader.h"

#include <QMetaObject>
#include <QPointer>

namespace talvane::player {

TLibraryLoader::TLibraryLoader(QObject* parent) : QObject(parent) {
    // Lets the library pointer travel through queued connections such as Loaded.
    qRegisterMetaType<std::shared_ptr<const TRecordingLibrary>>("std::shared_ptr<const talvane::player::TRecordingLibrary>");
}

TLibraryLoader::~TLibraryLoader() {
    Worker.request_stop();
    if (Worker.joinable()) Worker.join();
}

bool TLibraryLoader::Start() {
    if (Running) return false;
    Running = true;
    if (Worker.joinable()) Worker.join();  // the last one has finished: it posted its result
    // The drive folders are read on this thread before the worker starts.
    const auto drives = MappedDriveFolders();
    Worker = std::jthread([this, drives, cache = std::move(Cache)](std::stop_token stop) mutable {
        auto library = std::make_shared<TRecordingLibrary>(ScanLibrary(
            drives, *cache,
            [this](int done, int total) {
                QMetaObject::invokeMethod(this, [this, done, total] { emit Progress(done, total); },
                                          Qt::QueuedConnection);
            },
            stop));
        // A stopped scan posts nothing, and the cache is destroyed along with the worker's
        // capture.
        if (stop.stop_requested()) return;
        // Only values cross: the library, and the cache handed back.
        auto* rawCache = cache.release();
        QMetaObject::invokeMethod(
            this,
            [this, library, rawCache] {
                Cache.reset(rawCache);
                Running = false;
                emit Loaded(library);
            },
            Qt::QueuedConnection);
    });
    return true;
}

}  // namespace talvane::player
