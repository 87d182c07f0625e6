#!/usr/bin/env bash
# Copy recording of IP cameras by the whole program, against the `ffmpeg`
# program doing the same work: N channels of a 1920x1080 H.264 camera at
# 4 Mbit/s and 25 fps (a key frame every 2 s), each copied into its
# recording, with motion detection on.
#
#   bench/program_copy.sh <build folder> [seconds=30] [channels=16]
#
# The cameras are clip files made once by ffmpeg (20 s of a moving test
# picture, the main stream and a 640x360 sub-stream of the same scene), which
# the board plays at their own rate, round and round, as a live camera sends
# (a network camera's packets cost the same to demultiplex). Runs:
#   copy+preview  talvane --headless, every channel source= the main stream,
#                 preview_source= the sub-stream: the main stream is copied,
#                 the sub-stream decoded for motion detection;
#   copy only     the same without preview_source=: the 1080p main stream is
#                 decoded for motion detection as well;
#   copy, no motion  continuous recording without motion detection: nothing
#                 is decoded (the bytes on disk of a continuous recording);
#   ffmpeg+sub    per channel one `ffmpeg -re` copying the main stream into an
#                 MPEG program stream file and decoding the sub-stream;
#   ffmpeg+main   the same, decoding the main stream instead.
# Per run: the CPU of the program (or of all ffmpeg processes together),
# utime + stime from /proc over `seconds` after a warm-up, in % of one core;
# for the program's runs the bytes its recording grew by in that time, per
# channel and hour, against the camera's own bit rate (the clip's video bytes
# per second). The load average around each run is printed: the figures mean
# little when the machine is busy with other work.
#
# Use a release build:
#   cmake --preset release -B <build folder> && cmake --build <build folder> --target talvane tmSDK
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [seconds] [channels]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
seconds=${2:-30}
channels=${3:-16}
warmup=8
source "$here/headless.sh"
source "$here/process_stat.sh"
headless_check "$1"

hz=$(getconf CLK_TCK)
root=$(mktemp -d /tmp/talvane-copy-XXXXXX)
pids=()
cleanup() {
    headless_cleanup
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$root"
}
trap cleanup EXIT
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

main=$root/main.ts
sub=$root/sub.ts
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 20 -pix_fmt yuv420p -c:v libx264 \
    -preset veryfast -b:v 4M -maxrate 4M -bufsize 8M -g 50 -bf 0 "$main"
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=640x360:rate=25 -t 20 -pix_fmt yuv420p -c:v libx264 \
    -preset veryfast -b:v 500k -g 50 -bf 0 "$sub"
camera_bps=$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$main" |
    awk '{ s += $1 } END { printf "%.0f", s * 8 / 20 }')

# Motion detection on every channel (the sub-stream, or the main stream,
# is decoded for it); files of at most 100 MB.
config_lines() {
    for ((c = 0; c < channels; ++c)); do printf '[%d]\nIsMotion=%d\nMaxFileSize=100\n' "$c" "$1"; done
}

du_bytes() { find "$1" -type f -name '*.MPG' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

echo "camera: 1920x1080 H.264 25 fps, $(awk -v b="$camera_bps" 'BEGIN { printf "%.2f", b / 1e6 }') Mbit/s" \
    "(sub-stream 640x360); $channels channels; ${seconds} s measured after ${warmup} s; $(nproc) cores"
printf '%-16s %-16s %10s %10s %14s %9s  %s\n' run "load avg before" "CPU %" "%/channel" "MB/h/channel" "disk/cam" \
    "load avg after"

program_run() {
    local name=$1 preview=$2 motion=$3 dir=$root/${1// /-}
    local lines=("source=$main")
    [[ -n $preview ]] && lines+=("preview_source=$preview")
    local before
    before=$(loadavg)
    HEADLESS_CONFIG=$(config_lines "$motion") headless_start "$dir" "$channels" $((warmup + seconds + 30)) "${lines[@]}"
    sleep "$warmup"
    local t1 b1 w1 t2 b2 w2
    t1=$(ticks "$HEADLESS_PID"); b1=$(du_bytes "$dir/D"); w1=$(now)
    sleep "$seconds"
    t2=$(ticks "$HEADLESS_PID"); b2=$(du_bytes "$dir/D"); w2=$(now)
    headless_stop || return 1
    awk -v t1="$t1" -v t2="$t2" -v b1="$b1" -v b2="$b2" -v w1="$w1" -v w2="$w2" -v hz="$hz" -v n="$channels" \
        -v cam="$camera_bps" -v name="$name" -v before="$before" -v after="$(loadavg)" 'BEGIN {
            wall = w2 - w1; cpu = (t2 - t1) / hz / wall * 100; rate = (b2 - b1) / wall / n
            printf "%-16s %-16s %10.1f %10.2f %14.1f %9.3f  %s\n", name, before, cpu, cpu / n,
                rate * 3600 / 1e6, rate * 8 / cam, after }'
    grep -m1 '视频' "$dir/log" | sed 's/^/    status: /' || true
    rm -rf "$dir"
}

ffmpeg_run() {
    local name=$1 decode=$2 dir=$root/$1
    mkdir -p "$dir"
    local before
    before=$(loadavg)
    pids=()
    for ((c = 0; c < channels; ++c)); do
        ffmpeg -v error -nostdin -re -stream_loop -1 -i "$main" -re -stream_loop -1 -i "$sub" \
            -map 0:v -c copy -f mpeg "$dir/$c.mpg" -map "$decode:v" -f null - &
        pids+=($!)
    done
    sleep "$warmup"
    local t1=0 t2=0 w1 w2 p
    for p in "${pids[@]}"; do t1=$((t1 + $(ticks "$p"))); done
    w1=$(now)
    sleep "$seconds"
    for p in "${pids[@]}"; do t2=$((t2 + $(ticks "$p"))); done
    w2=$(now)
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    pids=()
    awk -v t1="$t1" -v t2="$t2" -v w1="$w1" -v w2="$w2" -v hz="$hz" -v n="$channels" -v name="$name" \
        -v before="$before" -v after="$(loadavg)" 'BEGIN {
            wall = w2 - w1; cpu = (t2 - t1) / hz / wall * 100
            printf "%-16s %-16s %10.1f %10.2f %14s %9s  %s\n", name, before, cpu, cpu / n, "-", "-", after }'
    rm -rf "$dir"
}

program_run copy+preview "$sub" 1
program_run "copy only" "" 1
program_run "copy, no motion" "" 0
ffmpeg_run ffmpeg+sub 1
ffmpeg_run ffmpeg+main 0
echo
echo "CPU %: of one core, the whole program (or all ffmpeg processes); disk/cam: bytes written / camera's video bytes"
