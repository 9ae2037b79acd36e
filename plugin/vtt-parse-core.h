/* The WebVTT parser element's core: bytes in, one timestamped text buffer
 * per cue out, each with the cue's attributes in a GstSubAttributesMeta.
 * No pads and no pipeline; the element (gstsubattrvttparse.cpp, on the
 * frame of subtitle-parse-frame.h) only feeds it what reaches its sink
 * pad and pushes what it gives.
 *
 * What arrives, and where documents end:
 *  - a file: one document in any chunking;
 *  - HLS (hlsdemux2): one buffer per segment, each a whole document with
 *    its own signature and header. A buffer that starts with the signature
 *    after a DISCONT, a new segment or with a timestamp ends the previous
 *    document; a cue repeated across that boundary (same identifier and
 *    overlapping times, or same times and text) comes out once;
 *  - MP4 `wvtt` (qtdemux, ISO/IEC 14496-30): the signature once, then one
 *    timestamped buffer per sample. Each piece of a cue comes out as it
 *    arrives, as its own buffer (nothing waits for a later sample); a
 *    piece continues the previous one when identifier, settings and text
 *    match and it starts where that one ended (consumers join them);
 *  - Matroska/WebM (matroskademux): the header apart (CodecPrivate) and
 *    one cue per timestamped block, see Input::MatroskaBlocks.
 * After a flush, a stream that has shown its signature goes on without
 * it; the end of a document (EOS, STREAM_GROUP_DONE) completes its last
 * cue. */
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cue-workers.h"
#include "parse-core.h"
#include "webvtt-mapping.h"
#include "webvtt-parser.h"

namespace subattributes {

/* One cue as the element writes it, on whichever thread builds it. */
struct VttCueItem {
  webvtt::Cue cue;
  webvtt::StyleSheets sheets;
  GstClockTime start = 0, end = 0;
  bool markup = true, attach_meta = true;
  std::size_t bytes() const { return cue.text.size(); }
};
CueWorkers::Built build_vtt_cue(const VttCueItem &item, GstBuffer *buffer);

class VttParseCore : public ParseCore {
 public:
  using Signature = Recognition;   // the "WEBVTT" line
  /* Documents: WebVTT text in any chunking. MatroskaBlocks: each buffer is
   * one block, WebM's "identifier\nsettings\npayload" (ffmpeg writes it)
   * or the payload alone (mkvmerge, whose identifier and settings go to
   * BlockAdditions that matroskademux 1.22 drops), timed by the buffer;
   * the header comes from the track's CodecPrivate. */
  enum class Input { Documents, MatroskaBlocks };

  VttParseCore();
  ~VttParseCore() override;
  VttParseCore(const VttParseCore &) = delete;
  VttParseCore &operator=(const VttParseCore &) = delete;

  /* WebVTT caps, and Matroska's application/x-subtitle-unknown when its
   * codec_data (the track's CodecPrivate) is a WebVTT header: matroskademux
   * 1.22 gives S_TEXT/WEBVTT and D_WEBVTT/ tracks those caps. */
  bool accept_caps(const GstCaps *caps, bool take) override;
  void configure(Format format, bool attach_meta) override;
  /* What the buffers hold; starts a new stream when it changes. */
  void configure_input(Input input, std::string header = {});
  Input input() const { return input_; }
  const std::string &header() const { return header_; }

  using ParseCore::feed;
  void feed(const guint8 *data, gsize size, const Chunk &chunk) override;
  void segment() override;
  void finish() override;
  void flush() override;   // a stream that has shown its signature is not asked for it again
  void reset() override;

  Signature signature() const { return recognition(); }
  Recognition recognition() const override;

  void set_workers(unsigned workers) override { cues_.set_workers(workers); }
  unsigned workers() const override { return cues_.workers(); }
  GstBuffer *pop() override;   // with the warnings about the cue it gives
  std::size_t ready() const override { return cues_.size(); }

  /* Cues whose elements were more than their spans hold
   * (docs/webvtt-mapping.md): the first ten of a stream, then one per
   * hundred. */
  std::vector<std::string> take_warnings() override { return std::exchange(warnings_, {}); }

  /* Whether bytes start a WebVTT document: an optional BOM, "WEBVTT", then
   * a space, a tab, a line end or nothing. */
  static bool starts_document(std::string_view bytes);

 private:
  struct Seen {
    std::string id, text;
    GstClockTime start, end;
  };
  void begin(bool new_document, std::string_view bytes);
  void parse(std::string_view bytes);
  void feed_block(std::string_view block, const Chunk &chunk);
  void add_cue(webvtt::Cue &&cue);
  bool repeats_previous_document(const Seen &cue) const;
  void warn_if_spans_left_out(const CueWorkers::Built &built);
  void drop_pending();

  Format format_ = Format::PangoMarkup;
  bool attach_meta_ = true;
  Input input_ = Input::Documents;
  std::string header_;

  bool begun_ = false;      // bytes of this stream reached the parser
  bool resuming_ = false;   // after a flush: the next bytes may or may not start a document
  bool boundary_ = false;   // a new document may start at the next buffer
  std::string lookahead_;   // the first bytes after a boundary, until they tell
  std::optional<std::pair<GstClockTime, GstClockTime>> block_times_;

  std::vector<Seen> seen_, seen_before_;   // this document's running cues; the previous one's
  webvtt::StyleSheetsCollector style_sheets_;   // one shared value for every cue
  std::vector<std::string> warnings_;
  std::uint64_t bounded_cues_ = 0;   // this stream's cues with spans left out
  CueQueue<VttCueItem, build_vtt_cue> cues_;
  webvtt::Parser parser_;   // last: its handler uses the members above
};

/* Seconds (as the parser gives them) to nanoseconds, rounded: a cue at
 * 00:01.001 starts at exactly 1001 ms. Negative and NaN give 0. */
GstClockTime clock_time_from_seconds(double seconds);

}  // namespace subattributes
