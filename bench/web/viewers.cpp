// Live video viewers for bench/web/cpu_per_video_viewer.sh: opens
// `viewers` WebSockets to each of the channels' /api/channels/N/live.mp4 on
// a loopback port, reads every message (the type, the init segment, a
// fragment per frame) and drops it, until SIGTERM or SIGINT. One thread,
// asynchronous reads, so the client itself costs little.
//
//   bench_web_viewers <port> <session cookie values> <channels> <viewers per channel>
//
// The cookies are sessions of the service (POST /api/login), comma
// separated; viewer i takes the (i mod n)th, and connects from 127.0.1.k,
// k = 1 + i / 16. The service bounds what one user and one address may
// hold (streams per user, connections and not-yet-identified connections
// per address), so many viewers need several users and addresses, as many
// real visitors would be. On the way out
// it prints, per run, the connections that opened, those that ended early,
// the messages and bytes read; exit 1 when a connection failed or ended
// before the signal.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct TTotals {
    int Opened = 0;
    int Failed = 0;
    unsigned long long Messages = 0;
    unsigned long long Bytes = 0;
    bool Stopping = false;
};

class TViewer : public std::enable_shared_from_this<TViewer> {
public:
    TViewer(asio::io_context& io, TTotals& totals, std::string port, std::string cookie, int channel,
            asio::ip::address_v4 source)
        : Socket(io), Totals(totals), Port(std::move(port)), Cookie(std::move(cookie)), Channel(channel),
          Source(source) {}

    void Start() {
        tcp::socket& socket = beast::get_lowest_layer(Socket);
        beast::error_code error;
        socket.open(tcp::v4(), error);
        if (!error) socket.bind(tcp::endpoint(Source, 0), error);
        if (error) return Fail("bind", error);
        const tcp::endpoint service(asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(Port)));
        socket.async_connect(service, [self = shared_from_this()](beast::error_code error) { self->Connected(error); });
    }

    void Stop() {
        beast::error_code ignored;
        beast::get_lowest_layer(Socket).close(ignored);
    }

private:
    void Connected(beast::error_code error) {
        if (error) return Fail("connect", error);
        Socket.set_option(websocket::stream_base::decorator([cookie = Cookie](websocket::request_type& request) {
            request.set(beast::http::field::cookie, "talvane_session=" + cookie);
        }));
        Socket.read_message_max(64 * 1024 * 1024);
        const std::string target = "/api/channels/" + std::to_string(Channel) + "/live.mp4";
        Socket.async_handshake("127.0.0.1:" + Port, target, [self = shared_from_this()](beast::error_code error) {
            if (error) return self->Fail("handshake", error);
            ++self->Totals.Opened;
            self->Read();
        });
    }

    void Read() {
        Buffer.clear();
        Socket.async_read(Buffer, [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
            if (error) return self->Fail("read", error);
            ++self->Totals.Messages;
            self->Totals.Bytes += bytes;
            self->Read();
        });
    }

    void Fail(const char* what, beast::error_code error) {
        if (Totals.Stopping) return;
        ++Totals.Failed;
        std::fprintf(stderr, "bench_web_viewers: channel %d: %s: %s\n", Channel, what, error.message().c_str());
    }

    websocket::stream<tcp::socket> Socket;
    beast::flat_buffer Buffer;
    TTotals& Totals;
    const std::string Port;
    const std::string Cookie;
    const int Channel;
    const asio::ip::address_v4 Source;
};

std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        parts.push_back(text.substr(start, comma - start));
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <port> <session cookie values> <channels> <viewers per channel>\n", argv[0]);
        return 2;
    }
    const std::string port = argv[1];
    const std::vector<std::string> cookies = SplitCommas(argv[2]);
    const int channels = std::atoi(argv[3]), viewers = std::atoi(argv[4]);
    asio::io_context io(1);
    TTotals totals;
    std::vector<std::shared_ptr<TViewer>> all;
    for (int v = 0; v < viewers; ++v) {
        for (int c = 1; c <= channels; ++c) {
            const int index = static_cast<int>(all.size());
            const asio::ip::address_v4 source((127u << 24) | (1u << 8) | static_cast<unsigned>(1 + index / 16));
            all.push_back(std::make_shared<TViewer>(io, totals, port, cookies[index % cookies.size()], c, source));
            all.back()->Start();
        }
    }
    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](beast::error_code, int) {
        totals.Stopping = true;
        for (auto& viewer : all) viewer->Stop();
    });
    io.run();
    std::printf("viewers: %d opened of %zu, %d failed or ended early; %llu messages, %llu bytes read\n", totals.Opened,
                all.size(), totals.Failed, totals.Messages, totals.Bytes);
    return totals.Failed == 0 && totals.Opened == static_cast<int>(all.size()) ? 0 : 1;
}
