#include "srt-parse-core.h"

#include <utility>

#include "gstsubattributesmeta.h"
#include "subrip-mapping.h"
#include "vtt-parse-core.h"   // clock_time_from_seconds

namespace subattributes {

SrtParseCore::SrtParseCore(const std::string &encoding)
    : parser_([this](subrip::Cue &&cue) { add_cue(std::move(cue)); }, subrip::legacy_charset(encoding)) {
  gst_sub_attributes_init();
  gst_sub_attributes_meta_get_info();
}

SrtParseCore::~SrtParseCore() {
  for (GstBuffer *buffer : ready_) gst_buffer_unref(buffer);
}

void SrtParseCore::set_encoding(const std::string &encoding) {
  parser_.set_charset(subrip::legacy_charset(encoding));
}

void SrtParseCore::configure(Format format, bool attach_meta) {
  format_ = format;
  attach_meta_ = attach_meta;
}

void SrtParseCore::feed(const guint8 *data, gsize size, const Chunk &) {
  fed_ = fed_ || size > 0;
  parser_.feed(reinterpret_cast<const char *>(data), size);
}

void SrtParseCore::finish() {
  parser_.finish();
  finished_ = true;
}

void SrtParseCore::reset() {
  parser_.reset();
  clear();
}

void SrtParseCore::flush() {
  parser_.restart();
  clear();
}

void SrtParseCore::clear() {
  fed_ = finished_ = false;
  for (GstBuffer *buffer : ready_) gst_buffer_unref(buffer);
  ready_.clear();
}

ParseCore::Recognition SrtParseCore::recognition() const {
  if (parser_.seen_cue()) return Recognition::Found;
  return finished_ && fed_ ? Recognition::Missing : Recognition::Pending;
}

GstBuffer *SrtParseCore::pop() {
  if (ready_.empty()) return nullptr;
  GstBuffer *buffer = ready_.front();
  ready_.pop_front();
  return buffer;
}

void SrtParseCore::add_cue(subrip::Cue &&cue) {
  subrip::CueText &text = text_;
  subrip::parse_cue_text(cue.text, text);
  /* The markup from the parser's side of the mapping, which the read-back
   * equals (the mapping's tests and fuzz target hold it to that): reading
   * every chain back costs more than the rest of the cue. */
  std::string &markup = markup_;
  webvtt::AttributeSet set =
      subrip::map_cue(cue, text, format_ == Format::PangoMarkup ? &markup : nullptr);
  const std::string &written = format_ == Format::Utf8 ? text.plain : markup;

  /* Always real memory, even for an empty cue. */
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, written.size(), nullptr);
  if (gst_buffer_n_memory(buffer) == 0) gst_buffer_append_memory(buffer, gst_allocator_alloc(nullptr, 0, nullptr));
  gst_buffer_fill(buffer, 0, written.data(), written.size());
  const GstClockTime start = clock_time_from_seconds(cue.start);
  const GstClockTime end = clock_time_from_seconds(cue.end);
  GST_BUFFER_PTS(buffer) = start;
  GST_BUFFER_DURATION(buffer) = end > start ? end - start : 0;

  if (attach_meta_) {
    GstStructure *fields = gst_sub_attributes_meta_add(buffer);
    /* An empty structure value made once: a copy of it is initialised
     * without g_value_init's type lookups. */
    static const GValue empty_structure = [] {
      GValue v = G_VALUE_INIT;
      g_value_init(&v, GST_TYPE_STRUCTURE);
      return v;
    }();
    /* The chains move into the meta: no copy of their links. */
    for (int kind = 0; kind < GST_SUB_ATTRI_TYPE_UNKNOWN; kind++) {
      GstStructure *chain = set.take_chain(static_cast<GstSubAttriType>(kind));
      if (chain == nullptr) continue;
      GValue value = empty_structure;
      g_value_take_boxed(&value, chain);
      gst_structure_id_take_value(fields, gst_sub_attributes_type_to_quark(static_cast<GstSubAttriType>(kind)),
                                  &value);
    }
  }
  ready_.push_back(buffer);
}

}  // namespace subattributes
