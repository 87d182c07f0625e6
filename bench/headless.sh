# Sourced by the bench scripts that run the built program: `talvane
# --headless` recording the simulated boards into a folder of its own.
#
#   headless_check <build folder>     sets HEADLESS_BIN; exits 2 when the
#                                     program or libtmSDK.so is missing
#   headless_start <dir> <channels> <run seconds> [board line]...
#                                     copies both into <dir>/prog with a
#                                     Config.ini mapping drive D to <dir>/D
#                                     and a tmSDK.ini of <channels> channels
#                                     (the board lines, e.g. source=URL,
#                                     added to its [board]), starts it
#                                     (output in <dir>/log) and sets
#                                     HEADLESS_PID; HEADLESS_CONFIG, when
#                                     set, is added to Config.ini
#   headless_stop                     SIGTERM, then waits; returns non-zero
#                                     (log printed) when the program failed
#   headless_cleanup                  for an EXIT trap: stops a program
#                                     still running
#   median_of <number>...             prints "median lowest highest"
#
# Use a release build (cmake --preset release -B <build folder>). The boards
# keep their default scene and motion schedule.

HEADLESS_BIN=
HEADLESS_PID=
HEADLESS_LOG=

headless_check() {
    HEADLESS_BIN=$1/bin
    if [[ ! -x $HEADLESS_BIN/talvane || ! -f $HEADLESS_BIN/libtmSDK.so ]]; then
        echo "$0: $HEADLESS_BIN/talvane or $HEADLESS_BIN/libtmSDK.so is missing; build the talvane target first" >&2
        exit 2
    fi
}

headless_start() {
    local dir=$1 channels=$2 runSeconds=$3
    shift 3
    mkdir -p "$dir/prog" "$dir/D" "$dir/cwd"
    cp "$HEADLESS_BIN/talvane" "$HEADLESS_BIN/libtmSDK.so" "$dir/prog/"
    printf '[Drives]\nD=%s\n' "$dir/D" >"$dir/prog/Config.ini"
    if [[ -n ${HEADLESS_CONFIG:-} ]]; then printf '%s\n' "$HEADLESS_CONFIG" >>"$dir/prog/Config.ini"; fi
    {
        printf '[board]\nchannels=%d\n' "$channels"
        if [[ $# -gt 0 ]]; then printf '%s\n' "$@"; fi
    } >"$dir/prog/tmSDK.ini"
    HEADLESS_LOG=$dir/log
    (cd "$dir/cwd" && exec env -u TALVANE_SIM_CONFIG -u DISPLAY -u WAYLAND_DISPLAY \
        "$dir/prog/talvane" --headless --status-seconds=10 --run-seconds="$runSeconds") \
        >"$HEADLESS_LOG" 2>&1 &
    HEADLESS_PID=$!
}

headless_stop() {
    local status=0
    kill -TERM "$HEADLESS_PID"
    wait "$HEADLESS_PID" || status=$?
    HEADLESS_PID=
    if [[ $status -ne 0 ]]; then
        echo "  talvane exited with $status" >&2
        cat "$HEADLESS_LOG" >&2
        return 1
    fi
}

headless_cleanup() {
    if [[ -n $HEADLESS_PID ]]; then
        kill -TERM "$HEADLESS_PID" 2>/dev/null || true
        wait "$HEADLESS_PID" 2>/dev/null || true
        HEADLESS_PID=
    fi
}

median_of() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        print m, v[1], v[NR] }'
}
