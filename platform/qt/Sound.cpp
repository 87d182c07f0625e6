#include "platform/qt/Sound.h"

#include <canberra.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/DriveMap.h"

namespace talvane {
namespace {

// Every alarm sound uses the same id, so at most one is ours at a time.
constexpr uint32_t kAlarmSoundId = 1;

class TCanberraSound final : public TSoundPlayer {
public:
    TCanberraSound() : Worker([this](std::stop_token stop) { Run(stop); }) {}

    ~TCanberraSound() override {
        Worker.request_stop();
        Worker.join();
        // Destroying the context cancels a sound still playing; its finish
        // callback runs before this returns, while the members still live.
        if (Context) ca_context_destroy(Context);
    }

    void PlaySoundFile(const std::string& path) override {
        // Busy stays set from the request until the sound has finished, so a
        // second request while one plays is dropped, not queued.
        if (Busy.exchange(true)) return;
        {
            std::lock_guard guard(Lock);
            Pending = path;
        }
        Wake.notify_one();
    }

private:
    void Run(std::stop_token stop) {
        for (;;) {
            std::string path;
            {
                std::unique_lock lock(Lock);
                if (!Wake.wait(lock, stop, [this] { return Pending.has_value(); })) return;
                path = std::move(*Pending);
                Pending.reset();
            }
            if (!Play(path)) Busy = false;
        }
    }

    // Worker thread only. True when the sound started; Finished clears Busy.
    bool Play(const std::string& path) {
        if (!OpenContext()) return false;
        ca_proplist* props = nullptr;
        if (ca_proplist_create(&props) != CA_SUCCESS) return false;
        const std::optional<std::string> file = HostPath(path);
        if (!path.empty() && file && access(file->c_str(), R_OK) == 0) {
            ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, file->c_str());
            ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "never");
        } else {
            ca_proplist_sets(props, CA_PROP_EVENT_ID, "bell-window-system");
        }
        const int result = ca_context_play_full(Context, kAlarmSoundId, props, &Finished, this);
        ca_proplist_destroy(props);
        return result == CA_SUCCESS;
    }

    // Worker thread only. A context that cannot be opened (no sound system)
    // is not retried: every later request then plays nothing at once.
    bool OpenContext() {
        if (Context) return true;
        if (Unavailable) return false;
        ca_context* context = nullptr;
        if (ca_context_create(&context) != CA_SUCCESS) {
            Unavailable = true;
            return false;
        }
        ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Talvane", nullptr);
        if (ca_context_open(context) != CA_SUCCESS) {
            ca_context_destroy(context);
            Unavailable = true;
            return false;
        }
        Context = context;
        return true;
    }

    // Runs on a thread of the sound library when a sound ends, fails or is
    // cancelled.
    static void Finished(ca_context*, uint32_t, int, void* self) {
        static_cast<TCanberraSound*>(self)->Busy = false;
    }

    std::atomic<bool> Busy{false};
    std::mutex Lock;
    std::condition_variable_any Wake;
    std::optional<std::string> Pending;  // guarded by Lock
    ca_context* Context = nullptr;       // worker thread (and destructor after join)
    bool Unavailable = false;            // worker thread
    std::jthread Worker;                 // last: joined before what it uses dies
};

}  // namespace

TSoundPlayer& DesktopSound() {
    static TCanberraSound sound;
    return sound;
}

}  // namespace talvane
