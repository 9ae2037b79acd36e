#include "vtt-parse-core.h"

#include <cmath>
#include <utility>

#include "gstsubattributesmeta.h"
#include "quiet-readers.h"
#include "webvtt-mapping.h"

namespace subattributes {

namespace {

std::string text_of(const webvtt::AttributeSet &set, VttParseCore::Format format) {
  /* The cue's text is written by reading its chains back. */
  QuietReaders quiet;
  return format == VttParseCore::Format::PangoMarkup ? webvtt::pango_markup(set) : webvtt::plain_text(set);
}

}  // namespace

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

VttParseCore::~VttParseCore() {
  for (GstBuffer *buffer : ready_) gst_buffer_unref(buffer);
}

void VttParseCore::configure(Format format, bool attach_meta) {
  format_ = format;
  attach_meta_ = attach_meta;
}

void VttParseCore::feed(const guint8 *data, gsize size) {
  parser_.feed(reinterpret_cast<const char *>(data), size);
}

void VttParseCore::finish() { parser_.finish(); }

void VttParseCore::reset() {
  parser_.reset();
  style_sheets_.clear();
  for (GstBuffer *buffer : ready_) gst_buffer_unref(buffer);
  ready_.clear();
}

VttParseCore::Signature VttParseCore::signature() const {
  if (!parser_.signature_ok()) return Signature::Missing;
  return parser_.signature_seen() ? Signature::Found : Signature::Pending;
}

GstBuffer *VttParseCore::pop() {
  if (ready_.empty()) return nullptr;
  GstBuffer *buffer = ready_.front();
  ready_.pop_front();
  return buffer;
}

void VttParseCore::add_cue(webvtt::Cue &&cue) {
  /* Every cue carries the style sheets (a consumer may join after a seek,
   * and ::cue rules apply to any cue): one buffer shared by all of them. */
  webvtt::AttributeSet set = webvtt::map_cue(cue, style_sheets_.current());
  const std::string text = text_of(set, format_);

  GstBuffer *buffer = gst_buffer_new_memdup(text.data(), text.size());
  const GstClockTime start = clock_time_from_seconds(cue.start);
  const GstClockTime end = clock_time_from_seconds(cue.end);
  GST_BUFFER_PTS(buffer) = start;
  GST_BUFFER_DURATION(buffer) = end > start ? end - start : 0;

  if (attach_meta_) {
    GstStructure *fields = gst_sub_attributes_meta_add(buffer);
    /* The chains move into the meta: no copy of their links. */
    for (int kind = 0; kind < GST_SUB_ATTRI_TYPE_UNKNOWN; kind++) {
      GstStructure *chain = set.take_chain(static_cast<GstSubAttriType>(kind));
      if (chain == nullptr) continue;
      GValue value = G_VALUE_INIT;
      g_value_init(&value, GST_TYPE_STRUCTURE);
      g_value_take_boxed(&value, chain);
      gst_structure_id_take_value(
          fields, gst_sub_attributes_type_to_quark(static_cast<GstSubAttriType>(kind)),
          &value);
    }
  }
  ready_.push_back(buffer);
}

}  // namespace subattributes
