#!/usr/bin/python3
# A live RTSP camera whose every picture carries its own frame number, for the
# preview latency benchmark: GStreamer's RTSP server at
# rtsp://127.0.0.1:<port>/cam, 640x480 H.264 at 25 fps (the same encoder
# settings as the tests' camera).
#   counter_camera.py <port> <seconds to live> <times file>
#
# Picture: an 8 x 4 grid of 80 x 120 blocks, each black (0) or white (1).
# The top two rows hold the 16-bit frame number, most significant bit first,
# the bottom two its complement, so a reader can tell a whole picture from a
# damaged one. The times file gets, in CLOCK_MONOTONIC microseconds (the
# clock a reader on the same machine has too):
#   made <n> <t>   frame n handed to the encoder
#   sent <n> <t>   the last RTP packet of frame n left the payloader (its
#                  marker bit), i.e. the server sends the whole frame now
# The encoder emits one picture per frame in order (no B-frames, no
# look-ahead), so the n-th marker packet ends frame n.
import signal
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtp, GstRtspServer  # noqa: E402

WIDTH, HEIGHT, RATE = 640, 480, 25
COLUMNS, ROWS = 8, 4
BLACK, WHITE = 16, 235

port, lifetime, times_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times = open(times_path, "w", buffering=1)
times_lock = threading.Lock()


def now_us():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000


def note(kind, n):
    with times_lock:
        times.write(f"{kind} {n} {now_us()}\n")


CHROMA = bytes([128]) * (WIDTH * HEIGHT // 2)


def picture(n):
    bits = [(n >> (15 - k)) & 1 for k in range(16)]
    bits += [1 - b for b in bits]
    block_w, block_h = WIDTH // COLUMNS, HEIGHT // ROWS
    luma = bytearray()
    for row in range(ROWS):
        line = b"".join(bytes([WHITE if bits[row * COLUMNS + c] else BLACK]) * block_w for c in range(COLUMNS))
        luma += line * block_h
    return bytes(luma) + CHROMA


def feed(source, stop):
    # Paced by the monotonic clock, not by the pipeline: the frame number is
    # what the reader sees, the pipeline's own timestamps do not matter.
    start, n = time.monotonic(), 0
    while not stop.is_set():
        delay = start + n / RATE - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        data = picture(n & 0xFFFF)
        note("made", n & 0xFFFF)
        if source.emit("push-buffer", Gst.Buffer.new_wrapped(data)) != Gst.FlowReturn.OK:
            break
        n += 1


def count_sent(state):
    def probe(_pad, info):
        buffer = info.get_buffer()
        ok, rtp = GstRtp.RTPBuffer.map(buffer, Gst.MapFlags.READ)
        if ok:
            marker = rtp.get_marker()
            rtp.unmap()
            if marker:
                note("sent", state["sent"] & 0xFFFF)
                state["sent"] += 1
        return Gst.PadProbeReturn.OK

    return probe


def configure(_factory, media):
    element = media.get_element()
    source = element.get_by_name("src")
    pay = element.get_by_name("pay0")
    pay.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, count_sent({"sent": 0}))
    stop = threading.Event()
    media.connect("unprepared", lambda *_: stop.set())
    threading.Thread(target=feed, args=(source, stop), daemon=True).start()


Gst.init(None)
loop = GLib.MainLoop()
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(port)
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch(
    f"( appsrc name=src is-live=true do-timestamp=true format=time "
    f"caps=video/x-raw,format=I420,width={WIDTH},height={HEIGHT},framerate={RATE}/1 "
    "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 "
    "! rtph264pay name=pay0 pt=96 config-interval=1 )")
factory.set_shared(True)
factory.connect("media-configure", configure)
server.get_mount_points().add_factory("/cam", factory)
if server.attach(None) == 0:
    print("cannot listen", file=sys.stderr)
    sys.exit(1)


def stop(*_):
    loop.quit()
    return False


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, stop)
GLib.timeout_add_seconds(lifetime, stop)
print("ready", flush=True)
loop.run()
