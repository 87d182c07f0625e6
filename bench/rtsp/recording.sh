# Sourced by the RTSP bench scripts (after ../headless.sh and headless_check).
#
#   rtsp_recording <dir> <seconds>   records one simulated channel for
#                                    <seconds> with the built program and
#                                    prints the path of its recording file
#                                    (a real MPEG-4 program stream of the
#                                    board's packets)
#   free_port                        prints a TCP port on 127.0.0.1 that
#                                    nothing listens on

rtsp_recording() {
    local dir=$1 seconds=$2
    HEADLESS_CONFIG= headless_start "$dir" 1 $((seconds + 30)) >&2
    sleep "$seconds"
    headless_stop >&2 || return 1
    find "$dir/D" -type f -name '*.MPG' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-
}

free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
