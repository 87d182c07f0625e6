#include "ProbedPackets.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace talvane::board {

std::vector<int64_t> ProbedArrivals(const std::vector<TProbedTime>& packets, int64_t frameTicks) {
    // Per stream, the steady time of the stream's time 0: each packet with a
    // time puts it no later than its own sighting allows.
    std::map<int, int64_t> zero;
    for (const TProbedTime& packet : packets) {
        if (!packet.Ticks) continue;
        const int64_t bound = packet.SeenTicks - *packet.Ticks;
        const auto [at, added] = zero.emplace(packet.Stream, bound);
        if (!added) at->second = std::min(at->second, bound);
    }
    std::vector<std::optional<int64_t>> arrivals(packets.size());
    for (size_t i = 0; i < packets.size(); ++i)
        if (packets[i].Ticks) arrivals[i] = zero[packets[i].Stream] + *packets[i].Ticks;
    // Packets without a time: on from the one before them, in stream order.
    std::map<int, int64_t> before;
    for (size_t i = 0; i < packets.size(); ++i) {
        const int stream = packets[i].Stream;
        if (!arrivals[i]) {
            const auto previous = before.find(stream);
            if (previous == before.end()) continue;
            arrivals[i] = std::min(previous->second + frameTicks, packets[i].SeenTicks);
        }
        before[stream] = *arrivals[i];
    }
    // Those before the first with a time: back from the one after them.
    std::map<int, int64_t> after;
    std::vector<int64_t> out(packets.size());
    for (size_t i = packets.size(); i-- > 0;) {
        const int stream = packets[i].Stream;
        if (!arrivals[i]) {
            const auto next = after.find(stream);
            if (next != after.end()) arrivals[i] = next->second - frameTicks;
        }
        if (arrivals[i]) after[stream] = *arrivals[i];
        out[i] = arrivals[i].value_or(packets[i].SeenTicks);
    }
    return out;
}

int64_t SteadyTicks() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 9 / 100;
}

void TProbedPackets::TPacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }

namespace {

// Whether the latest read reached the camera; and the mark set back.
bool ReadFromCamera(AVFormatContext* input) {
    bool read = false;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        read = read || (input->streams[i]->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) != 0;
        input->streams[i]->event_flags &= ~AVSTREAM_EVENT_FLAG_NEW_PACKETS;
    }
    return read;
}

}  // namespace

void TProbedPackets::Take(AVFormatContext* input, int64_t probedTicks, int64_t frameTicks) {
    // Probing's own reads set the mark.
    (void)ReadFromCamera(input);
    std::vector<TProbedTime> times;
    for (;;) {
        std::unique_ptr<AVPacket, TPacketFree> packet(av_packet_alloc());
        if (!packet) {
            Error = AVERROR(ENOMEM);
            break;
        }
        const int error = av_read_frame(input, packet.get());
        const int64_t readTicks = SteadyTicks();
        if (error < 0) {
            Error = error;
            break;
        }
        const bool fromCamera = ReadFromCamera(input);
        const AVStream& stream = *input->streams[packet->stream_index];
        const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        times.push_back({packet->stream_index,
                         time == AV_NOPTS_VALUE ? std::nullopt
                                                : std::optional(av_rescale_q(time, stream.time_base, {1, 90000})),
                         fromCamera ? readTicks : probedTicks});
        Taken.push_back({std::move(packet), 0});
        // The first packet read from the camera now ends what probing held;
        // it says when the camera's times came, too.
        if (fromCamera) break;
    }
    const std::vector<int64_t> arrivals = ProbedArrivals(times, frameTicks);
    for (size_t i = 0; i < Taken.size(); ++i) Taken[i].ArrivalTicks = arrivals[i];
}

bool TProbedPackets::Next(AVPacket* packet, int64_t& arrivalTicks, int& error) {
    if (Taken.empty()) {
        error = std::exchange(Error, 0);
        return false;
    }
    av_packet_move_ref(packet, Taken.front().Packet.get());
    arrivalTicks = Taken.front().ArrivalTicks;
    Taken.pop_front();
    return true;
}

}  // namespace talvane::board
