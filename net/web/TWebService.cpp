#include "net/web/TWebService.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

#include "events/TEventBus.h"
#include "net/web/TWebConnection.h"

namespace talvane::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr size_t MaxConnections = 256;
constexpr auto WatchPeriod = std::chrono::milliseconds(250);
constexpr int LivePicturesPerSecond = 5;

}  // namespace

bool WebServiceWanted(const TNetworkSettings& settings, const TUserStore& users) {
    if (!settings.WebEnabled) return false;
    for (const TNetUser& user : users.Users())
        if (user.Enabled && !user.Channels.empty() && !user.PasswordHash.empty()) return true;
    return false;
}

struct TWebService::TCore {
    TCore(const TNetworkSettings& settings, const TUserStore& users, web::TWebFacts facts)
        : Auth(users, std::chrono::seconds(settings.WebSessionSeconds)),
          Context{Auth, Recordings, Live, std::move(facts), settings.Tls(), {}, {}, {}, {}},
          Tls(asio::ssl::context::tls_server) {
        for (auto& channel : Live) channel = std::make_unique<web::TLiveChannel>(LivePicturesPerSecond);
    }

    web::TWebAuth Auth;
    web::TRecordings Recordings;
    std::array<std::unique_ptr<web::TLiveChannel>, web::MaxWebChannels> Live;
    web::TWebContext Context;
    asio::io_context Io;
    asio::ssl::context Tls;
    bool UseTls = false;
    std::unique_ptr<tcp::acceptor> Acceptor;
    int32_t BoundPort = 0;
    std::atomic<bool> Stopping{false};

    // Every connection thread, with its socket and its deadline; Watch
    // shuts down sockets past their deadline and joins finished threads.
    std::mutex ConnectionsLock;  // guards Connections
    std::list<web::TConnectionSlot> Connections;

    std::thread AcceptThread;
    std::jthread WatchThread;

    void Accept();
    void Watch(std::stop_token stop);
};

void TWebService::TCore::Accept() {
    while (!Stopping.load()) {
        tcp::socket socket(Io);
        boost::system::error_code error;
        Acceptor->accept(socket, error);
        if (Stopping.load()) return;
        if (error) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        std::lock_guard guard(ConnectionsLock);
        if (Connections.size() >= MaxConnections) continue;  // the socket closes here
        web::TConnectionSlot& slot = Connections.emplace_back(std::move(socket));
        web::TConnectionSlot* place = &slot;
        slot.Thread = std::thread([this, place] {
            web::ServeConnection(*place, UseTls ? &Tls : nullptr, Context);
            place->Done.store(true);
        });
    }
}

void TWebService::TCore::Watch(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(WatchPeriod);
        const int64_t now = web::NowMs();
        std::list<web::TConnectionSlot> finished;
        {
            std::lock_guard guard(ConnectionsLock);
            for (auto it = Connections.begin(); it != Connections.end();) {
                if (it->Done.load()) {
                    auto next = std::next(it);
                    finished.splice(finished.end(), Connections, it);
                    it = next;
                    continue;
                }
                const int64_t deadline = it->DeadlineMs.load();
                if (deadline != 0 && now > deadline) ::shutdown(it->Fd, SHUT_RDWR);
                ++it;
            }
        }
        for (auto& slot : finished)
            if (slot.Thread.joinable()) slot.Thread.join();
    }
}

std::unique_ptr<TWebService> TWebService::Start(const TNetworkSettings& settings, const TUserStore& users,
                                                web::TWebFacts facts, std::string* error) {
    auto core = std::make_unique<TCore>(settings, users, std::move(facts));
    if (settings.Tls()) {
        boost::system::error_code tlsError;
        core->Tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                              asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                              asio::ssl::context::no_tlsv1_1);
        core->Tls.use_certificate_chain_file(settings.TlsCert, tlsError);
        if (!tlsError) core->Tls.use_private_key_file(settings.TlsKey, asio::ssl::context::pem, tlsError);
        if (tlsError) {
            if (error) *error = "cannot read TlsCert/TlsKey (" + settings.TlsCert + ", " + settings.TlsKey + "): " + tlsError.message();
            return nullptr;
        }
        core->UseTls = true;
    }
    boost::system::error_code netError;
    const auto address = asio::ip::make_address(settings.ListenAddress.empty() ? "0.0.0.0" : settings.ListenAddress, netError);
    if (netError) {
        if (error) *error = "ListenAddress " + settings.ListenAddress + " is no address: " + netError.message();
        return nullptr;
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(settings.WebPort));
    core->Acceptor = std::make_unique<tcp::acceptor>(core->Io);
    core->Acceptor->open(endpoint.protocol(), netError);
    if (!netError) core->Acceptor->set_option(asio::socket_base::reuse_address(true), netError);
    if (!netError) core->Acceptor->bind(endpoint, netError);
    if (!netError) core->Acceptor->listen(asio::socket_base::max_listen_connections, netError);
    if (netError) {
        if (error)
            *error = "cannot listen on " + settings.ListenAddress + ":" + std::to_string(settings.WebPort) + ": " +
                     netError.message();
        return nullptr;
    }
    core->BoundPort = core->Acceptor->local_endpoint().port();
    TCore* raw = core.get();
    core->AcceptThread = std::thread([raw] { raw->Accept(); });
    core->WatchThread = std::jthread([raw](std::stop_token stop) { raw->Watch(stop); });
    return std::unique_ptr<TWebService>(new TWebService(std::move(core)));
}

TWebService::TWebService(std::unique_ptr<TCore> core) : Core(std::move(core)) {}

TWebService::~TWebService() {
    Core->Stopping.store(true);
    // A blocked accept returns once its socket is shut down.
    ::shutdown(Core->Acceptor->native_handle(), SHUT_RDWR);
    if (Core->AcceptThread.joinable()) Core->AcceptThread.join();
    Core->WatchThread.request_stop();
    if (Core->WatchThread.joinable()) Core->WatchThread.join();
    for (auto& live : Core->Live) live->Close();
    // A download waiting for a new index gives up at once.
    Core->Recordings.Close();
    std::list<web::TConnectionSlot> connections;
    {
        std::lock_guard guard(Core->ConnectionsLock);
        for (auto& slot : Core->Connections) ::shutdown(slot.Fd, SHUT_RDWR);
        connections.splice(connections.end(), Core->Connections);
    }
    for (auto& slot : connections)
        if (slot.Thread.joinable()) slot.Thread.join();
}

void TWebService::TapPacket(int32_t channel, const uint8_t* packet, int32_t length, int32_t kind) noexcept {
    if (channel < 0 || channel >= web::MaxWebChannels) return;
    Core->Live[static_cast<size_t>(channel)]->TakePacket(packet, length, kind);
}

void TWebService::ServeChannels(int32_t count) {
    Core->Context.ChannelCount.store(std::clamp<int32_t>(count, 0, web::MaxWebChannels));
}

int32_t TWebService::Port() const {
    return Core->BoundPort;
}

}  // namespace talvane::net
