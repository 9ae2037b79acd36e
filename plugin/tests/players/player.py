"""One playback as a person watches it: playbin or playbin3 with a video
sink that is an appsink of small RGB frames, pulled one at a time by the
test (so that a fast sink never runs ahead of the actions), a probe on the
text pad of whichever overlay subtitleoverlay chose, and the bus. Every
wait is bounded."""

import collections
import html
import os
import re
import sys
import threading
import time

from gi.repository import GLib, Gst, GstSubAttributes as Sub

import media
from media import HEIGHT, WIDTH

META = "GstSubAttributesMeta"
OVERLAYS = ("subattroverlay", "textoverlay")
LIT = bytes(1 if b > 128 else 0 for b in range(256))
DIM = bytes(1 if b > 64 else 0 for b in range(256))
TAGS = re.compile(r"<[^>]*>")
OVERRIDES = re.compile(r"\{\\[^}]*\}")


def shown_text(text):
    """What a cue says once its markup is read: tags, SubRip override
    blocks ({\\an8}) and entities removed, and the tags that came escaped
    (matroskademux passes S_TEXT/UTF8 on as escaped markup) too."""
    return OVERRIDES.sub("", TAGS.sub("", html.unescape(TAGS.sub("", text)))).strip()


def yellow_pixels(data):
    """Pixels of an unpadded RGB frame with red and green above 64 and
    blue 48 below both: yellow text and its antialiased edges, never white
    or grey."""
    red = data[0::3].translate(DIM)
    n, at = 0, red.find(1)
    while at >= 0:
        r, g, b = data[3 * at:3 * at + 3]
        n += g > 64 and b + 48 < min(r, g)
        at = red.find(1, at + 1)
    return n


CELL = 20  # pixels a side of the grid a frame is counted in
TEXT_LINK_TIMEOUT = 30  # seconds a seek waits for the text's link
TEXT_PENDING = "the text is not linked yet"  # a seek's answer while it waits


def lit_grid(data, stride):
    """Per CELL x CELL square (rows of columns), how many pixels have their
    red above half: text on the black test picture."""
    columns = WIDTH // CELL
    grid = [[0] * columns for _ in range(HEIGHT // CELL)]
    for y in range(HEIGHT // CELL * CELL):
        row = data[y * stride:y * stride + WIDTH * 3:3].translate(LIT)
        if 1 in row:
            cells = grid[y // CELL]
            for x in range(columns):
                cells[x] += row.count(1, x * CELL, (x + 1) * CELL)
    return grid


def cue_settings(buf):
    """The cue's WebVTT settings read back from the meta, or None."""
    meta = buf.get_custom_meta(META)
    if meta is None:
        return None
    attributes = meta.get_structure()
    if not attributes.has_field("subtitle-attribute/webvttcue"):
        return {}
    _, line, linenum, linealign, align, size, position, positionalign, vertical = \
        Sub.webvttcue_parse(attributes.get_value("subtitle-attribute/webvttcue"))
    raw = attributes.get_value("subtitle/raw-data") if attributes.has_field("subtitle/raw-data") else None
    return {"line": line, "linenum": linenum, "align": align, "position": position,
            "text": Sub.raw_data(raw)[1] if raw is not None else None}


def factory_name(element):
    factory = element.get_factory() if isinstance(element, Gst.Element) else None
    return factory.get_name() if factory else ""


def elements(bin_):
    """Every element inside `bin_`, at any depth."""
    found = []
    bin_.iterate_recurse().foreach(found.append)
    return found


def carries_text(pad):
    """Whether the stream on `pad` is a text stream (its GstStream says)."""
    start = pad.get_sticky_event(Gst.EventType.STREAM_START, 0)
    stream = start.parse_stream() if start is not None else None
    return stream is not None and bool(stream.get_stream_type() & Gst.StreamType.TEXT)


def until(condition, timeout):
    """Whether `condition` came true within `timeout` seconds, looked at
    every 5 ms: for states of GStreamer's elements that no event tells."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.005)
    return True


class Logs:
    """GLib criticals and warnings of any library, and the plugin's own
    GStreamer WARNING and ERROR lines, from every thread, since the last
    take()."""

    def __init__(self):
        self.lines = []
        for domain in ("GStreamer", "GLib", "GLib-GObject", "Pango", "GStreamer-Video"):
            GLib.log_set_handler(domain, GLib.LogLevelFlags.LEVEL_CRITICAL | GLib.LogLevelFlags.LEVEL_WARNING,
                                 self._glib, None)
        Gst.debug_set_threshold_for_name("subattr*", Gst.DebugLevel.WARNING)
        # A race hunt's thresholds on top (docs/development.md).
        Gst.debug_set_threshold_from_string(os.environ.get("GST_SUB_ATTRIBUTES_TEST_DEBUG", ""), False)
        Gst.debug_add_log_function(self._gst, None)

    def _glib(self, domain, level, message, _data):
        self.lines.append(f"{domain}: {message}")

    def _gst(self, category, level, _file, _function, _line, _object, message, _data):
        if category.get_name().startswith("subattr") and level <= Gst.DebugLevel.WARNING:
            self.lines.append(f"{category.get_name()} {level.value_nick}: {message.get()}")

    def take(self):
        lines, self.lines = self.lines, []
        return lines


class Playback:
    def __init__(self, factory, uri, suburi=None, sync=False, expect_text=True):
        self.playbin = Gst.ElementFactory.make(factory, None)
        assert self.playbin is not None, f"no {factory}"
        self.sink = Gst.ElementFactory.make("appsink", None)
        self.sink.set_property("caps", Gst.Caps.from_string(f"video/x-raw,format=RGB,width={WIDTH},height={HEIGHT}"))
        self.sink.set_property("sync", sync)
        self.sink.set_property("max-buffers", 1)
        self.sink.set_property("drop", False)
        self.playbin.set_property("video-sink", self.sink)
        self.playbin.set_property("audio-sink", Gst.ElementFactory.make("fakesink", None))
        self.playbin.set_property("uri", uri)
        if suburi:
            self.playbin.set_property("suburi", suburi)
        self.spans = [{"start": 0, "frames": []}]
        self.cue_spans = [[]]  # the cues at the overlay, a list per flush
        self.factories, self.overlay, self.errors, self.warnings = [], None, [], []
        self.text_unlinked = False  # text selected, never linked
        self.text_wait_started = None  # when a seek while playing began to wait for the text
        self.waiting_for_text = False
        self.text_block_pad = None  # subtitleoverlay's, where it holds the text
        self.eos = False
        self.prerolled = False
        self.bus_errors = 0
        self.early_errors = []  # bus errors before the preroll or the text's link: (factory, message, debug)
        # Frames the renderer saw with its text pad linked (it has had a
        # segment: after a flush the next one may come after frames the
        # renderer already draws), counted per stream time: only those are
        # judged lit or unlit. Until then subtitleoverlay may pass video
        # around it.
        self.rendered = collections.Counter()
        self.linked_text_pads = set()  # renderers' text pads that had a segment
        # playbin3 brings the text up on a source of its own, after the
        # video now and then. Until subtitleoverlay has linked its renderer
        # it passes the video through unrendered; it links only when a
        # video buffer comes after the text has reached it; a seek before
        # that goes to the video alone (the text keeps its old segment);
        # video that reaches its end first leaves the text blocked in
        # subtitleoverlay for ever (streamsynchronizer holding the video's
        # EOS for it); and a seek while playbin3 links the text trips its
        # assertion (gstplaybin3.c reconfigure_output). Stock GStreamer
        # does the same. So the video waits at subtitleoverlay for the
        # text to reach it (text_arrived), and a seek for the text to reach
        # the overlay (text_linked: its text pad has a segment), as a
        # player showing subtitles waits for its subtitle track.
        self.text_arrived = threading.Event()
        self.text_linked = threading.Event()
        self.expect_text = expect_text
        self.text_slot_ended_across_flush = False
        self.video_slot_gone = False  # a seek refused: the video's slot ended and unlinked
        self.video_input_dropped = False  # no EOS: decodebin3 freed the video's slot
        self.text_held_for_prerolled_video = False
        # decodebin3 makes its multiqueue, and playbin3 its decodebin3, as
        # they are made: no deep-element-added for them.
        self.slots = next((e for e in elements(self.playbin) if factory_name(e) == "multiqueue"
                           and factory_name(e.get_parent()) == "decodebin3"), None)
        self.playbin.connect("deep-element-added", self._added)

    def _added(self, _bin, _sub, element):
        factory = element.get_factory()
        name = factory.get_name() if factory else ""
        self.factories.append(name)
        if name == "subtitleoverlay":
            self.text_block_pad = element.get_static_pad("subtitle_sink").get_internal()
            element.get_static_pad("subtitle_sink").add_probe(Gst.PadProbeType.EVENT_DOWNSTREAM, self._text_ended)
            element.get_static_pad("video_sink").add_probe(Gst.PadProbeType.BUFFER, self._hold_video)
        if name in OVERLAYS:
            self.overlay = name
            element.get_static_pad("text_sink").add_probe(
                Gst.PadProbeType.BUFFER | Gst.PadProbeType.EVENT_FLUSH | Gst.PadProbeType.EVENT_DOWNSTREAM,
                self._text_probe)
            element.get_static_pad("video_sink").add_probe(Gst.PadProbeType.BUFFER, self._video_rendered,
                                                           element.get_static_pad("text_sink"))

    def _text_slot_ended(self):
        """Whether a text slot of decodebin3's multiqueue has an EOS but no
        segment: an EOS that came in after the slot's FLUSH_STOP and before
        the text's new segment, which the pad then refuses. A text that
        ends on its own has its segment before its EOS."""
        if self.slots is None:
            return False
        pads = []
        self.slots.iterate_sink_pads().foreach(pads.append)
        return any(carries_text(pad) and pad.get_sticky_event(Gst.EventType.EOS, 0) is not None
                   and pad.get_sticky_event(Gst.EventType.SEGMENT, 0) is None for pad in pads)

    def _video_slot_gone(self):
        """Whether a video slot of decodebin3's multiqueue has had its EOS
        and lost its upstream: a seek from the sinks ends there."""
        if self.slots is None:
            return False
        pads = []
        self.slots.iterate_sink_pads().foreach(pads.append)
        return any(not carries_text(pad) and pad.get_peer() is None
                   and pad.get_sticky_event(Gst.EventType.EOS, 0) is not None for pad in pads)

    def _video_slot_removed(self):
        """Whether decodebin3's multiqueue has slots but none for the
        video: decodebin3 freed the video's slot with its output."""
        if self.slots is None:
            return False
        pads = []
        self.slots.iterate_sink_pads().foreach(pads.append)
        return bool(pads) and all(carries_text(pad) for pad in pads)

    def _video_rendered(self, pad, info, text_pad):
        if text_pad in self.linked_text_pads:
            buf = info.get_buffer()
            event = pad.get_sticky_event(Gst.EventType.SEGMENT, 0)
            pts = event.parse_segment().to_stream_time(Gst.Format.TIME, buf.pts) if event else buf.pts
            self.rendered[pts] += 1
        return Gst.PadProbeReturn.OK

    def _text_ended(self, _pad, info):
        if info.get_event().type == Gst.EventType.EOS:
            self.text_arrived.set()
        return Gst.PadProbeReturn.OK

    def _text_held(self):
        """subtitleoverlay holds the text to link it: its text thread blocks
        on its pad, after it asked for the video's block."""
        return self.text_block_pad is not None and self.text_block_pad.is_blocking()

    def _hold_video(self, _pad, _info):
        """Until subtitleoverlay holds the text, the text is linked, or it
        ended."""
        if not until(lambda: self.text_arrived.is_set() or self.text_linked.is_set() or self._text_held(), 30):
            self.text_unlinked = True
        self.text_arrived.set()
        return Gst.PadProbeReturn.OK

    def wait_for_text(self, timeout=TEXT_LINK_TIMEOUT):
        """In PAUSED (no frame to pull): until the text is linked to the
        overlay, when the run expects it (stock runs show what they show)."""
        if self.expect_text and not self.text_linked.wait(timeout):
            self.text_unlinked = True

    def _text_ready(self):
        """Whether a seek while playing may go: the text is linked to the
        overlay, the run expects none, or TEXT_LINK_TIMEOUT went by since
        the first seek that waited for it. Not a blocking wait: when
        playbin3 adds the text after the video has started,
        subtitleoverlay links it only with a video buffer that comes
        after it, and with `sync=false` the video's thread waits in the
        appsink (max-buffers 1) for the next pull (run())."""
        if not self.expect_text or self.text_linked.is_set():
            return True
        if self.text_wait_started is None:
            self.text_wait_started = time.monotonic()
        if time.monotonic() - self.text_wait_started < TEXT_LINK_TIMEOUT:
            return False
        self.text_unlinked = True
        return True

    def _text_probe(self, _pad, info):
        # Runs on the text's streaming thread; lists are appended to whole.
        if info.type & (Gst.PadProbeType.EVENT_FLUSH | Gst.PadProbeType.EVENT_DOWNSTREAM):
            kind = info.get_event().type
            if kind == Gst.EventType.FLUSH_STOP:
                self.cue_spans.append([])
            elif kind == Gst.EventType.SEGMENT:
                self.linked_text_pads.add(_pad)
                if not self.text_linked.is_set():
                    # for the parent: a crash before this line came before the link
                    sys.stderr.write("text linked\n")
                    sys.stderr.flush()
                self.text_linked.set()
        elif info.type & Gst.PadProbeType.BUFFER:
            buf = info.get_buffer()
            ok, mapped = buf.map(Gst.MapFlags.READ)
            text = bytes(mapped.data).decode("utf-8", "replace") if ok else None
            if ok:
                buf.unmap(mapped)
            # In stream time, as the frames: HLS gives the text and the
            # video segments of different bases.
            event = _pad.get_sticky_event(Gst.EventType.SEGMENT, 0)
            pts, duration = buf.pts, buf.duration
            if event:
                # a cue that began before the segment (a demuxer's, after a
                # seek) counts from the segment's start
                segment = event.parse_segment()
                end = pts + duration if duration != Gst.CLOCK_TIME_NONE else Gst.CLOCK_TIME_NONE
                inside, start, stop = segment.clip(Gst.Format.TIME, pts, end)
                if inside and start != pts:
                    pts, duration = start, stop - start if end != Gst.CLOCK_TIME_NONE else duration
                pts = segment.to_stream_time(Gst.Format.TIME, pts)
            self.cue_spans[-1].append({"pts": pts, "duration": duration, "text": text,
                                           "plain": shown_text(text or ""), "meta": cue_settings(buf)})
        return Gst.PadProbeReturn.OK

    def _new_span(self, start):
        self.spans.append({"start": start, "frames": []})

    def _bus(self):
        while (message := self.playbin.get_bus().pop()) is not None:
            if message.type == Gst.MessageType.EOS:
                if not self.eos:
                    sys.stderr.write("reached EOS\n")  # for a crash while shutting down
                    sys.stderr.flush()
                self.eos = True
            elif message.type == Gst.MessageType.ERROR:
                error, debug = message.parse_error()
                self.bus_errors += 1
                if not self.prerolled or not self.text_linked.is_set():
                    factory = message.src.get_factory() if isinstance(message.src, Gst.Element) else None
                    self.early_errors.append((factory.get_name() if factory else message.src.get_name(),
                                              error.message, debug or ""))
                self.errors.append(f"{message.src.get_name()}: {error.message} ({(debug or '')[-160:]})")
            elif message.type == Gst.MessageType.WARNING:
                error, debug = message.parse_warning()
                self.warnings.append(f"{message.src.get_name()}: {error.message}")

    def _act(self, pending):
        """Does the first pending action; whether the next one may follow
        on this frame. A refused seek is sought again on the next frames,
        5 times at most; one waiting for the text, until _text_ready()."""
        result = pending[0][1](self)
        self.waiting_for_text = result is TEXT_PENDING
        if self.waiting_for_text:
            return False
        if result is False:
            self.refused += 1
            if self.refused <= 5:
                return False
            self.errors.append(f"seek at {pending[0][0]} refused {self.refused - 1} times")
        pending.pop(0)
        self.refused = 0
        return True

    def _wait_state(self, timeout):
        result = self.playbin.get_state(timeout * Gst.SECOND)[0]
        return result in (Gst.StateChangeReturn.SUCCESS, Gst.StateChangeReturn.NO_PREROLL)

    def seek(self, position, rate=1.0, paused=False):
        """A flushing accurate seek; cues and frames after it form a new
        span. Returns whether playbin took it: playsink refuses one while
        subtitleoverlay relinks its video (right after it linked the
        text), and a player seeks again; or TEXT_PENDING while playing
        and the text is not linked yet (run() asks again after the next
        frames)."""
        if paused:
            self.wait_for_text()
        elif not self._text_ready():
            return TEXT_PENDING
        ok = self.playbin.seek(rate, Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
                               Gst.SeekType.SET, position, Gst.SeekType.NONE, -1)
        if ok:
            self._new_span(position)
        return ok

    def run(self, actions=(), timeout=30, paused_seeks=()):
        """Plays to EOS. `paused_seeks` are done in PAUSED before playing
        (each waiting for its preroll); `actions` are (position, callable)
        done once a frame at or after that position has been shown."""
        deadline = time.monotonic() + timeout
        self.playbin.set_state(Gst.State.PAUSED)
        if not self._wait_state(timeout):
            self.errors.append("no preroll")
        self._bus()  # errors of the preroll, before it counts as done
        self.prerolled = not self.errors
        for position in paused_seeks:
            if not self.seek(position, paused=True):
                self.errors.append(f"seek to {position} refused")
                self.video_slot_gone = self._video_slot_gone()
                continue
            if not self._wait_state(timeout):
                self.errors.append(f"no preroll after the seek to {position}")
        self.playbin.set_state(Gst.State.PLAYING)
        pending = sorted(actions, key=lambda a: a[0])
        self.refused = 0
        while time.monotonic() < deadline and not self.eos and not self.errors:
            self._bus()
            if self.waiting_for_text and not self._text_held():
                # A seek waits for the text: the video waits in the appsink,
                # so that it cannot reach its end before the text comes
                # (nothing would link it then), until subtitleoverlay holds
                # the text and needs the next video buffer to link it.
                time.sleep(0.005)
                self._act(pending)
                continue
            sample = self.sink.emit("try-pull-sample", 50 * Gst.MSECOND)
            if sample is None:
                if self.waiting_for_text:
                    self._act(pending)  # its wait ends without frames too
                continue
            buf = sample.get_buffer()
            pts = sample.get_segment().to_stream_time(Gst.Format.TIME, buf.pts)
            data = buf.extract_dup(0, buf.get_size())
            # appsink reuses its sample when nobody else holds it: a
            # reference kept across the next pull makes it warn.
            del sample, buf
            grid = lit_grid(data, (media.WIDTH * 3 + 3) & ~3)
            rendered = self.rendered[pts] > 0
            if rendered:
                self.rendered[pts] -= 1
            self.spans[-1]["frames"].append({"pts": pts, "grid": grid, "yellow": yellow_pixels(data),
                                             "rendered": rendered})
            while pending and pts >= pending[0][0] and self._act(pending):
                pass
        self._bus()
        if self.waiting_for_text:
            self.text_unlinked = True  # the video ended, the seek never went
        self.timed_out = not self.eos and not self.errors
        self.text_slot_ended_across_flush = self._text_slot_ended()
        self.video_input_dropped = self.timed_out and self._video_slot_removed()
        self.text_held_for_prerolled_video = (self.timed_out and not any(s["frames"] for s in self.spans)
                                              and self._text_held()
                                              and self.sink.get_state(0)[1] == Gst.State.PAUSED)
        if self.text_held_for_prerolled_video:
            sys.stderr.write("subtitleoverlay held the text, the video's sink its preroll\n")
        if self.text_slot_ended_across_flush:
            sys.stderr.write("decodebin3's text slot ended across its flush\n")
        self.text_arrived.set()  # a video buffer held would hold the state change
        if self.video_slot_gone:
            # for the parent: playbin3 may crash shutting down from here
            sys.stderr.write("decodebin3's video slot ended and unlinked before the seek\n")
            sys.stderr.flush()
        if self.video_input_dropped:
            sys.stderr.write("decodebin3 dropped the video's ended input, no EOS came\n")  # the same
            sys.stderr.flush()
        self.playbin.set_state(Gst.State.NULL)
        return self


def pause_resume(playback):
    """Paused for a while, then playing again."""
    playback.playbin.set_state(Gst.State.PAUSED)
    playback._wait_state(30)
    GLib.usleep(200000)
    playback.playbin.set_state(Gst.State.PLAYING)
