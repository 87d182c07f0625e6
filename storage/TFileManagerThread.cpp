#include "storage/TFileManagerThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "config/Helpers.h"
#include "platform/DriveMap.h"
#include "platform/NativeFile.h"
#include "storage/CleanupReport.h"

namespace talvane {
namespace {

// Shared by all workers. Never destroyed: a detached pass may still finish
// after main has returned and static objects are being torn down.
struct TWorkerRegistry {
    std::mutex Lock;
    std::condition_variable Idle;
    // The root lists of the passes running now, one entry per pass.
    std::set<std::string> Running;
    TFileManagerThread::TTodayFunction Today;
};

// One text per list of roots, so passes over the same drives are known.
std::string RootsKey(const std::vector<std::string>& roots) {
    std::string key;
    for (const std::string& root : roots) key += root + '\n';
    return key;
}

TWorkerRegistry& Registry() {
    static auto* registry = new TWorkerRegistry;
    return *registry;
}

void PassEnded(const std::string& key) {
    auto& registry = Registry();
    {
        std::lock_guard guard(registry.Lock);
        registry.Running.erase(key);
    }
    registry.Idle.notify_all();
}

std::chrono::year_month_day LocalToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

std::chrono::year_month_day Today() {
    TFileManagerThread::TTodayFunction today;
    {
        auto& registry = Registry();
        std::lock_guard guard(registry.Lock);
        today = registry.Today;
    }
    return today ? today() : LocalToday();
}

// The date that the last eight characters of a day folder's path spell, or
// nothing when they are not eight digits forming a calendar date.
std::optional<std::chrono::year_month_day> DayOfFolder(const std::string& path) {
    if (path.size() <= 8) return std::nullopt;
    const std::string digits = path.substr(path.size() - 8);
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const std::chrono::year_month_day date{
        std::chrono::year{std::stoi(digits.substr(0, 4))},
        std::chrono::month{static_cast<unsigned>(std::stoi(digits.substr(4, 2)))},
        std::chrono::day{static_cast<unsigned>(std::stoi(digits.substr(6, 2)))}};
    // Year 0 has no calendar day here either: years run from 1.
    if (!date.ok() || date.year() < std::chrono::year{1}) return std::nullopt;
    return date;
}

std::string DayText(const std::chrono::year_month_day& date) {
    char text[16];
    std::snprintf(text, sizeof(text), "%04d%02u%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

}  // namespace

TFileManagerThread::TFileManagerThread(std::vector<std::string> roots) : Roots(std::move(roots)) {}

bool TFileManagerThread::Start(const std::vector<std::string>& roots) {
    auto& registry = Registry();
    const std::string key = RootsKey(roots);
    {
        std::lock_guard guard(registry.Lock);
        if (!registry.Running.insert(key).second) return false;
    }
    TFileManagerThread* worker = nullptr;
    try {
        worker = new TFileManagerThread(roots);
        std::thread(&TFileManagerThread::Run, worker).detach();
        return true;
    } catch (const std::exception&) {
        // No memory or no thread: this pass is skipped; the recorder asks
        // again the next time it finds the disk low.
        delete worker;
        PassEnded(key);
        return false;
    }
}

void TFileManagerThread::Run() {
    try {
        CleanupPass(Roots);
    } catch (...) {
        // A pass reports nothing; what it could not delete stays for the next.
    }
    const std::string key = RootsKey(Roots);
    delete this;
    PassEnded(key);
}

bool TFileManagerThread::WaitForIdle(std::chrono::milliseconds timeout) {
    auto& registry = Registry();
    std::unique_lock guard(registry.Lock);
    return registry.Idle.wait_for(guard, timeout, [&] { return registry.Running.empty(); });
}

int TFileManagerThread::RunningPasses() {
    auto& registry = Registry();
    std::lock_guard guard(registry.Lock);
    return static_cast<int>(registry.Running.size());
}

void TFileManagerThread::SetTodayFunction(TTodayFunction today) {
    auto& registry = Registry();
    std::lock_guard guard(registry.Lock);
    registry.Today = std::move(today);
}

void TFileManagerThread::CollectDayFolders(const std::string& root,
                                           std::vector<std::string>& list) {
    const auto host = HostPath(root);
    if (!host) return;
    DIR* dir = opendir(host->c_str());
    if (!dir) return;
    const int folder = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Hidden entries (and "." and "..") are never day folders.
        if (name.empty() || name.front() == '.') continue;
        struct stat info {};
        // A link is not a folder here: deleting through it would reach
        // outside the recording root.
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) list.push_back(root + name);
    }
    closedir(dir);
}

void TFileManagerThread::CleanupPass(const std::vector<std::string>& roots) {
    const auto today = Today();

    std::vector<std::string> candidates;
    for (const auto& root : roots) {
        // One drive with room enough is reason to delete nothing anywhere.
        if (!root.empty() && DriveFreeMB(root.front()) > StopFreeMB) return;
        CollectDayFolders(root, candidates);
    }
    if (candidates.empty()) return;

    // Oldest day first. A day that cannot be removed whole (a folder of
    // another user, a file that will not go) must not stall the cleanup for
    // good: the pass then goes on to the next oldest day, until one day is
    // gone or some drive has room again. Today's folder (still being
    // recorded) and later ones are never chosen.
    std::set<std::chrono::year_month_day> days;
    for (const auto& candidate : candidates) {
        const auto date = DayOfFolder(candidate);
        if (date && *date < today) days.insert(*date);
    }
    for (const auto& day : days) {
        if (DeleteDay(day, candidates)) return;
        for (const auto& root : roots) {
            if (!root.empty() && DriveFreeMB(root.front()) > StopFreeMB) return;
        }
    }
}

bool TFileManagerThread::DeleteDay(const std::chrono::year_month_day& day,
                                   const std::vector<std::string>& candidates) {
    const TDayBytes taken = DayBytesByDrive(DayText(day), candidates);
    // The first folder of that date in list order, then the same day on
    // every root and folders named with it plus a suffix.
    for (const auto& candidate : candidates) {
        if (DayOfFolder(candidate) == day) {
            (void)DeleteTree(candidate, true, false);
            break;
        }
    }
    const std::string dayText = DayText(day);
    bool removed = true;
    for (const auto& candidate : candidates) {
        if (candidate.find(dayText) == std::string::npos) continue;
        (void)DeleteTree(candidate, true, false);
        if (FolderExists(candidate)) removed = false;
    }
    if (removed) ReportDayDeleted(dayText, taken);
    return removed;
}

}  // namespace talvane
