// What libavformat read from a camera while it probed a new connection
// (avformat_find_stream_info), with when each packet came.
//
// Probing reads the first second or so of a connection and keeps it;
// av_read_frame hands that over afterwards all at once, long after it came.
// The moment of hand-over says nothing about when those pictures were taken,
// so right after probing they are taken out in one go and dated by the
// camera's own times (ProbedArrivals): the newest of them came when probing
// ended, the others as long before as their times say. A packet read from
// the camera after them came when av_read_frame hands it over.
//
// Per connection, on the camera's decode thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace talvane::board {

// A packet taken: its stream, its time in 90 kHz ticks (the decoding time,
// else the presentation time) if it has one, and when it was seen at the
// latest (steady clock, 90 kHz ticks): for what probing read, when probing
// ended.
struct TProbedTime {
    int Stream = 0;
    std::optional<int64_t> Ticks;
    int64_t SeenTicks = 0;
};

// When each packet came, on the steady clock in 90 kHz ticks. A packet came
// no later than it was seen, and the packets of a stream came as far apart
// as their times say: each came at the latest moment all of that allows. A
// packet without a time came `frameTicks` after the one before it of its
// stream (never after it was seen); before the first that has a time,
// `frameTicks` before the one after it; in a stream with no times at all,
// when it was seen.
std::vector<int64_t> ProbedArrivals(const std::vector<TProbedTime>& packets, int64_t frameTicks);

// The steady clock in 90 kHz ticks, by which packets are dated.
int64_t SteadyTicks();

class TProbedPackets {
public:
    // Takes out of `input` what probing left in it, probing having ended at
    // `probedTicks`; `frameTicks` is the video's frame step. It stops at the
    // first read that had to reach the camera (AVSTREAM_EVENT_FLAG_NEW_PACKETS
    // tells): that packet is kept too, come when it was read; or at a read
    // error, which Next gives after the packets. The caller arms the
    // connection's deadline before.
    void Take(AVFormatContext* input, int64_t probedTicks, int64_t frameTicks);

    // The next packet taken, moved into `packet` (which holds none), and when
    // it came: true. False once all were given; `error` is then the read
    // error that ended Take (given once), else 0: read on from the input.
    bool Next(AVPacket* packet, int64_t& arrivalTicks, int& error);

private:
    struct TPacketFree {
        void operator()(AVPacket* packet) const;
    };
    struct TTaken {
        std::unique_ptr<AVPacket, TPacketFree> Packet;
        int64_t ArrivalTicks = 0;
    };
    std::deque<TTaken> Taken;
    int Error = 0;
};

}  // namespace talvane::board
