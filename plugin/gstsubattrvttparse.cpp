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

#include <new>
#include <string>

#include "gstsubattributeselements.h"
#include "gstsubattributesmeta.h"
#include "vtt-parse-core.h"

GST_DEBUG_CATEGORY_STATIC(vttparse_debug);
#define GST_CAT_DEFAULT vttparse_debug

using subattributes::VttParseCore;

G_BEGIN_DECLS

#define GST_TYPE_SUB_ATTR_VTT_PARSE (gst_sub_attr_vtt_parse_get_type())
G_DECLARE_FINAL_TYPE(GstSubAttrVttParse, gst_sub_attr_vtt_parse, GST, SUB_ATTR_VTT_PARSE, GstElement)

G_END_DECLS

struct _GstSubAttrVttParse {
  GstElement parent;
  GstPad *sinkpad, *srcpad;

  VttParseCore *core;
  GstSegment segment;        // TIME; written by the streaming thread, under the object lock
  gboolean need_segment;
  gboolean need_tags;        // the codec tag, once a stream
  guint32 segment_seqnum;
  gboolean warned;           // the not-WebVTT warning is posted once a stream
  gboolean sent_data;        // a cue or a GAP went out since the stream (or flush) began

  /* Under the object lock: a seek's segment, waiting for the segment event
   * that follows the flush it caused upstream. */
  GstSegment seek_segment;
  gboolean seek_pending;
};

G_DEFINE_TYPE(GstSubAttrVttParse, gst_sub_attr_vtt_parse, GST_TYPE_ELEMENT)
GST_ELEMENT_REGISTER_DEFINE(subattrvttparse, "subattrvttparse", GST_RANK_PRIMARY + 1,
                            GST_TYPE_SUB_ATTR_VTT_PARSE)

#define TEXT_FORMATS "format = (string) { pango-markup, utf8 }"

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("application/x-subtitle-vtt; text/vtt; application/x-subtitle-unknown"));

/* Featured caps first: downstream that knows the meta gets it. */
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("text/x-raw(" GST_CAPS_FEATURE_META_GST_SUB_ATTRIBUTES_META "), " TEXT_FORMATS
                    "; text/x-raw, " TEXT_FORMATS));

/* Picks the first caps of ours that downstream accepts, feature and
 * pango-markup preferred, and tells the core how to write cues. */
static gboolean negotiate(GstSubAttrVttParse *self) {
  GstCaps *templ = gst_pad_get_pad_template_caps(self->srcpad);
  GstCaps *peer = gst_pad_peer_query_caps(self->srcpad, templ);
  GstCaps *caps = gst_caps_intersect_full(templ, peer, GST_CAPS_INTERSECT_FIRST);
  gst_caps_unref(peer);
  gst_caps_unref(templ);

  gboolean ok = FALSE;
  if (!gst_caps_is_empty(caps)) {
    caps = gst_caps_fixate(caps);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    GstCapsFeatures *features = gst_caps_get_features(caps, 0);
    const gboolean markup = g_strcmp0(gst_structure_get_string(s, "format"), "utf8") != 0;
    const gboolean meta = features != NULL &&
                          gst_caps_features_contains(features, GST_CAPS_FEATURE_META_GST_SUB_ATTRIBUTES_META);
    ok = gst_pad_set_caps(self->srcpad, caps);
    if (ok) {
      GST_INFO_OBJECT(self, "negotiated %" GST_PTR_FORMAT, caps);
      self->core->configure(markup ? VttParseCore::Format::PangoMarkup : VttParseCore::Format::Utf8, meta);
    }
  }
  gst_caps_unref(caps);
  return ok;
}

static GstFlowReturn check_initial_events(GstSubAttrVttParse *self) {
  if (gst_pad_check_reconfigure(self->srcpad) || !gst_pad_has_current_caps(self->srcpad)) {
    if (!negotiate(self)) {
      gst_pad_mark_reconfigure(self->srcpad);
      return GST_PAD_IS_FLUSHING(self->srcpad) ? GST_FLOW_FLUSHING : GST_FLOW_NOT_NEGOTIATED;
    }
  }
  if (self->need_segment) {
    GstEvent *event = gst_event_new_segment(&self->segment);
    if (self->segment_seqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(event, self->segment_seqnum);
    GST_DEBUG_OBJECT(self, "pushing %" GST_SEGMENT_FORMAT, &self->segment);
    gst_pad_push_event(self->srcpad, event);
    self->need_segment = FALSE;
  }
  if (self->need_tags) {
    gst_pad_push_event(self->srcpad,
                       gst_event_new_tag(gst_tag_list_new(GST_TAG_SUBTITLE_CODEC, "WebVTT", NULL)));
    self->need_tags = FALSE;
  }
  return GST_FLOW_OK;
}

/* Whether caps are WebVTT; header gets a Matroska track's CodecPrivate,
 * which matroskademux 1.22 gives as the codec_data of
 * application/x-subtitle-unknown (S_TEXT/WEBVTT and D_WEBVTT/ tracks). */
static gboolean webvtt_caps(const GstCaps *caps, std::string *header) {
  if (gst_caps_get_size(caps) != 1) return FALSE;
  const GstStructure *s = gst_caps_get_structure(caps, 0);
  if (!gst_structure_has_name(s, "application/x-subtitle-unknown"))
    return gst_structure_has_name(s, "application/x-subtitle-vtt") || gst_structure_has_name(s, "text/vtt");
  const GValue *value = gst_structure_get_value(s, "codec_data");
  if (value == NULL || !GST_VALUE_HOLDS_BUFFER(value)) return FALSE;
  GstBuffer *codec_data = gst_value_get_buffer(value);
  GstMapInfo map;
  if (codec_data == NULL || !gst_buffer_map(codec_data, &map, GST_MAP_READ)) return FALSE;
  const std::string bytes(reinterpret_cast<const char *>(map.data), map.size);
  gst_buffer_unmap(codec_data, &map);
  if (!VttParseCore::starts_document(bytes)) return FALSE;
  if (header != NULL) *header = bytes;
  return TRUE;
}

static gboolean gst_sub_attr_vtt_parse_sink_query(GstPad *pad, GstObject *parent, GstQuery *query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_ACCEPT_CAPS) {
    GstCaps *caps;
    gst_query_parse_accept_caps(query, &caps);
    GstCaps *templ = gst_pad_get_pad_template_caps(pad);
    gst_query_set_accept_caps_result(query, gst_caps_can_intersect(caps, templ) && webvtt_caps(caps, NULL));
    gst_caps_unref(templ);
    return TRUE;
  }
  return gst_pad_query_default(pad, parent, query);
}

/* One WARNING a stream when it is not WebVTT: as soon as its first bytes
 * rule the signature out, or at its end when it never came. */
static void warn_if_not_webvtt(GstSubAttrVttParse *self, gboolean at_end) {
  const VttParseCore::Signature signature = self->core->signature();
  if (self->warned || signature == VttParseCore::Signature::Found) return;
  if (signature == VttParseCore::Signature::Missing || at_end) {
    self->warned = TRUE;
    GST_ELEMENT_WARNING(self, STREAM, WRONG_TYPE, ("This is not a WebVTT file."),
                        ("the stream does not start with the WEBVTT signature line"));
  }
}

/* Pushes the cues the core has finished, clipped to the segment: cues
 * that end before it starts (after a seek) are dropped. The core's
 * warnings about them go first. */
static GstFlowReturn push_ready(GstSubAttrVttParse *self) {
  GstFlowReturn ret = GST_FLOW_OK;
  for (const std::string &warning : self->core->take_warnings())
    GST_ELEMENT_WARNING(self, STREAM, DECODE, (NULL), ("%s", warning.c_str()));
  if (self->core->ready() == 0) return ret;
  while (GstBuffer *buffer = self->core->pop()) {
    if (ret != GST_FLOW_OK) {
      gst_buffer_unref(buffer);
      continue;
    }
    const guint64 start = GST_BUFFER_PTS(buffer);
    const guint64 stop = start + GST_BUFFER_DURATION(buffer);
    guint64 clip_start, clip_stop;
    if (!gst_segment_clip(&self->segment, GST_FORMAT_TIME, start, stop, &clip_start, &clip_stop)) {
      GST_LOG_OBJECT(self, "cue at %" GST_TIME_FORMAT " outside the segment", GST_TIME_ARGS(start));
      gst_buffer_unref(buffer);
      continue;
    }
    if (clip_start != start || clip_stop != stop) {
      buffer = gst_buffer_make_writable(buffer);
      GST_BUFFER_PTS(buffer) = clip_start;
      GST_BUFFER_DURATION(buffer) = clip_stop - clip_start;
    }
    GST_OBJECT_LOCK(self);   // the position query reads it from other threads
    self->segment.position = clip_start;
    GST_OBJECT_UNLOCK(self);
    self->sent_data = TRUE;
    ret = gst_pad_push(self->srcpad, buffer);
  }
  return ret;
}

/* At the end of a document that gave nothing (no cue, or only a header):
 * a GAP without duration, so that what waits for data downstream (a sink
 * prerolling, parsebin exposing the stream, an overlay) knows none comes. */
static void push_gap_if_nothing_sent(GstSubAttrVttParse *self) {
  if (self->sent_data) return;
  GST_OBJECT_LOCK(self);
  const GstClockTime start = self->segment.start;
  GST_OBJECT_UNLOCK(self);
  GST_DEBUG_OBJECT(self, "no cue in this document: GAP at %" GST_TIME_FORMAT, GST_TIME_ARGS(start));
  self->sent_data = TRUE;
  gst_pad_push_event(self->srcpad, gst_event_new_gap(start, GST_CLOCK_TIME_NONE));
}

static GstFlowReturn gst_sub_attr_vtt_parse_chain(GstPad *, GstObject *parent, GstBuffer *buffer) {
  GstSubAttrVttParse *self = GST_SUB_ATTR_VTT_PARSE(parent);
  /* Negotiated before parsing: the core writes each cue as it completes. */
  GstFlowReturn ret = check_initial_events(self);
  if (ret != GST_FLOW_OK) {
    gst_buffer_unref(buffer);
    return ret;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(self, RESOURCE, READ, (NULL), ("could not map an input buffer"));
    return GST_FLOW_ERROR;
  }
  VttParseCore::Chunk chunk;
  chunk.pts = GST_BUFFER_PTS(buffer);
  chunk.duration = GST_BUFFER_DURATION(buffer);
  chunk.discont = GST_BUFFER_IS_DISCONT(buffer);
  GST_LOG_OBJECT(self, "%" G_GSIZE_FORMAT " bytes at %" GST_TIME_FORMAT " for %" GST_TIME_FORMAT "%s", map.size,
                 GST_TIME_ARGS(chunk.pts), GST_TIME_ARGS(chunk.duration), chunk.discont ? ", discont" : "");
  self->core->feed(map.data, map.size, chunk);
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  warn_if_not_webvtt(self, FALSE);
  return push_ready(self);
}

static gboolean gst_sub_attr_vtt_parse_sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstSubAttrVttParse *self = GST_SUB_ATTR_VTT_PARSE(parent);

  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
      /* Our caps are text/x-raw, negotiated when data first comes. */
      GstCaps *caps;
      gst_event_parse_caps(event, &caps);
      std::string header;
      const gboolean ok = webvtt_caps(caps, &header);
      if (ok && !header.empty()) {
        self->core->configure_input(VttParseCore::Input::MatroskaBlocks, std::move(header));
      } else if (ok) {
        self->core->configure_input(VttParseCore::Input::Documents);
      } else {
        GST_DEBUG_OBJECT(self, "not WebVTT: %" GST_PTR_FORMAT, caps);
      }
      gst_event_unref(event);
      return ok;
    }
    case GST_EVENT_STREAM_START:
      /* A new stream, which shows its own signature. */
      self->core->reset();
      self->warned = FALSE;
      self->sent_data = FALSE;
      self->need_tags = TRUE;
      break;
    case GST_EVENT_SEGMENT: {
      /* A byte segment from a file source says nothing of cue times; the
       * segment of a pending seek wins over it, a time segment (from a
       * demuxer) is taken as it is. */
      const GstSegment *segment;
      gst_event_parse_segment(event, &segment);
      GST_OBJECT_LOCK(self);
      const gboolean after_seek = self->seek_pending;
      if (after_seek) {
        self->segment = self->seek_segment;
        self->seek_pending = FALSE;
      } else if (segment->format == GST_FORMAT_TIME) {
        self->segment = *segment;
      }
      GST_OBJECT_UNLOCK(self);
      /* The file starts again (a seek without flush has no FLUSH_STOP). */
      if (after_seek) {
        self->core->flush();
        self->warned = FALSE;
      } else {
        self->core->segment();
      }
      self->segment_seqnum = gst_event_get_seqnum(event);
      self->need_segment = TRUE;
      GST_DEBUG_OBJECT(self, "segment now %" GST_SEGMENT_FORMAT, &self->segment);
      gst_event_unref(event);
      return TRUE;
    }
    case GST_EVENT_GAP: {
      if (check_initial_events(self) != GST_FLOW_OK) {
        gst_event_unref(event);
        return FALSE;
      }
      /* A GAP without duration is what playbin's streamsynchronizer sends
       * while it holds the EOS of a stream that ended: the document's last
       * cue completes before it, not after the frames it belongs to. */
      GstClockTime timestamp, duration;
      gst_event_parse_gap(event, &timestamp, &duration);
      if (!GST_CLOCK_TIME_IS_VALID(duration)) {
        self->core->finish();
        push_ready(self);
      }
      self->sent_data = TRUE;
      break;
    }
    case GST_EVENT_FLUSH_STOP:
      /* Upstream goes on from another point: its signature is not asked again. */
      self->core->flush();
      self->warned = FALSE;
      self->sent_data = FALSE;
      break;
    case GST_EVENT_STREAM_GROUP_DONE:
      /* The document ends here as at EOS (playbin's streamsynchronizer holds
       * EOS back until every stream has ended; subparse does the same). */
      if (check_initial_events(self) == GST_FLOW_OK) {
        self->core->finish();
        push_ready(self);
        if (self->core->signature() == VttParseCore::Signature::Found) push_gap_if_nothing_sent(self);
      }
      break;
    case GST_EVENT_EOS: {
      /* Caps before EOS even without a cue, so that decodebin and playbin
       * can link the stream. */
      if (check_initial_events(self) == GST_FLOW_OK) {
        self->core->finish();
        push_ready(self);
        if (self->core->signature() == VttParseCore::Signature::Found) push_gap_if_nothing_sent(self);
      }
      warn_if_not_webvtt(self, TRUE);
      break;
    }
    default:
      break;
  }
  return gst_pad_event_default(pad, parent, event);
}

/* Time seeks become a seek to byte 0 upstream, as subparse does: cues are
 * parsed again from the start and those before the new segment dropped.
 * Upstream that cannot seek in bytes (a demuxer) gets the seek as it is. */
static gboolean handle_seek(GstSubAttrVttParse *self, GstEvent *event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);

  if (format != GST_FORMAT_TIME || rate <= 0.0) {
    GST_WARNING_OBJECT(self, "only forward seeks in TIME are supported");
    gst_event_unref(event);
    return FALSE;
  }

  GST_OBJECT_LOCK(self);
  self->seek_segment = self->segment;
  gboolean update;
  gst_segment_do_seek(&self->seek_segment, rate, format, flags, start_type, start, stop_type, stop,
                      &update);
  self->seek_pending = TRUE;
  GST_OBJECT_UNLOCK(self);

  GstEvent *bytes = gst_event_new_seek(1.0, GST_FORMAT_BYTES, flags, GST_SEEK_TYPE_SET, 0,
                                       GST_SEEK_TYPE_NONE, 0);
  gst_event_set_seqnum(bytes, gst_event_get_seqnum(event));
  if (gst_pad_push_event(self->sinkpad, bytes)) {
    gst_event_unref(event);
    return TRUE;
  }

  GST_OBJECT_LOCK(self);
  self->seek_pending = FALSE;
  GST_OBJECT_UNLOCK(self);
  GST_DEBUG_OBJECT(self, "upstream refused the byte seek, forwarding the time seek");
  return gst_pad_push_event(self->sinkpad, event);
}

static gboolean gst_sub_attr_vtt_parse_src_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstSubAttrVttParse *self = GST_SUB_ATTR_VTT_PARSE(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) return handle_seek(self, event);
  return gst_pad_event_default(pad, parent, event);
}

static gboolean gst_sub_attr_vtt_parse_src_query(GstPad *pad, GstObject *parent, GstQuery *query) {
  GstSubAttrVttParse *self = GST_SUB_ATTR_VTT_PARSE(parent);

  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_POSITION: {
      GstFormat format;
      gst_query_parse_position(query, &format, NULL);
      if (format != GST_FORMAT_TIME) return gst_pad_peer_query(self->sinkpad, query);
      GST_OBJECT_LOCK(self);
      const guint64 position = self->segment.position;
      GST_OBJECT_UNLOCK(self);
      gst_query_set_position(query, GST_FORMAT_TIME, position);
      return TRUE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
      gboolean seekable = FALSE;
      if (format == GST_FORMAT_TIME) {
        GstQuery *bytes = gst_query_new_seeking(GST_FORMAT_BYTES);
        if (gst_pad_peer_query(self->sinkpad, bytes)) gst_query_parse_seeking(bytes, NULL, &seekable, NULL, NULL);
        gst_query_unref(bytes);
      }
      gst_query_set_seeking(query, format, seekable, seekable ? 0 : -1, -1);
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

static void reset_stream(GstSubAttrVttParse *self) {
  self->core->reset();
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->need_segment = TRUE;
  self->need_tags = TRUE;
  self->segment_seqnum = GST_SEQNUM_INVALID;
  self->warned = FALSE;
  self->sent_data = FALSE;
  GST_OBJECT_LOCK(self);
  self->seek_pending = FALSE;
  GST_OBJECT_UNLOCK(self);
}

static GstStateChangeReturn gst_sub_attr_vtt_parse_change_state(GstElement *element, GstStateChange transition) {
  GstSubAttrVttParse *self = GST_SUB_ATTR_VTT_PARSE(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) reset_stream(self);
  GstStateChangeReturn ret =
      GST_ELEMENT_CLASS(gst_sub_attr_vtt_parse_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) reset_stream(self);
  return ret;
}

static void gst_sub_attr_vtt_parse_finalize(GObject *object) {
  delete GST_SUB_ATTR_VTT_PARSE(object)->core;
  G_OBJECT_CLASS(gst_sub_attr_vtt_parse_parent_class)->finalize(object);
}

static void gst_sub_attr_vtt_parse_class_init(GstSubAttrVttParseClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

  GST_DEBUG_CATEGORY_INIT(vttparse_debug, "subattrvttparse", 0, "WebVTT parser with subtitle attributes");

  object_class->finalize = gst_sub_attr_vtt_parse_finalize;
  element_class->change_state = GST_DEBUG_FUNCPTR(gst_sub_attr_vtt_parse_change_state);

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "WebVTT parser with subtitle attributes", "Codec/Parser/Subtitle",
      "Parses WebVTT (W3C) into one text buffer per cue, as Pango markup or "
      "plain UTF-8, with the cue's settings, region and spans in a "
      "GstSubAttributesMeta (caps feature meta:GstSubAttributesMeta)",
      "The gstsubattributes developers");
}

static void gst_sub_attr_vtt_parse_init(GstSubAttrVttParse *self) {
  self->core = new VttParseCore();

  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_chain_function(self->sinkpad, GST_DEBUG_FUNCPTR(gst_sub_attr_vtt_parse_chain));
  gst_pad_set_event_function(self->sinkpad, GST_DEBUG_FUNCPTR(gst_sub_attr_vtt_parse_sink_event));
  gst_pad_set_query_function(self->sinkpad, GST_DEBUG_FUNCPTR(gst_sub_attr_vtt_parse_sink_query));
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_event_function(self->srcpad, GST_DEBUG_FUNCPTR(gst_sub_attr_vtt_parse_src_event));
  gst_pad_set_query_function(self->srcpad, GST_DEBUG_FUNCPTR(gst_sub_attr_vtt_parse_src_query));
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);

  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  gst_segment_init(&self->seek_segment, GST_FORMAT_TIME);
  self->need_segment = TRUE;
  self->need_tags = TRUE;
  self->segment_seqnum = GST_SEQNUM_INVALID;
}
