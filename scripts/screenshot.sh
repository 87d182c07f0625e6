#!/usr/bin/env bash
# Takes docs/screenshot.png: Talvane on four simulated channels under Xvfb,
# shown in four panes, channel 1 recording continuously and channel 2
# recording on motion.
#
# Runs a copy of the built program in a temporary program folder (its own
# Config.ini, simulated-board settings and recording drive), so nothing of
# the build folder changes. Needs a build with the simulated boards:
#   BUILD=build/debug bash scripts/screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/release}
OUT=${1:-docs/screenshot.png}
SCREEN=${SCREEN:-:97}

for tool in Xvfb xdotool import xwininfo; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done
[ -x "$BUILD/bin/talvane" ] && [ -f "$BUILD/bin/libtmSDK.so" ] ||
  { echo "screenshot: build the program and libtmSDK.so in $BUILD first" >&2; exit 1; }

work=$(mktemp -d)
xvfb=""
talvane=""
cleanup() {
  [ -n "$talvane" ] && kill "$talvane" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$BUILD/bin/talvane" "$BUILD/bin/libtmSDK.so" "$work/"
cat >"$work/Config.ini" <<'EOF'
[0]
Dsp_Name=大门
[1]
Dsp_Name=车库
IsMotion=1
[2]
Dsp_Name=前台
[3]
Dsp_Name=仓库
EOF
cat >"$work/tmSDK.ini" <<'EOF'
[board]
channels=4
[channel 1]
motion=always
EOF

Xvfb "$SCREEN" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$SCREEN
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/talvane" >"$work/talvane.log" 2>&1 &
talvane=$!
for _ in $(seq 100); do xwininfo -root -tree | grep -q '"Talvane"' && break; sleep 0.1; done
sleep 2

# "4 画面", then the record indicators of channels 1 and 2 (right of their
# number buttons).
xdotool mousemove 99 744 click 1
sleep 0.5
xdotool mousemove 997 169 click 1
sleep 0.5
xdotool mousemove 997 193 click 1
# Out of the way, so no hint covers the picture.
xdotool mousemove 1020 300
sleep 4
import -window root "$OUT"
echo "screenshot: wrote $OUT"
