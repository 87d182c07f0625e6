#!/usr/bin/env bash
# CPU of the whole program per channel: the built `talvane --headless`
# records the simulated boards (their encoders run inside the program's
# process) into a fresh folder (bench/headless.sh); after a settling pause
# the script reads the process's utime + stime from /proc/<pid>/stat twice,
# `seconds` apart, and divides by the wall time and the channel count. Headless means no
# previews: this is capture, encoding and recording.
#
#   bench/program_cpu.sh <build folder> [seconds=30] [runs=5] [channels=4]
#
# Use a release build (cmake --preset release -B <build folder>). The
# boards keep their default scene and motion schedule (objects move 0-10 s
# of every 30 s), so a measured window holds both still and moving pictures.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [seconds] [runs] [channels]" >&2
    exit 2
fi
seconds=${2:-30}
runs=${3:-5}
channels=${4:-4}
settle=5
source "$(dirname "$0")/headless.sh"
headless_check "$1"

hz=$(getconf CLK_TCK)
root=$(mktemp -d /tmp/talvane-cpu-XXXXXX)
cleanup() {
    headless_cleanup
    rm -rf "$root"
}
trap cleanup EXIT

source "$(dirname "$0")/process_stat.sh"

echo "program CPU per channel: talvane --headless, $channels simulated channels recording, ${seconds} s measured after ${settle} s, $runs runs"
results=()
for ((run = 1; run <= runs; ++run)); do
    dir=$root/run$run
    headless_start "$dir" "$channels" $((settle + seconds + 30))
    pid=$HEADLESS_PID
    sleep "$settle"
    t1=$(ticks "$pid"); w1=$(now)
    sleep "$seconds"
    t2=$(ticks "$pid"); w2=$(now)
    headless_stop || exit 1
    bytes=$(du -sb "$dir/D" | cut -f1)
    files=$(find "$dir/D" -type f | wc -l)
    line=$(awk -v t1="$t1" -v t2="$t2" -v w1="$w1" -v w2="$w2" -v hz="$hz" -v ch="$channels" \
        -v bytes="$bytes" -v files="$files" 'BEGIN {
            cpu = (t2 - t1) / hz; wall = w2 - w1
            printf "%.2f %.1f %.2f %d", cpu / wall / ch * 100, cpu / wall * 100, bytes / 1048576, files }')
    read -r perChannel total mb count <<<"$line"
    echo "  run $run: ${perChannel} % of one core per channel (${total} % in all), ${mb} MB in ${count} files"
    results+=("$perChannel")
    rm -rf "$dir"
done

read -r median low high < <(median_of "${results[@]}")
printf 'median %.2f %% of one core per channel (min %.2f, max %.2f)\n' "$median" "$low" "$high"
