#include "net/web/TWebConnection.h"

#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <optional>
#include <thread>

#include "net/web/TMp4Fragments.h"
#include "net/web/TRecordedPictures.h"

namespace talvane::net::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int64_t FirstRequestMs = 30'000;
constexpr int64_t IdleMs = 60'000;
constexpr int64_t WriteMs = 30'000;
constexpr auto LiveWait = std::chrono::milliseconds(2000);
// Playback sends at most this many pictures a second, whatever the speed.
constexpr auto PlayPictureInterval = std::chrono::milliseconds(100);
// A jump between two recorded pictures longer than this is a gap: play
// goes on at once after it.
constexpr int64_t PlayGapMs = 2000;
constexpr auto ExportPoll = std::chrono::milliseconds(50);

// Runs a blocking call under a deadline.
class TArmed {
public:
    TArmed(TConnectionSlot& slot, int64_t ms) : Slot(slot) { Slot.DeadlineMs.store(NowMs() + ms); }
    ~TArmed() { Slot.DeadlineMs.store(0); }

private:
    TConnectionSlot& Slot;
};

// Wall time in ms since the epoch.
int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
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

// Sends pictures either as WebSocket messages or as the parts of a
// multipart/x-mixed-replace response.
template <class Stream>
class TPictureSink {
public:
    TPictureSink(Stream& stream, TConnectionSlot& slot, const TRequest& request)
        : Slot(slot), Socket(stream), Raw(stream), UseSocket(websocket::is_upgrade(request)) {}

    bool Open(const TRequest& request, bool video = false) {
        boost::system::error_code error;
        const TArmed armed(Slot, WriteMs);
        if (UseSocket) {
            Socket.set_option(websocket::stream_base::decorator(
                [](websocket::response_type& response) { response.set(http::field::server, "Talvane"); }));
            Socket.accept(request, error);
            Socket.binary(true);
            return !error;
        }
        const std::string head = video ? "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n"
                                         "Cache-Control: no-store\r\nConnection: close\r\n\r\n"
                                       : "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=picture\r\n"
                                         "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
        asio::write(Raw, asio::buffer(head), error);
        return !error;
    }

    bool Send(int64_t ms, const std::vector<uint8_t>& jpeg) {
        boost::system::error_code error;
        const TArmed armed(Slot, WriteMs);
        if (UseSocket) {
            const std::vector<uint8_t> message = PictureMessage(ms, jpeg);
            Socket.write(asio::buffer(message), error);
            return !error;
        }
        const std::string head = "--picture\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(jpeg.size()) + "\r\nX-Picture-Time: " + std::to_string(ms) + "\r\n\r\n";
        const std::array<asio::const_buffer, 3> parts{asio::buffer(head), asio::buffer(jpeg), asio::buffer("\r\n", 2)};
        asio::write(Raw, parts, error);
        return !error;
    }

    // Stream bytes: a binary message, or straight into the response.
    bool SendBytes(const std::vector<uint8_t>& bytes) {
        boost::system::error_code error;
        const TArmed armed(Slot, WriteMs);
        if (UseSocket) Socket.write(asio::buffer(bytes), error);
        else asio::write(Raw, asio::buffer(bytes), error);
        return !error;
    }

    // A text message (WebSocket only; nothing otherwise).
    bool SendText(const std::string& text) {
        if (!UseSocket) return true;
        boost::system::error_code error;
        const TArmed armed(Slot, WriteMs);
        Socket.text(true);
        Socket.write(asio::buffer(text), error);
        Socket.binary(true);
        return !error;
    }

    // Shows the client it is still there; false when it is gone.
    bool KeepAlive() {
        if (!UseSocket) return true;
        boost::system::error_code error;
        const TArmed armed(Slot, WriteMs);
        Socket.ping({}, error);
        return !error;
    }

    void Finish() {
        boost::system::error_code error;
        const TArmed armed(Slot, WriteMs);
        if (UseSocket) {
            Socket.text(true);
            Socket.write(asio::buffer(std::string("end")), error);
            if (!error) Socket.close(websocket::close_code::normal, error);
        } else {
            asio::write(Raw, asio::buffer(std::string("--picture--\r\n")), error);
        }
    }

private:
    TConnectionSlot& Slot;
    websocket::stream<Stream&> Socket;
    Stream& Raw;
    const bool UseSocket;
};

template <class Stream>
void StreamLive(TPictureSink<Stream>& sink, TWebContext& context, int channel) {
    TLiveChannel& live = *context.Live[static_cast<size_t>(channel - 1)];
    const TLiveChannel::TViewer viewer(live);
    uint64_t sequence = 0;
    while (!live.IsClosed()) {
        const TLivePicture picture = live.WaitPicture(sequence, LiveWait);
        if (picture.Sequence > sequence && picture.Jpeg) {
            sequence = picture.Sequence;
            if (!sink.Send(WallMs(), *picture.Jpeg)) return;
        } else if (!sink.KeepAlive()) {
            return;
        }
    }
}

// An H.264 channel as fragmented MP4: a text message naming the type
// first ({"mime":"video/mp4; codecs=\"avc1.PPCCLL\"","width":..,"height":..}),
// then the init segment and a fragment per frame, from the last key frame.
// A viewer that falls behind gets the group of the next key frame.
template <class Stream>
void StreamVideo(TPictureSink<Stream>& sink, TWebContext& context, int channel) {
    TLiveChannel& live = *context.Live[static_cast<size_t>(channel - 1)];
    std::optional<TMp4Fragments> muxer;
    uint64_t after = 0;
    while (!live.IsClosed()) {
        const std::vector<TVideoUnitPtr> units = live.WaitVideo(after, LiveWait);
        if (units.empty()) {
            if (!sink.KeepAlive()) return;
            continue;
        }
        for (const TVideoUnitPtr& unit : units) {
            after = unit->Sequence;
            if (!muxer) {
                if (!unit->Key) continue;
                muxer.emplace();
                if (!muxer->Start(*unit)) {
                    std::fprintf(stderr, "talvane: web: channel %d: no H.264 stream to send\n", channel);
                    return;
                }
                const std::string type = "{\"mime\":\"video/mp4; codecs=\\\"" + muxer->CodecString() +
                                         "\\\"\",\"width\":" + std::to_string(muxer->Width()) +
                                         ",\"height\":" + std::to_string(muxer->Height()) + "}";
                if (!sink.SendText(type)) return;
            } else if (!muxer->Add(*unit)) {
                return;
            }
        }
        const std::vector<uint8_t> bytes = muxer ? muxer->Take() : std::vector<uint8_t>{};
        if (!bytes.empty() && !sink.SendBytes(bytes)) return;
    }
}

template <class Stream>
void StreamPlayback(TPictureSink<Stream>& sink, TWebContext& context, const TStreamOrder& order) {
    TRecordedPictures pictures(context.Recordings.Current(), order.Channel, order.FromMs);
    int64_t mediaStart = -1;
    int64_t lastMedia = 0;
    Clock::time_point wallStart{};
    Clock::time_point nextSend{};
    while (const auto ms = pictures.Next()) {
        const auto now = Clock::now();
        if (mediaStart < 0 || *ms < lastMedia || *ms - lastMedia > PlayGapMs) {
            mediaStart = *ms;
            wallStart = now;
        }
        lastMedia = *ms;
        auto due = wallStart + std::chrono::microseconds(
                                   static_cast<int64_t>(double(*ms - mediaStart) * 1000.0 / order.Speed));
        if (due > now + std::chrono::milliseconds(PlayGapMs)) {
            // Far ahead of the clock: a jump the gap test did not see.
            mediaStart = *ms;
            wallStart = now;
            due = now;
        }
        if (due > now) std::this_thread::sleep_until(due);
        if (Clock::now() < nextSend) continue;  // faster than pictures are sent: skip this one
        nextSend = Clock::now() + PlayPictureInterval;
        const std::vector<uint8_t> jpeg = pictures.Jpeg();
        if (!jpeg.empty() && !sink.Send(*ms, jpeg)) return;
    }
    sink.Finish();
}

// Sends the export's file as it is written, in chunks. A failure after the
// header went out ends the connection without the last chunk, so the client
// sees a broken download, never a short file taken as whole.
template <class Stream>
bool SendExport(Stream& stream, TConnectionSlot& slot, const TRequest& request, const TExportOrder& order) {
    boost::system::error_code error;
    http::response<http::empty_body> head{http::status::ok, request.version()};
    head.set(http::field::server, "Talvane");
    head.set(http::field::content_type, "video/mpeg");
    head.set(http::field::content_disposition, order.Disposition);
    head.set(http::field::cache_control, "no-store");
    head.keep_alive(request.keep_alive());
    if (!order.Run) {  // HEAD
        const TArmed armed(slot, WriteMs);
        http::response_serializer<http::empty_body> serializer(head);
        http::write_header(stream, serializer, error);
        return !error && request.keep_alive();
    }
    head.chunked(true);
    {
        const TArmed armed(slot, WriteMs);
        http::response_serializer<http::empty_body> serializer(head);
        http::write_header(stream, serializer, error);
        if (error) return false;
    }

    TExportRun& run = *order.Run;
    int fd = -1;
    struct TCloseFd {
        int& Fd;
        ~TCloseFd() {
            if (Fd >= 0) ::close(Fd);
        }
    } closeFd{fd};
    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
        const bool done = run.Ended();
        if (fd < 0) {
            const std::string path = run.File();
            if (!path.empty()) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        ssize_t got = 0;
        if (fd >= 0) {
            while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
                const TArmed armed(slot, WriteMs);
                asio::write(stream, http::make_chunk(asio::buffer(buffer.data(), static_cast<size_t>(got))), error);
                if (error) return false;
            }
        }
        if (done) break;
        run.WaitEnded(ExportPoll);
    }
    const player::TExportResult& result = run.Result();
    if (result.Status != player::TExportStatus::Done && result.Status != player::TExportStatus::Incomplete) {
        std::fprintf(stderr, "talvane: web: export of channel %d broke off: %s\n", run.Channel(),
                     result.Message.c_str());
        return false;
    }
    const TArmed armed(slot, WriteMs);
    asio::write(stream, http::make_chunk_last(), error);
    return !error && request.keep_alive();
}

template <class Stream>
void ServeRequests(Stream& stream, TConnectionSlot& slot, TWebContext& context, const std::string& address) {
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(16 * 1024);
        parser.body_limit(64 * 1024);
        boost::system::error_code error;
        {
            const TArmed armed(slot, first ? FirstRequestMs : IdleMs);
            http::read(stream, buffer, parser, error);
        }
        first = false;
        if (error) return;
        const TRequest& request = parser.get();
        TReply reply = Route(context, request, address);
        if (reply.Stream) {
            TPictureSink<Stream> sink(stream, slot, request);
            const TStreamOrder::TKind kind = reply.Stream->Kind;
            if (!sink.Open(request, kind == TStreamOrder::TKind::Video)) return;
            if (kind == TStreamOrder::TKind::Live) StreamLive(sink, context, reply.Stream->Channel);
            else if (kind == TStreamOrder::TKind::Video) StreamVideo(sink, context, reply.Stream->Channel);
            else StreamPlayback(sink, context, *reply.Stream);
            return;
        }
        if (reply.Export) {
            if (!SendExport(stream, slot, request, *reply.Export)) return;
            continue;
        }
        reply.Response.set(http::field::server, "Talvane");
        const bool keepAlive = reply.Response.keep_alive();
        {
            const TArmed armed(slot, WriteMs);
            if (request.method() == http::verb::head) {
                http::response_serializer<http::string_body> serializer(reply.Response);
                http::write_header(stream, serializer, error);
            } else {
                http::write(stream, reply.Response, error);
            }
        }
        if (error || !keepAlive) return;
    }
}

}  // namespace

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

TConnectionSlot::TConnectionSlot(tcp::socket socket) : Socket(std::move(socket)), Fd(Socket.native_handle()) {}

void ServeConnection(TConnectionSlot& slot, asio::ssl::context* tls, TWebContext& context) {
    boost::system::error_code error;
    const auto remote = slot.Socket.remote_endpoint(error);
    const std::string address = error ? std::string("?") : remote.address().to_string();
    slot.Socket.set_option(tcp::no_delay(true), error);
    if (tls) {
        asio::ssl::stream<tcp::socket&> stream(slot.Socket, *tls);
        {
            const TArmed armed(slot, FirstRequestMs);
            stream.handshake(asio::ssl::stream_base::server, error);
        }
        if (!error) {
            ServeRequests(stream, slot, context, address);
            const TArmed armed(slot, 2000);
            stream.shutdown(error);
        }
    } else {
        ServeRequests(slot.Socket, slot, context, address);
    }
    // The client sees the end now; the descriptor stays with the slot.
    slot.Socket.shutdown(tcp::socket::shutdown_both, error);
}

}  // namespace talvane::net::web
