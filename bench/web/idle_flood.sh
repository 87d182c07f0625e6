#!/usr/bin/env bash
# Whether one address's idle connections lock everyone else out of the web
# service: the built `talvane --headless` (one simulated channel) with its
# web service on loopback; tests/e2e_web/abuse_client.py opens <count> TCP
# connections from 127.0.0.3 that never send a byte, and while they are held
# a visitor on 127.0.0.2 (curl --interface) asks for the log-in page `/`
# <samples> times, each on a fresh connection, then logs in and asks for
# /api/me. Printed: how each page request ended (HTTP status, or curl's
# refused / reset / empty reply / timed out) with the median and highest
# time of those answered, whether the log-in and /api/me succeeded, how
# many of the flood's connections the service still held (ss), and the
# program's threads (/proc/PID/task) before the flood and at its highest
# during it.
#
# The service gives a connection that sends nothing a while before it
# closes it (tens of seconds), so everything above is measured inside that
# while: the time from the flood's "ready" to the last measurement is
# printed with it.
#
#   bench/web/idle_flood.sh <build folder> [count=2000] [samples=20]
#
# Any build of talvane and tmSDK will do (the figure is whether, not how
# fast); /usr/bin/python3 runs the flood.
set -euo pipefail
if [[ $# -lt 1 ]]; then
    echo "usage: $0 <build folder> [count] [samples]" >&2
    exit 2
fi
count=${2:-2000}
samples=${3:-20}
flood_address=127.0.0.3
visitor_address=127.0.0.2
# Longer than any measurement here; the flood is stopped once they are done.
flood_hold=120
page_timeout=10
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/../headless.sh"
source "$here/web_service.sh"
source "$here/../process_stat.sh"
headless_check "$1"
root=$(mktemp -d /tmp/talvane-web-flood-XXXXXX)
flood=
stop_flood() {
    if [[ -n $flood ]]; then
        kill -TERM "$flood" 2>/dev/null || true
        wait "$flood" 2>/dev/null || true
        flood=
    fi
}
trap 'stop_flood; headless_cleanup; rm -rf "$root"' EXIT
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
threads() { local tasks=(/proc/"$HEADLESS_PID"/task/*); echo "${#tasks[@]}"; }
# Connections the service holds from one address, as the kernel sees them.
held_from() { ss -Htn state established "( sport = :$port and dst $1 )" | wc -l; }
# What curl met instead of an answer, by its exit status.
no_answer() {
    case $1 in
    7) echo "refused" ;;
    28) echo "timed-out" ;;
    52) echo "empty-reply" ;;
    56) echo "reset" ;;
    *) echo "curl-exit-$1" ;;
    esac
}
# One fresh connection from the visitor's address: "<HTTP status> <seconds>",
# or what curl met instead of an answer.
page() {
    local out code=0
    out=$(curl -s -o /dev/null --interface "$visitor_address" --max-time "$page_timeout" \
        -w '%{http_code} %{time_total}' "http://127.0.0.1:$port/") || code=$?
    if [[ $code -eq 0 ]]; then echo "$out"; else no_answer "$code"; fi
}
# The visitor's log-in and /api/me: "ok", or the first step that failed.
log_in() {
    local jar=$root/cookies status code=0
    rm -f "$jar" "$root/me"
    status=$(curl -s -o /dev/null --interface "$visitor_address" --max-time 30 -c "$jar" \
        -H "Origin: http://127.0.0.1:$port" --data-urlencode "user=bench" --data-urlencode "password=$password" \
        -w '%{http_code}' "http://127.0.0.1:$port/api/login") || code=$?
    if [[ $code -ne 0 ]]; then echo "log-in: $(no_answer "$code")"; return; fi
    if [[ $status != 200 ]]; then echo "log-in answered $status"; return; fi
    status=$(curl -s -o "$root/me" --interface "$visitor_address" --max-time 30 -b "$jar" \
        -w '%{http_code}' "http://127.0.0.1:$port/api/me") || code=$?
    if [[ $code -ne 0 ]]; then echo "/api/me: $(no_answer "$code")"; return; fi
    if [[ $status != 200 ]] || ! grep -q bench "$root/me"; then echo "/api/me answered $status"; return; fi
    echo "ok"
}
# "answered N of M (statuses), median X ms, highest Y ms; others: ..."
summary() {
    local answered=() statuses=() others=() r
    for r in "$@"; do
        if [[ $r =~ ^[0-9]{3}\  ]]; then
            statuses+=("${r%% *}")
            [[ ${r%% *} == 200 ]] && answered+=("$(awk -v s="${r#* }" 'BEGIN { printf "%.1f", s * 1000 }')")
        else
            others+=("$r")
        fi
    done
    printf '200 for %d of %d' "${#answered[@]}" "$#"
    if [[ ${#answered[@]} -gt 0 ]]; then
        read -r median _ highest <<<"$(median_of "${answered[@]}")"
        printf ', median %s ms, highest %s ms' "$median" "$highest"
    fi
    if [[ ${#statuses[@]} -gt ${#answered[@]} ]]; then
        printf '; statuses: %s' "$(printf '%s\n' "${statuses[@]}" | sort | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')"
    fi
    if [[ ${#others[@]} -gt 0 ]]; then
        printf '; no answer: %s' "$(printf '%s\n' "${others[@]}" | sort | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')"
    fi
    echo
}

web_start "$root" 1 bench
port=$WEB_PORT
password=$WEB_PASSWORD

echo "$1: $count idle connections from $flood_address, the visitor on $visitor_address; machine: $(nproc) cores"
# The program's threads settle once its boards and services are up.
sleep 3
before=()
for _ in $(seq "$samples"); do before+=("$(page)"); done
login_before=$(log_in)
threads_before=$(threads)
echo "before the flood: threads $threads_before; load average $(loadavg)"
echo "  log-in page: $(summary "${before[@]}")"
echo "  log-in and /api/me: $login_before"

/usr/bin/python3 "$repo/tests/e2e_web/abuse_client.py" idle "$port" "$flood_address" "$count" "$flood_hold" \
    >"$root/flood.txt" 2>&1 &
flood=$!
for _ in $(seq 600); do
    grep -qs ready "$root/flood.txt" && break
    alive "$flood" || break
    sleep 0.1
done
if ! grep -q ready "$root/flood.txt"; then
    echo "$0: the flood did not open its connections:" >&2
    cat "$root/flood.txt" >&2
    exit 1
fi
ready=$(now)
load_during=$(loadavg)
held=$(held_from "$flood_address")
threads_during=$(threads)
during=()
for _ in $(seq "$samples"); do
    during+=("$(page)")
    t=$(threads)
    [[ $t -gt $threads_during ]] && threads_during=$t
done
login_during=$(log_in)
t=$(threads)
[[ $t -gt $threads_during ]] && threads_during=$t
held_after=$(held_from "$flood_address")
elapsed=$(awk -v a="$ready" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
echo "during the flood (measured over $elapsed s after it opened): threads up to $threads_during; the service held $held of the flood's connections at the start, $held_after at the end; load average $load_during"
echo "  log-in page: $(summary "${during[@]}")"
echo "  log-in and /api/me: $login_during"
stop_flood
headless_stop
