// One connection of the web service, served by a coroutine on the
// service's few network threads: HTTP requests one after another
// (keep-alive), and for a live or playback order the pictures as WebSocket
// messages or a multipart JPEG response until the client goes, its session
// ends or the service stops.
//
// No thread waits for a client: reads and writes are asynchronous, each
// under a deadline. A request's head and body must come whole within a
// fixed time of its first byte (a slow sender gains nothing by trickling).
// Between requests the connection waits for the next one; a connection
// nobody has logged in on keeps waiting only for a short while after it
// opened, however many requests it makes, so idle anonymous connections
// cannot pile up. Work that may wait (log-in checks, downloads' indexes,
// decoding recorded pictures) runs on the service's work pool.
//
// Threads: the coroutine runs on the socket's strand; `parts` outlives it.
#pragma once

#include <utility>  // before Boost.Asio's awaitable, which uses std::exchange without it
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <string>

#include "net/web/TConnectionLimits.h"
#include "net/web/WebRoutes.h"

namespace talvane::net::web {

struct TConnectionParts {
    TWebContext& Context;
    boost::asio::thread_pool& Work;
    boost::asio::ssl::context* Tls;  // null: plain HTTP
};

// Serves the connection from `address` that holds `place` until it ends.
boost::asio::awaitable<void> ServeConnection(boost::asio::ip::tcp::socket socket, std::string address,
                                             TLimitTicket place, TConnectionParts& parts);

}  // namespace talvane::net::web
