#!/usr/bin/env bash
# Latency of the web page's live view: from a camera frame to the moment the
# browser paints it. bench/camera/counter_camera.py is a live RTSP camera
# (640x480 H.264, 25 fps) that draws its frame number into every picture as a
# block code and notes, in CLOCK_MONOTONIC, when it made each frame and when
# it sent its last RTP packet. The built `talvane --headless` records it on
# channel 1 with its web service on (loopback), once per way of recording:
#   copy    record=copy: the camera's H.264 goes to the page as fragmented
#           MP4 over a WebSocket and plays in a <video> through Media Source;
#   encode  record=encode: the board makes MPEG-4 and the page shows the
#           service's JPEG pictures (at most 5 a second).
# Headless chromium (puppeteer-core from tests/e2e_web, Debian's chromium)
# logs in, opens channel 1 large and reads the frame number back from every
# painted frame (bench/web/live_latency.js), with the wall-clock time it was
# painted. The camera's monotonic times are put on the wall clock with an
# offset measured once (the tightest of several readings of both clocks).
# Per run: frames painted, and the median, p90, p99 and highest of
#   made -> shown   the camera made the frame -> the browser painted it
#   sent -> shown   the camera sent its last packet -> painted
# and, for the video, how far the playhead trailed the buffered end.
#
#   bench/web/live_latency.sh <build folder> [seconds=20] [ways="copy encode"]
#
# Needs `PUPPETEER_SKIP_DOWNLOAD=1 npm ci` in tests/e2e_web (as scripts/test.sh
# does) and Debian's python3-gi for the camera (run by /usr/bin/python3). Use a release or RelWithDebInfo build of talvane and tmSDK.
set -euo pipefail
if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [seconds] [ways]" >&2
    exit 2
fi
seconds=${2:-20}
ways=${3:-copy encode}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/../headless.sh"
headless_check "$1"
modules=$repo/tests/e2e_web/node_modules
if [[ ! -d $modules/puppeteer-core ]]; then
    echo "$0: puppeteer-core is missing: run \`PUPPETEER_SKIP_DOWNLOAD=1 npm ci\` in tests/e2e_web" >&2
    exit 2
fi
root=$(mktemp -d /tmp/talvane-web-latency-XXXXXX)
camera=
cleanup() {
    headless_cleanup
    if [[ -n $camera ]]; then kill -TERM "$camera" 2>/dev/null || true; wait "$camera" 2>/dev/null || true; fi
    rm -rf "$root"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# Wall clock minus CLOCK_MONOTONIC, in microseconds: the reading with the
# shortest gap between its two wall-clock samples.
offset=$(python3 -c '
import time
best = None
for _ in range(1000):
    a = time.time_ns(); m = time.monotonic_ns(); b = time.time_ns()
    if best is None or b - a < best[0]:
        best = (b - a, (a + b) // 2 - m)
print(best[1] / 1000)')

camera_port=$(free_port)
times=$root/camera-times.txt
/usr/bin/python3 "$repo/bench/camera/counter_camera.py" "$camera_port" 3600 "$times" >"$root/camera.log" 2>&1 &
camera=$!
for _ in $(seq 100); do
    grep -q ready "$root/camera.log" && break
    sleep 0.1
done
if ! grep -q ready "$root/camera.log"; then
    echo "$0: the camera did not start:" >&2
    cat "$root/camera.log" >&2
    exit 1
fi

password=Bench-Pa55-Web
echo "browser paint of camera frames, channel 1 shown large, $seconds s per way; machine: $(nproc) cores"
for way in $ways; do
    run=$root/$way
    mkdir -p "$run/prog"
    cp "$HEADLESS_BIN/talvane" "$HEADLESS_BIN/libtmSDK.so" "$run/prog/"
    echo "$password" | "$run/prog/talvane" --user add bench --channels all >/dev/null
    port=$(free_port)
    HEADLESS_CONFIG=$(printf '[Network]\nWebEnabled=1\nWebPort=%d\nListenAddress=127.0.0.1\nServicePort=%d' "$port" "$(free_port)")
    headless_start "$run" 1 0 "source=rtsp://127.0.0.1:$camera_port/cam" "record=$way"
    for _ in $(seq 100); do
        grep -q "web: listening" "$HEADLESS_LOG" && break
        sleep 0.2
    done
    # The page picks video or pictures by the codec the channel list names:
    # the browser comes once the camera's stream is there.
    [[ $way == copy ]] && codec=h264 || codec=mpeg4
    for _ in $(seq 120); do
        curl -s -u "bench:$password" "http://127.0.0.1:$port/api/channels" | grep -q "\"codec\":\"$codec\"" && break
        sleep 0.5
    done
    load_before=$(loadavg)
    NODE_PATH=$modules node "$here/live_latency.js" "http://127.0.0.1:$port/" bench "$password" "$seconds" \
        >"$run/shown.txt" || { cat "$run/shown.txt" >&2; exit 1; }
    load_after=$(loadavg)
    headless_stop
    python3 - "$times" "$run/shown.txt" "$offset" "$way" "$seconds" "$load_before" "$load_after" <<'EOF'
import sys
times_path, shown_path, offset, way, seconds, load_before, load_after = sys.argv[1:]
offset, seconds = float(offset), float(seconds)
made, sent = {}, {}
for line in open(times_path):
    kind, number, t = line.split()
    # The frame numbers wrap at 65536 (43 minutes at 25 fps): the newest wins.
    (made if kind == "made" else sent)[int(number)] = (int(t) + offset) / 1000.0
kinds, rows, lags = set(), [], []
for line in open(shown_path):
    parts = line.split()
    if parts[0] != "shown":
        continue
    kinds.add(parts[1])
    number, at, lag = int(parts[2]), float(parts[3]), float(parts[4])
    if number in made and number in sent:
        rows.append((at - made[number], at - sent[number]))
    if lag >= 0:
        lags.append(lag * 1000)

def pick(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(share * (len(values) - 1) + 0.5))]

def line(name, values):
    print(f"  {name:14s} {pick(values, .5):8.1f} {pick(values, .9):8.1f} {pick(values, .99):8.1f} {max(values):8.1f}")

print(f"{way}: painted as {'/'.join(sorted(kinds))}, {len(rows)} numbered frames ({len(rows) / seconds:.1f} a second); "
      f"load average {load_before} (before) / {load_after} (after)")
if way == "copy" and kinds != {"video"}:
    print("  the page did not play the copied channel as video: these figures are not the video's")
if not rows:
    sys.exit(1)
print(f"  {'(ms)':14s} {'median':>8s} {'p90':>8s} {'p99':>8s} {'highest':>8s}")
line("made -> shown", [r[0] for r in rows])
line("sent -> shown", [r[1] for r in rows])
if lags:
    line("buffered ahead", lags)
EOF
done
