#!/usr/bin/env bash
# Latency from a board packet to the client's frame (bench_rtsp latency),
# over TCP and UDP, fed a recording of the simulated board made first with
# the built program.
#
#   bench/rtsp/latency.sh <build folder> [seconds=20]
#
# Needs the talvane, tmSDK and bench_rtsp targets of a release build.
set -euo pipefail
if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [seconds]" >&2
    exit 2
fi
here=$(dirname "$0")
source "$here/../headless.sh"
source "$here/recording.sh"
headless_check "$1"
root=$(mktemp -d /tmp/talvane-rtsp-latency-XXXXXX)
trap 'headless_cleanup; rm -rf "$root"' EXIT
seconds=${2:-20}
recording=$(rtsp_recording "$root/recording" $((seconds + 15)))
for transport in tcp udp; do
    "$1/bin/bench_rtsp" "$recording" latency "$seconds" "$transport"
done
