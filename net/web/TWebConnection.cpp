#include "net/web/TWebConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "net/web/TMp4Fragments.h"
#include "net/web/TRecordedPictures.h"
#include "net/web/TWakeup.h"

namespace talvane::net::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto HandshakeTime = std::chrono::seconds(10);
// A request's head and body, from its first byte.
constexpr auto RequestTime = std::chrono::seconds(10);
// The first request after the connection opened.
constexpr auto FirstRequestWait = std::chrono::seconds(20);
// The next request on a connection with a logged-in user.
constexpr auto IdleWait = std::chrono::seconds(60);
// How long after it opened a connection nobody has logged in on may still
// wait for another request.
constexpr auto AnonymousLifetime = std::chrono::seconds(30);
constexpr auto WriteTime = std::chrono::seconds(30);
constexpr auto CloseTime = std::chrono::seconds(2);
constexpr auto LiveWait = milliseconds(2000);
// Playback sends at most this many pictures a second, whatever the speed.
constexpr auto PlayPictureInterval = milliseconds(100);
// A jump between two recorded pictures longer than this is a gap: play
// goes on at once after it.
constexpr int64_t PlayGapMs = 2000;
constexpr auto ExportPoll = milliseconds(50);
constexpr auto SnapshotWait = std::chrono::seconds(10);
constexpr auto SnapshotFresh = std::chrono::seconds(1);
constexpr size_t ExportChunkBytes = 256 * 1024;

auto Checked(boost::system::error_code& error) {
    return asio::redirect_error(asio::use_awaitable, error);
}

// Runs `work` on the work pool and comes back to the coroutine's strand
// with its result. `work` must not throw and must outlive the wait: a
// local of the waiting coroutine. (Only a pointer crosses: this compiler
// may destroy a temporary with a destructor twice when it is part of a
// co_await expression.)
template <class T, class F>
asio::awaitable<T> OnWorkPool(asio::thread_pool& pool, F& work) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [&pool, job = &work](auto handler) {
            asio::post(pool, [job, handler = std::move(handler)]() mutable {
                T result = (*job)();
                const auto executor = asio::get_associated_executor(handler);
                asio::dispatch(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                    handler(std::move(result));
                });
            });
        },
        asio::use_awaitable);
}

asio::awaitable<void> Sleep(Clock::duration time) {
    asio::steady_timer timer(co_await asio::this_coro::executor, time);
    boost::system::error_code ignored;
    co_await timer.async_wait(Checked(ignored));
}

template <class Stream>
beast::tcp_stream& Lowest(Stream& stream) {
    return beast::get_lowest_layer(stream);
}

// Wall time in ms since the epoch.
int64_t WallMs() {
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A picture message: its time (ms since the epoch, a big-endian double),
// then the JPEG bytes.
std::vector<uint8_t> PictureMessage(int64_t ms, const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> message(8 + jpeg.size());
    const double value = static_cast<double>(ms);
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) message[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    std::copy(jpeg.begin(), jpeg.end(), message.begin() + 8);
    return message;
}

// What one connection knows of itself.
struct TConnection {
    TConnectionParts& Parts;
    std::string Address;
    TLimitTicket Place;
    Clock::time_point Opened = Clock::now();
    bool LoggedIn = false;

    TWebContext& Context() { return Parts.Context; }
};

// Whether a stream may go on: its session (when it came with one) is still
// open. A log-out or the session's end ends its streams.
bool SessionLives(TWebContext& context, const std::string& session) {
    return session.empty() || context.Auth.SessionUser(session).has_value();
}

// Sends pictures either as WebSocket messages or as the parts of a
// multipart/x-mixed-replace response.
template <class Stream>
class TPictureSink {
public:
    TPictureSink(Stream& stream, const TRequest& request)
        : Socket(stream), Raw(stream), UseSocket(websocket::is_upgrade(request)) {}

    asio::awaitable<bool> Open(const TRequest& request, bool video = false) {
        boost::system::error_code error;
        Lowest(Raw).expires_after(WriteTime);
        if (UseSocket) {
            Socket.set_option(websocket::stream_base::decorator(
                [](websocket::response_type& response) { response.set(http::field::server, "Talvane"); }));
            co_await Socket.async_accept(request, Checked(error));
            Socket.binary(true);
            co_return !error;
        }
        const std::string head = video ? "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n"
                                         "Cache-Control: no-store\r\nConnection: close\r\n\r\n"
                                       : "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=picture\r\n"
                                         "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(Raw, asio::buffer(head), Checked(error));
        co_return !error;
    }

    asio::awaitable<bool> Send(int64_t ms, const std::vector<uint8_t>& jpeg) {
        boost::system::error_code error;
        Lowest(Raw).expires_after(WriteTime);
        if (UseSocket) {
            const std::vector<uint8_t> message = PictureMessage(ms, jpeg);
            co_await Socket.async_write(asio::buffer(message), Checked(error));
            co_return !error;
        }
        const std::string head = "--picture\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(jpeg.size()) + "\r\nX-Picture-Time: " + std::to_string(ms) + "\r\n\r\n";
        const std::array<asio::const_buffer, 3> parts{asio::buffer(head), asio::buffer(jpeg), asio::buffer("\r\n", 2)};
        co_await asio::async_write(Raw, parts, Checked(error));
        co_return !error;
    }

    // Stream bytes: a binary message, or straight into the response.
    asio::awaitable<bool> SendBytes(const std::vector<uint8_t>& bytes) {
        boost::system::error_code error;
        Lowest(Raw).expires_after(WriteTime);
        if (UseSocket) co_await Socket.async_write(asio::buffer(bytes), Checked(error));
        else co_await asio::async_write(Raw, asio::buffer(bytes), Checked(error));
        co_return !error;
    }

    // A text message (WebSocket only; nothing otherwise).
    asio::awaitable<bool> SendText(const std::string& text) {
        if (!UseSocket) co_return true;
        boost::system::error_code error;
        Lowest(Raw).expires_after(WriteTime);
        Socket.text(true);
        co_await Socket.async_write(asio::buffer(text), Checked(error));
        Socket.binary(true);
        co_return !error;
    }

    // Shows the client it is still there; false when it is gone.
    asio::awaitable<bool> KeepAlive() {
        if (!UseSocket) co_return true;
        boost::system::error_code error;
        Lowest(Raw).expires_after(WriteTime);
        co_await Socket.async_ping({}, Checked(error));
        co_return !error;
    }

    asio::awaitable<void> Finish() {
        boost::system::error_code error;
        Lowest(Raw).expires_after(WriteTime);
        if (UseSocket) {
            Socket.text(true);
            co_await Socket.async_write(asio::buffer(std::string_view("end")), Checked(error));
            if (!error) co_await Socket.async_close(websocket::close_code::normal, Checked(error));
        } else {
            co_await asio::async_write(Raw, asio::buffer(std::string_view("--picture--\r\n")), Checked(error));
        }
    }

private:
    websocket::stream<Stream&> Socket;
    Stream& Raw;
    const bool UseSocket;
};

template <class Stream>
asio::awaitable<void> StreamLive(TPictureSink<Stream>& sink, TConnection& connection, int channel,
                                 const std::string& session) {
    TLiveChannel& live = *connection.Context().Live[static_cast<size_t>(channel - 1)];
    const TLiveChannel::TViewer viewer(live);
    TWakeup wakeup(co_await asio::this_coro::executor);
    const TLiveChannel::TListener listener(live, wakeup.Notifier());
    uint64_t sequence = 0;
    auto lastSent = Clock::now();
    while (!live.IsClosed() && SessionLives(connection.Context(), session)) {
        const TLivePicture picture = live.WaitPicture(sequence, milliseconds(0));
        if (picture.Sequence > sequence && picture.Jpeg) {
            sequence = picture.Sequence;
            if (!co_await sink.Send(WallMs(), *picture.Jpeg)) co_return;
            lastSent = Clock::now();
            continue;
        }
        if (Clock::now() - lastSent >= LiveWait) {
            if (!co_await sink.KeepAlive()) co_return;
            lastSent = Clock::now();
        }
        co_await wakeup.Wait(LiveWait);
    }
}

// An H.264 channel as fragmented MP4: a text message naming the type
// first ({"mime":"video/mp4; codecs=\"avc1.PPCCLL\"","width":..,"height":..}),
// then the init segment and a fragment per frame, from the last key frame.
// A viewer that falls behind gets the group of the next key frame.
template <class Stream>
asio::awaitable<void> StreamVideo(TPictureSink<Stream>& sink, TConnection& connection, int channel,
                                  const std::string& session) {
    TLiveChannel& live = *connection.Context().Live[static_cast<size_t>(channel - 1)];
    TWakeup wakeup(co_await asio::this_coro::executor);
    const TLiveChannel::TListener listener(live, wakeup.Notifier());
    std::optional<TMp4Fragments> muxer;
    uint64_t after = 0;
    auto lastSent = Clock::now();
    while (!live.IsClosed() && SessionLives(connection.Context(), session)) {
        const std::vector<TVideoUnitPtr> units = live.WaitVideo(after, milliseconds(0));
        if (units.empty()) {
            if (Clock::now() - lastSent >= LiveWait) {
                if (!co_await sink.KeepAlive()) co_return;
                lastSent = Clock::now();
            }
            co_await wakeup.Wait(LiveWait);
            continue;
        }
        for (const TVideoUnitPtr& unit : units) {
            after = unit->Sequence;
            if (!muxer) {
                if (!unit->Key) continue;
                muxer.emplace();
                if (!muxer->Start(*unit)) {
                    std::fprintf(stderr, "talvane: web: channel %d: no H.264 stream to send\n", channel);
                    co_return;
                }
                const std::string type = "{\"mime\":\"video/mp4; codecs=\\\"" + muxer->CodecString() +
                                         "\\\"\",\"width\":" + std::to_string(muxer->Width()) +
                                         ",\"height\":" + std::to_string(muxer->Height()) + "}";
                if (!co_await sink.SendText(type)) co_return;
            } else if (!muxer->Add(*unit)) {
                co_return;
            }
        }
        const std::vector<uint8_t> bytes = muxer ? muxer->Take() : std::vector<uint8_t>{};
        if (!bytes.empty()) {
            if (!co_await sink.SendBytes(bytes)) co_return;
            lastSent = Clock::now();
        }
    }
}

template <class Stream>
asio::awaitable<void> StreamPlayback(TPictureSink<Stream>& sink, TConnection& connection, const TStreamOrder& order,
                                     const std::string& session) {
    TWebContext& context = connection.Context();
    asio::thread_pool& work = connection.Parts.Work;
    // Decoding reads files and takes time: it runs on the work pool, one
    // picture at a time, so this connection holds no thread meanwhile.
    TRecordedPictures pictures(context.Recordings.Current(), order.Channel, order.FromMs);
    auto next = [&pictures] { return pictures.Next(); };
    auto encode = [&pictures] { return pictures.Jpeg(); };
    int64_t mediaStart = -1;
    int64_t lastMedia = 0;
    Clock::time_point wallStart{};
    Clock::time_point nextSend{};
    for (;;) {
        const auto ms = co_await OnWorkPool<std::optional<int64_t>>(work, next);
        if (!ms || !SessionLives(context, session)) break;
        const auto now = Clock::now();
        if (mediaStart < 0 || *ms < lastMedia || *ms - lastMedia > PlayGapMs) {
            mediaStart = *ms;
            wallStart = now;
        }
        lastMedia = *ms;
        auto due = wallStart + std::chrono::microseconds(static_cast<int64_t>(double(*ms - mediaStart) * 1000.0 / order.Speed));
        if (due > now + milliseconds(PlayGapMs)) {
            // Far ahead of the clock: a jump the gap test did not see.
            mediaStart = *ms;
            wallStart = now;
            due = now;
        }
        if (due > now) co_await Sleep(due - now);
        if (Clock::now() < nextSend) continue;  // faster than pictures are sent: skip this one
        nextSend = Clock::now() + PlayPictureInterval;
        const std::vector<uint8_t> jpeg = co_await OnWorkPool<std::vector<uint8_t>>(work, encode);
        if (jpeg.empty()) continue;
        if (!co_await sink.Send(*ms, jpeg)) co_return;
    }
    co_await sink.Finish();
}

// Waits for a live picture without holding a thread: the newest when it is
// fresh, else the next one the channel makes.
asio::awaitable<TReply> TakeSnapshot(TConnection& connection, const TRequest& request, int channel) {
    TLiveChannel& live = *connection.Context().Live[static_cast<size_t>(channel - 1)];
    const TLiveChannel::TViewer viewer(live);
    TWakeup wakeup(co_await asio::this_coro::executor);
    const TLiveChannel::TListener listener(live, wakeup.Notifier());
    const auto asked = Clock::now();
    TLivePicture picture = live.WaitPicture(UINT64_MAX - 1, milliseconds(0));
    if (!picture.Jpeg || asked - picture.Made > SnapshotFresh) {
        const uint64_t before = picture.Sequence;
        while (!live.IsClosed()) {
            picture = live.WaitPicture(before, milliseconds(0));
            if (picture.Sequence > before && picture.Jpeg) break;
            const auto left = asked + SnapshotWait - Clock::now();
            if (left <= Clock::duration::zero()) break;
            co_await wakeup.Wait(std::chrono::duration_cast<milliseconds>(left) + milliseconds(1));
        }
    }
    co_return SnapshotReply(request, picture, Clock::now() - SnapshotWait);
}

// Frees the blocks of the file's first `bytes` (sent already), so a long
// download holds little temporary disk. A file system that cannot do this
// keeps them until the download ends.
void FreeSent(int fd, uint64_t bytes, uint64_t& freed) {
    const uint64_t upTo = bytes & ~uint64_t{0xfffff};  // whole MiB
    if (upTo <= freed) return;
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(freed),
                    static_cast<off_t>(upTo - freed)) == 0)
        freed = upTo;
}

// Sends the export's file as it is written, in chunks, as fast as the
// client reads it (the export waits for the client beyond its lead). A
// failure after the header went out ends the connection without the last
// chunk, so the client sees a broken download, never a short file taken as
// whole.
template <class Stream>
asio::awaitable<bool> SendExport(Stream& stream, const TRequest& request, const TExportOrder& order) {
    boost::system::error_code error;
    http::response<http::empty_body> head{http::status::ok, request.version()};
    head.set(http::field::server, "Talvane");
    head.set(http::field::content_type, "video/mpeg");
    head.set(http::field::content_disposition, order.Disposition);
    head.set(http::field::cache_control, "no-store");
    head.keep_alive(request.keep_alive());
    if (!order.Run) {  // HEAD
        Lowest(stream).expires_after(WriteTime);
        http::response_serializer<http::empty_body> serializer(head);
        co_await http::async_write_header(stream, serializer, Checked(error));
        co_return !error && request.keep_alive();
    }
    head.chunked(true);
    {
        Lowest(stream).expires_after(WriteTime);
        http::response_serializer<http::empty_body> serializer(head);
        co_await http::async_write_header(stream, serializer, Checked(error));
        if (error) co_return false;
    }

    TExportRun& run = *order.Run;
    struct TFile {
        int Fd = -1;
        ~TFile() {
            if (Fd >= 0) ::close(Fd);
        }
    } file;
    std::vector<uint8_t> buffer(ExportChunkBytes);
    uint64_t sent = 0;
    uint64_t freed = 0;
    for (;;) {
        const bool done = run.Ended();
        if (file.Fd < 0) {
            const std::string path = run.File();
            if (!path.empty()) file.Fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        }
        ssize_t got = 0;
        if (file.Fd >= 0) {
            while ((got = ::pread(file.Fd, buffer.data(), buffer.size(), static_cast<off_t>(sent))) > 0) {
                Lowest(stream).expires_after(WriteTime);
                co_await asio::async_write(stream, http::make_chunk(asio::buffer(buffer.data(), static_cast<size_t>(got))),
                                           Checked(error));
                if (error) co_return false;
                sent += static_cast<uint64_t>(got);
                run.Sent(sent);
                FreeSent(file.Fd, sent, freed);
            }
        }
        if (done) break;
        co_await Sleep(ExportPoll);
    }
    const player::TExportResult& result = run.Result();
    if (result.Status != player::TExportStatus::Done && result.Status != player::TExportStatus::Incomplete) {
        std::fprintf(stderr, "talvane: web: export of channel %d broke off: %s\n", run.Channel(), result.Message.c_str());
        co_return false;
    }
    Lowest(stream).expires_after(WriteTime);
    co_await asio::async_write(stream, http::make_chunk_last(), Checked(error));
    co_return !error && request.keep_alive();
}

template <class Stream>
asio::awaitable<bool> SendReply(Stream& stream, const TRequest& request, TReply& reply) {
    boost::system::error_code error;
    reply.Response.set(http::field::server, "Talvane");
    Lowest(stream).expires_after(WriteTime);
    if (request.method() == http::verb::head) {
        http::response_serializer<http::string_body> serializer(reply.Response);
        co_await http::async_write_header(stream, serializer, Checked(error));
    } else {
        co_await http::async_write(stream, reply.Response, Checked(error));
    }
    co_return !error && reply.Response.keep_alive();
}

// How long the connection waits for its next request: a while for a
// logged-in user, else only what is left of its short anonymous life.
Clock::duration NextRequestWait(const TConnection& connection, bool first) {
    if (first) return FirstRequestWait;
    if (connection.LoggedIn) return IdleWait;
    return connection.Opened + AnonymousLifetime - Clock::now();
}

template <class Stream>
asio::awaitable<void> ServeRequests(Stream& stream, TConnection& connection) {
    TWebContext& context = connection.Context();
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
        boost::system::error_code error;
        if (buffer.size() == 0) {
            const Clock::duration wait = NextRequestWait(connection, first);
            if (wait <= Clock::duration::zero()) co_return;
            Lowest(stream).expires_after(wait);
            const size_t got = co_await stream.async_read_some(buffer.prepare(4096), Checked(error));
            if (error) co_return;
            buffer.commit(got);
        }
        http::request_parser<http::string_body> parser;
        parser.header_limit(16 * 1024);
        parser.body_limit(64 * 1024);
        Lowest(stream).expires_after(RequestTime);
        co_await http::async_read(stream, buffer, parser, Checked(error));
        if (error) co_return;
        const TRequest request = parser.release();

        // (No co_await inside ?: — the compiler gets that wrong.)
        TReply reply;
        if (AnswersAtOnce(request)) {
            reply = Route(context, request, connection.Address);
        } else {
            auto route = [&context, &request, &connection] { return Route(context, request, connection.Address); };
            reply = co_await OnWorkPool<TReply>(connection.Parts.Work, route);
        }
        if (!reply.User.empty()) {
            if (!context.Limits.Authenticate(connection.Place, reply.User)) {
                TReply refusal = ErrorReply(request, http::status::too_many_requests, "该用户的连接过多, 请稍后再试");
                refusal.Response.keep_alive(false);
                co_await SendReply(stream, request, refusal);
                co_return;
            }
            connection.LoggedIn = true;
        }
        if (reply.Stream) {
            const TLimitTicket place = context.Limits.AdmitStream(reply.User);
            if (!place) {
                TReply refusal = ErrorReply(request, http::status::too_many_requests,
                                            "同时打开的画面过多 (每个用户最多 " +
                                                std::to_string(context.Limits.Values().StreamsPerUser) + " 路)");
                if (!co_await SendReply(stream, request, refusal)) co_return;
                continue;
            }
            TPictureSink<Stream> sink(stream, request);
            const TStreamOrder order = *reply.Stream;
            if (!co_await sink.Open(request, order.Kind == TStreamOrder::TKind::Video)) co_return;
            if (order.Kind == TStreamOrder::TKind::Live) co_await StreamLive(sink, connection, order.Channel, reply.Session);
            else if (order.Kind == TStreamOrder::TKind::Video) co_await StreamVideo(sink, connection, order.Channel, reply.Session);
            else co_await StreamPlayback(sink, connection, order, reply.Session);
            co_return;
        }
        if (reply.Export) {
            if (!co_await SendExport(stream, request, *reply.Export)) co_return;
            continue;
        }
        if (reply.Snapshot) {
            TReply picture = co_await TakeSnapshot(connection, request, reply.Snapshot->Channel);
            if (!co_await SendReply(stream, request, picture)) co_return;
            continue;
        }
        if (!co_await SendReply(stream, request, reply)) co_return;
    }
}

}  // namespace

asio::awaitable<void> ServeConnection(tcp::socket socket, std::string address, TLimitTicket place,
                                      TConnectionParts& parts) {
    TConnection connection{parts, std::move(address), std::move(place)};
    boost::system::error_code error;
    socket.set_option(tcp::no_delay(true), error);
    if (parts.Tls) {
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *parts.Tls);
        Lowest(stream).expires_after(HandshakeTime);
        co_await stream.async_handshake(asio::ssl::stream_base::server, Checked(error));
        if (error) co_return;
        co_await ServeRequests(stream, connection);
        Lowest(stream).expires_after(CloseTime);
        co_await stream.async_shutdown(Checked(error));
    } else {
        beast::tcp_stream stream(std::move(socket));
        co_await ServeRequests(stream, connection);
        stream.socket().shutdown(tcp::socket::shutdown_send, error);
    }
}

}  // namespace talvane::net::web
