#!/usr/bin/env bash
# How much of its open recordings a power cut takes: the built `talvane
# --headless` records the simulated boards (continuous, a key frame every
# 2 s) onto a fresh ext4 file system in a loop-mounted image (mkfs and mount
# defaults: ordered data, a journal commit every 5 s). At a chosen moment the
# program is stopped (SIGSTOP), each file as the program wrote it is copied
# (what the page cache holds), and the file system is shut down without
# flushing its journal (the ext4 shutdown ioctl with NOLOGFLUSH, as file
# system test suites stand in for a power cut): nothing more reaches the
# image. The program is killed, the image mounted again (the journal is
# replayed as after a power cut) and each file compared with its copy: the
# seconds lost are the last video time stamp of the copy less that of the
# file on the image (ffprobe).
#
#   bench/power_cut.sh <build folder> [cut seconds="21 28 35"] [channels=4]
#
# One run per cut moment (seconds after the start). Needs root (mount) and
# ffprobe. The image is a file in /var/tmp. What the image gets is what the
# loop device accepted: a real disk adds its own write time (see
# bench_record_sync's BM_SyncFinished).
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [cut seconds] [channels]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
read -ra cuts <<<"${2:-21 28 35}"
channels=${3:-4}
source "$here/headless.sh"
headless_check "$1"
if [[ $(id -u) -ne 0 ]]; then
    echo "$0: mounting the image needs root" >&2
    exit 2
fi

root=$(mktemp -d /var/tmp/talvane-power-cut-XXXXXX)
mounted=
cleanup() {
    if [[ -n $HEADLESS_PID ]]; then
        kill -KILL "$HEADLESS_PID" 2>/dev/null || true
        wait "$HEADLESS_PID" 2>/dev/null || true
        HEADLESS_PID=
    fi
    if [[ -n $mounted ]]; then umount "$mounted" 2>/dev/null || true; fi
    rm -rf "$root"
}
trap cleanup EXIT
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# The ext4 shutdown ioctl (EXT4_IOC_SHUTDOWN, flag NOLOGFLUSH) on the file
# system holding $1.
shut_down() {
    /usr/bin/python3 - "$1" <<'EOF'
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.ioctl(fd, 0x8004587D, struct.pack("I", 2))
EOF
}

# The last video time stamp of a recording, in seconds ("-" when none).
last_pts() {
    local t
    t=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$1" 2>/dev/null |
        grep -v '^N/A' | tail -1)
    echo "${t:--}"
}

echo "power cut: talvane --headless, $channels simulated channels recording continuously (KeyFrameIntervals=50)" \
    "onto ext4 in a loop-mounted image; cuts at ${cuts[*]} s"
printf '%-5s %-16s %12s %12s %10s  %s\n' cut "load avg" "bytes seen" "on the image" "s lost" file
lost_all=()
for cut in "${cuts[@]}"; do
    dir=$root/cut$cut
    mkdir -p "$dir/D" "$dir/seen"
    truncate -s 2G "$dir/image"  # sparse; a drive needs 800 MB free to be recorded on
    mkfs.ext4 -q -F "$dir/image"
    mount -o loop "$dir/image" "$dir/D"
    mounted=$dir/D
    config=
    for ((c = 0; c < channels; ++c)); do config+=$(printf '[%d]\nKeyFrameIntervals=50\n' "$c")$'\n'; done
    HEADLESS_CONFIG=$config headless_start "$dir" "$channels" $((cut + 60))
    sleep "$cut"
    load=$(loadavg)
    kill -STOP "$HEADLESS_PID"
    mapfile -t files < <(cd "$dir/D" && find . -type f -name '*.MPG' | sort)
    if ((${#files[@]} < channels)); then
        echo "  only ${#files[@]} recording files for $channels channels" >&2
        cat "$HEADLESS_LOG" >&2
        exit 1
    fi
    for f in "${files[@]}"; do
        mkdir -p "$dir/seen/$(dirname "$f")"
        cp "$dir/D/$f" "$dir/seen/$f"
    done
    shut_down "$dir/D"
    kill -KILL "$HEADLESS_PID"
    wait "$HEADLESS_PID" 2>/dev/null || true
    HEADLESS_PID=
    umount "$dir/D"
    mount -o loop "$dir/image" "$dir/D"
    for f in "${files[@]}"; do
        seen=$(stat -c %s "$dir/seen/$f")
        kept=0
        [[ -f $dir/D/$f ]] && kept=$(stat -c %s "$dir/D/$f")
        a=$(last_pts "$dir/seen/$f")
        b=-
        ((kept > 0)) && b=$(last_pts "$dir/D/$f")
        lost=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b == "-") b = 0; printf "%.2f", a - b }')
        printf '%-5s %-16s %12d %12d %10s  %s\n' "$cut" "$load" "$seen" "$kept" "$lost" "${f#./}"
        lost_all+=("$lost")
    done
    umount "$dir/D"
    mounted=
    rm -rf "$dir"
done
read -r median low high < <(median_of "${lost_all[@]}")
printf 'seconds lost per open file: median %.2f (min %.2f, max %.2f) over %d files\n' "$median" "$low" "$high" \
    "${#lost_all[@]}"
