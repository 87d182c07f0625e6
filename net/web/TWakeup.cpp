#include "net/web/TWakeup.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace talvane::net::web {

namespace asio = boost::asio;

TWakeup::TWakeup(const asio::any_io_executor& executor)
    : Executor(executor), Pending(std::make_shared<std::atomic<bool>>(false)),
      State(std::make_shared<TState>(executor)) {}

std::function<void()> TWakeup::Notifier() const {
    // The notifier keeps the flag alive but only a weak hold on the timer:
    // the timer is touched on the strand alone, and only while the waiter
    // still has it.
    return [executor = Executor, pending = Pending, weak = std::weak_ptr<TState>(State)] {
        if (pending->exchange(true)) return;  // a wake-up is on its way already
        asio::post(executor, [weak] {
            if (const auto state = weak.lock()) state->Timer.cancel();
        });
    };
}

asio::awaitable<void> TWakeup::Wait(std::chrono::milliseconds most) {
    if (Pending->exchange(false)) co_return;
    State->Timer.expires_after(most);
    boost::system::error_code ignored;  // cancelled: news came
    co_await State->Timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    Pending->store(false);
}

}  // namespace talvane::net::web
