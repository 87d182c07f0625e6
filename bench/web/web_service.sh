# Sourced by the web bench scripts after ../headless.sh: the built program
# with its web service on a free loopback port, and users made by the
# program's own `talvane --user add`.
#
#   web_start <dir> <channels> <user>... [-- board line...]
#                                     adds each user (all channels, password
#                                     WEB_PASSWORD), starts the program as
#                                     headless_start does (Config.ini gets the
#                                     [Network] keys) and waits until the web
#                                     service listens; sets WEB_PORT. Exits 1
#                                     with the program's log when it does not.

WEB_PASSWORD=Bench-Pa55-Web
WEB_PORT=

web_start() {
    local dir=$1 channels=$2
    shift 2
    local users=()
    while [[ $# -gt 0 && $1 != -- ]]; do
        users+=("$1")
        shift
    done
    [[ $# -gt 0 ]] && shift
    WEB_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p "$dir/prog"
    cp "$HEADLESS_BIN/talvane" "$HEADLESS_BIN/libtmSDK.so" "$dir/prog/"
    local user
    for user in "${users[@]}"; do
        echo "$WEB_PASSWORD" | "$dir/prog/talvane" --user add "$user" --channels all >/dev/null
    done
    HEADLESS_CONFIG=$(printf '[Network]\nWebEnabled=1\nWebPort=%d\nListenAddress=127.0.0.1\nServicePort=%d' \
        "$WEB_PORT" "$((WEB_PORT + 1))")
    headless_start "$dir" "$channels" 0 "$@"
    for _ in $(seq 100); do
        grep -qs "web: listening" "$HEADLESS_LOG" && return 0
        sleep 0.2
    done
    echo "$0: the web service did not start:" >&2
    cat "$HEADLESS_LOG" >&2
    exit 1
}
