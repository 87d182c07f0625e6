/*
 * Stands in for the capture board's SDK library inside one test process. Functions() builds a
 * table of plain function pointers, and each one looks up the current board at call time and
 * forwards to the matching member. Each member records a TFakeCall and gives a configured result.
 * StartVideoCapture starts one delivery thread per channel, and that thread pulls packets from the
 * channel's script and hands each to the registered stream callback. ReadStreamData, called from
 * inside that callback, takes the pending packet. One mutex guards the log and every channel line,
 * and one condition variable wakes both delivery threads and tests that are waiting.
 */
#include "TFakeBoard.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace talvane::test {
namespace {

// The board the table's forwarders reach; the newest constructed board replaces any earlier one,
// and only that board's destructor clears it.
std::atomic<TFakeBoard*> CurrentBoard{nullptr};

// The 31 names the program never calls answer 0 and are recorded by name.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define FAKE_UNUSED_STUB(name, result, params, failure)                      \
    result Unused_##name params {                                            \
        TFakeBoard* fakeBoard_ = TFakeBoard::Current();                      \
        return fakeBoard_ ? static_cast<result>(fakeBoard_->Unused(#name))   \
                          : static_cast<result>(failure);                    \
    }
// Defines one stub per entry point in the list; with no current board a stub returns that entry's
// listed failure value instead of recording anything.
TM_SDK_ENTRY_POINTS(FAKE_UNUSED_STUB)
#undef FAKE_UNUSED_STUB
#pragma GCC diagnostic pop

TFakeCall MakeCall(std::string name, std::vector<int64_t> args = {}) {
    TFakeCall call;
    call.Name = std::move(name);
    call.Args = std::move(args);
    return call;
}

// Null gives an empty vector; otherwise copies words up to and including the first 0 word,
// stopping after 256 words if none is found.
std::vector<uint16_t> CopyWords(const uint16_t* words) {
    std::vector<uint16_t> copy;
    if (!words) return copy;
    // An OSD line ends with its 0 word; 256 words is far more than any line.
    for (int i = 0; i < 256; ++i) {
        copy.push_back(words[i]);
        if (words[i] == 0) break;
    }
    return copy;
}

}  // namespace

// Writes the 33-bit clock into bytes 4 to 8 through the shifts and masks below; for example
// clock90k 0 leaves bytes 4 to 8 as 0x44, 0x00, 0x04, 0x00, 0x04.
TFakePacket WithPackClock(TFakePacket packet, uint64_t clock90k) {
    const uint64_t c = clock90k;
    const uint8_t pack[14] = {0x00, 0x00, 0x01, 0xBA,
                              static_cast<uint8_t>(0x44 | ((c >> 30) & 7) << 3 | ((c >> 28) & 3)),
                              static_cast<uint8_t>(c >> 20),
                              static_cast<uint8_t>(((c >> 15) & 0x1F) << 3 | 0x04 | ((c >> 13) & 3)),
                              static_cast<uint8_t>(c >> 5),
                              static_cast<uint8_t>((c & 0x1F) << 3 | 0x04),
                              0x01, 0x01, 0x89, 0xC3, 0xF8};
    // A packet shorter than 14 bytes comes back unchanged, with no header and no error.
    if (packet.Bytes.size() >= sizeof pack) std::copy(pack, pack + sizeof pack, packet.Bytes.begin());
    return packet;
}

TFakePacket MakePacket(int32_t kind, int32_t result, size_t length, uint32_t seed) {
    TFakePacket packet;
    packet.Kind = kind;
    packet.Result = result;
    packet.Bytes.resize(length);
    // The seed is scrambled once, then each byte takes the top 8 bits of one linear congruential
    // step, so the same seed and length always give the same bytes.
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto& byte : packet.Bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return packet;
}

TFakeBoard* TFakeBoard::Current() { return CurrentBoard.load(); }

// Construction alone makes this board current; there is no registration call to forget.
TFakeBoard::TFakeBoard() { CurrentBoard.store(this); }

TFakeBoard::~TFakeBoard() {
    // Joins delivery threads first, so no thread runs DeliveryLoop on this object after it is
    // gone.
    StopAllDelivery();
    TFakeBoard* self = this;
    // Clears the global only if it still points here, so destroying an older board cannot unset a
    // newer one.
    CurrentBoard.compare_exchange_strong(self, nullptr);
}

// The table captures no board: every entry resolves TFakeBoard::Current() at call time, so it
// reaches whichever board is current then, not necessarily this one. First every entry is bound to
// its unused stub, then the forwarders below overwrite the entries the program calls; with no
// current board those return -1.
TTmSdkFunctions TFakeBoard::Functions() const {
    TTmSdkFunctions f;
#define FAKE_BIND_UNUSED(name, result, params, failure) f.name = &Unused_##name;
    TM_SDK_ENTRY_POINTS(FAKE_BIND_UNUSED)
#undef FAKE_BIND_UNUSED

    // The 31 names the program calls forward to the current board.
#define FAKE_FORWARD(name, params, args)                                  \
    f.name = [] params {                                                 \
        TFakeBoard* board = TFakeBoard::Current();                       \
        return board ? board->name args : -1;                            \
    };
    FAKE_FORWARD(InitDSPs, (), ())
    FAKE_FORWARD(DeInitDSPs, (), ())
    FAKE_FORWARD(ResetDSP, (int32_t d), (d))
    FAKE_FORWARD(GetTotalDSPs, (), ())
    FAKE_FORWARD(ChannelOpen, (int32_t c), (c))
    FAKE_FORWARD(ChannelClose, (int32_t h), (h))
    FAKE_FORWARD(StartVideoPreview,
                 (int32_t h, TMPreviewSurface * w, TMRect * r, int32_t o, int32_t f, int32_t rate),
                 (h, w, r, o, f, rate))
    FAKE_FORWARD(StopVideoPreview, (int32_t h), (h))
    FAKE_FORWARD(RegisterStreamReadCallback, (TMStreamReadCallback cb, void* ctx), (cb, ctx))
    FAKE_FORWARD(ReadStreamData, (int32_t h, void* b, int32_t* l, int32_t* k), (h, b, l, k))
    FAKE_FORWARD(StartVideoCapture, (int32_t h), (h))
    FAKE_FORWARD(StopVideoCapture, (int32_t h), (h))
    FAKE_FORWARD(CaptureIFrame, (int32_t h), (h))
    FAKE_FORWARD(SetVideoPara, (int32_t h, int32_t b, int32_t c, int32_t s, int32_t u),
                 (h, b, c, s, u))
    FAKE_FORWARD(SetVideoStandard, (int32_t h, uint32_t v), (h, v))
    FAKE_FORWARD(SetStreamType, (int32_t h, int32_t v), (h, v))
    FAKE_FORWARD(SetEncoderPictureFormat, (int32_t h, int32_t v), (h, v))
    FAKE_FORWARD(SetIBPMode, (int32_t h, int32_t k, int32_t b, int32_t p, int32_t r),
                 (h, k, b, p, r))
    FAKE_FORWARD(SetDefaultQuant, (int32_t h, int32_t i, int32_t p, int32_t b), (h, i, p, b))
    FAKE_FORWARD(SetupBitrateControl, (int32_t h, int32_t m, int32_t c), (h, m, c))
    FAKE_FORWARD(SetLanguage, (int32_t h, int32_t l), (h, l))
    FAKE_FORWARD(SetOsd, (int32_t h, int32_t e), (h, e))
    FAKE_FORWARD(SetOsdDisplayMode,
                 (int32_t h, int32_t b, int32_t t, int32_t w, const uint16_t* l1,
                  const uint16_t* l2),
                 (h, b, t, w, l1, l2))
    FAKE_FORWARD(SetupMotionDetection, (int32_t h, const TMRect* r, int32_t c), (h, r, c))
    FAKE_FORWARD(StartMotionDetection, (int32_t h), (h))
    FAKE_FORWARD(StopMotionDetection, (int32_t h), (h))
    FAKE_FORWARD(AdjustMotionDetectPrecision, (int32_t h, int32_t a, int32_t b, int32_t c),
                 (h, a, b, c))
    FAKE_FORWARD(MotionAnalyzer, (int32_t h, const void* d, int32_t s, int32_t* r), (h, d, s, r))
    FAKE_FORWARD(GetOriginalImage, (int32_t h, uint8_t * i, int32_t * s), (h, i, s))
    FAKE_FORWARD(SaveYUVToBmpFile, (const char* n, const uint8_t* i, int32_t w, int32_t h),
                 (n, i, w, h))
    FAKE_FORWARD(GetVideoSignal, (int32_t h), (h))
#undef FAKE_FORWARD
    return f;
}

// ---------------------------------------------------------------- scripting

void TFakeBoard::SetScript(int32_t channel, std::vector<TFakePacket> packets, bool loop) {
    // Clears both scripts and the loop position, so a call with loop true also drops any one-shot
    // packets still queued.
    std::lock_guard lock(Mutex);
    auto& line = Lines.at(channel);
    line.Script.clear();
    line.LoopScript.clear();
    line.LoopNext = 0;
    for (auto& packet : packets) {
        auto shared = std::make_shared<const TFakePacket>(std::move(packet));
        if (loop) {
            line.LoopScript.push_back(std::move(shared));
        } else {
            line.Script.push_back(std::move(shared));
        }
    }
    // Wakes a delivery thread that is blocked in NextPacket with nothing to send.
    Changed.notify_all();
}

// Adds only to the one-shot script; because NextPacket prefers it, appended packets go out before
// a looping script resumes.
void TFakeBoard::Append(int32_t channel, std::vector<TFakePacket> packets) {
    std::lock_guard lock(Mutex);
    auto& line = Lines.at(channel);
    for (auto& packet : packets) {
        line.Script.push_back(std::make_shared<const TFakePacket>(std::move(packet)));
    }
    Changed.notify_all();
}

void TFakeBoard::QueueMotionResults(int32_t channel,
                                    std::vector<std::array<int32_t, 4>> results) {
    // No notify: nothing waits on the motion queue, and MotionAnalyzer reads it only when called.
    std::lock_guard lock(Mutex);
    auto& motion = Lines.at(channel).Motion;
    motion.insert(motion.end(), results.begin(), results.end());
}

void TFakeBoard::Deliver(int32_t channel, const TFakePacket& packet) {
    std::unique_lock lock(Mutex);
    // Copies the packet and runs the full delivery on this thread, counters included, just like a
    // delivery thread would.
    DeliverLocked(channel, std::make_shared<const TFakePacket>(packet), lock);
}

void TFakeBoard::CallCallback(int32_t channel) {
    TMStreamReadCallback callback;
    void* context;
    {
        // The callback is copied under the lock and called without it, so the callback can
        // re-enter the fake (for example ReadStreamData) without deadlocking on the non-recursive
        // mutex.
        std::lock_guard lock(Mutex);
        callback = StreamCallback;
        context = StreamContext;
    }
    if (callback) callback(channel, context);
}

void TFakeBoard::SetDeliveryInterval(int32_t channel, std::chrono::microseconds interval) {
    std::lock_guard lock(Mutex);
    // DeliveryLoop reads this after each delivery, so a change takes effect from the next gap.
    Lines.at(channel).Interval = interval;
}

void TFakeBoard::Stall(int32_t channel) {
    std::lock_guard lock(Mutex);
    // No notify is needed: this only makes NextPacket's wait predicate false, and a callback
    // already running still finishes.
    Lines.at(channel).Stalled = true;
}

void TFakeBoard::RepeatLastPacket(int32_t channel) {
    std::lock_guard lock(Mutex);
    // Has no effect until a first packet has been delivered and set Last; after that NextPacket
    // returns Last every time and leaves the script untouched.
    Lines.at(channel).Repeating = true;
    Changed.notify_all();
}

// -------------------------------------------------------------- observation

std::vector<TFakeCall> TFakeBoard::Calls() const {
    std::lock_guard lock(Mutex);
    return Log;
}

std::vector<std::string> TFakeBoard::CallNames() const {
    std::lock_guard lock(Mutex);
    std::vector<std::string> names;
    for (const auto& call : Log) {
        // Entries added by Note ("#name") stay in the list; only stream reads are dropped.
        if (call.Name != "ReadStreamData") names.push_back(call.Name);
    }
    return names;
}

std::vector<TFakeCall> TFakeBoard::CallsNamed(const std::string& name) const {
    std::lock_guard lock(Mutex);
    std::vector<TFakeCall> found;
    for (const auto& call : Log) {
        if (call.Name == name) found.push_back(call);
    }
    return found;
}

void TFakeBoard::ClearCalls() {
    std::lock_guard lock(Mutex);
    Log.clear();
}

uint64_t TFakeBoard::DeliveredPackets(int32_t channel) const {
    std::lock_guard lock(Mutex);
    return Lines.at(channel).Packets;
}

uint64_t TFakeBoard::DeliveredBytes(int32_t channel) const {
    std::lock_guard lock(Mutex);
    return Lines.at(channel).Bytes;
}

bool TFakeBoard::Capturing(int32_t channel) const {
    std::lock_guard lock(Mutex);
    // Reports whether a delivery thread object is held; a stop requested from inside the callback
    // leaves that object in place, so this stays true then.
    return Lines.at(channel).Thread.joinable();
}

bool TFakeBoard::WaitScriptDone(int32_t channel, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(Mutex);
    const auto& line = Lines.at(channel);
    // Only the one-shot script counts, so on a channel that only loops this returns as soon as no
    // callback is running.
    return Changed.wait_for(lock, timeout, [&] { return line.Script.empty() && !line.InCallback; });
}

bool TFakeBoard::WaitIdle(int32_t channel, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(Mutex);
    const auto& line = Lines.at(channel);
    return Changed.wait_for(lock, timeout, [&] { return !line.InCallback; });
}

bool TFakeBoard::WaitDelivered(int32_t channel, uint64_t count,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(Mutex);
    const auto& line = Lines.at(channel);
    // Packets is counted after the callback returns, so reaching count means that many callbacks
    // have finished.
    return Changed.wait_for(lock, timeout, [&] { return line.Packets >= count; });
}

TMStreamReadCallback TFakeBoard::Callback() const {
    std::lock_guard lock(Mutex);
    return StreamCallback;
}

void* TFakeBoard::CallbackContext() const {
    std::lock_guard lock(Mutex);
    return StreamContext;
}

// ----------------------------------------------------------------- delivery

void TFakeBoard::StopAllDelivery() {
    // Walks every line; StopDelivery returns at once for lines that have no thread.
    for (int32_t channel = 0; channel < static_cast<int32_t>(Lines.size()); ++channel) {
        StopDelivery(channel);
    }
}

void TFakeBoard::Record(TFakeCall call) {
    {
        std::lock_guard lock(Mutex);
        // The log is appended under the lock, but OnCall runs after it is released, so OnCall may
        // call Calls() or other locking members.
        Log.push_back(call);
    }
    if (OnCall) OnCall(call);
}

void TFakeBoard::Note(const std::string& name, std::vector<int64_t> args) {
    // The "#" prefix keeps test notes apart from the library call names, none of which start with
    // it.
    Record(MakeCall("#" + name, std::move(args)));
}

void TFakeBoard::ThrowOnNextRead(int32_t channel, std::exception_ptr error) {
    std::lock_guard lock(Mutex);
    // Consumed by the next ReadStreamData on this channel, which rethrows it once and clears it.
    Lines.at(channel).ThrowOnRead = std::move(error);
}

// The caller must hold Mutex; every caller in this file takes it first.
int32_t TFakeBoard::ChannelOfHandle(int32_t h) const {
    auto found = OpenHandles.find(h);
    return found == OpenHandles.end() ? -1 : found->second;
}

std::shared_ptr<const TFakePacket> TFakeBoard::NextPacket(int32_t channel,
                                                          std::unique_lock<std::mutex>& lock) {
    // Unchecked indexing is safe here because the channel came from an open handle, and
    // ChannelOpen bounds-checks it.
    auto& line = Lines[channel];
    // Priority order: stop, then stall, then repeat, then the one-shot script, then the loop. For
    // example Script [A] and LoopScript [X, Y] give A, X, Y, X, and so on.
    Changed.wait(lock, [&] {
        if (line.StopRequested) return true;
        if (line.Stalled) return false;
        if (line.Repeating && line.Last) return true;
        return !line.Script.empty() || !line.LoopScript.empty();
    });
    // A stop wins even while stalled, so StopDelivery can always join a stalled thread.
    if (line.StopRequested) return nullptr;
    if (line.Repeating && line.Last) return line.Last;
    if (!line.Script.empty()) {
        auto packet = line.Script.front();
        line.Script.pop_front();
        return packet;
    }
    // Reached only with the loop non-empty, as the wait guaranteed. With 3 packets and LoopNext 2
    // it returns index 2 and wraps to 0.
    auto packet = line.LoopScript[line.LoopNext];
    line.LoopNext = (line.LoopNext + 1) % line.LoopScript.size();
    return packet;
}

void TFakeBoard::DeliverLocked(int32_t channel, std::shared_ptr<const TFakePacket> packet,
                               std::unique_lock<std::mutex>& lock) {
    auto& line = Lines.at(channel);
    // Pending is what ReadStreamData hands over; it is cleared after the callback returns, so a
    // packet the callback did not read is dropped.
    line.Pending = packet;
    line.InCallback = true;
    const TMStreamReadCallback callback = StreamCallback;
    void* const context = StreamContext;
    // Unlocked during the callback so ReadStreamData and the other entry points can take the
    // mutex.
    lock.unlock();
    if (callback) callback(channel, context);
    lock.lock();
    line.InCallback = false;
    line.Pending.reset();
    line.Last = std::move(packet);
    // Counts the packet and its full Bytes size whether or not the callback read it or any
    // callback is registered.
    line.Packets += 1;
    line.Bytes += line.Last->Bytes.size();
    Changed.notify_all();
}

void TFakeBoard::DeliveryLoop(int32_t channel) {
    std::unique_lock lock(Mutex);
    // Holds the lock except during callbacks and waits, and ends when NextPacket returns nothing
    // after a stop.
    while (auto packet = NextPacket(channel, lock)) {
        DeliverLocked(channel, std::move(packet), lock);
        const auto interval = Lines[channel].Interval;
        if (interval.count() > 0) {
            // The gap ends early on a stop, so StopDelivery never waits out a long interval.
            Changed.wait_for(lock, interval, [&] { return Lines[channel].StopRequested; });
        }
    }
}

void TFakeBoard::StopDelivery(int32_t channel) {
    // An out-of-range channel is ignored rather than thrown on, unlike the members that use
    // Lines.at.
    if (channel < 0 || channel >= static_cast<int32_t>(Lines.size())) return;
    std::thread thread;
    {
        std::lock_guard lock(Mutex);
        auto& line = Lines[channel];
        if (!line.Thread.joinable()) return;
        // A stop from inside the callback cannot wait for its own thread.
        if (line.Thread.get_id() == std::this_thread::get_id()) {
            line.StopRequested = true;
            Changed.notify_all();
            return;
        }
        line.StopRequested = true;
        // The thread is moved out under the lock and joined after releasing it, because the
        // delivery thread needs the lock to see StopRequested and finish.
        thread = std::move(line.Thread);
        Changed.notify_all();
    }
    thread.join();
    std::lock_guard lock(Mutex);
    // Cleared after the join so a later capture on this line starts without a stale stop.
    Lines[channel].StopRequested = false;
}

// ------------------------------------------------------------- entry points

int32_t TFakeBoard::InitDSPs() {
    Record(MakeCall("InitDSPs"));
    // Returns the configured InitResult rather than a fixed value.
    return InitResult;
}

int32_t TFakeBoard::DeInitDSPs() {
    Record(MakeCall("DeInitDSPs"));
    return 0;
}

int32_t TFakeBoard::ResetDSP(int32_t dsp) {
    // Recorded before locking because Record takes the mutex itself. The argument is treated as a
    // channel index, not a handle.
    Record(MakeCall("ResetDSP", {dsp}));
    std::lock_guard lock(Mutex);
    if (dsp >= 0 && dsp < static_cast<int32_t>(Lines.size())) {
        Lines[dsp].Stalled = false;
        Lines[dsp].Repeating = false;
        // Wakes a stalled delivery thread, which then resumes its script.
        Changed.notify_all();
    }
    return 0;
}

int32_t TFakeBoard::GetTotalDSPs() {
    Record(MakeCall("GetTotalDSPs"));
    return TotalDSPs;
}

int32_t TFakeBoard::ChannelOpen(int32_t channel) {
    Record(MakeCall("ChannelOpen", {channel}));
    if (channel < 0 || channel >= static_cast<int32_t>(Lines.size())) return -1;
    auto configured = OpenResult.find(channel);
    // OpenResult overrides the default handle; for example channel 2 gets 0x102 unless OpenResult
    // maps it.
    const int32_t handle = configured == OpenResult.end() ? HandleOf(channel) : configured->second;
    // A negative handle is returned but not registered, so later calls that pass it get -1.
    if (handle >= 0) {
        std::lock_guard lock(Mutex);
        OpenHandles[handle] = channel;
    }
    return handle;
}

int32_t TFakeBoard::ChannelClose(int32_t h) {
    Record(MakeCall("ChannelClose", {h}));
    int32_t channel;
    {
        std::lock_guard lock(Mutex);
        // Looked up under the lock, then released, because StopDelivery takes the lock and joins
        // the thread.
        channel = ChannelOfHandle(h);
    }
    if (channel < 0) return -1;
    StopDelivery(channel);
    std::lock_guard lock(Mutex);
    OpenHandles.erase(h);
    return 0;
}

int32_t TFakeBoard::StartVideoPreview(int32_t h, TMPreviewSurface* window, TMRect* rect,
                                      int32_t overlay, int32_t format, int32_t rate) {
    TFakeCall call = MakeCall("StartVideoPreview", {h, overlay, format, rate});
    // The rectangle is copied by value; the window pointer is stored as given and never
    // dereferenced.
    if (rect) call.Rects.push_back(*rect);
    call.Pointer = window;
    Record(std::move(call));
    return 0;
}

int32_t TFakeBoard::StopVideoPreview(int32_t h) {
    Record(MakeCall("StopVideoPreview", {h}));
    return 0;
}

int32_t TFakeBoard::RegisterStreamReadCallback(TMStreamReadCallback callback, void* context) {
    Record(MakeCall("RegisterStreamReadCallback"));
    std::lock_guard lock(Mutex);
    // A single callback and context serve every channel, and each delivery reads them afresh.
    StreamCallback = callback;
    StreamContext = context;
    return 0;
}

int32_t TFakeBoard::ReadStreamData(int32_t h, void* buffer, int32_t* length, int32_t* kind) {
    std::shared_ptr<const TFakePacket> packet;
    {
        std::lock_guard lock(Mutex);
        // Written to Log directly because the lock is already held and Record would lock again;
        // OnCall is not run for reads.
        if (LogStreamReads) Log.push_back(MakeCall("ReadStreamData", {h, length ? *length : -1}));
        const int32_t channel = ChannelOfHandle(h);
        if (channel < 0) return -1;
        // Taking Pending empties it, so a second read in the same callback returns -1.
        packet = std::move(Lines[channel].Pending);
        Lines[channel].Pending.reset();
        if (auto error = std::exchange(Lines[channel].ThrowOnRead, nullptr)) {
            // Thrown after the packet is taken, so that packet is consumed; the lock_guard
            // releases the mutex as the exception leaves.
            std::rethrow_exception(error);
        }
    }
    if (!packet || !buffer || !length || !kind) return -1;
    const int32_t room = std::max(*length, 0);
    // Copies no more than the caller's room, and a negative *length counts as 0. For example 1000
    // bytes with *length 600 copies 600 bytes and then reports 1000.
    const size_t copied = std::min(packet->Bytes.size(), static_cast<size_t>(room));
    if (copied > 0) std::memcpy(buffer, packet->Bytes.data(), copied);
    *length = packet->ReportedLength.value_or(static_cast<int32_t>(packet->Bytes.size()));
    *kind = packet->Kind;
    return packet->Result;
}

int32_t TFakeBoard::StartVideoCapture(int32_t h) {
    Record(MakeCall("StartVideoCapture", {h}));
    std::lock_guard lock(Mutex);
    const int32_t channel = ChannelOfHandle(h);
    if (channel < 0) return -1;
    auto& line = Lines[channel];
    // A second start while a thread runs does nothing and still returns 0.
    if (!line.Thread.joinable()) {
        line.StopRequested = false;
        // Created under the lock; DeliveryLoop blocks on the mutex until this call returns.
        line.Thread = std::thread([this, channel] { DeliveryLoop(channel); });
    }
    return 0;
}

int32_t TFakeBoard::StopVideoCapture(int32_t h) {
    Record(MakeCall("StopVideoCapture", {h}));
    int32_t channel;
    {
        std::lock_guard lock(Mutex);
        channel = ChannelOfHandle(h);
    }
    if (channel < 0) return -1;
    // Returns only after the join, so no callback for the channel runs afterwards unless the stop
    // was made from that callback's own thread.
    StopDelivery(channel);
    return 0;
}

int32_t TFakeBoard::CaptureIFrame(int32_t h) {
    Record(MakeCall("CaptureIFrame", {h}));
    return 0;
}

int32_t TFakeBoard::SetVideoPara(int32_t h, int32_t b, int32_t c, int32_t s, int32_t hue) {
    Record(MakeCall("SetVideoPara", {h, b, c, s, hue}));
    return 0;
}

int32_t TFakeBoard::SetVideoStandard(int32_t h, uint32_t standard) {
    Record(MakeCall("SetVideoStandard", {h, static_cast<int64_t>(standard)}));
    return 0;
}

int32_t TFakeBoard::SetStreamType(int32_t h, int32_t type) {
    Record(MakeCall("SetStreamType", {h, type}));
    return 0;
}

int32_t TFakeBoard::SetEncoderPictureFormat(int32_t h, int32_t format) {
    Record(MakeCall("SetEncoderPictureFormat", {h, format}));
    return 0;
}

int32_t TFakeBoard::SetIBPMode(int32_t h, int32_t key, int32_t b, int32_t p, int32_t rate) {
    Record(MakeCall("SetIBPMode", {h, key, b, p, rate}));
    return 0;
}

int32_t TFakeBoard::SetDefaultQuant(int32_t h, int32_t i, int32_t p, int32_t b) {
    Record(MakeCall("SetDefaultQuant", {h, i, p, b}));
    return 0;
}

int32_t TFakeBoard::SetupBitrateControl(int32_t h, int32_t maxBps, int32_t constant) {
    Record(MakeCall("SetupBitrateControl", {h, maxBps, constant}));
    return 0;
}

int32_t TFakeBoard::SetLanguage(int32_t h, int32_t language) {
    Record(MakeCall("SetLanguage", {h, language}));
    return 0;
}

int32_t TFakeBoard::SetOsd(int32_t h, int32_t enable) {
    Record(MakeCall("SetOsd", {h, enable}));
    return 0;
}

int32_t TFakeBoard::SetOsdDisplayMode(int32_t h, int32_t brightness, int32_t translucent,
                                      int32_t twinkle, const uint16_t* line1,
                                      const uint16_t* line2) {
    TFakeCall call = MakeCall("SetOsdDisplayMode", {h, brightness, translucent, twinkle});
    call.Line1 = CopyWords(line1);
    call.Line2 = CopyWords(line2);
    Record(std::move(call));
    return 0;
}

int32_t TFakeBoard::SetupMotionDetection(int32_t h, const TMRect* rects, int32_t count) {
    TFakeCall call = MakeCall("SetupMotionDetection", {h, count});
    // Rectangles are copied only for a count of 1 to 16; otherwise the count is still logged, with
    // Rects left empty.
    if (rects && count > 0 && count <= 16) call.Rects.assign(rects, rects + count);
    Record(std::move(call));
    return 0;
}

int32_t TFakeBoard::StartMotionDetection(int32_t h) {
    Record(MakeCall("StartMotionDetection", {h}));
    return 0;
}

int32_t TFakeBoard::StopMotionDetection(int32_t h) {
    Record(MakeCall("StopMotionDetection", {h}));
    return 0;
}

int32_t TFakeBoard::AdjustMotionDetectPrecision(int32_t h, int32_t a, int32_t b, int32_t c) {
    Record(MakeCall("AdjustMotionDetectPrecision", {h, a, b, c}));
    return 0;
}

int32_t TFakeBoard::MotionAnalyzer(int32_t h, const void* data, int32_t sensitivity,
                                   int32_t* results) {
    (void)data;
    std::array<int32_t, 4> answer{-1, -1, -1, -1};
    // Logged before the handle lookup, so calls with an unknown handle appear in the log too.
    Record(MakeCall("MotionAnalyzer", {h, sensitivity}));
    {
        std::lock_guard lock(Mutex);
        const int32_t channel = ChannelOfHandle(h);
        // An unknown handle returns -1 without writing results.
        if (channel < 0) return -1;
        auto& motion = Lines[channel].Motion;
        if (!motion.empty()) {
            answer = motion.front();
            motion.pop_front();
        }
    }
    // When the queue is empty the caller gets four -1 values.
    if (results) std::copy(answer.begin(), answer.end(), results);
    return 0;
}

int32_t TFakeBoard::GetOriginalImage(int32_t h, uint8_t* image, int32_t* size) {
    Record(MakeCall("GetOriginalImage", {h, size ? *size : -1}));
    if (!image || !size) return -1;
    const int32_t room = std::max(*size, 0);
    // Fills at most the caller's room, but *size reports OriginalImageBytes even when that is
    // larger.
    const int32_t filled = std::min(room, std::max(OriginalImageBytes, 0));
    // A pattern that depends on the handle; for example with handle 0x100 byte i is (i*7) mod 256.
    for (int32_t i = 0; i < filled; ++i) image[i] = static_cast<uint8_t>(i * 7 + h);
    *size = OriginalImageBytes;
    return 0;
}

int32_t TFakeBoard::GetVideoSignal(int32_t handle) {
    Record(MakeCall("GetVideoSignal", {handle}));
    std::lock_guard lock(Mutex);
    // The handle is turned back into an index by subtracting HandleOf(0), so handle 0x102 looks up
    // key 2; handles taken from OpenResult do not map this way.
    const auto answer = VideoSignal.find(handle - HandleOf(0));
    return answer == VideoSignal.end() ? 1 : answer->second;
}

int32_t TFakeBoard::SaveYUVToBmpFile(const char* name, const uint8_t* image, int32_t width,
                                     int32_t height) {
    (void)image;
    TFakeCall call = MakeCall("SaveYUVToBmpFile", {width, height});
    // A null name is recorded as an empty string; the image is never read.
    call.Text = name ? name : "";
    Record(std::move(call));
    return SaveBmpResult;
}

int32_t TFakeBoard::Unused(const char* name) {
    // Logs the entry point's name with no arguments.
    Record(MakeCall(name));
    return 0;
}

}  // namespace talvane::test
