/* subattrsrtparse: SubRip in, one text buffer per cue out, each carrying
 * the cue's attributes in a GstSubAttributesMeta.
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 */

/**
 * SECTION:element-subattrsrtparse
 * @title: subattrsrtparse
 *
 * Parses a SubRip (.srt) stream as the common players read it and pushes
 * one buffer per cue: PTS the cue's start, duration its end minus its
 * start, the text as Pango markup or plain UTF-8 (tags removed). With the
 * caps feature "meta:GstSubAttributesMeta" each buffer also carries the
 * cue's position ({\an1} … {\an9}, {\pos}), text and font tags as subtitle
 * attributes (docs/subrip-mapping.md). Ranked above subparse, so that
 * playbin picks it for a .srt.
 *
 * |[
 * gst-launch-1.0 filesrc location=movie.srt ! subattrsrtparse ! fakesink dump=true
 * ]|
 */

#include <gst/gst.h>

#include <string>
#include <string_view>

#include "gstsubattributeselements.h"
#include "srt-parse-core.h"
#include "subrip-parser.h"
#include "subtitle-parse-frame.h"

using subattributes::SrtParseCore;

G_BEGIN_DECLS

#define GST_TYPE_SUB_ATTR_SRT_PARSE (gst_sub_attr_srt_parse_get_type())
G_DECLARE_FINAL_TYPE(GstSubAttrSrtParse, gst_sub_attr_srt_parse, GST, SUB_ATTR_SRT_PARSE, GstSubAttrParse)

G_END_DECLS

struct _GstSubAttrSrtParse {
  GstSubAttrParse parent;
  SrtParseCore *core;        // the frame owns it
  /* Under the object lock: the "subtitle-encoding" property, and whether
   * the core has yet to take its new value. */
  gchar *encoding;
  gboolean encoding_changed;
};

enum { PROP_0, PROP_SUBTITLE_ENCODING };

G_DEFINE_TYPE(GstSubAttrSrtParse, gst_sub_attr_srt_parse, GST_TYPE_SUB_ATTR_PARSE)
GST_ELEMENT_REGISTER_DEFINE(subattrsrtparse, "subattrsrtparse", GST_RANK_PRIMARY + 1,
                            GST_TYPE_SUB_ATTR_SRT_PARSE)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("application/x-subtitle, format = (string) subrip; application/x-subrip"));

/* GStreamer 1.22's typefinder (subparse's) gives SubRip, MicroDVD, MPSub
 * and SubViewer alike "application/x-subtitle", which only subparse can
 * tell apart. This one, run before it, marks SubRip with a field: the
 * caps stay "application/x-subtitle", which subparse's template takes, so
 * a .srt comes to this element while it is ranked above subparse and to
 * subparse when it is not; the other formats go to subparse. A SubRip
 * file in UTF-16 or UTF-32 is told by its byte order mark and marked the
 * same (subparse's typefinder gives it the bare caps, or "text/utf-16"
 * for UTF-32LE, which no parser takes). */
static GstStaticCaps subrip_caps = GST_STATIC_CAPS("application/x-subtitle, format = (string) subrip");

static void subrip_type_find(GstTypeFind *tf, gpointer) {
  constexpr guint kPeek = 4096;
  const guint64 length = gst_type_find_get_length(tf);
  guint size = length > 0 && length < kPeek ? static_cast<guint>(length) : kPeek;
  const guint8 *data = nullptr;
  while (size > 0 && (data = gst_type_find_peek(tf, 0, size)) == nullptr) size /= 2;
  if (data == nullptr) return;
  const std::string_view head(reinterpret_cast<const char *>(data), size);
  if (subrip::starts_as_subrip(head, length > 0 && size == length) == 1)
    gst_type_find_suggest(tf, GST_TYPE_FIND_MAXIMUM, gst_static_caps_get(&subrip_caps));
}

GST_TYPE_FIND_REGISTER_DEFINE(subattrsrt, "subattributes_subrip_typefind", GST_RANK_SECONDARY, subrip_type_find,
                              "srt", gst_static_caps_get(&subrip_caps), NULL, NULL)

static void before_feed(GstSubAttrParse *parse) {
  GstSubAttrSrtParse *self = GST_SUB_ATTR_SRT_PARSE(parse);
  GST_OBJECT_LOCK(self);
  const gboolean changed = self->encoding_changed;
  const std::string encoding = self->encoding ? self->encoding : "";
  self->encoding_changed = FALSE;
  GST_OBJECT_UNLOCK(self);
  if (changed) self->core->set_encoding(encoding);
}

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  GstSubAttrSrtParse *self = GST_SUB_ATTR_SRT_PARSE(object);
  if (id != PROP_SUBTITLE_ENCODING) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  GST_OBJECT_LOCK(self);
  g_free(self->encoding);
  self->encoding = g_value_dup_string(value);
  self->encoding_changed = TRUE;
  GST_OBJECT_UNLOCK(self);
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  GstSubAttrSrtParse *self = GST_SUB_ATTR_SRT_PARSE(object);
  if (id != PROP_SUBTITLE_ENCODING) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  GST_OBJECT_LOCK(self);
  g_value_set_string(value, self->encoding);
  GST_OBJECT_UNLOCK(self);
}

static void finalize(GObject *object) {
  g_free(GST_SUB_ATTR_SRT_PARSE(object)->encoding);
  G_OBJECT_CLASS(gst_sub_attr_srt_parse_parent_class)->finalize(object);
}

static void gst_sub_attr_srt_parse_class_init(GstSubAttrSrtParseClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstSubAttrParseClass *parse_class = GST_SUB_ATTR_PARSE_CLASS(klass);

  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  /* As subparse's property of the same name. */
  g_object_class_install_property(
      object_class, PROP_SUBTITLE_ENCODING,
      g_param_spec_string("subtitle-encoding", "subtitle charset encoding",
                          "Encoding to assume for lines that are not valid UTF-8. If not set, the "
                          "GST_SUBTITLE_ENCODING environment variable is checked, then the locale's "
                          "charset unless it is UTF-8, then ISO-8859-15 is assumed.",
                          NULL, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  parse_class->codec_name = "SubRip";
  parse_class->format_name = "SubRip";
  parse_class->not_format_detail = "the stream has no SubRip timing line";
  parse_class->before_feed = before_feed;

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_set_static_metadata(
      element_class, "SubRip parser with subtitle attributes", "Codec/Parser/Subtitle",
      "Parses SubRip (.srt) into one text buffer per cue, as Pango markup or plain UTF-8, with "
      "the cue's position and font tags in a GstSubAttributesMeta (caps feature "
      "meta:GstSubAttributesMeta)",
      "The gstsubattributes developers");
}

static void gst_sub_attr_srt_parse_init(GstSubAttrSrtParse *self) {
  self->core = new SrtParseCore();
  gst_sub_attr_parse_set_core(GST_SUB_ATTR_PARSE(self), self->core);
}
