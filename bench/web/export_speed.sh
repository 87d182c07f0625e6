#!/usr/bin/env bash
# Export download speed of the web service next to `BrennPlayer --export`:
# the built `talvane --headless` records 4 simulated channels for a while,
# then the same range of channel 1 is exported by both (the web service
# sends it as it is made), a few times each; the median wall time and the
# bytes are printed. Also the warm answer time of /api/recordings for
# every channel's day.
#
#   bench/web/export_speed.sh <build folder> [record seconds=60] [rounds=3]
#
# Use a release build (talvane, tmSDK and BrennPlayer targets).
set -euo pipefail
if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [record seconds] [rounds]" >&2
    exit 2
fi
recordSeconds=${2:-60}
rounds=${3:-3}
here=$(dirname "$0")
source "$here/../headless.sh"
source "$here/../process_stat.sh"
headless_check "$1"
if [[ ! -x $HEADLESS_BIN/BrennPlayer ]]; then
    echo "$0: $HEADLESS_BIN/BrennPlayer is missing; build the BrennPlayer target first" >&2
    exit 2
fi
root=$(mktemp -d /tmp/talvane-web-export-XXXXXX)
trap 'headless_cleanup; rm -rf "$root"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=Bench-Pa55-Web
mkdir -p "$root/prog"
cp "$HEADLESS_BIN/talvane" "$HEADLESS_BIN/libtmSDK.so" "$HEADLESS_BIN/BrennPlayer" "$root/prog/"
echo "$password" | "$root/prog/talvane" --user add bench --channels all >/dev/null
HEADLESS_CONFIG=$(printf '[Network]\nWebEnabled=1\nWebPort=%d\nListenAddress=127.0.0.1\nServicePort=%d' "$port" "$((port + 1))")
startedAt=$(date +%s)
headless_start "$root" 4 0
sleep "$recordSeconds"
from=$(date -d "@$((startedAt + 3))" +%Y-%m-%dT%H:%M:%S)
to=$(date -d "@$((startedAt + recordSeconds - 3))" +%Y-%m-%dT%H:%M:%S)
day=$(date -d "@$startedAt" +%Y%m%d)

web=()
player=()
for ((r = 0; r < rounds; ++r)); do
    start=$(now)
    curl -s -u "bench:$password" -o "$root/web.MPG" "http://127.0.0.1:$port/api/export?channel=1&from=$from&to=$to"
    web+=("$(awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }')")
    rm -f "$root/player.MPG"
    start=$(now)
    (cd "$root/cwd" && QT_QPA_PLATFORM=offscreen "$root/prog/BrennPlayer" --export --channel 1 --from "${from/T/ }" --to "${to/T/ }" "$root/player.MPG" 2>/dev/null) || true
    player+=("$(awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }')")
done
echo "range $from .. $to of channel 1"
echo "web export:        $(stat -c %s "$root/web.MPG") bytes, seconds median/low/high $(median_of "${web[@]}")"
echo "BrennPlayer export: $(stat -c %s "$root/player.MPG" 2>/dev/null || echo 0) bytes, seconds median/low/high $(median_of "${player[@]}")"
if cmp -s "$root/web.MPG" "$root/player.MPG"; then echo "the two files are the same bytes"; else echo "the two files differ"; fi

# With the session cookie, as the page asks (HTTP Basic checks the password
# hash on every request, which is slow on purpose).
curl -s -c "$root/cookies" -H "Origin: http://127.0.0.1:$port" -d user=bench -d "password=$password" \
    -o /dev/null "http://127.0.0.1:$port/api/login"
urls=()
for c in 1 2 3 4; do urls+=("http://127.0.0.1:$port/api/recordings?channel=$c&day=$day"); done
times=()
for ((r = 0; r < 10; ++r)); do
    start=$(now)
    curl -s -b "$root/cookies" -o /dev/null -o /dev/null -o /dev/null -o /dev/null "${urls[@]}"
    times+=("$(awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.4f", e - s }')")
done
echo "recordings of 4 channels' day (4 requests on one connection, warm), seconds median/low/high $(median_of "${times[@]}")"
headless_stop
