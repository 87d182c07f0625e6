#!/usr/bin/env bash
# Memory of the whole program while it records: the built `talvane
# --headless` records the simulated boards into a fresh folder
# (bench/headless.sh); after `seconds` of recording the script reads VmRSS
# (resident now, with its anonymous and file-backed parts) and VmHWM (the
# most ever resident) from /proc/<pid>/status, and checks that every
# channel got a recording file.
#
#   bench/program_memory.sh <build folder> [seconds=30] [runs=3] [channels=16]
#
# Use a release build (cmake --preset release -B <build folder>). What is
# resident includes the simulated boards' encoders, which run inside the
# program's process; on real boards that memory is the board's.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [seconds] [runs] [channels]" >&2
    exit 2
fi
seconds=${2:-30}
runs=${3:-3}
channels=${4:-16}
source "$(dirname "$0")/headless.sh"
headless_check "$1"

root=$(mktemp -d /tmp/talvane-memory-XXXXXX)
cleanup() {
    headless_cleanup
    rm -rf "$root"
}
trap cleanup EXIT

# A field of /proc/<pid>/status in MiB (the kernel gives kB).
status_mib() {
    awk -v key="$2:" '$1 == key { printf "%.1f", $2 / 1024 }' "/proc/$1/status"
}

echo "program memory: talvane --headless, $channels simulated channels recording, read after ${seconds} s, $runs runs"
rss=()
hwm=()
for ((run = 1; run <= runs; ++run)); do
    dir=$root/run$run
    headless_start "$dir" "$channels" $((seconds + 30))
    sleep "$seconds"
    now=$(status_mib "$HEADLESS_PID" VmRSS)
    peak=$(status_mib "$HEADLESS_PID" VmHWM)
    anon=$(status_mib "$HEADLESS_PID" RssAnon)
    file=$(status_mib "$HEADLESS_PID" RssFile)
    threads=$(awk '$1 == "Threads:" { print $2 }' "/proc/$HEADLESS_PID/status")
    headless_stop || exit 1
    mb=$(du -sb "$dir/D" | awk '{ printf "%.1f", $1 / 1048576 }')
    files=$(find "$dir/D" -type f -name '*.MPG' | wc -l)
    recorded=$(find "$dir/D" -type f -name '*.MPG' -size +0 -printf '%h\n' | sort -u | wc -l)
    echo "  run $run: VmRSS ${now} MiB (anonymous ${anon}, files ${file}), VmHWM ${peak} MiB, $threads threads; ${mb} MB in ${files} files, $recorded of $channels channels recorded"
    if [[ $recorded -lt $channels ]]; then
        echo "  not every channel recorded:" >&2
        cat "$dir/log" >&2
        exit 1
    fi
    rss+=("$now")
    hwm+=("$peak")
    rm -rf "$dir"
done

read -r median low high < <(median_of "${rss[@]}")
printf 'median VmRSS %.1f MiB (min %.1f, max %.1f)\n' "$median" "$low" "$high"
read -r median low high < <(median_of "${hwm[@]}")
printf 'median VmHWM %.1f MiB (min %.1f, max %.1f)\n' "$median" "$low" "$high"
