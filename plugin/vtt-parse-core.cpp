#include "vtt-parse-core.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "gstsubattributesmeta.h"
#include "meta-chains.h"
#include "quiet-readers.h"
#include "webvtt-converter.h"
#include "webvtt-mapping.h"

namespace subattributes {

namespace {

std::string text_of(const webvtt::AttributeSet &set, VttParseCore::Format format) {
  /* The cue's text is written by reading its chains back. */
  QuietReaders quiet;
  return format == VttParseCore::Format::PangoMarkup ? webvtt::pango_markup(set) : webvtt::plain_text(set);
}

enum class Start { Yes, No, NeedMore };

Start document_start(std::string_view bytes, bool at_end) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF", kSignature = "WEBVTT";
  const std::size_t bom = std::min(bytes.size(), kBom.size());
  if (bytes.substr(0, bom) == kBom.substr(0, bom)) {
    if (bom < kBom.size()) return at_end ? Start::No : Start::NeedMore;
    bytes.remove_prefix(bom);
  }
  const std::size_t n = std::min(bytes.size(), kSignature.size());
  if (bytes.substr(0, n) != kSignature.substr(0, n)) return Start::No;
  if (bytes.size() == kSignature.size()) return at_end ? Start::Yes : Start::NeedMore;
  if (bytes.size() < kSignature.size()) return at_end ? Start::No : Start::NeedMore;
  const char after = bytes[kSignature.size()];
  return after == ' ' || after == '\t' || after == '\n' || after == '\r' ? Start::Yes : Start::No;
}

/* A line of WebVTT cue settings (W3C WebVTT, 4.1 "WebVTT cue settings
 * list"): empty, or only name:value tokens of the six settings. */
bool is_settings_line(std::string_view line) {
  static constexpr std::string_view kNames[] = {"region", "vertical", "line", "position", "size", "align"};
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      i++;
      continue;
    }
    std::size_t end = line.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view token = line.substr(i, end - i);
    const std::size_t colon = token.find(':');
    if (colon == std::string_view::npos || colon + 1 == token.size() ||
        std::find(std::begin(kNames), std::end(kNames), token.substr(0, colon)) == std::end(kNames))
      return false;
    i = end;
  }
  return true;
}

/* hlsdemux2 1.22 splits a WebVTT segment at every "\r" and "\n" and joins
 * the pieces with "\n": each CRLF becomes two line feeds, and the blank
 * line after each timing line empties its cue. A document is taken as so
 * doubled when it has no CR and a timing line is followed by exactly one
 * blank line and text (which as written would be an empty cue and a block
 * thrown away); halving each run of line feeds (rounding up: lines that
 * had LF alone keep theirs) gives its lines back. */
std::string with_line_ends_restored(std::string_view document) {
  if (document.find('\r') != std::string_view::npos) return std::string(document);
  bool emptied_cue = false;
  std::size_t line_start = 0;
  for (std::size_t i = document.find('\n'); i != std::string_view::npos && !emptied_cue;
       i = document.find('\n', i)) {
    const std::size_t end = std::min(document.find_first_not_of('\n', i), document.size());
    const std::string_view line = document.substr(line_start, i - line_start);
    if (end - i == 2 && end < document.size() && line.find("-->") != std::string_view::npos) {
      const std::size_t next_end = std::min(document.find('\n', end), document.size());
      if (document.substr(end, next_end - end).find("-->") == std::string_view::npos) emptied_cue = true;
    }
    line_start = i = end;
  }
  if (!emptied_cue) return std::string(document);
  std::string out;
  out.reserve(document.size());
  for (std::size_t i = 0; i < document.size();) {
    if (document[i] != '\n') {
      out.push_back(document[i++]);
      continue;
    }
    const std::size_t end = std::min(document.find_first_not_of('\n', i), document.size());
    out.append((end - i + 1) / 2, '\n');
    i = end;
  }
  return out;
}

std::string_view without_cr(std::string_view line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

/* One Matroska block as a WebVTT cue block. WebM's layout is told from a
 * payload alone by its second line: empty or cue settings (a cue's text
 * has no blank line, and no text line is only settings). The times are
 * the block's: the timing line here is a placeholder. */
std::string cue_block_of(std::string_view block) {
  std::string_view id, settings, payload = block;
  const std::size_t first = block.find('\n');
  const std::size_t second = first == std::string_view::npos ? first : block.find('\n', first + 1);
  if (second != std::string_view::npos) {
    const std::string_view line1 = without_cr(block.substr(0, first));
    const std::string_view line2 = without_cr(block.substr(first + 1, second - first - 1));
    if (is_settings_line(line2) && line1.find("-->") == std::string_view::npos) {
      id = line1;
      settings = line2;
      payload = block.substr(second + 1);
    }
  }
  std::string out;
  out.reserve(block.size() + 40);
  if (!id.empty()) out.append(id).append("\n");
  out.append("00:00.000 --> 00:00.000 ").append(settings).append("\n").append(payload).append("\n\n");
  return out;
}

}  // namespace

/* On the streaming thread or a worker's. Every cue carries the style
 * sheets (a consumer may join after a seek, and ::cue rules apply to any
 * cue): one buffer shared by all of them. */
CueWorkers::Built build_vtt_cue(const VttCueItem &item, GstBuffer *buffer) {
  webvtt::AttributeSet set = webvtt::map_cue(item.cue, item.sheets);
  const std::string text =
      text_of(set, item.markup ? VttParseCore::Format::PangoMarkup : VttParseCore::Format::Utf8);
  CueWorkers::Built built{buffer, 0};
  if (const GstStructure *raw = set.chain(GST_SUB_ATTRI_TYPE_RAW_DATA))
    gst_structure_get_uint(raw, "webvtt-spans-left-out", &built.spans_left_out);

  /* Empty text is still real memory: consumers map every buffer. */
  gst_buffer_append_memory(buffer, gst_allocator_alloc(nullptr, std::max<gsize>(text.size(), 1), nullptr));
  gst_buffer_fill(buffer, 0, text.data(), text.size());
  gst_buffer_set_size(buffer, text.size());
  GST_BUFFER_PTS(buffer) = item.start;
  GST_BUFFER_DURATION(buffer) = item.end - item.start;

  if (item.attach_meta) move_chains_into_meta(set, buffer);
  return built;
}

GstClockTime clock_time_from_seconds(double seconds) {
  if (!(seconds > 0.0)) return 0;
  const double ns = std::round(seconds * GST_SECOND);
  /* GST_CLOCK_TIME_NONE is all bits set: stay below it. */
  if (ns >= 18446744073709551615.0) return GST_CLOCK_TIME_NONE - 1;
  return static_cast<GstClockTime>(ns);
}

VttParseCore::VttParseCore()
    : parser_(webvtt::Parser::Handler{
          nullptr,
          [this](const std::string &sheet) { style_sheets_.add(sheet); },
          [this](webvtt::Cue &&cue) { add_cue(std::move(cue)); }}) {
  gst_sub_attributes_init();
  gst_sub_attributes_meta_get_info();
  install_quiet_readers();
}

VttParseCore::~VttParseCore() = default;

void VttParseCore::configure(Format format, bool attach_meta) {
  format_ = format;
  attach_meta_ = attach_meta;
}

void VttParseCore::configure_input(Input input, std::string header) {
  if (input == input_ && header == header_) return;
  input_ = input;
  header_ = std::move(header);
  reset();
}

bool VttParseCore::accept_caps(const GstCaps *caps, bool take) {
  if (gst_caps_get_size(caps) != 1) return false;
  const GstStructure *s = gst_caps_get_structure(caps, 0);
  if (!gst_structure_has_name(s, "application/x-subtitle-unknown")) {
    if (!gst_structure_has_name(s, "application/x-subtitle-vtt") && !gst_structure_has_name(s, "text/vtt"))
      return false;
    if (take) configure_input(Input::Documents);
    return true;
  }
  const GValue *value = gst_structure_get_value(s, "codec_data");
  if (value == nullptr || !GST_VALUE_HOLDS_BUFFER(value)) return false;
  GstBuffer *codec_data = gst_value_get_buffer(value);
  GstMapInfo map;
  if (codec_data == nullptr || !gst_buffer_map(codec_data, &map, GST_MAP_READ)) return false;
  std::string header(reinterpret_cast<const char *>(map.data), map.size);
  gst_buffer_unmap(codec_data, &map);
  if (!starts_document(header)) return false;
  if (take) configure_input(Input::MatroskaBlocks, std::move(header));
  return true;
}

bool VttParseCore::starts_document(std::string_view bytes) { return document_start(bytes, true) == Start::Yes; }

void VttParseCore::feed(const guint8 *data, gsize size, const Chunk &chunk) {
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const bool timed = GST_CLOCK_TIME_IS_VALID(chunk.pts);
  if (input_ == Input::MatroskaBlocks) {
    feed_block(bytes, chunk);
    return;
  }
  if (chunk.discont || timed) boundary_ = true;
  /* hlsdemux2 sends each segment as one buffer, without a flag or an event
   * between them: a buffer that starts with the signature where a line
   * starts begins a document too. */
  const bool may_begin = resuming_ || !lookahead_.empty() || (begun_ && (boundary_ || parser_.at_line_start()));
  if (!may_begin) {
    const bool whole_document = timed && document_start(bytes, true) == Start::Yes;
    boundary_ = false;
    parse(whole_document ? with_line_ends_restored(bytes) : std::string(bytes));
  } else {
    if (!lookahead_.empty()) {
      lookahead_.append(bytes);
      bytes = lookahead_;
    }
    const Start start = document_start(bytes, false);
    if (start == Start::NeedMore) {
      if (lookahead_.empty()) lookahead_.assign(bytes);
      return;
    }
    begin(start == Start::Yes, bytes);
  }
}

/* The bytes after a boundary, once they tell whether they start a document. */
void VttParseCore::begin(bool new_document, std::string_view bytes) {
  const std::string taken = new_document ? with_line_ends_restored(bytes) : std::string(bytes);
  lookahead_.clear();
  if (new_document) {
    if (!resuming_) parser_.finish();   // the previous document's last cue
    parser_.reset();
    style_sheets_.clear();
    seen_before_ = std::move(seen_);
    seen_.clear();
  }
  resuming_ = boundary_ = false;
  parse(taken);
}

void VttParseCore::parse(std::string_view bytes) {
  begun_ = true;
  parser_.feed(bytes.data(), bytes.size());
}

void VttParseCore::feed_block(std::string_view block, const Chunk &chunk) {
  if (!GST_CLOCK_TIME_IS_VALID(chunk.pts)) return;   // a block has its time
  const GstClockTime end =
      GST_CLOCK_TIME_IS_VALID(chunk.duration) ? chunk.pts + chunk.duration : chunk.pts;
  block_times_.emplace(chunk.pts, end < chunk.pts ? GST_CLOCK_TIME_NONE - 1 : end);
  parse(cue_block_of(block));
  block_times_.reset();
}

void VttParseCore::segment() { boundary_ = true; }

void VttParseCore::finish() {
  if (resuming_ || !lookahead_.empty()) {
    const std::string bytes = lookahead_;
    begin(document_start(bytes, true) == Start::Yes, bytes);
  }
  if (input_ == Input::MatroskaBlocks) return;   // blocks go on after a STREAM_GROUP_DONE in the same header
  parser_.finish();
  boundary_ = true;   // anything more is a new document or nothing
}

void VttParseCore::flush() {
  drop_pending();
  lookahead_.clear();
  seen_.clear();
  seen_before_.clear();
  boundary_ = false;
  if (input_ == Input::MatroskaBlocks) {
    parser_.resume();
    return;
  }
  resuming_ = begun_ && parser_.signature_seen() && parser_.signature_ok();
  if (resuming_) {
    parser_.resume();
  } else {
    parser_.reset();
    style_sheets_.clear();
    begun_ = false;
  }
}

void VttParseCore::reset() {
  drop_pending();
  warnings_.clear();
  bounded_cues_ = 0;
  parser_.reset();
  style_sheets_.clear();
  lookahead_.clear();
  seen_.clear();
  seen_before_.clear();
  begun_ = resuming_ = boundary_ = false;
  if (input_ == Input::MatroskaBlocks) {
    /* The header's last block completes before the first cue. */
    parse(header_);
    parse("\n\n");
  }
}

VttParseCore::Recognition VttParseCore::recognition() const {
  if (!parser_.signature_ok()) return Signature::Missing;
  return parser_.signature_seen() ? Signature::Found : Signature::Pending;
}

GstBuffer *VttParseCore::pop() {
  const CueWorkers::Built built = cues_.pop();
  if (built.buffer != nullptr) warn_if_spans_left_out(built);
  return built.buffer;
}

void VttParseCore::drop_pending() { cues_.drop(); }

void VttParseCore::warn_if_spans_left_out(const CueWorkers::Built &built) {
  const guint left_out = built.spans_left_out;
  if (left_out == 0) return;
  const GstClockTime start = GST_BUFFER_PTS(built.buffer), end = start + GST_BUFFER_DURATION(built.buffer);
  if (++bounded_cues_ > 10 && bounded_cues_ % 100 != 0) return;
  gchar *sentence = g_strdup_printf("cue %" GST_TIME_FORMAT " - %" GST_TIME_FORMAT ": %u elements and timestamps "
                                    "past the first 4096 left out of its spans and styles, its text kept "
                                    "(%" G_GUINT64_FORMAT " such cues in this stream)",
                                    GST_TIME_ARGS(start), GST_TIME_ARGS(end), left_out, bounded_cues_);
  warnings_.push_back(sentence);
  g_free(sentence);
}

bool VttParseCore::repeats_previous_document(const Seen &cue) const {
  for (const Seen &before : seen_before_) {
    if (cue.start == before.start && cue.end == before.end && cue.text == before.text) return true;
    if (!cue.id.empty() && cue.id == before.id && cue.start < before.end && before.start < cue.end) return true;
  }
  return false;
}

void VttParseCore::add_cue(webvtt::Cue &&cue) {
  GstClockTime start = clock_time_from_seconds(cue.start), end = clock_time_from_seconds(cue.end);
  if (block_times_) std::tie(start, end) = *block_times_;
  if (end < start) end = start;

  /* Only cues still running at the latest start can be repeated by the
   * next document; a few hundred of them at most are kept. */
  constexpr std::size_t kMaxRunning = 256;
  Seen seen{cue.id, cue.text, start, end};
  const bool repeated = repeats_previous_document(seen);
  seen_.erase(std::remove_if(seen_.begin(), seen_.end(), [&](const Seen &s) { return s.end < start; }),
              seen_.end());
  if (seen_.size() >= kMaxRunning) seen_.erase(seen_.begin());
  seen_.push_back(std::move(seen));
  if (repeated) return;

  /* Each piece of a 14496-30 cue goes out as it comes: holding one for
   * the next sample would stall an overlay that holds the frame for it
   * while the demuxer waits for that frame. Consumers join a piece to the
   * one it continues (docs/plugin.md). */
  cues_.add({std::move(cue), style_sheets_.current(), start, end, format_ == Format::PangoMarkup, attach_meta_});
}

}  // namespace subattributes
