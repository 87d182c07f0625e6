#!/usr/bin/env bash
# Camera channels the whole program keeps in real time: the built
# `talvane --headless` records N channels that all read one live RTSP camera
# (GStreamer's RTSP server of the camera tests: 640x480 H.264 at 25 fps, a
# moving ball, one shared encoder in its own process), each recorded as CIF
# MPEG-4 at 25 fps, for N in `counts`.
#
#   bench/program_cameras.sh <build folder> [seconds=30] [counts="4 8 12 16"] [runs=1]
#
# Per run: the program starts with a fresh program folder (talvane,
# libtmSDK.so, Config.ini with drive D, tmSDK.ini with `source=` the camera),
# the script waits until every channel reports the camera's picture, then
# reads the program's utime + stime from /proc/<pid>/stat twice, `seconds`
# apart (the camera server's too, counted apart), stops the program and
# checks every channel's recorded files with ffprobe. Real time means:
#   - every channel's files: video timestamps strictly increasing, each
#     frame 40 ms after the one before (no gap), i.e. 25 fps;
#   - every channel holds at least 25 frames for each second the program ran,
#     less 3 s for start-up (no frame missing at the end);
#   - the last 2 s of every channel show the camera, not the no-signal
#     picture (mean U below 160: the no-signal picture is dark blue);
#   - the board library reported no camera lost (nothing but the first
#     "picture" line per channel on standard error);
#   - the program's CPU stays below the machine's cores (at most 90 %).
# The load average before and after each run is printed: the figures mean
# little when the machine is busy with other work.
#
# Use a release build:
#   cmake --preset release -B <build folder> && cmake --build <build folder> --target talvane tmSDK
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [seconds] [counts] [runs]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
seconds=${2:-30}
counts=${3:-4 8 12 16}
runs=${4:-1}
connect_timeout=60
source "$here/headless.sh"
source "$here/process_stat.sh"
headless_check "$1"

hz=$(getconf CLK_TCK)
cores=$(nproc)
root=$(mktemp -d /tmp/talvane-cameras-XXXXXX)
server=
cleanup() {
    headless_cleanup
    if [[ -n $server ]]; then kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$root"
}
trap cleanup EXIT

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 "$here/../tests/boards_camera/rtsp_server.py" "$port" ball 36000 >"$root/rtsp.log" 2>&1 &
server=$!
for ((i = 0; i < 100; ++i)); do
    grep -q ready "$root/rtsp.log" && break
    sleep 0.1
done
url=rtsp://127.0.0.1:$port/cam

# One channel's recorded files (in name order): "frames gaps span_seconds".
# A gap is a video timestamp not 40 ms (±1 ms) after the one before.
check_files() {
    local file
    for file in "$@"; do
        echo file
        ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$file"
    done | awk '
        $1 == "file" { have = 0; next }
        $1 == "" || $1 == "N/A" { next }
        { t = $1 + 0; frames++
          if (have) { d = t - last; if (d < 0.039 || d > 0.041) gaps++; span += d }
          last = t; have = 1 }
        END { printf "%d %d %.2f", frames, gaps + 0, span }'
}

# Mean U (0-255) of the last 2 s of a file.
mean_u() {
    ffmpeg -v error -nostdin -sseof -2 -i "$1" -vf signalstats,metadata=print:key=lavfi.signalstats.UAVG:file=- \
        -f null - 2>/dev/null | awk -F= '/UAVG/ { s += $2; n++ } END { printf "%.0f", n ? s / n : 255 }'
}

echo "camera channels recorded by talvane --headless: RTSP 640x480 H.264 25 fps -> CIF MPEG-4 25 fps"
echo "machine: $cores cores; ${seconds} s measured per run, after every channel has the camera's picture"
echo
printf '%-9s %-4s %-16s %9s %9s %9s %7s %6s %7s %10s  %s\n' channels run "load avg before" "%core/ch" "prog %" \
    "server %" "frames" "gaps" "U last" "result" "load avg after"
best=0
for n in $counts; do
    all_ok=1
    for ((run = 1; run <= runs; ++run)); do
        dir=$root/n$n-run$run
        load_before=$(loadavg)
        start=$(now)
        headless_start "$dir" "$n" $((connect_timeout + seconds + 60)) "source=$url"
        pid=$HEADLESS_PID
        for ((i = 0; i < connect_timeout * 10; ++i)); do
            [[ $(grep -c ': picture ' "$dir/log" || true) -ge $n ]] && break
            sleep 0.1
        done
        sleep 2
        t1=$(ticks "$pid"); s1=$(ticks "$server"); w1=$(now)
        sleep "$seconds"
        t2=$(ticks "$pid"); s2=$(ticks "$server"); w2=$(now)
        headless_stop || exit 1
        stop=$(now)
        load_after=$(loadavg)
        if ! alive "$server"; then
            echo "  $n channels, run $run: the camera server ended during the run; its log:" >&2
            cat "$root/rtsp.log" >&2
            exit 1
        fi

        # Every channel's files: frames, gaps, the picture at the end.
        min_frames=999999999 gaps=0 worst_u=0 channels_seen=0
        for ((c = 1; c <= n; ++c)); do
            mapfile -t files < <(find "$dir/D" -path "*/$c/*" -name '*.MPG' | sort)
            if [[ ${#files[@]} -eq 0 ]]; then gaps=$((gaps + 1000000)); continue; fi
            channels_seen=$((channels_seen + 1))
            read -r frames g span <<<"$(check_files "${files[@]}")"
            ((frames < min_frames)) && min_frames=$frames
            gaps=$((gaps + g))
            u=$(mean_u "${files[-1]}")
            ((u > worst_u)) && worst_u=$u
        done
        events=$(grep '^tmSDK: ' "$dir/log" | grep -vc ': picture ' || true)
        line=$(awk -v t1="$t1" -v t2="$t2" -v s1="$s1" -v s2="$s2" -v w1="$w1" -v w2="$w2" -v hz="$hz" \
            -v n="$n" -v start="$start" -v stop="$stop" -v cores="$cores" -v frames="$min_frames" 'BEGIN {
                wall = w2 - w1; prog = (t2 - t1) / hz / wall
                expected = 25 * (stop - start - 3)
                printf "%.1f %.0f %.0f %d %d", prog / n * 100, prog * 100, (s2 - s1) / hz / wall * 100,
                    expected, prog < 0.9 * cores }')
        read -r per_channel prog_total server_total expected cpu_ok <<<"$line"
        ok=1
        ((channels_seen == n && gaps == 0 && min_frames >= expected && worst_u < 160 && events == 0 && cpu_ok)) || ok=0
        result=$([[ $ok -eq 1 ]] && echo "real time" || echo "BEHIND")
        printf '%-9s %-4s %-16s %9s %9s %9s %7s %6s %7s %10s  %s\n' "$n" "$run" "$load_before" "$per_channel" \
            "$prog_total" "$server_total" "$min_frames/$expected" "$gaps" "$worst_u" "$result" "$load_after"
        if [[ $events -ne 0 ]]; then
            grep '^tmSDK: ' "$dir/log" | grep -v ': picture ' | sed 's/^/    /' | head -5
        fi
        ((ok)) || all_ok=0
        rm -rf "$dir"
    done
    ((all_ok)) || break
    best=$n
done
echo
echo "frames: the fewest video frames any channel recorded / 25 per second the program ran, less 3 s"
echo "U last: the highest mean U over the channels' last 2 s (the no-signal picture is above 160)"
echo "kept in real time: $best camera channels (every run)"
