"""Media the player tests make for themselves: JPEG frames of a black
picture from videotestsrc, written into MP4 (ISO/IEC 14496-12, with a
WebVTT track as ISO/IEC 14496-30 lays it out), Matroska/WebM, plain text
tracks that GStreamer's own muxers write, SubRip, MicroDVD and SAMI files, and the
segments of HLS (RFC 8216) and DASH (ISO/IEC 23009-1) presentations that
an http.server on 127.0.0.1 serves."""

import functools
import http.server
import struct
import threading

from gi.repository import Gst

WIDTH, HEIGHT, FPS = 320, 180, 10
MS = Gst.MSECOND


@functools.lru_cache(maxsize=None)
def jpeg_frames(count):
    """`count` JPEG frames of black at WIDTH x HEIGHT, FPS frames a second."""
    pipeline = Gst.parse_launch(
        f"videotestsrc pattern=black num-buffers={count} ! "
        f"video/x-raw,width={WIDTH},height={HEIGHT},framerate={FPS}/1 ! jpegenc ! "
        "appsink name=out sync=false")
    out = pipeline.get_by_name("out")
    pipeline.set_state(Gst.State.PLAYING)
    frames = []
    while (sample := out.emit("try-pull-sample", 10 * Gst.SECOND)) is not None:
        buf = sample.get_buffer()
        frames.append(buf.extract_dup(0, buf.get_size()))
    pipeline.set_state(Gst.State.NULL)
    assert len(frames) == count, f"jpegenc gave {len(frames)} of {count} frames"
    return tuple(frames)


def write_mkv_video(path, seconds):
    """A video-only Matroska file by matroskamux, for `suburi` runs."""
    pipeline = Gst.parse_launch(
        f"videotestsrc pattern=black num-buffers={int(seconds * FPS)} ! "
        f"video/x-raw,width={WIDTH},height={HEIGHT},framerate={FPS}/1 ! jpegenc ! "
        f"matroskamux ! filesink location={path}")
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    assert message is not None and message.type == Gst.MessageType.EOS, "could not write the video"


# --- WebVTT text -------------------------------------------------------------

def vtt_time(ms):
    return f"{ms // 3600000:02d}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d}.{ms % 1000:03d}"


def vtt_document(cues, header="", newline="\n", final_blank=True):
    """A WebVTT file: the signature, `header` blocks, then each cue
    (start_ms, end_ms, settings, text, identifier)."""
    blocks = ["WEBVTT" + (newline + header if header else "")]
    for start, end, settings, text, identifier in cues:
        timing = f"{vtt_time(start)} --> {vtt_time(end)}" + (f" {settings}" if settings else "")
        blocks.append(newline.join(filter(None, [identifier, timing])) + newline + text)
    body = (newline * 2).join(blocks)
    return body + (newline * 2 if final_blank else "")


# --- ISO base media file format ----------------------------------------------

def box(kind, *payload):
    data = b"".join(payload)
    return struct.pack(">I4s", 8 + len(data), kind) + data


def full_box(kind, version, flags, *payload):
    return box(kind, struct.pack(">I", version << 24 | flags), *payload)


MATRIX = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)


def wvtt_samples(cues, end_ms):
    """ISO/IEC 14496-30 section 5: the timeline cut wherever a cue starts
    or ends; each piece is one sample holding a `vttc` box for every cue
    active in it (so a cue overlapped by another is split into several
    samples with the same identifier, settings and text), or `vtte`."""
    cuts = sorted({0, end_ms} | {t for c in cues for t in c[:2] if t <= end_ms})
    samples = []
    for start, end in zip(cuts, cuts[1:]):
        active = [c for c in cues if c[0] <= start and c[1] >= end]
        payload = b"".join(
            box(b"vttc",
                box(b"iden", identifier.encode()) if identifier else b"",
                box(b"sttg", settings.encode()) if settings else b"",
                box(b"payl", text.encode()))
            for _, _, settings, text, identifier in active) or box(b"vtte")
        samples.append((start, end - start, payload))
    return samples


class Track:
    """One track of an MP4 file: samples (start_ms, duration_ms, bytes) on a
    millisecond timescale."""

    def __init__(self, track_id, handler, sample_entry, samples, width=0, height=0):
        self.track_id, self.handler, self.sample_entry = track_id, handler, sample_entry
        self.samples, self.width, self.height = samples, width, height
        self.base_ms = 0  # the media time of the first sample, in fragments (tfdt)

    @property
    def duration(self):
        return sum(s[1] for s in self.samples)

    def trak(self, table):
        tkhd = full_box(b"tkhd", 0, 3, struct.pack(">IIIII", 0, 0, self.track_id, 0, self.duration),
                        bytes(8), struct.pack(">hhhh", 0, 0, 0, 0), MATRIX,
                        struct.pack(">II", self.width << 16, self.height << 16))
        mdhd = full_box(b"mdhd", 0, 0, struct.pack(">IIIIHH", 0, 0, 1000, self.duration, 0x55C4, 0))
        hdlr = full_box(b"hdlr", 0, 0, struct.pack(">I4s12x", 0, self.handler), b"\0")
        header = full_box(b"vmhd", 0, 1, bytes(8)) if self.handler == b"vide" else full_box(b"nmhd", 0, 0)
        dinf = box(b"dinf", full_box(b"dref", 0, 0, struct.pack(">I", 1), full_box(b"url ", 0, 1)))
        stsd = full_box(b"stsd", 0, 0, struct.pack(">I", 1), self.sample_entry)
        return box(b"trak", tkhd, box(b"mdia", mdhd, hdlr, box(b"minf", header, dinf, box(b"stbl", stsd, table))))


def jpeg_entry(width, height):
    return box(b"jpeg", bytes(6), struct.pack(">H", 1), bytes(16), struct.pack(">HH", width, height),
               struct.pack(">IIIH", 0x480000, 0x480000, 0, 1), bytes(32), struct.pack(">Hh", 24, -1))


def wvtt_entry(header):
    """The `wvtt` sample entry with its `vttC` box: the file's header."""
    return box(b"wvtt", bytes(6), struct.pack(">H", 1), box(b"vttC", header.encode()))


def video_track(seconds, track_id=1):
    frames = jpeg_frames(int(seconds * FPS))
    step = 1000 // FPS
    return Track(track_id, b"vide", jpeg_entry(WIDTH, HEIGHT),
                 [(i * step, step, f) for i, f in enumerate(frames)], WIDTH, HEIGHT)


def text_track(cues, seconds, header="WEBVTT", track_id=2):
    return Track(track_id, b"text", wvtt_entry(header), wvtt_samples(cues, int(seconds * 1000)))


def mvhd(tracks, duration):
    return full_box(b"mvhd", 0, 0, struct.pack(">IIIIIH", 0, 0, 1000, duration, 0x10000, 0x100), bytes(10),
                    MATRIX, bytes(24), struct.pack(">I", len(tracks) + 1))


def moov_fragmented(tracks):
    """moov of a fragmented file: empty sample tables, a trex a track."""
    empty = b"".join(full_box(k, 0, 0, bytes(4)) for k in (b"stts", b"stsc", b"stco")) + \
        full_box(b"stsz", 0, 0, bytes(8))
    mvex = box(b"mvex", *(full_box(b"trex", 0, 0, struct.pack(">IIIII", t.track_id, 1, 0, 0, 0)) for t in tracks))
    return box(b"moov", mvhd(tracks, 0), *(t.trak(empty) for t in tracks), mvex)


FTYP = box(b"ftyp", b"isom", struct.pack(">I", 0x200), b"isomiso6mp41")


def mp4_plain(tracks):
    """ftyp, one mdat with each track's samples in one chunk, moov."""
    mdat_payload, chunk_offsets = b"", []
    for track in tracks:
        chunk_offsets.append(len(FTYP) + 8 + len(mdat_payload))
        mdat_payload += b"".join(s[2] for s in track.samples)
    traks = []
    for track, offset in zip(tracks, chunk_offsets):
        n = len(track.samples)
        table = (full_box(b"stts", 0, 0, struct.pack(">I", n), *(struct.pack(">II", 1, s[1]) for s in track.samples))
                 + full_box(b"stsc", 0, 0, struct.pack(">IIII", 1, 1, n, 1))
                 + full_box(b"stsz", 0, 0, struct.pack(">II", 0, n), *(struct.pack(">I", len(s[2])) for s in track.samples))
                 + full_box(b"stco", 0, 0, struct.pack(">II", 1, offset)))
        traks.append(track.trak(table))
    duration = max(t.duration for t in tracks)
    return FTYP + box(b"mdat", mdat_payload) + box(b"moov", mvhd(tracks, duration), *traks)


def mp4_init(tracks):
    return FTYP + moov_fragmented(tracks)


def mp4_fragment(track, samples, sequence):
    """moof + mdat of `samples` of one track (default-base-is-moof)."""
    def moof(data_offset):
        trun = full_box(b"trun", 0, 0x301, struct.pack(">Ii", len(samples), data_offset),
                        *(struct.pack(">II", s[1], len(s[2])) for s in samples))
        traf = box(b"traf", full_box(b"tfhd", 0, 0x20000, struct.pack(">I", track.track_id)),
                   full_box(b"tfdt", 1, 0, struct.pack(">Q", samples[0][0] + track.base_ms)), trun)
        return box(b"moof", full_box(b"mfhd", 0, 0, struct.pack(">I", sequence)), traf)
    size = len(moof(0))
    return moof(size + 8) + box(b"mdat", *(s[2] for s in samples))


def split_at(samples, seconds_each):
    pieces = {}
    for s in samples:
        pieces.setdefault(s[0] // int(seconds_each * 1000), []).append(s)
    return [pieces[k] for k in sorted(pieces)]


def mp4_fragmented(tracks, seconds_each=1):
    """ftyp + moov with mvex, then one moof/mdat pair per track and period."""
    out, sequence = [mp4_init(tracks)], 1
    per_track = [split_at(t.samples, seconds_each) for t in tracks]
    for period in range(max(len(p) for p in per_track)):
        for track, pieces in zip(tracks, per_track):
            if period < len(pieces):
                out.append(mp4_fragment(track, pieces[period], sequence))
                sequence += 1
    return b"".join(out)


# --- Matroska / WebM (EBML, RFC 8794) ------------------------------------------

def ebml(element_id, payload):
    if isinstance(payload, int):
        payload = payload.to_bytes(max(1, (payload.bit_length() + 7) // 8), "big")
    elif isinstance(payload, str):
        payload = payload.encode()
    elif isinstance(payload, float):
        payload = struct.pack(">d", payload)
    return element_id + (0x01 << 56 | len(payload)).to_bytes(8, "big") + payload


def matroska(cues, seconds, doc_type, codec_id, codec_private, block_of):
    """Video (V_MJPEG) and one WebVTT track. `block_of(cue)` gives a cue's
    (block data, BlockAdditional or None); one cluster a second."""
    frames = jpeg_frames(int(seconds * FPS))
    header = ebml(b"\x1a\x45\xdf\xa3", b"".join([
        ebml(b"\x42\x86", 1), ebml(b"\x42\xf7", 1), ebml(b"\x42\xf2", 4), ebml(b"\x42\xf3", 8),
        ebml(b"\x42\x82", doc_type), ebml(b"\x42\x87", 4), ebml(b"\x42\x85", 2)]))
    info = ebml(b"\x15\x49\xa9\x66", ebml(b"\x2a\xd7\xb1", 1000000) + ebml(b"\x44\x89", float(seconds * 1000))
                + ebml(b"\x4d\x80", "players") + ebml(b"\x57\x41", "players"))
    video = ebml(b"\xae", ebml(b"\xd7", 1) + ebml(b"\x73\xc5", 1) + ebml(b"\x83", 1) + ebml(b"\x86", "V_MJPEG")
                 + ebml(b"\x23\xe3\x83", 1000000000 // FPS)
                 + ebml(b"\xe0", ebml(b"\xb0", WIDTH) + ebml(b"\xba", HEIGHT)))
    text = ebml(b"\xae", ebml(b"\xd7", 2) + ebml(b"\x73\xc5", 2) + ebml(b"\x83", 0x11) + ebml(b"\x86", codec_id)
                + (ebml(b"\x63\xa2", codec_private) if codec_private else b""))
    tracks = ebml(b"\x16\x54\xae\x6b", video + text)
    clusters = []
    for second in range(int(seconds + 0.999)):
        base = second * 1000
        items = [(i * 1000 // FPS, 1, f) for i, f in enumerate(frames) if base <= i * 1000 // FPS < base + 1000]
        items += [(c[0], 2, c) for c in cues if base <= c[0] < base + 1000]
        body = ebml(b"\xe7", base)
        for at, track, data in sorted(items, key=lambda x: (x[0], x[1])):
            if track == 1:
                body += ebml(b"\xa3", bytes([0x81]) + struct.pack(">hB", at - base, 0x80) + data)
            else:
                payload, addition = block_of(data)
                group = ebml(b"\xa1", bytes([0x82]) + struct.pack(">hB", at - base, 0) + payload.encode())
                group += ebml(b"\x9b", data[1] - data[0])
                if addition is not None:
                    group += ebml(b"\x75\xa1", ebml(b"\xa6", ebml(b"\xee", 1) + ebml(b"\xa5", addition)))
                body += ebml(b"\xa0", group)
        clusters.append(ebml(b"\x1f\x43\xb6\x75", body))
    return header + ebml(b"\x18\x53\x80\x67", info + tracks + b"".join(clusters))


def mkvmerge_block(cue):
    """S_TEXT/WEBVTT as mkvmerge writes it: the text in the block, the
    settings and identifier in a BlockAddition."""
    start, end, settings, text, identifier = cue
    return text, f"{settings}\n{identifier}"


def ffmpeg_block(cue):
    """D_WEBVTT/SUBTITLES blocks that hold identifier, settings and text."""
    start, end, settings, text, identifier = cue
    return f"{identifier}\n{settings}\n{text}", None


# --- plain text tracks and subparse's formats ------------------------------------

# The video encoder each muxer takes: mp4mux takes no JPEG and Debian 12's
# GStreamer has no H.264 encoder, so VP9, with the caps fields that
# vp9parse (gst-plugins-bad, not installed) would add for mp4mux.
MUXED_VIDEO = {
    "matroskamux": "jpegenc",
    "mp4mux": "vp9enc deadline=1 cpu-used=8 ! capssetter caps=\"video/x-vp9, "
              "chroma-format=(string)4:2:0, bit-depth-luma=(uint)8, bit-depth-chroma=(uint)8\"",
}


def muxed_text(path, muxer, cues, seconds):
    """Video and a `text/x-raw, format=utf8` track of `cues` (start_ms,
    end_ms, text) written by GStreamer's own muxer: matroskamux makes it
    S_TEXT/UTF8, mp4mux a 3GPP timed text (tx3g) track."""
    pipeline = Gst.parse_launch(
        f"videotestsrc pattern=black num-buffers={int(seconds * FPS)} ! "
        f"video/x-raw,format=I420,width={WIDTH},height={HEIGHT},framerate={FPS}/1 ! {MUXED_VIDEO[muxer]} ! "
        f"{muxer} name=mux ! filesink location={path} "
        "appsrc name=text format=time caps=\"text/x-raw, format=utf8\" ! mux.subtitle_%u")
    text = pipeline.get_by_name("text")
    for start, end, body in cues:
        buf = Gst.Buffer.new_wrapped(body.encode())
        buf.pts, buf.duration = start * MS, (end - start) * MS
        text.emit("push-buffer", buf)
    text.emit("end-of-stream")
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    assert message is not None and message.type == Gst.MessageType.EOS, f"{muxer} could not write {path}"
    return path


def srt_time(ms):
    return vtt_time(ms).replace(".", ",")


def srt_document(cues):
    """A SubRip file of (start_ms, end_ms, text), CRLF as most are."""
    return "".join(f"{i}\r\n{srt_time(start)} --> {srt_time(end)}\r\n{body}\r\n\r\n"
                   for i, (start, end, body) in enumerate(cues, 1))


def microdvd_document(cues):
    """MicroDVD: frame numbers at FPS, which the first line gives; blank
    lines at the end, as subparse's typefinder reads 129 bytes or nothing."""
    frame = lambda ms: ms * FPS // 1000  # noqa: E731
    text = f"{{1}}{{1}}{FPS}.000\n" + "".join(f"{{{frame(start)}}}{{{frame(end)}}}{body}\n"
                                              for start, end, body in cues)
    return text + "\n" * max(0, 129 - len(text))


def sami_document(cues):
    """SAMI: a SYNC per cue and one that clears it."""
    body = "".join(f"<SYNC Start={start}><P Class=ENCC>{text}\n<SYNC Start={end}><P Class=ENCC>&nbsp;\n"
                   for start, end, text in cues)
    return f"<SAMI>\n<HEAD><TITLE>players</TITLE></HEAD>\n<BODY>\n{body}</BODY>\n</SAMI>\n"


# --- a local HTTP server -------------------------------------------------------

class Served:
    """Serves `files` (name -> bytes) on 127.0.0.1 at a free port until
    closed; counts the requests for each name."""

    def __init__(self, files):
        self.files, self.requests = files, {}
        served = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                name = self.path.lstrip("/")
                served.requests[name] = served.requests.get(name, 0) + 1
                data = served.files.get(name)
                if data is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return f"http://127.0.0.1:{self.server.server_address[1]}/{name}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)


def hls_files(cues, seconds, newline="\n", header="", mpegts_offset_ms=10000):
    """A master playlist, a video media playlist of fMP4 segments (EXT-X-MAP)
    and a WebVTT media playlist: one document a second, each with the
    signature, X-TIMESTAMP-MAP (RFC 8216 section 3.5) and `header`, and
    every cue that meets its second (so a cue spanning two segments is
    written in both, as packagers do). The video's media time starts at
    `mpegts_offset_ms`, which the map relates to the WebVTT's zero."""
    video = video_track(seconds)
    video.base_ms = mpegts_offset_ms
    segments = split_at(video.samples, 1)
    files = {"init.mp4": mp4_init([video])}
    for n, samples in enumerate(segments):
        files[f"v{n}.m4s"] = mp4_fragment(video, samples, n + 1)
    mapping = f"X-TIMESTAMP-MAP=MPEGTS:{mpegts_offset_ms * 90},LOCAL:00:00:00.000"
    for n in range(len(segments)):
        meets = [c for c in cues if c[0] < (n + 1) * 1000 and c[1] > n * 1000]
        doc = vtt_document(meets, header=mapping + (newline * 2 + header if header else ""), newline=newline)
        files[f"s{n}.vtt"] = doc.encode()

    def playlist(names, extra=""):
        lines = ["#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:1", "#EXT-X-PLAYLIST-TYPE:VOD",
                 "#EXT-X-MEDIA-SEQUENCE:0"] + ([extra] if extra else [])
        for name in names:
            lines += ["#EXTINF:1.000,", name]
        return "\n".join(lines + ["#EXT-X-ENDLIST", ""]).encode()
    files["video.m3u8"] = playlist([f"v{n}.m4s" for n in range(len(segments))], '#EXT-X-MAP:URI="init.mp4"')
    files["subs.m3u8"] = playlist([f"s{n}.vtt" for n in range(len(segments))])
    files["master.m3u8"] = "\n".join([
        "#EXTM3U", "#EXT-X-VERSION:7",
        '#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,'
        'URI="subs.m3u8"',
        f'#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION={WIDTH}x{HEIGHT},SUBTITLES="subs"',
        "video.m3u8", ""]).encode()
    return files


def dash_files(cues, seconds):
    """A static MPD (ISO/IEC 23009-1): video as fMP4 segments of a second
    (SegmentTemplate), and a `text/vtt` AdaptationSet whose one
    Representation is a whole WebVTT file."""
    video = video_track(seconds)
    segments = split_at(video.samples, 1)
    files = {"init.mp4": mp4_init([video]), "subs.vtt": vtt_document(cues).encode()}
    for n, samples in enumerate(segments):
        files[f"v{n + 1}.m4s"] = mp4_fragment(video, samples, n + 1)
    files["manifest.mpd"] = f"""<?xml version="1.0" encoding="UTF-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT{seconds}S"
     minBufferTime="PT1S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">
  <Period id="0" start="PT0S">
    <AdaptationSet id="1" contentType="video" mimeType="video/mp4" segmentAlignment="true">
      <Representation id="v" codecs="jpeg" bandwidth="200000" width="{WIDTH}" height="{HEIGHT}">
        <SegmentTemplate timescale="1000" duration="1000" startNumber="1"
                         initialization="init.mp4" media="v$Number$.m4s"/>
      </Representation>
    </AdaptationSet>
    <AdaptationSet id="2" contentType="text" mimeType="text/vtt" lang="en">
      <Representation id="s" bandwidth="256">
        <BaseURL>subs.vtt</BaseURL>
      </Representation>
    </AdaptationSet>
  </Period>
</MPD>
""".encode()
    return files


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path

