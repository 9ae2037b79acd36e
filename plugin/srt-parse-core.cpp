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

SrtParseCore::~SrtParseCore() = default;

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
  cues_.drop();
}

ParseCore::Recognition SrtParseCore::recognition() const {
  if (parser_.seen_cue()) return Recognition::Found;
  return finished_ && fed_ ? Recognition::Missing : Recognition::Pending;
}

GstBuffer *SrtParseCore::pop() { return cues_.pop().buffer; }

void SrtParseCore::add_cue(subrip::Cue &&cue) {
  cues_.add({std::move(cue), format_ == Format::PangoMarkup, attach_meta_});
}

/* On the streaming thread or a worker's. */
CueWorkers::Built build_srt_cue(const SrtCueItem &item, GstBuffer *buffer) {
  /* A cue's text read and written, kept to reuse their storage. */
  thread_local subrip::CueText text;
  thread_local std::string markup;
  subrip::parse_cue_text(item.cue.text, text);
  /* The markup from the parser's side of the mapping, which the read-back
   * equals (the mapping's tests and fuzz target hold it to that): reading
   * every chain back costs more than the rest of the cue. */
  webvtt::AttributeSet set = subrip::map_cue(item.cue, text, item.markup ? &markup : nullptr);
  const std::string &written = item.markup ? markup : text.plain;

  /* Always real memory, even for an empty cue. */
  gst_buffer_append_memory(buffer, gst_allocator_alloc(nullptr, written.size(), nullptr));
  gst_buffer_fill(buffer, 0, written.data(), written.size());
  const GstClockTime start = clock_time_from_seconds(item.cue.start);
  const GstClockTime end = clock_time_from_seconds(item.cue.end);
  GST_BUFFER_PTS(buffer) = start;
  GST_BUFFER_DURATION(buffer) = end > start ? end - start : 0;

  if (item.attach_meta) {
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
  return {buffer, 0};
}

}  // namespace subattributes
