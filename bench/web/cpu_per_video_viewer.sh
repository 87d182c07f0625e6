#!/usr/bin/env bash
# CPU of the web service's live video: the built `talvane --headless`
# copies 16 H.264 channels (record=copy) with its web service on (loopback),
# and 0, 1 and 16 WebSocket viewers (bench_web_viewers: one process, one
# thread) watch every channel as the page's <video> does, through
# /api/channels/N/live.mp4, reading the fragmented MP4 and dropping it; they
# are spread over 8 users and 16 loopback addresses, within what the service
# lets one user and one address hold. The
# channels' camera is a 1280x720 H.264 clip made once by ffmpeg (25 fps,
# about 2 Mbit/s, a key frame every 2 s, no B-frames), which the board plays
# at its own rate, round and round: nothing is decoded for the recording, so
# feeding a channel costs little.
# The program's CPU (utime + stime from /proc) over a window after a
# settling pause, less the run with nobody watching, divided by the 16
# channels, is the cost of a channel watched by 1 and by 16 viewers. The
# viewers' own CPU is printed beside it (it is not the program's).
#
#   bench/web/cpu_per_video_viewer.sh <build folder> [seconds=20]
#
# Use a release or RelWithDebInfo build with the benchmarks
# (-DTALVANE_WITH_BENCH=ON; build talvane, tmSDK and bench_web_viewers).
set -euo pipefail
if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [seconds]" >&2
    exit 2
fi
seconds=${2:-20}
channels=16
settle=8
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../headless.sh"
source "$here/web_service.sh"
source "$here/../process_stat.sh"
headless_check "$1"
viewers_bin=$HEADLESS_BIN/bench_web_viewers
if [[ ! -x $viewers_bin ]]; then
    echo "$0: $viewers_bin is missing; build the bench_web_viewers target (-DTALVANE_WITH_BENCH=ON)" >&2
    exit 2
fi
hz=$(getconf CLK_TCK)
root=$(mktemp -d /tmp/talvane-web-video-cpu-XXXXXX)
client=
stop_client() {
    local status=0
    if [[ -n $client ]]; then
        kill -TERM "$client" 2>/dev/null || true
        wait "$client" || status=$?
        client=
    fi
    return $status
}
trap 'stop_client || true; headless_cleanup; rm -rf "$root"' EXIT
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

clip=$root/camera-720p.ts
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=1280x720:rate=25 -t 20 -pix_fmt yuv420p -c:v libx264 \
    -preset veryfast -b:v 2M -maxrate 2M -bufsize 4M -g 50 -bf 0 "$clip"
clip_rate=$(ffprobe -v error -select_streams v:0 -show_entries format=bit_rate -of csv=p=0 "$clip")

# The service holds at most 40 streams per user: 8 users carry the 256
# viewers, 32 each.
users=8
web_start "$root" "$channels" $(for u in $(seq "$users"); do echo "bench$u"; done) -- "source=$clip" "loop=1" "record=copy"
port=$WEB_PORT
password=$WEB_PASSWORD
# One session per user, shared by its viewers: a log-in checks the password
# hash, which is slow on purpose.
sessions=()
for u in $(seq "$users"); do
    jar=$root/cookies-$u
    curl -s -o /dev/null -c "$jar" -H "Origin: http://127.0.0.1:$port" --data-urlencode "user=bench$u" \
        --data-urlencode "password=$password" "http://127.0.0.1:$port/api/login"
    sessions+=("$(awk '$6 == "talvane_session" { print $7 }' "$jar")")
    if [[ -z ${sessions[-1]} ]]; then
        echo "$0: log-in of bench$u failed" >&2
        cat "$HEADLESS_LOG" >&2
        exit 1
    fi
done
session=${sessions[0]}
all_sessions=$(IFS=,; echo "${sessions[*]}")
# Every channel copies H.264 before anyone watches.
for _ in $(seq 100); do
    codecs=$(curl -s -b "talvane_session=$session" "http://127.0.0.1:$port/api/channels" | grep -o '"codec":"h264"' | wc -l)
    [[ $codecs -eq $channels ]] && break
    sleep 0.3
done
if [[ $codecs -ne $channels ]]; then
    echo "$0: $codecs of $channels channels say h264" >&2
    exit 1
fi

echo "16 channels copying a 1280x720 H.264 clip ($((clip_rate / 1000)) kbit/s, 25 fps); $seconds s per run after $settle s; machine: $(nproc) cores"
declare -A cpu
for viewers in 0 1 16; do
    if [[ $viewers -gt 0 ]]; then
        "$viewers_bin" "$port" "$all_sessions" "$channels" "$viewers" >"$root/viewers-$viewers.txt" 2>&1 &
        client=$!
    fi
    sleep "$settle"
    load_before=$(loadavg)
    before=$(ticks "$HEADLESS_PID")
    client_before=0
    if [[ -n $client ]]; then client_before=$(ticks "$client"); fi
    start=$(now)
    sleep "$seconds"
    after=$(ticks "$HEADLESS_PID")
    client_after=0
    if [[ -n $client ]]; then client_after=$(ticks "$client"); fi
    end=$(now)
    load_after=$(loadavg)
    cpu[$viewers]=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", 100 * t / hz / (e - s) }')
    client_cpu=$(awk -v t=$((client_after - client_before)) -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", 100 * t / hz / (e - s) }')
    if ! stop_client; then
        echo "viewers per channel $viewers: the viewers failed:" >&2
        cat "$root/viewers-$viewers.txt" >&2
        exit 1
    fi
    read_line=
    if [[ $viewers -gt 0 ]]; then read_line="; $(cat "$root/viewers-$viewers.txt")"; fi
    echo "viewers per channel $viewers: talvane ${cpu[$viewers]} % of a core, the viewers' process $client_cpu %; load average $load_before / $load_after$read_line"
done
headless_stop
awk -v a="${cpu[0]}" -v b="${cpu[1]}" -v c="${cpu[16]}" -v n="$channels" 'BEGIN {
    printf "a channel watched by 1 viewer: %.2f %% of a core; by 16 viewers: %.2f %% (%.2f %% per viewer)\n",
        (b - a) / n, (c - a) / n, (c - a) / n / 16 }'
