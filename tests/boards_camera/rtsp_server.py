#!/usr/bin/python3
# A live RTSP camera for the board tests: GStreamer's RTSP server serving a
# generated H.264 test pattern at rtsp://127.0.0.1:<port>/cam.
#   rtsp_server.py <port> <pattern: smpte | ball> <seconds to live> [options]
# Options: WIDTHxHEIGHT (default 640x480); "aac": with a 1 kHz tone as AAC
# (stream /cam carries both); "once": the H.264 parameter sets only in the
# session description, never in the stream (as many cameras send them);
# "gop=N": a key frame every N frames (default 25); "fps=N": N frames a
# second (default 25); "moving=a-b,c-d": the picture stands still except from
# a to b (and c to d) seconds after the camera started, when it scrolls
# sideways.
# Ends on SIGTERM/SIGINT or after the given seconds, whichever comes first
# (its main loop does not end on a plain timeout of the caller).
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

port, pattern, lifetime = sys.argv[1], sys.argv[2], int(sys.argv[3])
options = sys.argv[4:]
width, height = 640, 480
for option in options:
    if "x" in option and option.replace("x", "").isdigit():
        width, height = (int(v) for v in option.split("x"))
config_interval = 0 if "once" in options else 1
gop = 25
fps = 25
moving = None
for option in options:
    if option.startswith("gop="):
        gop = int(option[4:])
    if option.startswith("fps="):
        fps = int(option[4:])
    if option.startswith("moving="):
        moving = [tuple(float(v) for v in span.split("-")) for span in option[7:].split(",")]
sound = ("audiotestsrc is-live=true wave=sine freq=1000 "
         "! audio/x-raw,rate=48000,channels=2 ! avenc_aac ! rtpmp4gpay name=pay1 pt=97 "
         if "aac" in options else "")
Gst.init(None)
loop = GLib.MainLoop()

server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(port)
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch(
    f"( videotestsrc name=src is-live=true pattern={pattern} "
    f"! video/x-raw,width={width},height={height},framerate={fps}/1 "
    f"! x264enc tune=zerolatency speed-preset=ultrafast key-int-max={gop} "
    f"! rtph264pay name=pay0 pt=96 config-interval={config_interval} "
    f"{sound})")
factory.set_shared(True)


def scroll_in_spans(_factory, media):
    # The spans count from when the camera's picture starts (the first
    # client's set-up); the source reads its speed at every frame.
    source = media.get_element().get_by_name("src")
    for start, end in moving:
        GLib.timeout_add(int(start * 1000), lambda: source.set_property("horizontal-speed", 8) and False)
        GLib.timeout_add(int(end * 1000), lambda: source.set_property("horizontal-speed", 0) and False)


if moving:
    factory.connect("media-configure", scroll_in_spans)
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
