/* The frame of a subtitle parser element: an abstract GstElement that
 * owns the pads and feeds a ParseCore (parse-core.h), with the behaviour
 * every parser of this plugin shares:
 *
 *  - caps: text/x-raw, pango-markup or utf8, with the caps feature
 *    meta:GstSubAttributesMeta when downstream takes it; negotiated when
 *    the first data, GAP or EOS comes;
 *  - time: each cue is clipped to the segment; a byte segment (a file
 *    source) says nothing of cue times, a time segment (a demuxer) is
 *    taken as it is;
 *  - seeks in time become a seek to byte 0 upstream, as subparse does:
 *    the stream is read again and cues before the new segment dropped;
 *    upstream that cannot seek in bytes gets the time seek;
 *  - STREAM_START starts a new stream (with its codec tag again);
 *    FLUSH_STOP and the segment after a seek go on with the same stream
 *    from another point (ParseCore::flush: what only its first bytes
 *    tell, a SubRip file's encoding, is kept until READY or STREAM_START,
 *    as subparse keeps it); STREAM_GROUP_DONE, EOS and a
 *    GAP without duration (what playbin's streamsynchronizer sends while
 *    it holds an EOS) complete the pending cue, as subparse does; a
 *    document that gave no cue ends with a GAP;
 *  - sink caps and ACCEPT_CAPS are the core's to judge (accept_caps);
 *  - one WARNING message a stream when the core finds the stream not of
 *    its format, and one for each warning the core has;
 *  - the "workers" property: threads that map the cues while the
 *    streaming thread parses and pushes (ParseCore::set_workers), each
 *    input buffer's cues still pushed, in order, before its chain
 *    function returns.
 *
 * A subclass adds its sink pad template ("sink"), sets the class fields
 * and gives the instance its core in its instance init. */
#pragma once

#include <gst/gst.h>

#include "parse-core.h"

G_BEGIN_DECLS

#define GST_TYPE_SUB_ATTR_PARSE (gst_sub_attr_parse_get_type())
G_DECLARE_DERIVABLE_TYPE(GstSubAttrParse, gst_sub_attr_parse, GST, SUB_ATTR_PARSE, GstElement)

struct _GstSubAttrParseClass {
  GstElementClass parent_class;

  const char *codec_name;        // GST_TAG_SUBTITLE_CODEC, e.g. "SubRip"
  const char *format_name;       // in "This is not a … file."
  const char *not_format_detail; // the warning's debug text
  GstDebugCategory *debug_category;   // the element's; NULL: the frame's

  /* Streaming thread, before each buffer is fed: a subclass applies its
   * properties to the core here. May be NULL. */
  void (*before_feed)(GstSubAttrParse *self);
};

/* The instance's core, set by the subclass; owned (deleted) by the frame. */
void gst_sub_attr_parse_set_core(GstSubAttrParse *self, subattributes::ParseCore *core);
subattributes::ParseCore *gst_sub_attr_parse_get_core(GstSubAttrParse *self);

G_END_DECLS
