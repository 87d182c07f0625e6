// One connection of the web service, served on a thread of its own: HTTP
// requests one after another (keep-alive), and for a live or playback
// order the pictures as WebSocket messages or a multipart JPEG response
// until the client goes.
//
// Every blocking read or write runs under a deadline in the slot; the
// service's watch thread shuts the socket down when one passes, which ends
// the blocked call. The socket stays open (owned by the slot) until the
// service joins the thread, so its descriptor is never reused meanwhile.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <thread>

#include "net/web/WebRoutes.h"

namespace talvane::net::web {

int64_t NowMs();  // a steady clock in ms

struct TConnectionSlot {
    explicit TConnectionSlot(boost::asio::ip::tcp::socket socket);
    boost::asio::ip::tcp::socket Socket;
    int Fd = -1;
    std::atomic<int64_t> DeadlineMs{0};  // 0: none
    std::atomic<bool> Done{false};
    std::thread Thread;
};

// Serves the slot's connection until it ends; `tls` null for plain HTTP.
void ServeConnection(TConnectionSlot& slot, boost::asio::ssl::context* tls, TWebContext& context);

}  // namespace talvane::net::web
