#!/usr/bin/env bash
# CPU per client stream of the RTSP service next to ffmpeg re-streams.
#
# The built `talvane --headless` records 16 simulated channels with its RTSP
# service on (ClientAuth=0, loopback), and 1, 2, 3, 4 `ffmpeg -c copy`
# clients watch every channel (16 to 64 streams, RTP over UDP, or TCP when
# asked). The program's CPU (utime + stime from /proc) in a window after a
# settling pause, less the same run with no client, divided by the number of
# streams, is the service's CPU per client stream.
#
# Beside it, the same number of ffmpeg re-streams, the usual way of serving
# a recorder's stream to a network: `ffmpeg -re -stream_loop -1 -i <one
# channel's recording> -map 0:v -c copy -f rtp rtp://127.0.0.1:PORT`, one
# process per stream, their CPU summed over the same window and divided by
# the number of streams. Goal: the service at most 1.1 times ffmpeg per
# stream. The clients' own CPU is counted on neither side.
#
#   bench/rtsp/cpu_per_client.sh <build folder> [seconds=20] [runs=2] [udp|tcp]
#
# Use a release build (cmake --preset release; build talvane and tmSDK).
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [seconds] [runs] [udp|tcp]" >&2
    exit 2
fi
seconds=${2:-20}
runs=${3:-2}
transport=${4:-udp}
channels=16
settle=8
here=$(dirname "$0")
source "$here/../headless.sh"
source "$here/../process_stat.sh"
source "$here/recording.sh"
headless_check "$1"

hz=$(getconf CLK_TCK)
root=$(mktemp -d /tmp/talvane-rtsp-cpu-XXXXXX)
pids=()
stop_pids() {
    local pid
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
cleanup() {
    stop_pids
    headless_cleanup
    rm -rf "$root"
}
trap cleanup EXIT

# CPU ticks of every process in "${pids[@]}" plus the ones given.
sum_ticks() {
    local pid total=0
    for pid in "$@"; do total=$((total + $(ticks "$pid"))); done
    echo "$total"
}

# % of one core the processes given used over $seconds, after $settle.
measure() {
    local t1 t2 w1 w2
    t1=$(sum_ticks "$@"); w1=$(now)
    sleep "$seconds"
    t2=$(sum_ticks "$@"); w2=$(now)
    awk -v t1="$t1" -v t2="$t2" -v w1="$w1" -v w2="$w2" -v hz="$hz" \
        'BEGIN { printf "%.2f", (t2 - t1) / hz / (w2 - w1) * 100 }'
}

recording=$(rtsp_recording "$root/recording" 20)
echo "RTSP CPU per client stream: $channels channels, 0-4 ffmpeg clients each over $transport, ${seconds} s measured after ${settle} s, $runs runs"
echo "  (recording for the ffmpeg re-streams: $(du -k "$recording" | cut -f1) KB)"

declare -A service restream
for ((run = 1; run <= runs; ++run)); do
    for clientsEach in 0 1 2 3 4; do
        port=$(free_port)
        HEADLESS_CONFIG=$(printf '[Network]\nServicePort=%d\nListenAddress=127.0.0.1\nClientAuth=0' "$port")
        headless_start "$root/run" "$channels" $((settle + seconds + 60))
        for ((i = 0; i < 100; ++i)); do
            grep -q 'rtsp: listening' "$HEADLESS_LOG" && break
            sleep 0.1
        done
        for ((c = 0; c < clientsEach; ++c)); do
            for ((channel = 1; channel <= channels; ++channel)); do
                ffmpeg -nostdin -v quiet -rtsp_transport "$transport" -i "rtsp://127.0.0.1:$port/ch$channel" \
                    -c copy -f null - &
                pids+=($!)
            done
        done
        sleep "$settle"
        program=$(measure "$HEADLESS_PID")
        stop_pids
        headless_stop || exit 1
        rm -rf "$root/run"
        service[$run,$clientsEach]=$program

        if ((clientsEach > 0)); then
            streams=$((clientsEach * channels))
            for ((s = 0; s < streams; ++s)); do
                ffmpeg -nostdin -v quiet -re -stream_loop -1 -i "$recording" -map 0:v -c copy \
                    -f rtp "rtp://127.0.0.1:$((30000 + 2 * s))" >/dev/null &
                pids+=($!)
            done
            sleep 2
            restream[$run,$clientsEach]=$(measure "${pids[@]}")
            stop_pids
        fi
    done
    line="  run $run: program with 0 clients ${service[$run,0]} %"
    for clientsEach in 1 2 3 4; do
        line+="; $clientsEach/channel ${service[$run,$clientsEach]} % (ffmpeg ${restream[$run,$clientsEach]} %)"
    done
    echo "$line"
done

echo "  per client stream (% of one core; program less its 0-client run, divided by streams), median of runs:"
for clientsEach in 1 2 3 4; do
    streams=$((clientsEach * channels))
    perService=()
    perFfmpeg=()
    for ((run = 1; run <= runs; ++run)); do
        perService+=("$(awk -v a="${service[$run,$clientsEach]}" -v b="${service[$run,0]}" -v n="$streams" \
            'BEGIN { printf "%.4f", (a - b) / n }')")
        perFfmpeg+=("$(awk -v a="${restream[$run,$clientsEach]}" -v n="$streams" 'BEGIN { printf "%.4f", a / n }')")
    done
    read -r s _ _ < <(median_of "${perService[@]}")
    read -r f _ _ < <(median_of "${perFfmpeg[@]}")
    awk -v s="$s" -v f="$f" -v k="$clientsEach" -v n="$streams" 'BEGIN {
        r = s / f
        printf "    %d per channel (%d streams): service %.3f %%, ffmpeg re-stream %.3f %%, ratio %.2f, goal <= 1.1: %s\n",
            k, n, s, f, r, (r <= 1.1 ? "met" : "NOT met") }'
done
