#!/usr/bin/env python3
"""Player tests: playbin and playbin3 play WebVTT from a `suburi` file, MP4,
Matroska/WebM, HLS and DASH, and plain text tracks and SubRip, MicroDVD and
SAMI files, all made by the test itself, to EOS in bounded time; every
cue reaches the overlay once with its timing and settings in the meta,
and the frames inside each cue's interval show it lit in the box its
settings give. Each group runs again in a child process with the
plugin's elements ranked 0 (stock GStreamer; plain text: the plugin not
loaded), and the plugin must show at least what stock shows.

usage: test-players.py GROUP[:FACTORY] WORKDIR
"""

import concurrent.futures
import json
import os
import subprocess
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstSubAttributes", "1.0")
from gi.repository import Gst, GstSubAttributes as Sub  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media  # noqa: E402
from media import MS  # noqa: E402
import player  # noqa: E402
from player import CELL, Playback, pause_resume  # noqa: E402

STOCK_RANKS = "subattrvttparse:0,subattrsrtparse:0,subattroverlay:0"
VIDEO_SECONDS = 3
LONG_TAIL_SECONDS = 5

# Where a cue's settings put it on the 320x180 frame, as (x0, y0, x1, y1)
# fractions, and what the meta's webvttcue attribute holds for them.
PLACES = {
    "": ((0.2, 0.6, 0.8, 1.0), {"linenum": 0, "align": 1}),
    "line:0": ((0.2, 0.0, 0.8, 0.4), {"linenum": 1, "line": 0.0}),
    "position:10% align:start": ((0.0, 0.6, 0.6, 1.0), {"position": 10.0, "align": 0}),
}

# (start ms, end ms, settings, text, identifier)
CUES = [
    (500, 1200, "line:0", "top", "1"),
    (1500, 2200, "position:10% align:start", "left", "2"),
    (2400, 2900, "", "bottom", "3"),
]
# Overlapping cues: ISO/IEC 14496-30 cuts both into pieces.
OVERLAPPING = [
    (500, 1200, "line:0", "top", "1"),
    (800, 2000, "position:10% align:start", "left", "2"),
    (2400, 2900, "", "bottom", "3"),
]
EMPTY_CUE = (1300, 1400, "", "", "")
STYLE = "STYLE\n::cue { color: yellow }"


# Races of GStreamer 1.22 itself before the preroll or the text's link,
# stock runs too; a run that ends on one is started again once. As
# (factory, message, words of the debug text) of the one error on the bus:
RACES = [
    # decodebin3 exposes the text before the video: gstplaysink.c
    # gst_play_sink_do_reconfigure, with no video pad yet
    ("playsink", "Can't play a text file without video or visualizations.", ""),
    # matroskademux pushes while decodebin3 is still selecting its streams
    ("matroskademux", "Internal data stream error.", "not-negotiated"),
]
# and the process's abort when a stream is selected again while playbin3
# links it (gstplaybin3.c reconfigure_output):
ABORT = "reconfigure_output: assertion failed: (combine->sinkpad == NULL)"


# and a playbin3 run whose text decodebin3 ends across the text's flush: a
# seek from subtitleoverlay goes to the video first, then to the text, in
# the caller's thread. When the text had reached its end before the seek and
# the video's new segment is short enough to reach its EOS inside
# decodebin3 before the text's flush gets there (it waits in no queue), every
# input looks ended (gstdecodebin3-parse.c, parse_chain_output_probe: the
# text input's saw_eos is cleared only by its FLUSH_STOP) and
# check_all_streams_for_eos, in the video's thread, sends an EOS into the
# multiqueue slot of the text too. When that EOS lands after the text's
# FLUSH_STOP (or is stored on the pad while the FLUSH_STOP waits for its
# stream lock, gstpad.c), the slot stays EOS with no segment, and the
# text's new segment, GAP and EOS are refused there ("Received event on EOS
# pad"); the overlay waits for text that never comes (or, once it sees the
# text's upstream ended, draws on without it). Stock runs do the same. A
# run that ends with a text slot in that state (an EOS, no segment) plays
# once more, and the log says so every time; one that stalls in any other
# way fails at once.
STALL = "decodebin3 ended the text's slot across its flush after a seek, its new segment refused there"


# and a playbin3 run whose text comes between the video's preroll and
# PLAYING: playsink adds subtitleoverlay to a prerolled pipeline, and its
# async-start (gstsubtitleoverlay.c, do_async_start; gstbin.c,
# bin_handle_async_start) keeps the pipeline from PLAYING until its
# async-done, posted once it has linked the text with the next video
# buffer; that buffer waits behind the video sink's preroll for PLAYING
# (gdb: the sink in gst_base_sink_wait_preroll, the text in
# subtitleoverlay's pad block). No frame ever comes. The run tells this state
# exactly (timed out without a frame, the text held at subtitleoverlay's
# pad, the video sink PAUSED) and plays once more.
PREROLL_LOCK = "subtitleoverlay held the text for a video buffer held in the sink's preroll"


# and a playbin3 run whose seek in PAUSED is refused because decodebin3's
# multiqueue slot of the video has had the video's EOS (the whole short
# file read in the preroll) and has no upstream any more: the seek from the
# sinks ends at that slot (gstmultiqueue.c, gst_multi_queue_src_event
# pushes it to a sink pad with no peer). The run tells this exactly (the
# refusal, and a video slot with an EOS and no peer) and plays once more;
# playbin3 shut down from that state crashes now and then in
# libgstplayback, and the run says so on its standard error first.
SEEK_UNREACHABLE = "decodebin3's video slot ended and lost its upstream before a seek in PAUSED"
SEEK_UNREACHABLE_LINE = "decodebin3's video slot ended and unlinked before the seek\n"


# and a playbin3 run whose video reaches its end inside decodebin3 before
# decodebin3 has linked it: with `sync=false` a short file is read whole
# at once. The video's input gets its EOS first (qtdemux ends its pads in
# turn, the text after it): not every input has ended, so decodebin3 sends
# a "custom" EOS into the video's multiqueue slot (gstdecodebin3-parse.c,
# parse_chain_output_probe). When unblock_pending_input runs next (in the
# thread that linked the text), it finds the video's input ended and
# removes it (remove_input_stream); the custom EOS then reaches a slot with
# no input, and multiqueue_src_probe removes the video's output instead of
# ending it (gstdecodebin3.c). No EOS ever reaches the video sink, and the
# run waits to its deadline, playbin3 at times crashing as it shuts down
# from there. The window is the time qtdemux's thread takes between the
# video's EOS and the text's: the plugin's parser completes the last cue
# there, so it meets the race more often than subparse (2 in 320 runs of
# mp4-wvtt at load 20, stock 0 in 320). The run tells it exactly (no EOS,
# decodebin3's multiqueue left with text slots only) and plays once more.
EOS_LOST = "decodebin3 removed the video's input that ended before it was linked, and the output with it"
EOS_LOST_LINE = "decodebin3 dropped the video's ended input, no EOS came\n"


# and playbin3 crashing as it shuts down after its EOS: a segmentation
# fault in gst_object_replace under its own state change (libgstplayback
# alone on the stack), about one run in thirty of mp4-wvtt-seek.
SHUTDOWN_CRASH = "playbin3 crashed shutting down after its EOS (in libgstplayback)"


def race_of(playback, case, factory):
    """The race of RACES that ended this run, or None."""
    if playback.text_slot_ended_across_flush:
        return STALL
    if playback.text_held_for_prerolled_video:
        return PREROLL_LOCK
    if playback.video_slot_gone:
        return SEEK_UNREACHABLE
    if playback.video_input_dropped:
        return EOS_LOST
    if len(playback.early_errors) != 1 or playback.bus_errors != 1:
        return None
    factory, message, debug = playback.early_errors[0]
    return next((f"{factory}: {message}" for f, m, words in RACES
                 if factory == f and message == m and words in debug), None)


class Case:
    """One flow: how the media is made, what is played, what must come out.
    `cues` are the cues the flow carries; `settings_kept` is False where
    GStreamer drops the settings before the plugin sees them."""

    def __init__(self, name, make, cues=CUES, actions=(), paused_seeks=(), settings_kept=True,
                 sync=(False, True), factories=("playbin", "playbin3"), optional=(), plain=False, uses=(),
                 yellow=(), video_seconds=VIDEO_SECONDS):
        self.name, self.make, self.cues = name, make, cues
        self.video_seconds = video_seconds
        self.actions, self.paused_seeks = actions, paused_seeks
        self.settings_kept, self.sync, self.factories = settings_kept, sync, factories
        self.optional = optional  # cues that may come as a buffer or as a GAP
        # Plain text (no meta at the overlay, or SubRip's): no WebVTT
        # settings to check; compared with GStreamer without the plugin
        # loaded at all, at both sync values.
        self.plain, self.uses = plain, uses  # uses: elements the flow must go through
        self.yellow = yellow  # the cues drawn in yellow


def suburi(text, video_seconds=VIDEO_SECONDS):
    def make(workdir, name):
        video = os.path.join(workdir, f"video-{video_seconds}s.mkv")
        if not os.path.exists(video):
            media.write_mkv_video(video, video_seconds)
        sub = media.write(os.path.join(workdir, f"{name}.vtt"), text.encode())
        return Gst.filename_to_uri(video), Gst.filename_to_uri(sub), None
    return make


def file_in(kind, build):
    def make(workdir, name):
        path = media.write(os.path.join(workdir, f"{name}.{kind}"), build())
        return Gst.filename_to_uri(path), None, None
    return make


def served(build, entry):
    def make(workdir, name):
        server = media.Served(build())
        return server.url(entry), None, server
    return make


def seek_to(position_ms, rate=1.0):
    return lambda playback: playback.seek(position_ms * MS, rate)


def lf(cues, **kw):
    return media.vtt_document(cues, **kw)


def mp4_plain():
    return media.mp4_plain([media.video_track(VIDEO_SECONDS), media.text_track(OVERLAPPING, VIDEO_SECONDS)])


def mp4_fragmented():
    return media.mp4_fragmented([media.video_track(VIDEO_SECONDS),
                                 media.text_track(OVERLAPPING, VIDEO_SECONDS)])


def mkv(doc_type, codec_id, block_of):
    return lambda: media.matroska(CUES, VIDEO_SECONDS, doc_type, codec_id, "WEBVTT\n\n" + STYLE, block_of)


# Plain text cues, as (start ms, end ms, place as WebVTT settings, text
# shown, identifier), and what each format writes for them: {\an8} and a
# yellow <font> in SubRip (Matroska S_TEXT/UTF8 and MP4 tx3g carry SubRip's
# tags in the text), colours in subparse's formats, which place nothing.
PLAIN_CUES = [
    (500, 1200, "line:0", "top", "1"),
    (1500, 2200, "", "italic", "2"),
    (2400, 2900, "", "bottom", "3"),
]
SUBPARSE_CUES = [(start, end, "", text, i) for start, end, _, text, i in PLAIN_CUES]
YELLOW_PIXELS = 8  # on a frame that shows one (small text at 320x180)
SUBRIP_TEXT = {"top": '{\\an8}<font color="#ffff00">top</font>', "italic": "<i>italic</i>", "bottom": "bottom"}
# subparse 1.22 reads no colour in MicroDVD ({c:$BBGGRR} stays text)
MICRODVD_TEXT = {"top": "{y:b}top", "italic": "{y:i}italic", "bottom": "bottom"}
SAMI_TEXT = {"top": '<font color="#ffff00">top</font>', "italic": "<i>italic</i>", "bottom": "bottom"}


def plain_cues(texts):
    return [(start, end, texts[text]) for start, end, _, text, _ in PLAIN_CUES]


def muxed(muxer, extension):
    def make(workdir, name):
        path = media.muxed_text(os.path.join(workdir, f"{name}.{extension}"), muxer,
                                plain_cues(SUBRIP_TEXT), VIDEO_SECONDS)
        return Gst.filename_to_uri(path), None, None
    return make


def subtitle_file(extension, document):
    def make(workdir, name):
        video = os.path.join(workdir, f"video-{VIDEO_SECONDS}s.mkv")
        if not os.path.exists(video):
            media.write_mkv_video(video, VIDEO_SECONDS)
        sub = media.write(os.path.join(workdir, f"{name}.{extension}"), document.encode())
        return Gst.filename_to_uri(video), Gst.filename_to_uri(sub), None
    return make


def plain(name, make, cues=PLAIN_CUES, yellow=("top",), **kw):
    return Case(name, make, cues=cues, plain=True, yellow=yellow, **kw)


MATROSKA_SUBRIP = muxed("matroskamux", "mkv")
MP4_TX3G = muxed("mp4mux", "mp4")
SRT = subtitle_file("srt", media.srt_document(plain_cues(SUBRIP_TEXT)))
MICRODVD = subtitle_file("sub", media.microdvd_document(plain_cues(MICRODVD_TEXT)))
SAMI = subtitle_file("smi", media.sami_document(plain_cues(SAMI_TEXT)))

GROUPS = {
    "suburi": [
        Case("blank-line-after-last-cue", suburi(lf(CUES))),
        Case("no-blank-line-after-last-cue", suburi(lf(CUES, final_blank=False) + "\n")),
        Case("no-final-newline", suburi(lf(CUES, final_blank=False))),
        Case("crlf", suburi(lf(CUES, newline="\r\n"))),
        Case("no-cue", suburi("WEBVTT\n\n"), cues=[]),
        Case("only-header", suburi("WEBVTT\n\n" + STYLE + "\n\nREGION\nid:r\nwidth:40%\n"), cues=[]),
        Case("cue-with-empty-text", suburi(lf(sorted(CUES + [EMPTY_CUE])))),
        Case("subtitles-longer-than-video", suburi(lf(CUES + [(3500, 4500, "", "late", "4")])),
             cues=CUES + [(3500, 4500, "", "late", "4")]),
        Case("subtitles-shorter-than-video", suburi(lf(CUES[:1])), cues=CUES[:1]),
    ],
    "seek": [
        # From the first frame, not in PAUSED: playbin3 links a text that
        # comes after the video's preroll only once the video moves.
        Case("seek-forward-into-cue", suburi(lf(CUES)), actions=[(0, seek_to(1700))]),
        Case("seek-backward", suburi(lf(CUES)), actions=[(2000, seek_to(600))]),
        # Longer video: 2 s after the seek, more than the queues between
        # decodebin3 and the overlay hold while the overlay waits for the
        # text's flush (under 1 s), so the video's EOS cannot reach
        # decodebin3 before the text's flush (STALL).
        Case("seek-past-last-cue", suburi(lf(CUES), LONG_TAIL_SECONDS), actions=[(300, seek_to(2950))],
             video_seconds=LONG_TAIL_SECONDS),
        Case("seeks-in-a-row", suburi(lf(CUES)),
             actions=[(300, seek_to(1000)), (1100, seek_to(2500)), (2600, seek_to(200))]),
        Case("pause-and-resume", suburi(lf(CUES)), actions=[(800, pause_resume)]),
        Case("rate-2", suburi(lf(CUES)), actions=[(300, seek_to(300, 2.0))]),
    ],
    "mp4": [
        Case("mp4-wvtt", file_in("mp4", mp4_plain), cues=OVERLAPPING),
        Case("mp4-wvtt-seek", file_in("mp4", mp4_plain), cues=OVERLAPPING, paused_seeks=[1700]),
        Case("mp4-wvtt-fragmented", file_in("mp4", mp4_fragmented), cues=OVERLAPPING),
        Case("mp4-wvtt-fragmented-seek", file_in("mp4", mp4_fragmented), cues=OVERLAPPING,
             actions=[(300, seek_to(1700))]),
    ],
    "matroska": [
        # matroskademux 1.22 drops the BlockAdditions that hold mkvmerge's settings.
        Case("matroska-mkvmerge", file_in("mkv", mkv("matroska", "S_TEXT/WEBVTT", media.mkvmerge_block)),
             settings_kept=False),
        Case("webm-ffmpeg", file_in("webm", mkv("webm", "D_WEBVTT/SUBTITLES", media.ffmpeg_block))),
        Case("webm-ffmpeg-seek", file_in("webm", mkv("webm", "D_WEBVTT/SUBTITLES", media.ffmpeg_block)),
             paused_seeks=[1700]),
    ],
    # Text without the meta, drawn by subattroverlay through the SubRip
    # mapping; .srt goes to subattrsrtparse (meta), the others to subparse.
    "plain": [
        plain("matroska-subrip", MATROSKA_SUBRIP, uses=("matroskademux",)),
        plain("matroska-subrip-seek", MATROSKA_SUBRIP, uses=("matroskademux",), paused_seeks=[1700]),
        plain("matroska-subrip-seek-playing", MATROSKA_SUBRIP, uses=("matroskademux",),
              actions=[(300, seek_to(1700))]),
        plain("matroska-subrip-pause", MATROSKA_SUBRIP, uses=("matroskademux",), actions=[(800, pause_resume)]),
        plain("mp4-tx3g", MP4_TX3G, uses=("qtdemux",)),
        plain("mp4-tx3g-seek", MP4_TX3G, uses=("qtdemux",), paused_seeks=[1700]),
        plain("suburi-srt", SRT, uses=("subattrsrtparse",)),
        plain("suburi-srt-seek", SRT, uses=("subattrsrtparse",), actions=[(300, seek_to(1700))]),
        # No seek through subparse: in 1.22 it sends the cues after a seek
        # in playbin now from the seek position, now from the file's start
        # against the old segment, and textoverlay shows the cue current
        # after the seek in about one run in ten.
        plain("suburi-microdvd", MICRODVD, cues=SUBPARSE_CUES, uses=("subparse",), yellow=()),
        plain("suburi-sami", SAMI, cues=SUBPARSE_CUES, uses=("subparse",)),
    ],
    # hlsdemux2 and dashdemux2 play only in playbin3 (decodebin3) in 1.22.
    "hls": [
        Case("hls-lf", served(lambda: media.hls_files(CUES, VIDEO_SECONDS, header=STYLE), "master.m3u8"),
             factories=("playbin3",)),
        Case("hls-crlf", served(lambda: media.hls_files(CUES, VIDEO_SECONDS, newline="\r\n", header=STYLE),
                                "master.m3u8"), factories=("playbin3",)),
        Case("hls-seek", served(lambda: media.hls_files(CUES, VIDEO_SECONDS, header=STYLE), "master.m3u8"),
             actions=[(300, seek_to(1700))], factories=("playbin3",)),
    ],
    "dash": [
        Case("dash-text-vtt", served(lambda: media.dash_files(CUES, VIDEO_SECONDS), "manifest.mpd"),
             factories=("playbin3",)),
        Case("dash-text-vtt-seek", served(lambda: media.dash_files(CUES, VIDEO_SECONDS), "manifest.mpd"),
             actions=[(300, seek_to(1700))], factories=("playbin3",)),
    ],
}


def expected_after(cues, position):
    """The cues still to be shown from `position` (ms) on."""
    return [c for c in cues if c[1] > position and c[3]]


def cell_in(box, row, column):
    x, y = (column + 0.5) * CELL / media.WIDTH, (row + 0.5) * CELL / media.HEIGHT
    return box[0] <= x < box[2] and box[1] <= y < box[3]


def lit_in(grid, boxes):
    return sum(n for r, cells in enumerate(grid) for c, n in enumerate(cells)
               if any(cell_in(b, r, c) for b in boxes))


def lit_rows(grid):
    """The lit cells of a frame, as (row, column): count, for messages."""
    return {(r, c): n for r, cells in enumerate(grid) for c, n in enumerate(cells) if n}


def summary(playback, case):
    """What a person saw, comparable with a stock run: the cues that reached
    the overlay after the last flush, and those lit on a frame."""
    cues = playback.cue_spans[-1]
    span = playback.spans[-1]
    lit, coloured = [], []
    for start, end, settings, text, _ in expected_after(case.cues, span["start"] // MS):
        frames = [f for f in span["frames"] if f["rendered"] and (start + 100) * MS <= f["pts"] <= (end - 100) * MS]
        if frames and all(lit_in(f["grid"], [(0, 0, 1, 1)]) > 0 for f in frames):
            lit.append(text)
        if frames and all(f["yellow"] >= YELLOW_PIXELS for f in frames):
            coloured.append(text)
    # Cues before the span's start may come (subparse sends them all after a
    # seek) but show nothing.
    return {"eos": playback.eos, "errors": playback.errors,
            "delivered": sorted({c["plain"].strip() for c in cues
                                 if c["plain"].strip() and c["pts"] + c["duration"] > span["start"]}), "lit": lit,
            "coloured": coloured}


def joined(cues):
    """The cues as a consumer shows them: a piece that starts where an
    earlier one with the same text and settings ends continues it (MP4
    `wvtt` cuts a cue wherever another starts or ends, ISO/IEC 14496-30)."""
    out = []
    for c in cues:
        before = next((o for o in out if o["pts"] + o["duration"] == c["pts"] and o["text"] == c["text"]
                       and o["meta"] == c["meta"]), None)
        if before is None:
            out.append(dict(c))
        else:
            before["duration"] = c["pts"] + c["duration"] - before["pts"]
    return out


def check_playback(playback, case, failures):
    """The checks of one run; a failure message per broken rule."""
    def fail(message):
        failures.append(message)

    if playback.errors:
        fail(f"errors on the bus: {playback.errors}")
    if playback.log_lines:
        fail(f"logged: {playback.log_lines[:5]}")
    if playback.timed_out:
        last = playback.spans[-1]["frames"][-1:]
        fail(f"no EOS within the timeout: last frame at {last[0]['pts'] / Gst.SECOND if last else None} s, "
             f"text linked {playback.text_linked.is_set()}, text ended {playback.text_arrived.is_set()}")
    if playback.text_unlinked:
        fail("the text stream was selected but never linked to the overlay")
    ours = [w for w in playback.warnings if "subattr" in w]
    if ours:
        fail(f"warnings from the plugin: {ours}")
    if expected_after(case.cues, playback.spans[-1]["start"] // MS) and playback.overlay != "subattroverlay":
        fail(f"overlay {playback.overlay}, not subattroverlay ({sorted(set(playback.factories))})")
    missing = [u for u in case.uses if u not in playback.factories]
    if missing:
        fail(f"not played through {missing} ({sorted(set(playback.factories))})")
    span = playback.spans[-1]
    position = span["start"] // MS
    frames = span["frames"]
    if not frames or frames[-1]["pts"] < (case.video_seconds * 1000 - 200) * MS:
        fail(f"the video stopped at {frames[-1]['pts'] / Gst.SECOND if frames else None} s")
    expected = expected_after(case.cues, position)
    got = joined([c for c in playback.cue_spans[-1] if c["plain"]])
    for start, end, settings, text, _ in expected:
        same = [c for c in got if c["plain"] == text]
        if len(same) != 1:
            fail(f"cue {text!r}: arrived {len(same)} times: {[(c['pts'], c['text']) for c in got]}")
            continue
        cue = same[0]
        if cue["pts"] not in (start * MS, max(start, position) * MS) or cue["pts"] + cue["duration"] != end * MS:
            fail(f"cue {text!r}: {cue['pts']} + {cue['duration']}, not {start} ms to {end} ms")
        if case.plain:
            continue  # no settings to compare: where it is drawn is checked below
        meta = cue["meta"]
        if meta is None:
            fail(f"cue {text!r}: no {player.META}")
            continue
        wanted = PLACES[settings if case.settings_kept else ""][1]
        if any(meta.get(k) != v for k, v in wanted.items()):
            fail(f"cue {text!r}: settings {meta}, expected {wanted}")
        if meta.get("text") != text:
            fail(f"cue {text!r}: raw-data {meta.get('text')!r}")
    unexpected = [c["plain"] for c in got if c["plain"] not in {e[3] for e in expected}]
    if unexpected:
        fail(f"cues never written: {unexpected}")

    # Judged are the frames the renderer saw with its text linked. Before
    # that subtitleoverlay may pass them around it (GStreamer 1.22: playbin3
    # brings a `suburi` text up late, stock shows the same); after that,
    # never.
    seen = [i for i, f in enumerate(frames) if f["rendered"]]
    after_link = [f["pts"] // MS for f in frames[seen[0]:] if not f["rendered"]] if seen else []
    if after_link:
        fail(f"frames at {after_link[:5]} ms passed around the renderer after the text was linked")
    for start, end, _, text, _ in expected:
        judged = [f for f in frames if f["rendered"] and start + 100 <= f["pts"] // MS <= end - 100]
        if frames and start + 100 <= frames[-1]["pts"] // MS and not judged:
            fail(f"cue {text!r}: no frame of {start} ms to {end} ms reached the renderer")

    # Each active cue lit in its box, nothing lit elsewhere, nothing lit
    # where no cue is (100 ms kept clear of every edge).
    for f in frames:
        at = f["pts"] // MS
        if at < position or not f["rendered"]:
            continue
        active = [c for c in expected if c[0] + 100 <= at <= c[1] - 100]
        near_edge = any(c[0] - 100 < at < c[0] + 100 or c[1] - 100 < at < c[1] + 100 for c in case.cues)
        boxes = [PLACES[c[2] if case.settings_kept else ""][0] for c in active]
        total = lit_in(f["grid"], [(0, 0, 1, 1)])
        for cue, place in zip(active, boxes):
            if lit_in(f["grid"], [place]) < 10:
                fail(f"frame at {at} ms: cue {cue[3]!r} not lit in {place}, lit: {lit_rows(f['grid'])}")
        if not near_edge and total - lit_in(f["grid"], boxes) > 0:
            fail(f"frame at {at} ms: {total - lit_in(f['grid'], boxes)} pixels lit outside "
                 f"{boxes}, lit: {lit_rows(f['grid'])}")
        if case.plain and not near_edge and any(c[3] in case.yellow for c in active) != (f["yellow"] >= YELLOW_PIXELS):
            fail(f"frame at {at} ms: {f['yellow']} yellow pixels with {[c[3] for c in active]} shown")


def run_case(case, factory, sync, workdir, logs):
    uri, sub, server = case.make(workdir, case.name)
    try:
        logs.take()
        # Stock freezes where the plugin must not (no cue, only a header):
        # a stock run cut short only shows less, which fails nothing.
        stock = os.environ.get("GST_PLUGIN_FEATURE_RANK") == STOCK_RANKS
        playback = Playback(factory, uri, sub, sync, expect_text=not stock)
        playback.run([(t * MS, action) for t, action in case.actions],
                     timeout=20 if stock else 60, paused_seeks=[p * MS for p in case.paused_seeks])
        playback.log_lines = logs.take()
        return playback
    finally:
        if server is not None:
            server.close()


def run_one(group, name, factory, sync, workdir):
    """In a child process: one run, its failures and its summary as JSON."""
    Gst.init(None)
    Sub.init()
    logs = player.Logs()
    case = next(c for c in GROUPS[group] if c.name == name)
    playback = run_case(case, factory, sync, workdir, logs)
    failures = []
    check_playback(playback, case, failures)
    bypassed = sum(not f["rendered"] for f in playback.spans[-1]["frames"])
    print(json.dumps({"failures": failures, "summary": summary(playback, case), "race": race_of(playback, case, factory),
                      "bypassed": bypassed}))


def spawn(group, case, factory, sync, workdir, stock):
    """Each run in a process of its own: a crash fails that run only, and
    the stock runs get the plugin's ranks from the environment."""
    env = dict(os.environ)
    if stock and case.plain:
        env.pop("GST_PLUGIN_PATH", None)  # the plugin not loaded at all
    elif stock:
        env["GST_PLUGIN_FEATURE_RANK"] = STOCK_RANKS
    if stock:
        env["GST_REGISTRY"] = env.get("GST_REGISTRY", os.path.join(workdir, "registry.bin")) + ".stock"
    # Runs go in parallel: each writes its media in a folder of its own.
    workdir = os.path.join(workdir, f"{case.name}-{factory}-{int(sync)}{'-stock' if stock else ''}")
    os.makedirs(workdir, exist_ok=True)
    notes = []
    for attempt in (1, 2):
        result = run_child([sys.executable, __file__, "--one", group, case.name, factory, str(int(sync)), workdir],
                           env)
        if attempt == 1 and result["race"]:
            notes.append(f"GStreamer 1.22 race: {result['race']}, started again")
            continue
        result["notes"] = notes
        return result


def run_child(command, env):
    """One run in a child process (media made, played to EOS: a minute at
    most, and the child's own waits all end)."""
    try:
        child = subprocess.run(command, env=env, capture_output=True, text=True, timeout=180)
    except subprocess.TimeoutExpired:
        # A deadlock: each of its own waits ends, a call into GStreamer may not.
        return {"failures": ["the player process hung for 180 s and was killed"],
                "summary": {"eos": False, "errors": ["hung"], "delivered": [], "lit": [], "coloured": []},
                "race": None, "bypassed": 0}
    lines = child.stdout.strip().splitlines()
    if child.returncode != 0 or not lines:
        before_link = child.stderr.partition("text linked\n")[0]
        race = "playbin3: " + ABORT if ABORT in before_link else None
        if (race is None and command[5] == "playbin3" and child.returncode < 0
                and "reached EOS\n" in child.stderr):
            race = SHUTDOWN_CRASH
        if race is None and SEEK_UNREACHABLE_LINE in child.stderr:
            race = SEEK_UNREACHABLE
        if race is None and EOS_LOST_LINE in child.stderr:
            race = EOS_LOST
        return {"failures": [f"the player process ended with {child.returncode}: {child.stderr[-1500:]}"],
                "summary": {"eos": False, "errors": ["crashed"], "delivered": [], "lit": [], "coloured": []},
                "race": race, "bypassed": 0}
    return json.loads(lines[-1])


def label_of(run):
    case, factory, sync, _ = run
    return f"{case.name} {factory} sync={str(sync).lower()}"


def worse(mine, theirs):
    """What stock shows that the plugin's run does not."""
    return [k for k in ("delivered", "lit", "coloured") if not set(theirs[k]) <= set(mine[k])] + \
        (["eos"] if theirs["eos"] and not mine["eos"] else [])


def main():
    if sys.argv[1] == "--one":
        group, name, factory, sync, workdir = sys.argv[2:7]
        run_one(group, name, factory, sync == "1", workdir)
        return
    group, workdir = sys.argv[1:3]
    group, _, only = group.partition(":")
    os.makedirs(workdir, exist_ok=True)
    Gst.init(None)
    runs = [(case, factory, sync, stock) for case in GROUPS[group]
            for factory in case.factories if factory == (only or factory)
            for sync in case.sync for stock in ((False, True) if not sync or case.plain else (False,))]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda run: spawn(group, *run[:3], workdir, run[3]), runs))

    failures, summaries = 0, {}
    for (case, factory, sync, stock), result in zip(runs, results):
        label = label_of((case, factory, sync, stock))
        for note in result["notes"]:
            print(f"note {label}{' stock' if stock else ''}: {note}")
        if result["bypassed"]:
            print(f"note {label}{' stock' if stock else ''}: {result['bypassed']} frames passed subtitleoverlay "
                  "before its renderer was linked, not judged")
        if stock:
            summaries.setdefault(label, {})["stock"] = result["summary"]
            continue
        summaries.setdefault(label, {})["plugin"] = result["summary"]
        print(("ok   " if not result["failures"] else "FAIL ") + label)
        for message in result["failures"][:4]:
            print("     " + message)
        if len(result["failures"]) > 4:
            print(f"     and {len(result['failures']) - 4} more")
        failures += bool(result["failures"])

    # Never worse than stock GStreamer: what reached the overlay and what
    # was lit on a frame, with the plugin, holds all that stock shows.
    for label, both in summaries.items():
        if "stock" not in both:
            continue
        mine, theirs = both["plugin"], both["stock"]
        shows_less = worse(mine, theirs)
        print(("ok   " if not shows_less else "FAIL ") + f"{label} at least as stock: with the plugin "
              f"{ {k: mine[k] for k in ('eos', 'delivered', 'lit', 'coloured')} }, stock "
              f"{ {k: theirs[k] for k in ('eos', 'delivered', 'lit', 'coloured')} }")
        failures += bool(shows_less)
    checked = len(summaries) + sum("stock" in b for b in summaries.values())
    print(f"{checked - failures} passed, {failures} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
