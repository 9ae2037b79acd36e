/* Fuzz target: the WebVTT parser element's core (plugin/vtt-parse-core),
 * fed as its element feeds it.
 *
 * The input is the bytes of a stream; its last byte chooses the text
 * format, the meta, and whether the stream is a Matroska track (then its
 * first line is the CodecPrivate header and the rest is split into
 * blocks). A generator seeded from the input splits the bytes at random
 * places and puts between the pieces what demuxers put there: DISCONT,
 * timestamps, segments, gaps, STREAM_GROUP_DONE, flushes, a new stream.
 * Every buffer out must have real memory, valid times and, when asked,
 * a meta that reads back as a cue; the plain text must be UTF-8. Any
 * crash, leak, GLib warning or critical is a finding (abort).
 *
 * Built with libFuzzer for fuzzing; linked with replay-main.cpp it
 * replays fuzz/corpus-vttparse in the test suite. */

#include "fuzz-target.h"
#include "vtt-parse-core.h"

#include <cstdint>
#include <string>

#include "gstsubattributesmeta.h"
#include "webvtt-mapping.h"

using fuzz::finding;
using fuzz::setup_once;
using subattributes::VttParseCore;

namespace {

/* xorshift64*, seeded by the input's FNV-1a hash: the same input, the same run. */
struct Random {
  std::uint64_t state;
  explicit Random(const std::uint8_t *data, std::size_t size) : state(1469598103934665603ull) {
    for (std::size_t i = 0; i < size; i++) state = (state ^ data[i]) * 1099511628211ull;
    if (state == 0) state = 1;
  }
  std::uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ull;
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }
};

void check(GstBuffer *buffer, VttParseCore::Format format, bool meta) {
  if (gst_buffer_n_memory(buffer) == 0) finding("a buffer without memory");
  if (!GST_BUFFER_PTS_IS_VALID(buffer) || !GST_BUFFER_DURATION_IS_VALID(buffer)) finding("a cue without its times");
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) finding("a buffer that does not map");
  if (format == VttParseCore::Format::Utf8 &&
      !g_utf8_validate(reinterpret_cast<const char *>(map.data), map.size, nullptr))
    finding("text that is not UTF-8");
  gst_buffer_unmap(buffer, &map);
  GstStructure *fields = gst_sub_attributes_meta_get_structure(buffer);
  if (meta != (fields != nullptr)) finding("the meta where it was not asked, or missing");
  if (fields != nullptr && !webvtt::read_cue(fields).has_value()) finding("a meta without its cue");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  setup_once();
  if (size == 0) return 0;
  const std::uint8_t mode = data[size - 1];
  const VttParseCore::Format format = mode & 1 ? VttParseCore::Format::Utf8 : VttParseCore::Format::PangoMarkup;
  const bool meta = (mode & 2) != 0;
  const bool matroska = (mode & 0x0c) == 0x0c;   // one in four

  std::string stream(reinterpret_cast<const char *>(data), size);
  VttParseCore core;
  core.configure(format, meta);
  if (matroska) {
    const std::size_t line = stream.find('\n');
    core.configure_input(VttParseCore::Input::MatroskaBlocks, "WEBVTT\n" + stream.substr(0, line));
    stream = line == std::string::npos ? std::string() : stream.substr(line + 1);
  }

  Random random(data, size);
  auto drain = [&] {
    while (GstBuffer *buffer = core.pop()) {
      check(buffer, format, meta);
      gst_buffer_unref(buffer);
    }
  };
  GstClockTime time = 0;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t piece = 1 + random.below(std::min<std::size_t>(stream.size() - at, 200));
    VttParseCore::Chunk chunk;
    const std::uint64_t what = random.next();
    if (what & 1) chunk.discont = true;
    if (what & 2 || matroska) {
      time += random.below(3000) * GST_MSECOND;
      chunk.pts = time;
      chunk.duration = what & 4 ? random.below(3000) * GST_MSECOND : GST_CLOCK_TIME_NONE;
    }
    core.feed(reinterpret_cast<const guint8 *>(stream.data()) + at, piece, chunk);
    at += piece;
    drain();
    switch ((what >> 8) % 16) {
      case 0: core.segment(); break;
      case 2: core.finish(); break;
      case 3: core.flush(); break;
      case 4: core.reset(); break;
      default: break;
    }
    drain();
  }
  core.finish();
  drain();
  return 0;
}
