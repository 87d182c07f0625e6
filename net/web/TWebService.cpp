/*
 * Builds and runs the web service. TCore holds the shared state (log-in, recordings, live
 * channels, limits and the context built from them), a work pool, and an io_context whose network
 * threads run an accept loop and every connection's coroutine. Start loads TLS when it is asked
 * for, binds and listens, spawns Accept and then starts the threads. Accept admits each socket
 * against the limits and spawns ServeConnection on that socket's own strand. The destructor shuts
 * down in a fixed order so that the connections end while everything they use still exists.
 */
#include "net/web/TWebService.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "net/web/TConnectionLimits.h"
#include "net/web/TWebConnection.h"

namespace talvane::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Given to each live channel's constructor in TCore.
constexpr int LivePicturesPerSecond = 5;
// Descriptors kept for the recorder's own files and the other services.
constexpr rlim_t ReservedFiles = 256;

// The most connections the process can hold: its open-file limit, raised
// to what the system allows, less what the rest of the program needs.
int32_t MostConnections() {
    // Example: a soft limit of 1024 with a hard limit of 1048576 is raised to 65536; 65536 - 256 =
    // 65280, capped to 8192. If getrlimit fails, 512 is assumed.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 512;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // At 512 descriptors or fewer, subtracting the reserve would leave little or nothing, so half
    // is used instead: 400 gives 200.
    if (limit.rlim_cur <= 2 * ReservedFiles) return static_cast<int32_t>(limit.rlim_cur / 2);
    return static_cast<int32_t>(std::min<rlim_t>(limit.rlim_cur - ReservedFiles, 8192));
}

}  // namespace

// True only when the service is enabled and some user is enabled, has at least one channel and has
// a password hash set.
bool WebServiceWanted(const TNetworkSettings& settings, const TUserStore& users) {
    if (!settings.WebEnabled) return false;
    for (const TNetUser& user : users.Users())
        if (user.Enabled && !user.Channels.empty() && !user.PasswordHash.empty()) return true;
    return false;
}

// Members are built in declaration order, so Context can refer to Auth, Recordings, Live and
// Limits, and Parts can refer to Context and *Work, because each is declared before its user.
struct TWebService::TCore {
    TCore(const TNetworkSettings& settings, const TUserStore& users, web::TWebFacts facts)
        : Auth(users, std::chrono::seconds(settings.WebSessionSeconds)),
          Limits([] {
              // Every field except Connections keeps TLimits' default.
              web::TLimits limits;
              limits.Connections = MostConnections();
              return limits;
          }()),
          Context{Auth, Recordings, Live, std::move(facts), Limits, settings.Tls(),
                  int64_t{settings.WebExportMaxHours} * 3600 * 1000, {}, {}, {}, {}},
          Tls(asio::ssl::context::tls_server),
          Work(std::make_unique<asio::thread_pool>(WorkThreads)),
          Io(std::make_unique<asio::io_context>(NetworkThreads)),
          Parts{Context, *Work, nullptr} {
        // A slot is filled for each of the MaxWebChannels channels, whatever ChannelCount later
        // says.
        for (auto& channel : Live) channel = std::make_unique<web::TLiveChannel>(LivePicturesPerSecond);
    }

    web::TWebAuth Auth;
    web::TRecordings Recordings;
    std::array<std::unique_ptr<web::TLiveChannel>, web::MaxWebChannels> Live;
    web::TConnectionLimits Limits;
    web::TWebContext Context;
    asio::ssl::context Tls;
    // The connections' coroutines live in Io and use everything above; Io
    // goes first (the destructor), then the work pool.
    std::unique_ptr<asio::thread_pool> Work;
    std::unique_ptr<asio::io_context> Io;
    web::TConnectionParts Parts;
    std::unique_ptr<tcp::acceptor> Acceptor;
    int32_t BoundPort = 0;
    std::atomic<bool> Stopping{false};
    std::vector<std::thread> Threads;  // the network threads

    asio::awaitable<void> Accept();
};

asio::awaitable<void> TWebService::TCore::Accept() {
    while (!Stopping.load()) {
        boost::system::error_code error;
        // Each accepted socket gets a fresh strand of Io, so its connection's handlers never run
        // at the same time as each other.
        tcp::socket socket = co_await Acceptor->async_accept(asio::make_strand(*Io),
                                                             asio::redirect_error(asio::use_awaitable, error));
        // The destructor closing the acceptor shows up here as operation_aborted, or as Stopping
        // already set, and either one ends the loop.
        if (Stopping.load() || error == asio::error::operation_aborted) co_return;
        if (error) {
            // Out of descriptors, say: try again shortly rather than spin.
            asio::steady_timer pause(Acceptor->get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        // The peer may already have gone. The socket is then dropped at the end of this iteration,
        // which closes it.
        const auto remote = socket.remote_endpoint(error);
        if (error) continue;
        std::string address = remote.address().to_string();
        // An empty ticket means the address or the overall count is at its limit.
        web::TLimitTicket place = Limits.Admit(address);
        if (!place) continue;  // the address holds all it may: closed here
        // The executor is read before the call, because the order in which the arguments are
        // evaluated is unspecified and std::move(socket) might otherwise come first.
        const auto executor = socket.get_executor();
        asio::co_spawn(executor, web::ServeConnection(std::move(socket), std::move(address), std::move(place), Parts),
                       asio::detached);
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
        // The key is read only if the chain was loaded; one error message covers both files.
        if (!tlsError) core->Tls.use_private_key_file(settings.TlsKey, asio::ssl::context::pem, tlsError);
        if (tlsError) {
            if (error) *error = "cannot read TlsCert/TlsKey (" + settings.TlsCert + ", " + settings.TlsKey + "): " + tlsError.message();
            return nullptr;
        }
        // Connections see TLS only once both the certificate and the key have loaded; until then
        // Parts.Tls is null, which means plain HTTP.
        core->Parts.Tls = &core->Tls;
    }
    boost::system::error_code netError;
    // An empty ListenAddress listens on every IPv4 interface.
    const auto address = asio::ip::make_address(settings.ListenAddress.empty() ? "0.0.0.0" : settings.ListenAddress, netError);
    if (netError) {
        if (error) *error = "ListenAddress " + settings.ListenAddress + " is no address: " + netError.message();
        return nullptr;
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(settings.WebPort));
    core->Acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(*core->Io));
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
    // Read from the socket, so a WebPort of 0 reports the port the system picked.
    core->BoundPort = core->Acceptor->local_endpoint().port();
    TCore* raw = core.get();
    // Accept is spawned before the threads start, so run() finds work and does not return at once.
    // raw stays valid after core is moved into TWebService, because the TCore object itself does
    // not move.
    asio::co_spawn(core->Acceptor->get_executor(), [raw] { return raw->Accept(); }, asio::detached);
    for (int i = 0; i < NetworkThreads; ++i) core->Threads.emplace_back([raw] { raw->Io->run(); });
    return std::unique_ptr<TWebService>(new TWebService(std::move(core)));
}

TWebService::TWebService(std::unique_ptr<TCore> core) : Core(std::move(core)) {}

TWebService::~TWebService() {
    TCore& core = *Core;
    // Set first so Accept stops even if an accept completes during shutdown.
    core.Stopping.store(true);
    // The close runs on the acceptor's strand, where Accept uses the acceptor.
    asio::post(core.Acceptor->get_executor(), [&core] {
        boost::system::error_code ignored;
        core.Acceptor->close(ignored);
    });
    // Waits and streams give up at once.
    for (auto& live : core.Live) live->Close();
    core.Recordings.Close();
    core.Io->stop();
    for (auto& thread : core.Threads) thread.join();
    // What the work pool still runs comes back to the stopped network as a
    // handler that is never run; then destroying Io ends every connection
    // (its coroutine, socket, stream and download) while what they use
    // still lives.
    core.Work->join();
    // The acceptor uses Io's executor, so it goes before Io.
    core.Acceptor.reset();
    core.Io.reset();
}

void TWebService::TapPacket(int32_t channel, const uint8_t* packet, int32_t length, int32_t kind) noexcept {
    // Channels outside 0 .. MaxWebChannels-1 are ignored.
    if (channel < 0 || channel >= web::MaxWebChannels) return;
    Core->Live[static_cast<size_t>(channel)]->TakePacket(packet, length, kind);
}

void TWebService::ServeChannels(int32_t count) {
    // A negative count serves no channels; a count above MaxWebChannels serves MaxWebChannels.
    Core->Context.ChannelCount.store(std::clamp<int32_t>(count, 0, web::MaxWebChannels));
}

int32_t TWebService::Port() const {
    return Core->BoundPort;
}

}  // namespace talvane::net
