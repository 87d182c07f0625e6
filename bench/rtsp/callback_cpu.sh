#!/usr/bin/env bash
# The recorder's stream-callback CPU per packet with 32 RTSP clients
# watching vs none (bench_rtsp callback), fed a recording of the simulated
# board made first with the built program.
#
#   bench/rtsp/callback_cpu.sh <build folder> [rounds=5] [seconds=10]
#
# Needs the talvane, tmSDK and bench_rtsp targets of a release build.
set -euo pipefail
if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [rounds] [seconds]" >&2
    exit 2
fi
here=$(dirname "$0")
source "$here/../headless.sh"
source "$here/recording.sh"
headless_check "$1"
root=$(mktemp -d /tmp/talvane-rtsp-callback-XXXXXX)
trap 'headless_cleanup; rm -rf "$root"' EXIT
recording=$(rtsp_recording "$root/recording" 40)
"$1/bin/bench_rtsp" "$recording" callback "${2:-5}" "${3:-10}"
