#!/usr/bin/env bash
# CPU of the whole program per channel recording on motion, against the same
# channels recording continuously the same stream: the built `talvane
# --headless` records the simulated boards into a fresh folder
# (bench/headless.sh), every channel with a key frame every 50 frames (2 s).
# Two scenes, each recorded by two programs side by side at the same time
# (so the machine's load, which moves from minute to minute, falls on both
# alike):
#
#   always   the boards' objects always move: the motion program's every
#            packet is motion, so it writes what the continuous one writes,
#            plus the motion measure and the pre-alarm buffer
#   bursts   objects move 3-5 s of every 10 s: the motion program keeps
#            history in the ring and writes it at each burst
#
# Per run and scene: utime + stime of each process from /proc/<pid>/stat
# over `seconds` after a settling pause, per channel in % of one core, the
# ratio motion ÷ continuous, and the bytes each program's recordings grew by
# in that time. At the end the median and spread of each over the runs. The
# load average around every run is printed.
#
#   bench/motion_cpu.sh <build folder> [seconds=30] [runs=5] [channels=4]
#
# Use a release build (cmake --preset release -B <build folder>).
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [seconds] [runs] [channels]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
seconds=${2:-30}
runs=${3:-5}
channels=${4:-4}
settle=5
source "$here/headless.sh"
source "$here/process_stat.sh"
headless_check "$1"

hz=$(getconf CLK_TCK)
root=$(mktemp -d /tmp/talvane-motion-cpu-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    HEADLESS_PID=
    rm -rf "$root"
}
trap cleanup EXIT
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
du_bytes() { find "$1" -type f -name '*.MPG' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# Config.ini lines of every channel: motion (1) or continuous (0), 2 s key
# frames.
config_lines() {
    for ((c = 0; c < channels; ++c)); do printf '[%d]\nIsMotion=%d\nKeyFrameIntervals=50\n' "$c" "$1"; done
}

scenes=(always bursts)
declare -A boardLines=([always]="motion=always" [bursts]="motion=3-5 motion_period=10")
declare -A continuous motion ratio

echo "program CPU per channel, motion against continuous at the same time: talvane --headless, $channels" \
    "simulated channels each, KeyFrameIntervals=50, ${seconds} s measured after ${settle} s, $runs runs; $(nproc) cores"
printf '%-4s %-7s %-16s %14s %14s %8s %16s  %s\n' run scene "load avg before" "continuous %/ch" "motion %/ch" \
    ratio "MB/ch cont./mot." "load avg after"
for ((run = 1; run <= runs; ++run)); do
    for scene in "${scenes[@]}"; do
        before=$(loadavg)
        # shellcheck disable=SC2086 # one board line a word
        HEADLESS_CONFIG=$(config_lines 0) headless_start "$root/c" "$channels" $((settle + seconds + 30)) \
            ${boardLines[$scene]}
        pidC=$HEADLESS_PID logC=$HEADLESS_LOG
        # shellcheck disable=SC2086
        HEADLESS_CONFIG=$(config_lines 1) headless_start "$root/m" "$channels" $((settle + seconds + 30)) \
            ${boardLines[$scene]}
        pidM=$HEADLESS_PID logM=$HEADLESS_LOG
        pids=("$pidC" "$pidM")
        sleep "$settle"
        c1=$(ticks "$pidC"); m1=$(ticks "$pidM"); bc1=$(du_bytes "$root/c/D"); bm1=$(du_bytes "$root/m/D"); w1=$(now)
        sleep "$seconds"
        c2=$(ticks "$pidC"); m2=$(ticks "$pidM"); bc2=$(du_bytes "$root/c/D"); bm2=$(du_bytes "$root/m/D"); w2=$(now)
        HEADLESS_PID=$pidC HEADLESS_LOG=$logC headless_stop || exit 1
        HEADLESS_PID=$pidM HEADLESS_LOG=$logM headless_stop || exit 1
        pids=()
        for side in c m; do
            files=$(find "$root/$side/D" -type f -name '*.MPG' | wc -l)
            if ((files < channels)); then
                echo "  $scene: only $files recording files for $channels channels in $side" >&2
                exit 1
            fi
        done
        line=$(awk -v c1="$c1" -v c2="$c2" -v m1="$m1" -v m2="$m2" -v w1="$w1" -v w2="$w2" -v hz="$hz" \
            -v n="$channels" -v bc="$((bc2 - bc1))" -v bm="$((bm2 - bm1))" 'BEGIN {
                wall = w2 - w1; c = (c2 - c1) / hz / wall * 100 / n; m = (m2 - m1) / hz / wall * 100 / n
                printf "%.2f %.2f %.3f %.2f/%.2f", c, m, m / c, bc / n / 1048576, bm / n / 1048576 }')
        read -r cPer mPer r mb <<<"$line"
        printf '%-4s %-7s %-16s %14s %14s %8s %16s  %s\n' "$run" "$scene" "$before" "$cPer" "$mPer" "$r" "$mb" \
            "$(loadavg)"
        continuous[$scene]+="$cPer "
        motion[$scene]+="$mPer "
        ratio[$scene]+="$r "
        rm -rf "$root/c" "$root/m"
    done
done

echo
for scene in "${scenes[@]}"; do
    # shellcheck disable=SC2086 # the run figures, one word each
    read -r cm cl ch < <(median_of ${continuous[$scene]})
    # shellcheck disable=SC2086
    read -r mm ml mh < <(median_of ${motion[$scene]})
    # shellcheck disable=SC2086
    read -r rMed rl rh < <(median_of ${ratio[$scene]})
    printf '%-7s continuous %.2f (%.2f-%.2f), motion %.2f (%.2f-%.2f) %% of one core per channel;' \
        "$scene" "$cm" "$cl" "$ch" "$mm" "$ml" "$mh"
    printf ' motion ÷ continuous %.3f (%.3f-%.3f)\n' "$rMed" "$rl" "$rh"
done
