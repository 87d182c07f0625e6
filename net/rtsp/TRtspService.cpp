#include "net/rtsp/TRtspService.h"

#include <gst/app/gstappsrc.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "events/TEventBus.h"
#include "net/PasswordHash.h"
#include "net/TClientLedger.h"
#include "net/rtsp/DigestAnswer.h"
#include "net/rtsp/TChannelPath.h"
#include "platform/PrintableText.h"

// ---- a GstRTSPAuth that adds the recorder's rules to GStreamer's checks ----
extern "C" {
struct TalvaneAuth {
    GstRTSPAuth Parent;
    talvane::net::TRtspService::TCore* Core;
};
struct TalvaneAuthClass {
    GstRTSPAuthClass ParentClass;
};
static gboolean TalvaneAuthCheck(GstRTSPAuth* auth, GstRTSPContext* context, const gchar* check);
static gboolean TalvaneAuthenticate(GstRTSPAuth* auth, GstRTSPContext* context);
G_DEFINE_TYPE(TalvaneAuth, talvane_auth, GST_TYPE_RTSP_AUTH)
static void talvane_auth_class_init(TalvaneAuthClass* klass) {
    GST_RTSP_AUTH_CLASS(klass)->check = TalvaneAuthCheck;
    GST_RTSP_AUTH_CLASS(klass)->authenticate = TalvaneAuthenticate;
}
static void talvane_auth_init(TalvaneAuth* auth) {
    auth->Core = nullptr;
}
}

namespace talvane::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t Channels = 16;
constexpr size_t RingSlots = 256;
constexpr const char* UserField = "talvane.user";
constexpr const char* StreamField = "talvane-stream";  // on a media: its stream's id in the ledger
constexpr const char* AnonymousRole = "anonymous";
constexpr auto FanOutPeriod = std::chrono::milliseconds(5);
constexpr auto FirstPenalty = std::chrono::seconds(1);
constexpr auto LongestPenalty = std::chrono::seconds(60);
constexpr auto MediaStopWait = std::chrono::seconds(5);

void InitGstreamerOnce() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::string LaunchLine(const TStreamMap& map) {
    std::string video;
    switch (map.Video) {
        case TVideoCodec::Mpeg4:
            video = "caps=\"video/mpeg,mpegversion=(int)4,systemstream=(boolean)false\" "
                    "! rtpmp4vpay name=pay0 pt=96 config-interval=1";
            break;
        case TVideoCodec::H264:
            video = "caps=\"video/x-h264,stream-format=(string)byte-stream,alignment=(string)au\" ! h264parse "
                    "! rtph264pay name=pay0 pt=96 config-interval=-1";
            break;
        case TVideoCodec::H265:
            video = "caps=\"video/x-h265,stream-format=(string)byte-stream,alignment=(string)au\" ! h265parse "
                    "! rtph265pay name=pay0 pt=96 config-interval=-1";
            break;
    }
    std::string line = "( appsrc name=vsrc is-live=true format=time block=false " + video;
    if (map.Audio)
        line += " appsrc name=asrc is-live=true format=time block=false "
                "caps=\"audio/mpeg,mpegversion=(int)1,layer=(int)2\" ! mpegaudioparse ! rtpmpapay name=pay1";
    return line + " )";
}

GstRTSPLowerTrans TransportsOf(TConnectMode mode) {
    switch (mode) {
        case TConnectMode::TcpOnly:
        case TConnectMode::TlsOnly: return GST_RTSP_LOWER_TRANS_TCP;
        case TConnectMode::UdpOnly: return GST_RTSP_LOWER_TRANS_UDP;
        default: return static_cast<GstRTSPLowerTrans>(GST_RTSP_LOWER_TRANS_TCP | GST_RTSP_LOWER_TRANS_UDP);
    }
}

bool Served(const TNetworkSettings& settings, int32_t channel) {
    const TConnectMode mode = settings.Channel[static_cast<size_t>(channel)].ConnectMode;
    if (mode == TConnectMode::NotServed) return false;
    if (mode == TConnectMode::TlsOnly) return settings.Tls();
    return true;
}

std::string AddressOf(GstRTSPClient* client) {
    GstRTSPConnection* connection = client ? gst_rtsp_client_get_connection(client) : nullptr;
    const char* ip = connection ? gst_rtsp_connection_get_ip(connection) : nullptr;
    return ip ? ip : "?";
}

void EmitClientEvent(TEventKind kind, int32_t channel, std::string reason) {
    TRecorderEvent event;
    event.Kind = kind;
    event.Channel = channel;
    event.Reason = std::move(reason);
    RecorderEvents().Emit(std::move(event));
}

// "user NAME from ADDRESS", "a client from ADDRESS". Both come from outside
// (the name a digest answer gives, too): escaped for lines and events.
std::string Who(const std::string& user, const std::string& address) {
    return (user.empty() ? std::string("a client") : "user " + PrintableText(user)) + " from " + PrintableText(address);
}

// The digest entry of one user, with a token naming them. GStreamer takes
// HA1 values only from an htdigest file, so each user's line goes through a
// private temporary file that is removed at once; it holds the HA1, never a
// password.
bool AddDigestUser(GstRTSPAuth* auth, const TNetUser& user) {
    char path[] = "/tmp/talvane-htdigest-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return false;
    const std::string line = user.Name + ":" + AuthRealm + ":" + user.Ha1 + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, user.Name.c_str(),
                                             UserField, G_TYPE_STRING, user.Name.c_str(), nullptr);
    const bool parsed = written && gst_rtsp_auth_parse_htdigest(auth, path, token);
    gst_rtsp_token_unref(token);
    ::unlink(path);
    return parsed;
}

// `reason`: the reason phrase; null for the standard one.
void SendStatus(GstRTSPContext* context, GstRTSPStatusCode code, const char* reason = nullptr) {
    GstRTSPMessage response = {};
    gst_rtsp_message_init_response(&response, code, reason ? reason : gst_rtsp_status_as_text(code), context->request);
    (void)gst_rtsp_client_send_message(context->client, nullptr, &response);
    gst_rtsp_message_unset(&response);
}

uint64_t StreamOf(GstRTSPMedia* media) {
    return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(media), StreamField));
}

// Whether one of the sessions `client` uses holds the media of `stream`.
// Sessions take a client's media only through its own requests, each of
// which makes it watch the session, so these are all that can.
bool HeldBySession(GstRTSPClient* client, uint64_t stream) {
    bool held = false;
    GList* sessions = gst_rtsp_client_session_filter(client, nullptr, nullptr);
    for (GList* session = sessions; session && !held; session = session->next) {
        GList* medias = gst_rtsp_session_filter(GST_RTSP_SESSION(session->data), nullptr, nullptr);
        for (GList* media = medias; media && !held; media = media->next) {
            GstRTSPMedia* built = gst_rtsp_session_media_get_media(GST_RTSP_SESSION_MEDIA(media->data));
            held = built && StreamOf(built) == stream;
        }
        g_list_free_full(medias, g_object_unref);
    }
    g_list_free_full(sessions, g_object_unref);
    return held;
}

// Who is connected and which streams they have. The service and every media
// it built share it, so a media GStreamer lets go of late (even after the
// service) still finds it. GStreamer serves clients and lets media go on
// threads of its pool, and we close slow clients on the main loop: Lock
// guards what follows, and is never held while calling into GStreamer.
struct TClientBook {
    std::mutex Lock;
    TClientLedger Ledger;
    struct TClient {
        uint64_t Id = 0;
        std::string Address;  // raw; kept: the connection is gone when "closed" is told
    };
    std::map<GstRTSPClient*, TClient> Clients;  // from "client-connected" to "closed"
    uint64_t NextClientId = 1;
    // What the lines about a built stream need, by its id in the ledger.
    struct TStream {
        uint64_t Client = 0;
        std::string Address;  // raw
        std::string Reason;   // why the service closed its client, if it did
        int32_t Channel = -1;
        uint64_t Reader = 0;  // its reader on the channel's path
    };
    std::map<uint64_t, TStream> Streams;

    // The media of `stream` is gone: it stops counting, and is told once.
    void End(uint64_t stream) {
        std::string who;
        int32_t channel = -1;
        {
            std::lock_guard lock(Lock);
            const auto ended = Ledger.End(stream);
            const auto note = Streams.find(stream);
            if (!ended || note == Streams.end()) return;
            channel = ended->Channel;
            who = "client from " + PrintableText(note->second.Address);
            if (!note->second.Reason.empty()) who += " (" + note->second.Reason + ")";
            Streams.erase(note);
        }
        std::fprintf(stderr, "talvane: rtsp: channel %d: %s disconnected\n", channel + 1, who.c_str());
        EmitClientEvent(TEventKind::ClientDisconnected, channel, who);
    }
};

// A media's reader and stream, let go with the media: when GStreamer
// unprepares it, or at the latest when it is finalized.
struct TMediaLink {
    std::shared_ptr<TChannelPath> Path;
    uint64_t Reader = 0;
    std::shared_ptr<TClientBook> Book;
    uint64_t Stream = 0;

    void LetGo() const {
        Path->RemoveReader(Reader);
        Book->End(Stream);
    }
};

}  // namespace

struct TRtspService::TCore {
    TNetworkSettings Settings;
    TUserStore Users;
    std::array<std::shared_ptr<TChannelPath>, Channels> Paths;
    std::array<std::unique_ptr<TPacketRing>, Channels> Rings;
    std::array<std::atomic<bool>, Channels> Lost{};
    std::array<std::atomic<bool>, Channels> Serving{};
    std::atomic<uint64_t> LostPackets{0};

    GMainContext* Context = nullptr;
    GMainLoop* Loop = nullptr;
    GstRTSPServer* Server = nullptr;
    GSource* ServerSource = nullptr;
    TalvaneAuth* Auth = nullptr;
    std::array<GstRTSPMediaFactory*, Channels> Factories{};
    std::mutex FactoryLock;  // guards Factories between the UI and fan-out threads

    std::shared_ptr<TClientBook> Book = std::make_shared<TClientBook>();
    // Failed log-ins by address: checked on GStreamer's pool threads.
    // PenaltyLock is never held while calling into GStreamer.
    std::mutex PenaltyLock;
    struct TPenalty {
        int Failures = 0;
        Clock::time_point Until{};
    };
    std::map<std::string, TPenalty> Penalties;

    std::thread LoopThread;
    std::jthread FanOut;  // last: stopped first

    ~TCore() {
        if (FanOut.joinable()) {
            FanOut.request_stop();
            FanOut.join();
        }
        if (LoopThread.joinable()) {
            g_main_context_invoke(
                Context,
                [](gpointer data) -> gboolean {
                    auto* core = static_cast<TCore*>(data);
                    gst_rtsp_server_client_filter(
                        core->Server,
                        [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
                    return G_SOURCE_REMOVE;
                },
                this);
            // The clients' media stop on GStreamer's pool threads, and go on
            // sending until they have: nothing here may go before them. A
            // media is stopped when it has removed its reader.
            const auto deadline = Clock::now() + MediaStopWait;
            while (Clock::now() < deadline && AnyReader()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            g_main_context_invoke(
                Context,
                [](gpointer data) -> gboolean {
                    g_main_loop_quit(static_cast<TCore*>(data)->Loop);
                    return G_SOURCE_REMOVE;
                },
                this);
            LoopThread.join();
        }
        if (ServerSource) {
            g_source_destroy(ServerSource);
            g_source_unref(ServerSource);
        }
        for (GstRTSPMediaFactory*& factory : Factories)
            if (factory) g_object_unref(factory);
        if (Server) g_object_unref(Server);
        if (Auth) g_object_unref(Auth);
        if (Loop) g_main_loop_unref(Loop);
        if (Context) g_main_context_unref(Context);
    }

    bool AnyReader() const {
        return std::any_of(Paths.begin(), Paths.end(), [](const auto& path) { return path->ReaderCount() > 0; });
    }

    std::string UserOf(GstRTSPContext* context) const {
        const char* user = context->token ? gst_rtsp_token_get_string(context->token, UserField) : nullptr;
        return user ? user : "";
    }

    bool MayWatch(const std::string& user, int32_t channel) const {
        if (channel < 0 || channel >= Channels || !Serving[static_cast<size_t>(channel)].load()) return false;
        if (!Settings.ClientAuth) return true;
        const TNetUser* found = Users.Find(user);
        return found && found->MayWatch(channel + 1);
    }

    bool Penalised(const std::string& address) {
        std::lock_guard lock(PenaltyLock);
        const auto found = Penalties.find(address);
        return found != Penalties.end() && Clock::now() < found->second.Until;
    }

    // `user`: the name the answer gave, raw ("" for none); the rest of an
    // answer is a digest of the password and is never logged.
    void NoteFailedLogIn(const std::string& address, const std::string& user) {
        Clock::duration wait{};
        {
            std::lock_guard lock(PenaltyLock);
            TPenalty& penalty = Penalties[address];
            ++penalty.Failures;
            wait = FirstPenalty * (1 << std::min(penalty.Failures - 1, 6));
            if (wait > LongestPenalty) wait = LongestPenalty;
            penalty.Until = Clock::now() + wait;
        }
        const std::string reason = "failed log-in, " + Who(user.substr(0, 64), address) +
                                   "; further log-ins from there wait " +
                                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s";
        std::fprintf(stderr, "talvane: rtsp: %s\n", reason.c_str());
        EmitClientEvent(TEventKind::ClientRefused, -1, reason);
    }

    // Every log-in goes through here, whichever check asks for it first.
    gboolean Authenticate(GstRTSPAuth* auth, GstRTSPContext* context) {
        auto* parent = GST_RTSP_AUTH_CLASS(talvane_auth_parent_class);
        // An answer computed for another URI proves nothing for this one:
        // it is dropped, so GStreamer asks for a password again as if none
        // had come, and Check counts a failed log-in.
        if (context->request && !ReadDigestAnswers(context->request).ForThisRequest)
            (void)gst_rtsp_message_remove_header(context->request, GST_RTSP_HDR_AUTHORIZATION, -1);
        return parent->authenticate(auth, context);
    }

    gboolean Check(GstRTSPAuth* auth, GstRTSPContext* context, const gchar* check) {
        auto* parent = GST_RTSP_AUTH_CLASS(talvane_auth_parent_class);
        const std::string address = AddressOf(context->client);
        // Only the factory checks carry a request to look at.
        const bool access = context->request && g_str_equal(check, GST_RTSP_AUTH_CHECK_MEDIA_FACTORY_ACCESS);
        bool answered = false;
        if (access && !context->token && Penalised(address)) {  // locks
            // Within the wait every log-in fails: the answer is dropped, so
            // GStreamer asks for a password again as if none had come.
            answered = gst_rtsp_message_remove_header(context->request, GST_RTSP_HDR_AUTHORIZATION, -1) == GST_RTSP_OK;
        }
        // Read before GStreamer looks: Authenticate may drop the answer.
        gchar* header = nullptr;
        const bool hadAnswer = access && !answered && gst_rtsp_message_get_header(context->request, GST_RTSP_HDR_AUTHORIZATION,
                                                                        &header, 0) == GST_RTSP_OK;
        const std::string answerUser = hadAnswer ? ReadDigestAnswers(context->request).User : "";
        const gboolean allowed = parent->check(auth, context, check);
        if (access && !allowed && !context->token && hadAnswer) NoteFailedLogIn(address, answerUser);
        if (access && context->token) {
            std::lock_guard lock(PenaltyLock);
            Penalties.erase(address);
        }
        const int32_t channel = context->factory
                                    ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(context->factory), "talvane-channel")) - 1
                                    : -1;
        if (allowed && access && !MayWatch(UserOf(context), channel)) {
            // Not served, not reported or not granted: the answer a path
            // that does not exist gets, so channels cannot be probed.
            SendStatus(context, GST_RTSP_STS_NOT_FOUND);
            return FALSE;
        }
        if (!allowed || !g_str_equal(check, GST_RTSP_AUTH_CHECK_MEDIA_FACTORY_CONSTRUCT)) return allowed;
        return MayBuild(context, channel);
    }

    // The factory check before GStreamer gives the client a media for
    // `channel`: the one it built for this client last, when the client asks
    // for the same path and no session took that one yet (a SETUP after its
    // DESCRIBE), or else a new one, which is a new stream for the limits.
    gboolean MayBuild(GstRTSPContext* context, int32_t channel) {
        const std::string user = UserOf(context);
        const std::string address = AddressOf(context->client);
        uint64_t client = 0;
        uint64_t last = 0;
        {
            std::lock_guard lock(Book->Lock);
            const auto found = Book->Clients.find(context->client);
            if (found != Book->Clients.end()) {
                client = found->second.Id;
                last = Book->Ledger.LastBuilt(client, channel);
            }
        }
        if (channel < 0 || client == 0) {
            // Not a client the service was told of: nothing to count it by.
            SendStatus(context, GST_RTSP_STS_SERVICE_UNAVAILABLE);
            return FALSE;
        }
        // Counted already, and handed over again (locks GStreamer's own).
        if (last != 0 && !HeldBySession(context->client, last)) return TRUE;
        TOpenResult result = TOpenResult::Opened;
        {
            std::lock_guard lock(Book->Lock);
            result = Book->Ledger.Admit(client, user, channel);
        }
        // Told as connected once its media is built (MediaConfigured).
        if (result == TOpenResult::Opened) return TRUE;
        const std::string reason =
            (result == TOpenResult::ChannelFull
                 ? "channel full (MaxConnection=" +
                       std::to_string(Settings.Channel[static_cast<size_t>(channel)].MaxConnection) + ")"
                 : std::string("one channel at a time (SingleConnect)")) +
            ", " + Who(user, address);
        std::fprintf(stderr, "talvane: rtsp: channel %d refused: %s\n", channel + 1, reason.c_str());
        EmitClientEvent(TEventKind::ClientRefused, channel, reason);
        // The code every client knows, with a phrase that says which limit.
        SendStatus(context, GST_RTSP_STS_SERVICE_UNAVAILABLE,
                   result == TOpenResult::ChannelFull ? "Channel Full" : "User Watches Another Channel");
        return FALSE;
    }

    // The connection is gone: nothing more is built for it. Its streams end
    // with their media, which GStreamer lets go of as it ends the sessions.
    void ClientLeft(GstRTSPClient* client) {
        std::lock_guard lock(Book->Lock);
        const auto found = Book->Clients.find(client);
        if (found == Book->Clients.end()) return;
        Book->Ledger.ForgetClient(found->second.Id);
        Book->Clients.erase(found);
    }

    void ClientConnected(GstRTSPClient* client) {
        {
            const std::string address = AddressOf(client);
            std::lock_guard lock(Book->Lock);
            Book->Clients[client] = TClientBook::TClient{Book->NextClientId++, address};
        }
        g_signal_connect(client, "closed", G_CALLBACK(+[](GstRTSPClient* c, gpointer data) {
                             static_cast<TCore*>(data)->ClientLeft(c);
                         }),
                         this);
    }

    // On the fan-out thread: a reader of `channel` was dropped for falling
    // behind. Its client is closed on the main loop.
    void ReaderFellBehind(int32_t channel, uint64_t readerId) {
        struct TDrop {
            TCore* Core;
            int32_t Channel;
            uint64_t ReaderId;
        };
        g_main_context_invoke_full(
            Context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                const auto* drop = static_cast<TDrop*>(data);
                drop->Core->DisconnectReader(drop->Channel, drop->ReaderId);
                return G_SOURCE_REMOVE;
            },
            new TDrop{this, channel, readerId}, [](gpointer data) { delete static_cast<TDrop*>(data); });
    }

    void DisconnectReader(int32_t channel, uint64_t readerId) {
        const std::string reason = "fell behind: its queue stayed full for a whole picture group";
        GstRTSPClient* client = nullptr;
        std::string address;
        {
            std::lock_guard lock(Book->Lock);
            const auto stream = std::find_if(Book->Streams.begin(), Book->Streams.end(), [&](const auto& entry) {
                return entry.second.Channel == channel && entry.second.Reader == readerId;
            });
            if (stream == Book->Streams.end()) return;
            const uint64_t clientId = stream->second.Client;
            const auto found = std::find_if(Book->Clients.begin(), Book->Clients.end(),
                                            [&](const auto& entry) { return entry.second.Id == clientId; });
            if (found == Book->Clients.end()) return;
            // Still listed, so not closed yet: alive. Our reference keeps it
            // so past the close, where the watch may drop the last other one
            // with the client's own lock still held.
            client = GST_RTSP_CLIENT(g_object_ref(found->first));
            address = found->second.Address;
            // Every stream of the client ends with the connection.
            for (auto& [id, other] : Book->Streams)
                if (other.Client == clientId) other.Reason = reason;
        }
        std::fprintf(stderr, "talvane: rtsp: channel %d: client from %s is disconnected: %s\n", channel + 1,
                     PrintableText(address).c_str(), reason.c_str());
        // Ends the connection, and with it the client's sessions and streams.
        gst_rtsp_client_close(client);
        g_object_unref(client);
    }

    // The media is made while its client's request is handled, right after
    // MayBuild admitted its stream.
    void MediaConfigured(int32_t channel, GstRTSPMedia* media) {
        GstRTSPContext* current = gst_rtsp_context_get_current();
        GstRTSPClient* client = current ? current->client : nullptr;
        const std::string user = current ? UserOf(current) : "";
        GstElement* bin = gst_rtsp_media_get_element(media);
        GstElement* video = gst_bin_get_by_name(GST_BIN(bin), "vsrc");
        GstElement* audio = gst_bin_get_by_name(GST_BIN(bin), "asrc");
        gst_object_unref(bin);
        uint64_t stream = 0;
        uint64_t clientId = 0;
        std::string address;
        {
            std::lock_guard lock(Book->Lock);
            if (const auto found = Book->Clients.find(client); found != Book->Clients.end()) {
                clientId = found->second.Id;
                address = found->second.Address;
                stream = Book->Ledger.Built(clientId);
                // Built where the client was to get its last media again:
                // counted now if the limits allow, like any other.
                if (stream == 0 && Book->Ledger.Admit(clientId, user, channel) == TOpenResult::Opened)
                    stream = Book->Ledger.Built(clientId);
                if (stream != 0 && !video) (void)Book->Ledger.End(stream);
            }
        }
        if (!video || stream == 0) {
            // No stream counts for it: it is fed nothing.
            if (video && client)
                std::fprintf(stderr, "talvane: rtsp: channel %d: a media beyond the limits gets no pictures, %s\n",
                             channel + 1, Who(user, address).c_str());
            if (video) gst_object_unref(video);
            if (audio) gst_object_unref(audio);
            return;
        }
        for (GstElement* source : {video, audio})
            if (source) g_object_set(source, "max-bytes", guint64{TChannelPath::ReaderQueueBytes * 2}, nullptr);
        g_object_set_data(G_OBJECT(media), StreamField, GSIZE_TO_POINTER(stream));
        auto link = new TMediaLink{Paths[static_cast<size_t>(channel)], 0, Book, stream};
        link->Reader = link->Path->AddReader(GST_APP_SRC(video), audio ? GST_APP_SRC(audio) : nullptr);
        gst_object_unref(video);
        if (audio) gst_object_unref(audio);
        {
            std::lock_guard lock(Book->Lock);
            Book->Streams[stream] = TClientBook::TStream{clientId, address, {}, channel, link->Reader};
        }
        const std::string who = Who(user, address);
        std::fprintf(stderr, "talvane: rtsp: channel %d: %s connected\n", channel + 1, who.c_str());
        EmitClientEvent(TEventKind::ClientConnected, channel, who);
        // The link owns what it needs, so it is safe whenever GStreamer lets
        // the media go.
        g_signal_connect_data(
            media, "unprepared",
            G_CALLBACK(+[](GstRTSPMedia*, gpointer data) { static_cast<TMediaLink*>(data)->LetGo(); }), link,
            [](gpointer data, GClosure*) {
                auto* link = static_cast<TMediaLink*>(data);
                link->LetGo();
                delete link;
            },
            GConnectFlags(0));
    }

    void RunFanOut(std::stop_token stop) {
        std::mutex idle;
        std::condition_variable_any wake;
        TRingPacket packet;
        while (!stop.stop_requested()) {
            for (int32_t channel = 0; channel < Channels; ++channel) {
                TChannelPath& path = *Paths[static_cast<size_t>(channel)];
                if (Lost[static_cast<size_t>(channel)].exchange(false)) path.Resync();
                while (Rings[static_cast<size_t>(channel)]->Pop(packet))
                    if (path.Feed(packet)) UpdateLaunch(channel);
            }
            std::unique_lock lock(idle);
            (void)wake.wait_for(lock, stop, FanOutPeriod, [] { return false; });
        }
    }

    void UpdateLaunch(int32_t channel) {
        std::lock_guard lock(FactoryLock);
        if (GstRTSPMediaFactory* factory = Factories[static_cast<size_t>(channel)])
            gst_rtsp_media_factory_set_launch(factory, LaunchLine(Paths[static_cast<size_t>(channel)]->Map()).c_str());
    }
};

}  // namespace talvane::net

extern "C" {
static gboolean TalvaneAuthCheck(GstRTSPAuth* auth, GstRTSPContext* context, const gchar* check) {
    auto* core = reinterpret_cast<TalvaneAuth*>(auth)->Core;
    if (!core) return GST_RTSP_AUTH_CLASS(talvane_auth_parent_class)->check(auth, context, check);
    return core->Check(auth, context, check);
}
static gboolean TalvaneAuthenticate(GstRTSPAuth* auth, GstRTSPContext* context) {
    auto* core = reinterpret_cast<TalvaneAuth*>(auth)->Core;
    if (!core) return GST_RTSP_AUTH_CLASS(talvane_auth_parent_class)->authenticate(auth, context);
    return core->Authenticate(auth, context);
}
}

namespace talvane::net {

bool RtspServiceWanted(const TNetworkSettings& settings, const TUserStore& users) {
    bool anyServed = false;
    for (int32_t channel = 0; channel < Channels; ++channel) anyServed = anyServed || Served(settings, channel);
    if (!anyServed) return false;
    if (!settings.ClientAuth) return true;
    return std::any_of(users.Users().begin(), users.Users().end(),
                       [](const TNetUser& user) { return user.Enabled && !user.Channels.empty(); });
}

std::unique_ptr<TRtspService> TRtspService::Start(const TNetworkSettings& settings, const TUserStore& users,
                                                  std::string* error) {
    InitGstreamerOnce();
    auto core = std::make_unique<TCore>();
    core->Settings = settings;
    core->Users = users;
    for (int32_t channel = 0; channel < Channels; ++channel) {
        core->Paths[static_cast<size_t>(channel)] = std::make_shared<TChannelPath>(
            channel, [raw = core.get()](int32_t index, uint64_t id) { raw->ReaderFellBehind(index, id); });
        core->Rings[static_cast<size_t>(channel)] = std::make_unique<TPacketRing>(RingSlots);
    }
    std::array<int32_t, Channels> limits{};
    for (int32_t channel = 0; channel < Channels; ++channel)
        limits[static_cast<size_t>(channel)] = settings.Channel[static_cast<size_t>(channel)].MaxConnection;
    core->Book->Ledger.SetLimits(limits, settings.SingleConnect);

    core->Context = g_main_context_new();
    core->Loop = g_main_loop_new(core->Context, FALSE);
    core->Server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(core->Server, settings.ListenAddress.c_str());
    gst_rtsp_server_set_service(core->Server, std::to_string(settings.ServicePort).c_str());

    core->Auth = static_cast<TalvaneAuth*>(g_object_new(talvane_auth_get_type(), nullptr));
    core->Auth->Core = core.get();
    GstRTSPAuth* auth = GST_RTSP_AUTH(core->Auth);
    gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
    gst_rtsp_auth_set_realm(auth, AuthRealm);
    for (const TNetUser& user : users.Users()) {
        if (user.Enabled && !AddDigestUser(auth, user)) {
            if (error) *error = "the digest of user " + PrintableText(user.Name) + " could not be set up";
            return nullptr;
        }
    }
    if (!settings.ClientAuth) {
        GstRTSPToken* anyone = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, AnonymousRole, nullptr);
        gst_rtsp_auth_set_default_token(auth, anyone);
        gst_rtsp_token_unref(anyone);
    }
    if (settings.Tls()) {
        GError* tlsError = nullptr;
        GTlsCertificate* certificate =
            g_tls_certificate_new_from_files(settings.TlsCert.c_str(), settings.TlsKey.c_str(), &tlsError);
        if (!certificate) {
            if (error) *error = "TlsCert/TlsKey cannot be used: " + std::string(tlsError ? tlsError->message : "?");
            if (tlsError) g_error_free(tlsError);
            return nullptr;
        }
        gst_rtsp_auth_set_tls_certificate(auth, certificate);
        g_object_unref(certificate);
    }
    gst_rtsp_server_set_auth(core->Server, auth);

    // Every path /ch1 .. /ch16 exists, so that a channel not served or not
    // granted answers as any other: 404 for a logged-in user.
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(core->Server);
    for (int32_t channel = 0; channel < Channels; ++channel) {
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(factory, LaunchLine({}).c_str());
        gst_rtsp_media_factory_set_shared(factory, FALSE);
        gst_rtsp_media_factory_set_protocols(
            factory, TransportsOf(settings.Channel[static_cast<size_t>(channel)].ConnectMode));
        g_object_set_data(G_OBJECT(factory), "talvane-channel", GINT_TO_POINTER(channel + 1));
        // GStreamer's own roles let every known user through; which channel
        // a user may watch is decided in TCore::Check, so that an ungranted
        // channel answers exactly like a missing one.
        for (const TNetUser& user : users.Users())
            if (user.Enabled)
                gst_rtsp_media_factory_add_role(factory, user.Name.c_str(), GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                                G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                                G_TYPE_BOOLEAN, TRUE, nullptr);
        if (!settings.ClientAuth)
            gst_rtsp_media_factory_add_role(factory, AnonymousRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                            TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        g_signal_connect(factory, "media-configure", G_CALLBACK(+[](GstRTSPMediaFactory* f, GstRTSPMedia* media, gpointer data) {
                             const int32_t index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(f), "talvane-channel")) - 1;
                             static_cast<TCore*>(data)->MediaConfigured(index, media);
                         }),
                         core.get());
        core->Factories[static_cast<size_t>(channel)] = GST_RTSP_MEDIA_FACTORY(g_object_ref(factory));
        const std::string path = "/ch" + std::to_string(channel + 1);
        gst_rtsp_mount_points_add_factory(mounts, path.c_str(), factory);  // takes the factory
    }
    g_object_unref(mounts);

    g_signal_connect(core->Server, "client-connected", G_CALLBACK(+[](GstRTSPServer*, GstRTSPClient* client, gpointer data) {
                         static_cast<TCore*>(data)->ClientConnected(client);
                     }),
                     core.get());

    GError* bindError = nullptr;
    core->ServerSource = gst_rtsp_server_create_source(core->Server, nullptr, &bindError);
    if (!core->ServerSource) {
        if (error)
            *error = "cannot listen on " + settings.ListenAddress + ":" + std::to_string(settings.ServicePort) + ": " +
                     (bindError ? bindError->message : "?");
        if (bindError) g_error_free(bindError);
        return nullptr;
    }
    g_source_attach(core->ServerSource, core->Context);

    TCore* raw = core.get();
    raw->LoopThread = std::thread([raw] {
        g_main_context_push_thread_default(raw->Context);
        g_main_loop_run(raw->Loop);
        g_main_context_pop_thread_default(raw->Context);
    });
    raw->FanOut = std::jthread([raw](std::stop_token stop) { raw->RunFanOut(stop); });
    // Named here rather than by themselves, so they carry their names by
    // the time the service says it listens.
    ::pthread_setname_np(raw->LoopThread.native_handle(), "rtsp-loop");
    ::pthread_setname_np(raw->FanOut.native_handle(), "rtsp-fanout");
    return std::unique_ptr<TRtspService>(new TRtspService(std::move(core)));
}

TRtspService::TRtspService(std::unique_ptr<TCore> core) : Core(std::move(core)) {}

TRtspService::~TRtspService() = default;

void TRtspService::ServeChannels(int32_t count) {
    for (int32_t channel = 0; channel < Channels; ++channel)
        Core->Serving[static_cast<size_t>(channel)].store(channel < count && Served(Core->Settings, channel));
}

void TRtspService::TapPacket(int32_t channel, const uint8_t* packet, int32_t length, int32_t kind) noexcept {
    if (channel < 0 || channel >= Channels || length <= 0) return;
    const auto index = static_cast<size_t>(channel);
    // Header packets are kept whether or not the channel is served yet: they
    // come once, at capture start, and name the codecs.
    if (kind != 0x80 && !Core->Serving[index].load(std::memory_order_relaxed)) return;
    if (!Core->Rings[index]->Push(kind, packet, static_cast<size_t>(length))) {
        Core->LostPackets.fetch_add(1, std::memory_order_relaxed);
        Core->Lost[index].store(true, std::memory_order_relaxed);
    }
}

int32_t TRtspService::Port() const {
    return gst_rtsp_server_get_bound_port(Core->Server);
}

uint64_t TRtspService::LostPackets() const {
    return Core->LostPackets.load();
}

}  // namespace talvane::net
