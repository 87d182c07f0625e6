#include "platform/qt/Sound.h"

#include <canberra.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/DriveMap.h"

namespace talvane {
namespace {

// Every alarm sound uses the same id; the player keeps at most one going.
constexpr uint32_t kAlarmSoundId = 1;

class TCanberraBackend final : public TSoundBackend {
public:
    ~TCanberraBackend() override {
        // Cancels a sound still playing; its finish callback runs before
        // this returns.
        if (Context) ca_context_destroy(Context);
    }

    bool Open() override {
        ca_context* context = nullptr;
        if (ca_context_create(&context) != CA_SUCCESS) return false;
        ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Talvane", nullptr);
        if (ca_context_open(context) != CA_SUCCESS) {
            ca_context_destroy(context);
            return false;
        }
        Context = context;
        return true;
    }

    bool Play(const std::string& hostFile, std::function<void()> finished) override {
        ca_proplist* props = nullptr;
        if (ca_proplist_create(&props) != CA_SUCCESS) return false;
        if (hostFile.empty()) {
            ca_proplist_sets(props, CA_PROP_EVENT_ID, "bell-window-system");
        } else {
            ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, hostFile.c_str());
            ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "never");
        }
        auto* done = new std::function<void()>(std::move(finished));
        const int result = ca_context_play_full(Context, kAlarmSoundId, props, &Finished, done);
        ca_proplist_destroy(props);
        if (result != CA_SUCCESS) {
            delete done;
            return false;
        }
        return true;
    }

    void Cancel() override {
        if (Context) ca_context_cancel(Context, kAlarmSoundId);
    }

private:
    // Runs on a thread of the sound library, once per started sound.
    static void Finished(ca_context*, uint32_t, int, void* userdata) {
        auto* done = static_cast<std::function<void()>*>(userdata);
        (*done)();
        delete done;
    }

    ca_context* Context = nullptr;
};

}  // namespace

std::unique_ptr<TSoundBackend> MakeCanberraBackend() {
    return std::make_unique<TCanberraBackend>();
}

TSoundPlayer& DesktopSound() {
    static TAsyncSoundPlayer sound(MakeCanberraBackend());
    return sound;
}

TAsyncSoundPlayer::TAsyncSoundPlayer(std::unique_ptr<TSoundBackend> backend)
    : Backend(std::move(backend)), Worker([this](std::stop_token stop) { Run(stop); }) {}

TAsyncSoundPlayer::~TAsyncSoundPlayer() {
    Worker.request_stop();
    Worker.join();
    // Destroyed while Busy and the rest still live: a sound it cancels
    // reports its end into this object.
    Backend.reset();
}

void TAsyncSoundPlayer::PlaySoundFile(const std::string& path) {
    // Busy stays set from the request until its sound has finished, so a
    // request while one plays is dropped, not queued.
    if (Busy.exchange(true)) return;
    {
        std::lock_guard guard(Lock);
        Pending = path;
    }
    Wake.notify_one();
}

void TAsyncSoundPlayer::StopSound() {
    {
        std::lock_guard guard(Lock);
        CancelWanted = true;
    }
    Wake.notify_one();
}

void TAsyncSoundPlayer::Run(std::stop_token stop) {
    for (;;) {
        std::optional<std::string> path;
        bool cancel = false;
        {
            std::unique_lock lock(Lock);
            if (!Wake.wait(lock, stop, [this] { return Pending.has_value() || CancelWanted; })) return;
            path = std::move(Pending);
            Pending.reset();
            cancel = std::exchange(CancelWanted, false);
        }
        // A stop asked after a request ends that request's sound too: the
        // request is dropped, and whatever plays is cancelled.
        if (cancel) {
            if (path) Busy = false;
            if (State == TState::Open) Backend->Cancel();
            continue;
        }
        if (!Start(*path)) Busy = false;
    }
}

bool TAsyncSoundPlayer::Start(const std::string& path) {
    // A service that cannot be opened is not asked again: without an audio
    // device every request then ends at once, silently.
    if (State == TState::Closed) State = Backend->Open() ? TState::Open : TState::Unavailable;
    if (State != TState::Open) return false;
    const std::optional<std::string> file = path.empty() ? std::nullopt : HostPath(path);
    std::error_code error;
    const bool readable = file && std::filesystem::is_regular_file(*file, error) &&
                          access(file->c_str(), R_OK) == 0;
    return Backend->Play(readable ? *file : std::string(), [this] { Busy = false; });
}

}  // namespace talvane
