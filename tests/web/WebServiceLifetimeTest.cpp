// The web service in this process, with plain sockets as clients from
// several threads, so that ThreadSanitizer sees its network threads, its
// work pool and its stop together: many requests at once from many
// threads, and the service destroyed while connections are idle, streams
// wait for pictures and a snapshot waits for a picture that never comes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/web/TWebService.h"

namespace talvane::net {
namespace {

const std::string Password = "Lifetime-Pa55";

class TSocket {
public:
    explicit TSocket(int port) : Fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        timeval wait{30, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Connected = ::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TSocket() { ::close(Fd); }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    bool Send(const std::string& text) { return ::send(Fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
    // Everything up to the end of the head, or what came before the end.
    std::string Head() {
        std::string got;
        char byte = 0;
        while (got.find("\r\n\r\n") == std::string::npos && ::recv(Fd, &byte, 1, 0) == 1) got += byte;
        return got;
    }
    // Reads until the service closes; false when it does not within the wait.
    bool ReadsToTheEnd() {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(Fd, buffer, sizeof buffer, 0);
            if (got == 0) return true;
            if (got < 0) return errno == ECONNRESET;
        }
    }

    bool Connected = false;

private:
    int Fd;
};

int StatusOf(const std::string& head) {
    return head.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(head.c_str() + 9) : 0;
}

struct TService {
    TService() {
        TNetworkSettings settings;
        settings.WebEnabled = true;
        settings.WebPort = 0;
        settings.ListenAddress = "127.0.0.1";
        TUserStore users;
        EXPECT_TRUE(users.Add("alice", Password, {1}));
        std::string error;
        Service = TWebService::Start(settings, users, {}, &error);
        EXPECT_TRUE(Service) << error;
        if (Service) Service->ServeChannels(1);
    }

    std::string Get(const std::string& path, const std::string& headers = "") {
        TSocket socket(Service->Port());
        socket.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
        return socket.Head();
    }

    // "talvane_session=..." of a log-in.
    std::string LogIn() {
        TSocket socket(Service->Port());
        const std::string body = "user=alice&password=" + Password;
        socket.Send("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        const std::string head = socket.Head();
        EXPECT_EQ(StatusOf(head), 200) << head;
        const size_t at = head.find("talvane_session=");
        return at == std::string::npos ? "" : head.substr(at, head.find(';', at) - at);
    }

    std::unique_ptr<TWebService> Service;
};

TEST(WebServiceLifetime, ManyClientsAtOnceFromManyThreads) {
    TService web;
    ASSERT_TRUE(web.Service);
    const std::string session = web.LogIn();
    struct TCase {
        const char* Name;
        std::string Path;
        std::string Headers;
        int Status;
    };
    const TCase cases[] = {
        {"page file, on the network thread", "/app.css", "", 200},
        {"API with a session, on the work pool", "/api/me", "Cookie: " + session + "\r\n", 200},
        {"API without a log-in", "/api/me", "", 401},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::atomic<int> right{0};
        std::vector<std::jthread> clients;
        for (int thread = 0; thread < 4; ++thread)
            clients.emplace_back([&] {
                for (int request = 0; request < 25; ++request)
                    if (StatusOf(web.Get(c.Path, c.Headers)) == c.Status) ++right;
            });
        clients.clear();
        EXPECT_EQ(right.load(), 100);
    }
}

TEST(WebServiceLifetime, StopsWhileConnectionsWaitStreamAndWaitForAPicture) {
    TService web;
    ASSERT_TRUE(web.Service);
    const std::string session = web.LogIn();
    const int port = web.Service->Port();
    std::vector<std::unique_ptr<TSocket>> clients;
    // Idle: nothing sent.
    for (int i = 0; i < 10; ++i) clients.push_back(std::make_unique<TSocket>(port));
    // Live streams with no picture yet: they wait for one.
    for (int i = 0; i < 3; ++i) {
        auto& live = clients.emplace_back(std::make_unique<TSocket>(port));
        live->Send("GET /api/channels/1/live HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + session + "\r\n\r\n");
        EXPECT_EQ(StatusOf(live->Head()), 200);
    }
    // A snapshot of a channel that never gives a picture, waiting.
    auto& snapshot = clients.emplace_back(std::make_unique<TSocket>(port));
    snapshot->Send("GET /api/channels/1/snapshot.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + session + "\r\n\r\n");
    // A request head half sent.
    auto& half = clients.emplace_back(std::make_unique<TSocket>(port));
    half->Send("GET /api/me HTTP/1.1\r\nHost: 127");
    for (const auto& client : clients) ASSERT_TRUE(client->Connected);

    const auto asked = std::chrono::steady_clock::now();
    web.Service.reset();
    // Stopping does not wait for the snapshot's 10 s or any client.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(8));
    for (const auto& client : clients) EXPECT_TRUE(client->ReadsToTheEnd());
}

}  // namespace
}  // namespace talvane::net
