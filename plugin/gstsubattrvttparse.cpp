/* subattrvttparse: WebVTT in, one text buffer per cue out, each carrying
 * the cue's attributes in a GstSubAttributesMeta.
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 */

/**
 * SECTION:element-subattrvttparse
 * @title: subattrvttparse
 *
 * Parses a WebVTT stream by the W3C WebVTT file parsing algorithm and
 * pushes one buffer per cue: PTS the cue's start, duration its end minus
 * its start, the text as Pango markup or plain UTF-8. With the caps
 * feature "meta:GstSubAttributesMeta" each buffer also carries the cue's
 * settings, region, text and spans as subtitle attributes.
 *
 * It reads WebVTT files, HLS segments (one document each; hlsdemux2 has
 * already moved the cue times by the segment's X-TIMESTAMP-MAP, RFC 8216
 * section 3.5, so that line is read as header and nothing more), MP4
 * `wvtt` samples through qtdemux (ISO/IEC 14496-30) and Matroska/WebM
 * WebVTT tracks, which matroskademux 1.22 gives as
 * application/x-subtitle-unknown: such caps are accepted only when their
 * codec_data (the CodecPrivate) is a WebVTT header, so that decodebin
 * goes on to other elements for every other unknown subtitle track.
 *
 * |[
 * gst-launch-1.0 filesrc location=sample.vtt ! subattrvttparse ! fakesink dump=true
 * ]|
 */

#include <gst/gst.h>

#include "gstsubattributeselements.h"
#include "subtitle-parse-frame.h"
#include "vtt-parse-core.h"

GST_DEBUG_CATEGORY_STATIC(vttparse_debug);

G_BEGIN_DECLS

#define GST_TYPE_SUB_ATTR_VTT_PARSE (gst_sub_attr_vtt_parse_get_type())
G_DECLARE_FINAL_TYPE(GstSubAttrVttParse, gst_sub_attr_vtt_parse, GST, SUB_ATTR_VTT_PARSE, GstSubAttrParse)

G_END_DECLS

struct _GstSubAttrVttParse {
  GstSubAttrParse parent;
};

G_DEFINE_TYPE(GstSubAttrVttParse, gst_sub_attr_vtt_parse, GST_TYPE_SUB_ATTR_PARSE)
GST_ELEMENT_REGISTER_DEFINE(subattrvttparse, "subattrvttparse", GST_RANK_PRIMARY + 1,
                            GST_TYPE_SUB_ATTR_VTT_PARSE)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("application/x-subtitle-vtt; text/vtt; application/x-subtitle-unknown"));

static void gst_sub_attr_vtt_parse_class_init(GstSubAttrVttParseClass *klass) {
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstSubAttrParseClass *parse_class = GST_SUB_ATTR_PARSE_CLASS(klass);

  GST_DEBUG_CATEGORY_INIT(vttparse_debug, "subattrvttparse", 0, "WebVTT parser with subtitle attributes");
  parse_class->codec_name = "WebVTT";
  parse_class->format_name = "WebVTT";
  parse_class->not_format_detail = "the stream does not start with the WEBVTT signature line";
  parse_class->debug_category = vttparse_debug;

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_set_static_metadata(
      element_class, "WebVTT parser with subtitle attributes", "Codec/Parser/Subtitle",
      "Parses WebVTT (W3C) into one text buffer per cue, as Pango markup or "
      "plain UTF-8, with the cue's settings, region and spans in a "
      "GstSubAttributesMeta (caps feature meta:GstSubAttributesMeta)",
      "The gstsubattributes developers");
}

static void gst_sub_attr_vtt_parse_init(GstSubAttrVttParse *self) {
  gst_sub_attr_parse_set_core(GST_SUB_ATTR_PARSE(self), new subattributes::VttParseCore());
}
