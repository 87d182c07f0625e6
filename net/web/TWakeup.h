// Lets a connection's coroutine sleep until another thread has news for it
// (a live picture is ready, a download grew) or a time has passed, without
// holding a thread meanwhile.
//
// Threads: Wait runs on the connection's strand (its executor); the
// notifier may be called from any thread, also after the waiter is gone.
#pragma once

#include <atomic>
#include <utility>  // before Boost.Asio's awaitable, which uses std::exchange without it
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace talvane::net::web {

class TWakeup {
public:
    explicit TWakeup(const boost::asio::any_io_executor& executor);

    // Wakes the waiter, or the next wait when none is under way. Cheap;
    // safe to call from any thread and after this object is gone.
    std::function<void()> Notifier() const;
    // Returns at the first news since the last Wait, or after `most`.
    boost::asio::awaitable<void> Wait(std::chrono::milliseconds most);

private:
    struct TState {
        explicit TState(const boost::asio::any_io_executor& executor) : Timer(executor) {}
        boost::asio::steady_timer Timer;  // used on the strand only
    };
    boost::asio::any_io_executor Executor;
    std::shared_ptr<std::atomic<bool>> Pending;
    std::shared_ptr<TState> State;
};

}  // namespace talvane::net::web
