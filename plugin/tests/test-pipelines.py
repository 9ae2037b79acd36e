#!/usr/bin/env python3
"""Real pipelines around subattrvttparse, with the plugin from the build
tree: gst-launch-1.0, an appsink read from Python, and playbin choosing the
parser for a WebVTT suburi.

usage: test-pipelines.py {launch|appsink|seek|playbin|playbin3} SAMPLE.vtt WORKDIR
"""

import os
import re
import subprocess
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstSubAttributes", "1.0")
from gi.repository import Gst, GstSubAttributes as Sub  # noqa: E402

META = "GstSubAttributesMeta"
TIMING = re.compile(r"^(?:(\d+):)?(\d\d):(\d\d)\.(\d\d\d)[ \t]+-->[ \t]+(?:(\d+):)?(\d\d):(\d\d)\.(\d\d\d)", re.M)


def expected_timings(path):
    """(pts, duration) in nanoseconds of every cue of a well-formed file."""
    def ns(h, m, s, ms):
        return ((int(h or 0) * 60 + int(m)) * 60 + int(s)) * Gst.SECOND + int(ms) * Gst.MSECOND
    with open(path, encoding="utf-8") as f:
        text = f.read()
    cues = []
    for t in TIMING.finditer(text):
        start, end = ns(*t.groups()[:4]), ns(*t.groups()[4:])
        cues.append((start, end - start))
    return cues


def clock_time(ns):
    """As GST_TIME_FORMAT writes it."""
    s, frac = divmod(ns, Gst.SECOND)
    return f"{s // 3600}:{s // 60 % 60:02d}:{s % 60:02d}.{frac:09d}"


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def read_sample(sample, utf8):
    """What a consumer reads of one buffer: timing, text, and the meta's
    attributes through the library's readers."""
    buf = sample.get_buffer()
    ok, info = buf.map(Gst.MapFlags.READ)
    text = bytes(info.data).decode("utf-8")
    buf.unmap(info)
    meta = buf.get_custom_meta(META)
    check(meta is not None, f"cue at {buf.pts} has no {META}")
    attributes = meta.get_structure()
    kinds = {}
    for i in range(attributes.n_fields()):
        name = attributes.nth_field_name(i)
        attribute = attributes.get_value(name)
        ok, kind = Sub.get_attri_type(attribute)
        check(ok and Sub.type_to_name(kind) == name, f"field {name} holds {attribute.get_name()}")
        kinds[name] = attribute
    check("subtitle/raw-data" in kinds and "subtitle-attribute/webvttcue" in kinds,
          f"cue at {buf.pts}: attributes {sorted(kinds)}")
    sibling, raw_text = Sub.raw_data(kinds["subtitle/raw-data"])
    check(sibling is None, "raw-data is one link")
    if utf8:
        check(raw_text == text, f"buffer text {text!r} is not the raw-data text {raw_text!r}")
    return (buf.pts, buf.duration), raw_text, kinds


def pull_all(appsink):
    samples = []
    while True:
        sample = appsink.emit("try-pull-sample", 10 * Gst.SECOND)
        if sample is None:
            break
        samples.append(sample)
    return samples


def run_launch(sample_path, workdir):
    """gst-launch-1.0 as a user types it: every cue reaches fakesink with
    the meta, the element writes nothing to standard output itself."""
    result = subprocess.run(
        ["gst-launch-1.0", "filesrc", f"location={sample_path}", "!", "subattrvttparse", "!",
         "fakesink", "silent=false", "-v"],
        capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, f"gst-launch-1.0 failed: {result.stderr}")
    chains = [line for line in result.stdout.splitlines() if "last-message = chain" in line]
    expected = expected_timings(sample_path)
    check(len(chains) == len(expected), f"{len(chains)} buffers for {len(expected)} cues")
    for line, (pts, duration) in zip(chains, expected):
        check(f"meta: {META}" in line, f"no meta: {line}")
        check(f"pts: {clock_time(pts)}, duration: {clock_time(duration)}" in line, f"{line}: not {pts}+{duration}")
    check("WARNING" not in result.stdout + result.stderr, result.stdout + result.stderr)

    # Spans of one kind make chains of several links, whose read-back
    # prints the library's line on each step: none of it reaches stdout,
    # while gst-launch-1.0's own lines (g_print too) still do.
    chained = os.path.join(workdir, "launch-chains.vtt")
    with open(chained, "w", encoding="utf-8") as f:
        f.write("WEBVTT\n\n00:01.000 --> 00:02.000\n<b>one</b> <b>two</b> <i>three</i> <i>four</i>\n")
    result = subprocess.run(
        ["gst-launch-1.0", "filesrc", f"location={chained}", "!", "subattrvttparse", "!",
         "text/x-raw,format=pango-markup", "!", "fakesink"], capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, f"gst-launch-1.0 failed: {result.stderr}")
    check("we got a valid sibling!" not in result.stdout, f"the parser printed to stdout:\n{result.stdout}")
    check("Setting pipeline to PLAYING" in result.stdout, f"gst-launch-1.0's own lines are lost:\n{result.stdout}")

    # The overlay reads such chains back when it lays the cue out.
    if Gst.ElementFactory.find("subattroverlay") is not None:
        shown = os.path.join(workdir, "launch-chains-overlay.vtt")
        with open(shown, "w", encoding="utf-8") as f:
            f.write("WEBVTT\n\n00:00.000 --> 00:02.000\n<b>one</b> <b>two</b> <i>three</i> <i>four</i>\n")
        result = subprocess.run(
            ["gst-launch-1.0", "videotestsrc", "num-buffers=3", "!", "video/x-raw,width=320,height=240", "!",
             "subattroverlay", "name=o", "!", "fakesink", "filesrc", f"location={shown}", "!",
             "subattrvttparse", "!", "o.text_sink"], capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, f"gst-launch-1.0 failed: {result.stderr}")
        check("we got a valid sibling!" not in result.stdout, f"the overlay printed to stdout:\n{result.stdout}")
        check("Setting pipeline to PLAYING" in result.stdout, f"gst-launch-1.0's own lines are lost:\n{result.stdout}")


def run_appsink(sample_path, workdir):
    """The meta read from Python at two appsinks behind a tee and queues."""
    pipeline = Gst.parse_launch(
        f"filesrc location={sample_path} ! subattrvttparse ! "
        "text/x-raw(meta:GstSubAttributesMeta),format=utf8 ! tee name=t "
        "t. ! queue ! appsink name=a sync=false  t. ! queue ! appsink name=b sync=false")
    pipeline.set_state(Gst.State.PLAYING)
    expected = expected_timings(sample_path)
    results = []
    for name in ("a", "b"):
        samples = pull_all(pipeline.get_by_name(name))
        check(len(samples) == len(expected), f"{name}: {len(samples)} cues for {len(expected)}")
        results.append([read_sample(s, utf8=True)[:2] for s in samples])
    pipeline.set_state(Gst.State.NULL)
    check([r[0] for r in results[0]] == expected, f"timings {[r[0] for r in results[0]]}")
    check(results[0] == results[1], "the branches differ")


def run_seek(sample_path, workdir):
    """A flushing time seek in a real pipeline: filesrc is read again from
    byte 0 and only the cues from the new position on come out, the one
    running into it clipped."""
    pipeline = Gst.parse_launch(
        f"filesrc location={sample_path} ! subattrvttparse ! appsink name=cues sync=false")
    cues = pipeline.get_by_name("cues")
    pipeline.set_state(Gst.State.PAUSED)
    check(pipeline.get_state(10 * Gst.SECOND)[0] == Gst.StateChangeReturn.SUCCESS, "no preroll")
    position = 10 * Gst.SECOND
    check(pipeline.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH, position), "seek refused")
    pipeline.set_state(Gst.State.PLAYING)
    got = [read_sample(s, utf8=False)[0] for s in pull_all(cues)]
    pipeline.set_state(Gst.State.NULL)
    expected = [(max(start, position), start + duration - max(start, position))
                for start, duration in expected_timings(sample_path) if start + duration > position]
    check(got == expected, f"after the seek {got}, expected {expected}")


def make_video(path):
    """One second of a small test picture, JPEG in Matroska."""
    pipeline = Gst.parse_launch(
        "videotestsrc num-buffers=10 ! video/x-raw,width=64,height=48,framerate=10/1 ! "
        f"jpegenc ! matroskamux ! filesink location={path}")
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    check(message is not None and message.type == Gst.MessageType.EOS, "could not write the test video")


def run_playbin(sample_path, workdir, factory="playbin"):
    """playbin (decodebin) or playbin3 (parsebin) with a WebVTT suburi
    picks subattrvttparse by its rank and gives every cue with its
    attributes to the text sink."""
    video = os.path.join(workdir, f"{factory}-video.mkv")
    make_video(video)
    playbin = Gst.ElementFactory.make(factory, None)
    check(playbin is not None, f"no {factory}")
    factories = []
    playbin.connect("deep-element-added",
                    lambda bin, sub, element: factories.append(
                        element.get_factory().get_name() if element.get_factory() else ""))
    appsink = Gst.ElementFactory.make("appsink", None)
    # playsink turns a text sink's sync on; the cues are wanted at once,
    # not in real time.
    appsink.connect("notify::sync", lambda sink, _: sink.get_property("sync") and sink.set_property("sync", False))
    fakesink = Gst.ElementFactory.make("fakesink", None)
    fakesink.set_property("sync", False)
    playbin.set_property("uri", Gst.filename_to_uri(video))
    playbin.set_property("suburi", Gst.filename_to_uri(os.path.abspath(sample_path)))
    playbin.set_property("text-sink", appsink)
    playbin.set_property("video-sink", fakesink)
    # The cues are read where they enter the text sink. playbin3 adds the
    # text sink once its streams are selected, and under load it may set it
    # to its state after the cues went by (an appsink not started answers a
    # pull with nothing at once, and the state race may leave it out of the
    # pipeline's EOS): a probe on its pad sees every buffer and the EOS.
    samples, text_eos = [], threading.Event()

    def on_text(pad, info):
        if info.type & Gst.PadProbeType.BUFFER:
            samples.append(Gst.Sample.new(info.get_buffer(), pad.get_current_caps(), None, None))
        elif info.get_event().type == Gst.EventType.EOS:
            text_eos.set()
        return Gst.PadProbeReturn.OK
    appsink.get_static_pad("sink").add_probe(
        Gst.PadProbeType.BUFFER | Gst.PadProbeType.EVENT_DOWNSTREAM, on_text)
    playbin.set_state(Gst.State.PLAYING)
    ended = text_eos.wait(60)
    errors = []
    while (message := playbin.get_bus().pop_filtered(Gst.MessageType.ERROR)) is not None:
        error, debug = message.parse_error()
        errors.append(f"{error.message} ({debug})")
    playbin.set_state(Gst.State.NULL)
    check(not errors, f"errors: {errors}")
    check(ended, "the text stream did not end within 60 s")
    check(samples, "no cue reached the text sink")
    check("subattrvttparse" in factories, f"playbin did not use subattrvttparse: {factories}")
    check("subparse" not in factories, "playbin used subparse")

    expected = expected_timings(sample_path)
    got = [read_sample(s, utf8=False)[0] for s in samples]
    check(got == expected, f"timings at the text sink {got}, expected {expected}")
    caps = samples[0].get_caps()
    check(caps.get_features(0).contains("meta:" + META), f"caps {caps.to_string()}")


def main():
    mode, sample_path, workdir = sys.argv[1:4]
    Gst.init(None)
    Sub.init()
    {"launch": run_launch, "appsink": run_appsink, "seek": run_seek, "playbin": run_playbin,
     "playbin3": lambda sample, work: run_playbin(sample, work, "playbin3")}[mode](sample_path, workdir)
    print("ok")


if __name__ == "__main__":
    main()
