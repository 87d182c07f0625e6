/*
 * Runs one MQTT connection on its own thread. The constructor subscribes to the event bus and
 * starts Run. Run builds a TSession, which owns the mosquitto handle and all connection state, and
 * then loops: it attempts a connection when none exists and the back-off has passed; otherwise it
 * sends queued events and due health while connected, and lets mosquitto_loop do the socket work,
 * whose callbacks update the session. The destructor requests stop and joins, and Run then calls
 * Finish to flush briefly and publish offline. The will publishes "0" on the online topic, and
 * OnConnect publishes "1".
 */
#include "app/mqtt/TMqttClient.h"

#include <mosquitto.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "app/mqtt/MqttJson.h"
#include "app/mqtt/THealthSchedule.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reconnect delays double after each failure, from 1 s up to the cap: 1, 2, 4, 8, 16, 30, 30
// seconds.
constexpr auto FirstBackOff = 1s;
constexpr auto MaxBackOff = 30s;
constexpr int KeepAliveSeconds = 10;
// How long one pass of the library's loop waits for the socket: the most an
// event waits before it is handed to the library.
constexpr int LoopWaitMs = 50;
constexpr auto SampleEvery = 1s;
// How long Finish keeps sending queued events at shutdown before it leaves the rest unsent.
constexpr auto StopDrain = 2s;
// With QoS 1 the broker acknowledges each publish, and OnPublish uses that acknowledgement to
// empty InFlight.
constexpr int QoS = 1;

void LibraryInit() {
    static std::once_flag once;
    std::call_once(once, [] { (void)mosquitto_lib_init(); });  // only fails without memory
}

struct TMosquittoDeleter {
    void operator()(mosquitto* handle) const { mosquitto_destroy(handle); }
};

void Report(const std::string& text) {
    std::fprintf(stderr, "talvane: MQTT: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string ErrorText(int rc) {
    // MOSQ_ERR_ERRNO means the cause is in errno, so the system's text is used instead of the
    // library's.
    return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(rc));
}

std::string ClientId() {
    char name[64] = {};
    (void)gethostname(name, sizeof name - 1);
    return "talvane-" + std::string(name) + "-" + std::to_string(getpid());
}

}  // namespace

// The network thread's state. Only that thread touches it; the library's
// callbacks run inside mosquitto_loop on that same thread.
struct TMqttClient::TSession {
    explicit TSession(TMqttClient& client)
        : Client(client),
          Where(client.Settings.Host + ":" + std::to_string(client.Settings.Port)),
          OnlineTopic(client.Settings.Topic + "/online"),
          EventTopic(client.Settings.Topic + "/event"),
          Schedule(std::chrono::seconds(client.Settings.IntervalSeconds)) {}

    TMqttClient& Client;
    const std::string Where;  // "host:port" for messages
    const std::string OnlineTopic;
    const std::string EventTopic;
    std::unique_ptr<mosquitto, TMosquittoDeleter> Handle;
    bool Socketed = false;       // a connection exists or is being made
    bool SocketConnected = false;  // ... and the broker accepted it
    bool EverAttempted = false;
    std::set<int> InFlight;      // message ids the broker has not acknowledged
    std::chrono::seconds BackOff = FirstBackOff;
    Clock::time_point NextAttempt{};
    std::string LastProblem;     // reported once until a connection succeeds
    bool RoundDue = false;
    bool ProgramStopped = false;  // its event was sent: no more health rounds
    uint64_t DroppedReported = 0;
    THealthSchedule Schedule;
    Clock::time_point NextSample{};

    void Problem(const std::string& text) {
        // The same text is not repeated, so a broker that stays down is reported once rather than
        // at every back-off. OnConnect clears LastProblem, so the next failure is reported again.
        if (text == LastProblem) return;
        LastProblem = text;
        Report(text);
    }

    bool Setup() {
        LibraryInit();
        // The session is the library's user data, so every callback gets it back through its
        // context pointer. The true asks for a clean session.
        Handle.reset(mosquitto_new(ClientId().c_str(), true, this));
        if (!Handle) {
            Report("cannot create the client (" + ErrorText(MOSQ_ERR_ERRNO) + "); nothing is sent");
            return false;
        }
        mosquitto* h = Handle.get();
        (void)mosquitto_int_option(h, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(h, &OnConnect);
        mosquitto_disconnect_callback_set(h, &OnDisconnect);
        mosquitto_publish_callback_set(h, &OnPublish);
        const TMqttSettings& settings = Client.Settings;
        if (!settings.User.empty() &&
            mosquitto_username_pw_set(h, settings.User.c_str(),
                                      settings.Password.empty() ? nullptr : settings.Password.c_str()) !=
                MOSQ_ERR_SUCCESS) {
            Report("the user name is not valid UTF-8; nothing is sent");
            return false;
        }
        if (settings.Tls) {
            // Without a CaFile the system's certificate folder vouches for the broker.
            const int rc = mosquitto_tls_set(h, settings.CaFile.empty() ? nullptr : settings.CaFile.c_str(),
                                             settings.CaFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr,
                                             nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                Report("TLS cannot be set up with CaFile " + settings.CaFile + " (" + ErrorText(rc) +
                       "); nothing is sent");
                return false;
            }
        }
        // The will is a retained "0" on the online topic, which the broker publishes if the
        // connection ends without a disconnect. An invalid topic is rejected here, before any
        // connection is tried.
        if (mosquitto_will_set(h, OnlineTopic.c_str(), 1, "0", QoS, true) != MOSQ_ERR_SUCCESS) {
            Report("topic " + settings.Topic + " is not valid; nothing is sent");
            return false;
        }
        return true;
    }

    void Attempt(Clock::time_point now) {
        const TMqttSettings& settings = Client.Settings;
        // The first attempt passes host, port and keep-alive; later attempts reconnect with the
        // same values.
        const int rc = EverAttempted
                           ? mosquitto_reconnect_async(Handle.get())
                           : mosquitto_connect_async(Handle.get(), settings.Host.c_str(), settings.Port,
                                                     KeepAliveSeconds);
        EverAttempted = true;
        // Success only means the attempt has started; SocketConnected stays false until OnConnect
        // reports acceptance.
        if (rc == MOSQ_ERR_SUCCESS) {
            Socketed = true;
            SocketConnected = false;
            return;
        }
        Problem("cannot connect to " + Where + " (" + ErrorText(rc) + "); retrying");
        Later(now);
    }

    void Later(Clock::time_point now) {
        NextAttempt = now + BackOff;
        BackOff = std::min<std::chrono::seconds>(BackOff * 2, MaxBackOff);
    }

    void Lost(int rc, Clock::time_point now) {
        Client.IsConnected = false;
        if (rc == MOSQ_ERR_CONN_REFUSED) {
            // OnConnect has said why.
        } else if (SocketConnected) {
            Problem("connection to " + Where + " lost (" + ErrorText(rc) + "); reconnecting");
        } else {
            Problem("cannot connect to " + Where + " (" + ErrorText(rc) + "); retrying");
        }
        Socketed = false;
        SocketConnected = false;
        // With Socketed false, Run waits until NextAttempt before it tries again.
        Later(now);
    }

    bool Publish(const std::string& topic, const std::string& payload, bool retain) {
        int id = 0;
        const int rc = mosquitto_publish(Handle.get(), &id, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), QoS, retain);
        if (rc != MOSQ_ERR_SUCCESS) return false;
        // The id stays in InFlight until OnPublish sees its acknowledgement, and HasRoom counts it
        // against MaxInFlight.
        InFlight.insert(id);
        return true;
    }

    bool HasRoom() const { return InFlight.size() < static_cast<size_t>(MaxInFlight); }

    void SendEvents() {
        TEventQueue& queue = Client.Events->Queue();
        // Stops at MaxInFlight unacknowledged messages; the rest wait in the bus queue.
        while (HasRoom()) {
            const auto event = queue.TryPop();
            if (!event) break;
            // A publish the library refuses is lost, and it is counted so that it shows among the
            // dropped events.
            if (!Publish(EventTopic, EventJson(*event), false)) Client.LostOnSend += 1;
            // The final idle health goes out right after the ProgramStopped event, and health
            // rounds end there.
            if (event->Kind == TEventKind::ProgramStopped) SendFinalHealth();
        }
        // Told once the events before the loss are out, so it stands where
        // the gap is.
        const uint64_t dropped = Client.DroppedEvents();
        // The drop notice is sent only when the queue is empty and there is room, and it counts
        // only the growth since the last notice: 12 dropped with 5 already reported publishes a
        // count of 7. If that publish fails, DroppedReported stays, so the same gap is tried
        // again.
        if (dropped > DroppedReported && HasRoom() && queue.Size() == 0) {
            const uint64_t count = dropped - DroppedReported;
            if (Publish(EventTopic, DroppedEventsJson(count, std::chrono::system_clock::now()), false)) {
                Report(std::to_string(count) + " events dropped while the broker was away or slow");
                DroppedReported = dropped;
            }
        }
    }

    void SendHealth(Clock::time_point now) {
        // Samples at most once per SampleEvery unless a round is due after a connection, and not
        // at all without room, without a health source, or after the program stopped.
        if ((!RoundDue && now < NextSample) || !HasRoom() || !Client.Health || ProgramStopped) return;
        NextSample = now + SampleEvery;
        const uint64_t dropped = Client.DroppedEvents();
        const auto wallTime = std::chrono::system_clock::now();
        // Take counts what it returns as sent. A failed publish here is not retried until the
        // facts change or the next round comes.
        for (const auto& due : Schedule.Take(Client.Health(), now, RoundDue)) {
            (void)Publish(Client.Settings.Topic + "/channel/" + std::to_string(due.Health.Channel + 1),
                          HealthJson(due.Health, due.Rates, dropped, wallTime), true);  // the next round repeats it
        }
        RoundDue = false;
    }

    // The program has shut its boards down: the retained health must not
    // go on saying "recording". Every channel is left idle, with no file.
    void SendFinalHealth() {
        // Set first, so SendHealth sends nothing more even when there is no health source.
        ProgramStopped = true;
        if (!Client.Health) return;
        const uint64_t dropped = Client.DroppedEvents();
        const auto wallTime = std::chrono::system_clock::now();
        // Each sample is a copy that is changed before it is published; the drive and the counters
        // stay as sampled.
        for (TChannelHealth health : Client.Health()) {
            health.State = TChannelState::Idle;
            health.Motion = false;
            health.File.clear();
            health.FileBytes = 0;
            (void)Publish(Client.Settings.Topic + "/channel/" + std::to_string(health.Channel + 1),
                          HealthJson(health, THealthRates{}, dropped, wallTime), true);
        }
    }

    // Sends what is queued for a moment, says "offline" and disconnects.
    void Finish() {
        // Without a connection there is nothing to flush, and no offline message is published.
        if (!Client.IsConnected) return;
        const auto deadline = Clock::now() + StopDrain;
        // Runs until the queue and the unacknowledged set are both empty, the connection goes, or
        // StopDrain passes; events still queued then are never sent.
        while (Clock::now() < deadline && Client.IsConnected &&
               (Client.Events->Queue().Size() > 0 || !InFlight.empty())) {
            SendEvents();
            if (mosquitto_loop(Handle.get(), LoopWaitMs, 1) != MOSQ_ERR_SUCCESS) return;
        }
        (void)Publish(OnlineTopic, "0", true);
        (void)mosquitto_disconnect(Handle.get());
        // Gives the disconnect up to one second to complete; OnDisconnect clears Socketed, which
        // ends the wait early.
        const auto disconnectBy = Clock::now() + 1s;
        while (Clock::now() < disconnectBy && Socketed) {
            if (mosquitto_loop(Handle.get(), LoopWaitMs, 1) != MOSQ_ERR_SUCCESS) break;
        }
    }

    static void OnConnect(mosquitto*, void* context, int rc) {
        auto& session = *static_cast<TSession*>(context);
        // A nonzero rc is the broker's refusal, reported here with the library's text; Problem
        // keeps it from repeating on every retry.
        if (rc != 0) {
            session.Problem("broker " + session.Where + " refused the connection: " +
                            mosquitto_connack_string(rc) + "; check [Mqtt] User and Password");
            return;
        }
        // Acknowledgements of an earlier connection will not come.
        session.InFlight.clear();
        session.SocketConnected = true;
        // An accepted connection resets the back-off to 1 s and asks for a full health round, so
        // every retained channel topic is refreshed.
        session.BackOff = FirstBackOff;
        session.LastProblem.clear();
        session.RoundDue = true;
        session.Client.IsConnected = true;
        Report("connected to " + session.Where + ", topic " + session.Client.Settings.Topic);
        (void)session.Publish(session.OnlineTopic, "1", true);
    }

    static void OnDisconnect(mosquitto*, void* context, int) {
        auto& session = *static_cast<TSession*>(context);
        session.Client.IsConnected = false;
        // Clearing Socketed ends Finish's wait for the disconnect and lets Run attempt again once
        // NextAttempt has passed.
        session.Socketed = false;
    }

    static void OnPublish(mosquitto*, void* context, int id) {
        static_cast<TSession*>(context)->InFlight.erase(id);
    }
};

TMqttClient::TMqttClient(TMqttSettings settings, THealthSource health, TEventBus& bus)
    : Settings(std::move(settings)),
      Health(std::move(health)),
      Events(bus.Subscribe(static_cast<size_t>(Settings.QueueLength))),
      Network([this](std::stop_token stop) { Run(stop); }) {}

TMqttClient::~TMqttClient() {
    // Stop is requested first, so Run leaves its loop and runs Finish; the join can therefore wait
    // about StopDrain plus one second.
    Network.request_stop();
    Network.join();
}

// Counts both drops in the bus queue and publishes the library refused.
uint64_t TMqttClient::DroppedEvents() const { return Events->Queue().Dropped() + LostOnSend.load(); }

void TMqttClient::Run(std::stop_token stop) {
    // Named, so top, ps and the benchmark can tell it from the board threads.
    (void)pthread_setname_np(pthread_self(), "talvane-mqtt");
    TSession session(*this);
    // A failed setup has already been reported; the thread then ends and nothing is ever sent.
    if (!session.Setup()) return;
    Report("reporting to " + Settings.Describe());
    std::mutex idle;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        const auto now = Clock::now();
        if (!session.Socketed && now >= session.NextAttempt) session.Attempt(now);
        if (!session.Socketed) {
            // Nothing to do until the next attempt; events wait in the queue.
            std::unique_lock lock(idle);
            (void)wake.wait_for(lock, stop, std::min<Clock::duration>(session.NextAttempt - now, 200ms),
                                [] { return false; });
            continue;
        }
        // Events and health are sent only after the broker accepted the connection; before that,
        // mosquitto_loop still runs to complete the handshake.
        if (IsConnected) {
            session.SendEvents();
            session.SendHealth(now);
        }
        // Does the socket's reads and writes and runs the callbacks on this thread. Any error
        // counts as a lost connection and schedules a retry.
        const int rc = mosquitto_loop(session.Handle.get(), LoopWaitMs, 1);
        if (rc != MOSQ_ERR_SUCCESS) session.Lost(rc, Clock::now());
    }
    // Reached once stop is requested, also while disconnected, in which case Finish returns at
    // once.
    session.Finish();
}

}  // namespace talvane
