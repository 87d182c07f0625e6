/*
 * Makes small pictures of recordings on one worker thread. Request queues each (file, time) key
 * once; Asked holds keys queued or being made and Kept holds finished ones. The worker takes jobs
 * from the queue under Mutex, decodes the first picture at that time, scales it, and posts it back
 * to the object's thread, where Keep stores it and emits Ready.
 */
#include "player/window/TThumbnailMaker.h"

#include <QMetaObject>

#include "player/decode/FirstPicture.h"

namespace talvane::player {

TThumbnailMaker::TThumbnailMaker(QObject* parent)
    : QObject(parent), Worker([this](std::stop_token stop) { Run(stop); }) {}

// The stop request ends Run's wait or its decode, and the join waits for the worker to return.
TThumbnailMaker::~TThumbnailMaker() {
    Worker.request_stop();
    Wake.notify_all();
    if (Worker.joinable()) Worker.join();
}

void TThumbnailMaker::Request(const TRecordingSpan& span, int64_t startMs) {
    TKey key{span.HostPath, startMs};
    // Keys that are queued, being made or already kept are not requested again.
    if (Kept.count(key) || Asked.count(key)) return;
    Asked.emplace(std::move(key), true);
    {
        std::lock_guard lock(Mutex);
        Queue.emplace_back(span, startMs);
    }
    Wake.notify_all();
}

void TThumbnailMaker::DropQueued() {
    std::lock_guard lock(Mutex);
    // Only queued jobs are dropped; a job the worker has already taken still reaches Keep.
    for (const auto& [span, startMs] : Queue) Asked.erase({span.HostPath, startMs});
    Queue.clear();
}

const TThumbnail* TThumbnailMaker::Made(const std::string& hostPath, int64_t startMs) const {
    const auto it = Kept.find({hostPath, startMs});
    return it != Kept.end() ? &it->second : nullptr;
}

void TThumbnailMaker::Keep(TThumbnail thumbnail) {
    TKey key{thumbnail.HostPath, thumbnail.StartMs};
    Asked.erase(key);
    // When the cache is full it is emptied completely, not trimmed.
    if (Kept.size() >= KeptThumbnails) Kept.clear();
    const TThumbnail& kept = Kept.insert_or_assign(std::move(key), std::move(thumbnail)).first->second;
    emit Ready(kept);
}

void TThumbnailMaker::Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::pair<TRecordingSpan, int64_t> job;
        {
            std::unique_lock lock(Mutex);
            // The wait returns false on a stop request, which ends the thread.
            if (!Wake.wait(lock, stop, [&] { return !Queue.empty(); })) return;
            job = std::move(Queue.front());
            Queue.pop_front();
        }
        TThumbnail thumbnail;
        thumbnail.HostPath = job.first.HostPath;
        thumbnail.StartMs = job.second;
        thumbnail.MadeOn = std::this_thread::get_id();
        // With no frame the thumbnail keeps an empty picture; it is still kept and Ready still
        // fires, so Asked is cleared.
        if (auto frame = FirstPictureFrom(job.first, job.second, stop)) {
            // Wraps the frame's bytes without copying them, at 4 bytes per pixel.
            const QImage full(frame->Pixels.data(), frame->Width, frame->Height, frame->Width * 4,
                              QImage::Format_RGB32);
            // A deep copy: a picture already small enough would be shared, and
            // the pixels above go with `frame`.
            thumbnail.Picture = full.scaled(Width, Height, Qt::KeepAspectRatio, Qt::SmoothTransformation).copy();
        }
        // After a stop request a finished job is dropped instead of being posted.
        if (stop.stop_requested()) return;
        // Queued, so Keep, and with it Kept and Asked, runs on the thread that owns this object.
        QMetaObject::invokeMethod(
            this, [this, thumbnail = std::move(thumbnail)]() mutable { Keep(std::move(thumbnail)); },
            Qt::QueuedConnection);
    }
}

}  // namespace talvane::player
