#!/usr/bin/env bash
# CPU of the web service's live pictures: the built `talvane --headless`
# records 16 simulated channels with its web service on (loopback), and 0,
# 1 and 16 plain clients (curl reading the multipart JPEG stream) watch
# every channel (16 x 16 = 256 connections, the service's most). The
# program's CPU (utime + stime from /proc) over a window after a settling
# pause, less the run with nobody watching, divided by 16, is the cost of a
# channel watched by 1 and by 16 viewers (the pictures are made once per
# channel; a further viewer costs its sending only).
#
#   bench/web/cpu_per_viewer.sh <build folder> [seconds=20]
#
# Use a release build (cmake --preset release; build talvane and tmSDK).
set -euo pipefail
if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [seconds]" >&2
    exit 2
fi
seconds=${2:-20}
channels=16
settle=6
here=$(dirname "$0")
source "$here/../headless.sh"
source "$here/web_service.sh"
source "$here/../process_stat.sh"
headless_check "$1"
hz=$(getconf CLK_TCK)
root=$(mktemp -d /tmp/talvane-web-cpu-XXXXXX)
pids=()
stop_clients() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
trap 'stop_clients; headless_cleanup; rm -rf "$root"' EXIT

web_start "$root" "$channels" bench
port=$WEB_PORT
password=$WEB_PASSWORD

# One log-in, then the cookie: the service checks one password per address
# at a time, so parallel clients with HTTP Basic would be turned away.
jar=$root/cookies
curl -s -o /dev/null -c "$jar" -H "Origin: http://127.0.0.1:$port" --data-urlencode "user=bench" \
    --data-urlencode "password=$password" "http://127.0.0.1:$port/api/login"

declare -A cpu
for viewers in 0 1 16; do
    for ((v = 0; v < viewers; ++v)); do
        for ((c = 1; c <= channels; ++c)); do
            curl -s -N -b "$jar" -o /dev/null "http://127.0.0.1:$port/api/channels/$c/live" &
            pids+=($!)
        done
    done
    sleep "$settle"
    before=$(ticks "$HEADLESS_PID")
    start=$(now)
    sleep "$seconds"
    after=$(ticks "$HEADLESS_PID")
    end=$(now)
    cpu[$viewers]=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", 100 * t / hz / (e - s) }')
    echo "viewers per channel $viewers: talvane ${cpu[$viewers]} % of a core"
    stop_clients
done
headless_stop
awk -v a="${cpu[0]}" -v b="${cpu[1]}" -v c="${cpu[16]}" -v n="$channels" 'BEGIN {
    printf "a watched channel: %.2f %% of a core with 1 viewer, %.2f %% with 16 (%.3f %% a viewer after the first)\n",
        (b - a) / n, (c - a) / n, (c - b) / n / 15 }'
