#!/usr/bin/env bash
# Answer time of the timeline API over a month of recordings: bench_player_index
# writes 16 channels x 30 days of 10-minute files (69,120 files), the built
# `talvane --headless` serves them (drive D) with its web service on, and
# /api/recordings is asked for every channel's day (16 requests on one
# connection, with the session cookie): the first round (the index scanned
# from scratch) and then rounds where the index is warm (median of 10).
#
#   bench/web/timeline.sh <build folder> <bench_player_index program>
#
# Use a release build of talvane and tmSDK; the generator may come from any
# build with the benchmarks (e.g. build/debug/bin/bench_player_index).
set -euo pipefail
if [[ $# -lt 2 ]]; then
    echo "usage: $0 <build folder> <bench_player_index program>" >&2
    exit 2
fi
here=$(dirname "$0")
source "$here/../headless.sh"
source "$here/web_service.sh"
source "$here/../process_stat.sh"
headless_check "$1"
root=$(mktemp -d /tmp/talvane-web-timeline-XXXXXX)
trap 'headless_cleanup; rm -rf "$root"' EXIT
mkdir -p "$root/D"
"$2" "$root/D" 30 16 0 | sed 's/^/generator: /'

web_start "$root" 1 bench
port=$WEB_PORT
password=$WEB_PASSWORD
curl -s -c "$root/cookies" -H "Origin: http://127.0.0.1:$port" -d user=bench -d "password=$password" \
    -o /dev/null "http://127.0.0.1:$port/api/login"
urls=()
outs=()
for c in $(seq 16); do
    urls+=("http://127.0.0.1:$port/api/recordings?channel=$c&day=20260115")
    outs+=(-o /dev/null)
done
start=$(now)
curl -s -b "$root/cookies" "${outs[@]}" "${urls[@]}"
echo "first round (index built from scratch): $(awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }') s"
times=()
for ((r = 0; r < 10; ++r)); do
    start=$(now)
    curl -s -b "$root/cookies" "${outs[@]}" "${urls[@]}"
    times+=("$(awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.4f", e - s }')")
    sleep 0.5
done
echo "16 channels' day, warm, seconds median/low/high $(median_of "${times[@]}")"
spans=$(curl -s -b "$root/cookies" "${urls[0]}" | grep -o '"kind"' | wc -l)
echo "(channel 1 has $spans stretches that day)"
headless_stop
