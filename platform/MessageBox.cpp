/*
 * Sends each message to the installed handler, or to standard error when none is set. One mutex
 * guards the single handler slot, and the handler is copied out so it runs without the lock held.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>

namespace talvane {
namespace {

std::mutex& HandlerLock() {
    static std::mutex lock;
    return lock;
}

TMessageBoxHandler& Handler() {
    static TMessageBoxHandler handler;
    return handler;
}

TMessageAnswer WriteToStandardError(const TMessage& message) {
    std::fprintf(stderr, "%s: %s\n", message.Caption.c_str(), message.Text.c_str());
    std::fflush(stderr);
    return message.Buttons == TMessageButtons::YesNo ? TMessageAnswer::Yes : TMessageAnswer::Ok;
}

}  // namespace

TMessageAnswer PlatformMessageBox(const TMessage& message) {
    TMessageBoxHandler handler;
    {
        std::lock_guard guard(HandlerLock());
        handler = Handler();
    }
    return handler ? handler(message) : WriteToStandardError(message);
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
    std::lock_guard guard(HandlerLock());
    auto old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

}  // namespace talvane
