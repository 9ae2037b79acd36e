/* The frame of a subtitle parser element; see subtitle-parse-frame.h. */

#include "subtitle-parse-frame.h"

#include "cue-workers.h"
#include "gstsubattributesmeta.h"

#include <string>

GST_DEBUG_CATEGORY_STATIC(parse_frame_debug);
/* Each element logs in its own category (the class's), or the frame's. */
#define GST_CAT_DEFAULT category_of(self)

using subattributes::ParseCore;

struct GstSubAttrParsePrivate {
  GstPad *sinkpad, *srcpad;
  ParseCore *core;
  GstSegment segment;        // TIME; written by the streaming thread, under the object lock
  gboolean need_segment;
  gboolean need_tags;        // the codec tag, once a stream
  guint32 segment_seqnum;
  gboolean warned;           // the not-this-format warning is posted once a stream
  gboolean sent_data;        // a cue or a GAP went out since the stream (or flush) began

  /* Under the object lock: a seek's segment, waiting for the segment event
   * that follows the flush it caused upstream. */
  GstSegment seek_segment;
  gboolean seek_pending;
  gboolean upstream_times;   // upstream's segments are in TIME: a demuxer, which seeks itself

  guint workers;   // the property, under the object lock; the core takes it before each buffer
};

enum { PROP_0, PROP_WORKERS };


G_DEFINE_ABSTRACT_TYPE_WITH_PRIVATE(GstSubAttrParse, gst_sub_attr_parse, GST_TYPE_ELEMENT)

#define PRIV(self) (static_cast<GstSubAttrParsePrivate *>(gst_sub_attr_parse_get_instance_private(self)))

static GstDebugCategory *category_of(GstSubAttrParse *self) {
  GstDebugCategory *category = GST_SUB_ATTR_PARSE_GET_CLASS(self)->debug_category;
  return category != NULL ? category : parse_frame_debug;
}

#define TEXT_FORMATS "format = (string) { pango-markup, utf8 }"

/* Featured caps first: downstream that knows the meta gets it. */
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("text/x-raw(" GST_CAPS_FEATURE_META_GST_SUB_ATTRIBUTES_META "), " TEXT_FORMATS
                    "; text/x-raw, " TEXT_FORMATS));

void gst_sub_attr_parse_set_core(GstSubAttrParse *self, ParseCore *core) {
  delete PRIV(self)->core;
  PRIV(self)->core = core;
}

ParseCore *gst_sub_attr_parse_get_core(GstSubAttrParse *self) { return PRIV(self)->core; }

/* Picks the first caps of ours that downstream accepts, feature and
 * pango-markup preferred, and tells the core how to write cues. */
static gboolean negotiate(GstSubAttrParse *self) {
  GstSubAttrParsePrivate *p = PRIV(self);
  GstCaps *templ = gst_pad_get_pad_template_caps(p->srcpad);
  GstCaps *peer = gst_pad_peer_query_caps(p->srcpad, templ);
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
    ok = gst_pad_set_caps(p->srcpad, caps);
    if (ok) {
      GST_INFO_OBJECT(self, "negotiated %" GST_PTR_FORMAT, caps);
      p->core->configure(markup ? ParseCore::Format::PangoMarkup : ParseCore::Format::Utf8, meta);
    }
  }
  gst_caps_unref(caps);
  return ok;
}

static GstFlowReturn check_initial_events(GstSubAttrParse *self) {
  GstSubAttrParsePrivate *p = PRIV(self);
  if (gst_pad_check_reconfigure(p->srcpad) || !gst_pad_has_current_caps(p->srcpad)) {
    if (!negotiate(self)) {
      gst_pad_mark_reconfigure(p->srcpad);
      return GST_PAD_IS_FLUSHING(p->srcpad) ? GST_FLOW_FLUSHING : GST_FLOW_NOT_NEGOTIATED;
    }
  }
  if (p->need_segment) {
    GstEvent *event = gst_event_new_segment(&p->segment);
    if (p->segment_seqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(event, p->segment_seqnum);
    GST_DEBUG_OBJECT(self, "pushing %" GST_SEGMENT_FORMAT, &p->segment);
    gst_pad_push_event(p->srcpad, event);
    p->need_segment = FALSE;
  }
  if (p->need_tags) {
    const char *codec = GST_SUB_ATTR_PARSE_GET_CLASS(self)->codec_name;
    gst_pad_push_event(p->srcpad, gst_event_new_tag(gst_tag_list_new(GST_TAG_SUBTITLE_CODEC, codec, NULL)));
    p->need_tags = FALSE;
  }
  return GST_FLOW_OK;
}

/* One WARNING a stream when the core finds it not of its format. */
static void warn_if_not_format(GstSubAttrParse *self, gboolean at_end) {
  GstSubAttrParsePrivate *p = PRIV(self);
  const ParseCore::Recognition seen = p->core->recognition();
  if (p->warned || seen == ParseCore::Recognition::Found) return;
  if (seen == ParseCore::Recognition::Missing || at_end) {
    GstSubAttrParseClass *klass = GST_SUB_ATTR_PARSE_GET_CLASS(self);
    p->warned = TRUE;
    GST_ELEMENT_WARNING(self, STREAM, WRONG_TYPE, ("This is not a %s file.", klass->format_name),
                        ("%s", klass->not_format_detail));
  }
}

static void post_warnings(GstSubAttrParse *self) {
  for (const std::string &warning : PRIV(self)->core->take_warnings())
    GST_ELEMENT_WARNING(self, STREAM, DECODE, (NULL), ("%s", warning.c_str()));
}

/* Pushes the cues the core has finished, clipped to the segment: cues
 * that end before it starts (after a seek) are dropped. The core's
 * warnings about a cue go before it (a core may find them as it gives
 * the cue). */
static GstFlowReturn push_ready(GstSubAttrParse *self) {
  GstSubAttrParsePrivate *p = PRIV(self);
  GstFlowReturn ret = GST_FLOW_OK;
  post_warnings(self);
  if (p->core->ready() == 0) return ret;
  while (GstBuffer *buffer = p->core->pop()) {
    post_warnings(self);
    if (ret != GST_FLOW_OK) {
      gst_buffer_unref(buffer);
      continue;
    }
    const guint64 start = GST_BUFFER_PTS(buffer);
    const guint64 stop = start + GST_BUFFER_DURATION(buffer);
    guint64 clip_start, clip_stop;
    if (!gst_segment_clip(&p->segment, GST_FORMAT_TIME, start, stop, &clip_start, &clip_stop)) {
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
    p->segment.position = clip_start;
    GST_OBJECT_UNLOCK(self);
    p->sent_data = TRUE;
    ret = gst_pad_push(p->srcpad, buffer);
  }
  return ret;
}

/* At the end of a document that gave nothing (no cue, or only a header):
 * a GAP without duration, so that what waits for data downstream (a sink
 * prerolling, parsebin exposing the stream, an overlay) knows none comes. */
static void push_gap_if_nothing_sent(GstSubAttrParse *self) {
  GstSubAttrParsePrivate *p = PRIV(self);
  if (p->sent_data) return;
  GST_OBJECT_LOCK(self);
  const GstClockTime start = p->segment.start;
  GST_OBJECT_UNLOCK(self);
  GST_DEBUG_OBJECT(self, "no cue in this document: GAP at %" GST_TIME_FORMAT, GST_TIME_ARGS(start));
  p->sent_data = TRUE;
  gst_pad_push_event(p->srcpad, gst_event_new_gap(start, GST_CLOCK_TIME_NONE));
}

/* The end of a document (EOS, STREAM_GROUP_DONE): the pending cue
 * completes. Caps go out even without a cue, so that decodebin and
 * playbin can link the stream. */
static void finish_stream(GstSubAttrParse *self) {
  GstSubAttrParsePrivate *p = PRIV(self);
  if (check_initial_events(self) == GST_FLOW_OK) {
    p->core->finish();
    push_ready(self);
    if (p->core->recognition() == ParseCore::Recognition::Found) push_gap_if_nothing_sent(self);
  }
  warn_if_not_format(self, TRUE);
}

/* A new stream, from its first byte. */
static void start_stream(GstSubAttrParse *self) {
  PRIV(self)->core->reset();
  PRIV(self)->warned = FALSE;
  PRIV(self)->sent_data = FALSE;
}

/* The same stream from another point: a core may go on without the
 * stream's first bytes (a WebVTT stream is not asked for its signature
 * again). */
static void flush_stream(GstSubAttrParse *self) {
  PRIV(self)->core->flush();
  PRIV(self)->warned = FALSE;
  PRIV(self)->sent_data = FALSE;
}

static GstFlowReturn chain(GstPad *, GstObject *parent, GstBuffer *buffer) {
  GstSubAttrParse *self = GST_SUB_ATTR_PARSE(parent);
  GstSubAttrParsePrivate *p = PRIV(self);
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
  GST_OBJECT_LOCK(self);
  const guint workers = p->workers;
  GST_OBJECT_UNLOCK(self);
  p->core->set_workers(workers);
  if (GST_SUB_ATTR_PARSE_GET_CLASS(self)->before_feed) GST_SUB_ATTR_PARSE_GET_CLASS(self)->before_feed(self);
  ParseCore::Chunk chunk;
  chunk.pts = GST_BUFFER_PTS(buffer);
  chunk.duration = GST_BUFFER_DURATION(buffer);
  chunk.discont = GST_BUFFER_IS_DISCONT(buffer);
  GST_LOG_OBJECT(self, "%" G_GSIZE_FORMAT " bytes at %" GST_TIME_FORMAT " for %" GST_TIME_FORMAT "%s", map.size,
                 GST_TIME_ARGS(chunk.pts), GST_TIME_ARGS(chunk.duration), chunk.discont ? ", discont" : "");
  p->core->feed(map.data, map.size, chunk);
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  warn_if_not_format(self, FALSE);
  return push_ready(self);
}

static gboolean sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstSubAttrParse *self = GST_SUB_ATTR_PARSE(parent);
  GstSubAttrParsePrivate *p = PRIV(self);

  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
      /* Our caps are text/x-raw, negotiated when data first comes. */
      GstCaps *caps;
      gst_event_parse_caps(event, &caps);
      const gboolean ok = p->core->accept_caps(caps, true);
      if (!ok) GST_DEBUG_OBJECT(self, "not of this format: %" GST_PTR_FORMAT, caps);
      gst_event_unref(event);
      return ok;
    }
    case GST_EVENT_STREAM_START:
      /* A new stream (a new file after STREAM_GROUP_DONE, say), with its
       * own tags. */
      start_stream(self);
      p->need_tags = TRUE;
      break;
    case GST_EVENT_SEGMENT: {
      /* A byte segment from a file source says nothing of cue times; the
       * segment of a pending seek wins over it, a time segment (from a
       * demuxer) is taken as it is. */
      const GstSegment *segment;
      gst_event_parse_segment(event, &segment);
      GST_OBJECT_LOCK(self);
      const gboolean after_seek = p->seek_pending;
      p->upstream_times = segment->format == GST_FORMAT_TIME;
      if (after_seek) {
        p->segment = p->seek_segment;
        p->seek_pending = FALSE;
      } else if (segment->format == GST_FORMAT_TIME) {
        p->segment = *segment;
      }
      GST_OBJECT_UNLOCK(self);
      /* The file starts again (a seek without flush has no FLUSH_STOP). */
      if (after_seek)
        flush_stream(self);
      else
        p->core->segment();
      p->segment_seqnum = gst_event_get_seqnum(event);
      p->need_segment = TRUE;
      GST_DEBUG_OBJECT(self, "segment now %" GST_SEGMENT_FORMAT, &p->segment);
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
        p->core->finish();
        push_ready(self);
      }
      p->sent_data = TRUE;
      break;
    }
    case GST_EVENT_FLUSH_STOP:
      /* Upstream goes on from another point of the same stream. */
      flush_stream(self);
      break;
    case GST_EVENT_STREAM_GROUP_DONE:
      /* The stream ends here as at EOS (playbin's streamsynchronizer holds
       * EOS back until every stream has ended; subparse does the same). */
      finish_stream(self);
      break;
    case GST_EVENT_EOS:
      finish_stream(self);
      break;
    default:
      break;
  }
  return gst_pad_event_default(pad, parent, event);
}

/* Time seeks become a seek to byte 0 upstream, as subparse does: cues are
 * parsed again from the start and those before the new segment dropped.
 * Upstream that times its segments (a demuxer) gets the seek as it is:
 * a byte seek with the seek's seqnum could be taken by it for the seek
 * itself (qtdemux drops a seek whose seqnum it has already handled, and
 * answers TRUE), or passed on to the file source under it, restarting
 * every stream of the file from byte 0. */
static gboolean handle_seek(GstSubAttrParse *self, GstEvent *event) {
  GstSubAttrParsePrivate *p = PRIV(self);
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
  if (p->upstream_times) {
    GST_OBJECT_UNLOCK(self);
    GST_DEBUG_OBJECT(self, "upstream times its segments: the seek goes to it as it is");
    return gst_pad_push_event(p->sinkpad, event);
  }
  p->seek_segment = p->segment;
  gboolean update;
  gst_segment_do_seek(&p->seek_segment, rate, format, flags, start_type, start, stop_type, stop, &update);
  p->seek_pending = TRUE;
  GST_OBJECT_UNLOCK(self);

  GstEvent *bytes = gst_event_new_seek(1.0, GST_FORMAT_BYTES, flags, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, 0);
  gst_event_set_seqnum(bytes, gst_event_get_seqnum(event));
  if (gst_pad_push_event(p->sinkpad, bytes)) {
    gst_event_unref(event);
    return TRUE;
  }

  GST_OBJECT_LOCK(self);
  p->seek_pending = FALSE;
  GST_OBJECT_UNLOCK(self);
  GST_DEBUG_OBJECT(self, "upstream refused the byte seek, forwarding the time seek");
  return gst_pad_push_event(p->sinkpad, event);
}

static gboolean sink_query(GstPad *pad, GstObject *parent, GstQuery *query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_ACCEPT_CAPS) {
    GstCaps *caps;
    gst_query_parse_accept_caps(query, &caps);
    GstCaps *templ = gst_pad_get_pad_template_caps(pad);
    const gboolean ok =
        gst_caps_can_intersect(caps, templ) && PRIV(GST_SUB_ATTR_PARSE(parent))->core->accept_caps(caps, false);
    gst_caps_unref(templ);
    gst_query_set_accept_caps_result(query, ok);
    return TRUE;
  }
  return gst_pad_query_default(pad, parent, query);
}

static gboolean src_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstSubAttrParse *self = GST_SUB_ATTR_PARSE(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) return handle_seek(self, event);
  return gst_pad_event_default(pad, parent, event);
}

static gboolean src_query(GstPad *pad, GstObject *parent, GstQuery *query) {
  GstSubAttrParse *self = GST_SUB_ATTR_PARSE(parent);
  GstSubAttrParsePrivate *p = PRIV(self);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_POSITION: {
      GstFormat format;
      gst_query_parse_position(query, &format, NULL);
      if (format != GST_FORMAT_TIME) return gst_pad_peer_query(p->sinkpad, query);
      GST_OBJECT_LOCK(self);
      const guint64 position = p->segment.position;
      GST_OBJECT_UNLOCK(self);
      gst_query_set_position(query, GST_FORMAT_TIME, position);
      return TRUE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
      GST_OBJECT_LOCK(self);
      const gboolean upstream_times = p->upstream_times;
      GST_OBJECT_UNLOCK(self);
      if (upstream_times) return gst_pad_peer_query(p->sinkpad, query);
      gboolean seekable = FALSE;
      if (format == GST_FORMAT_TIME) {
        GstQuery *bytes = gst_query_new_seeking(GST_FORMAT_BYTES);
        if (gst_pad_peer_query(p->sinkpad, bytes)) gst_query_parse_seeking(bytes, NULL, &seekable, NULL, NULL);
        gst_query_unref(bytes);
      }
      gst_query_set_seeking(query, format, seekable, seekable ? 0 : -1, -1);
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

static void reset_stream(GstSubAttrParse *self) {
  GstSubAttrParsePrivate *p = PRIV(self);
  start_stream(self);
  gst_segment_init(&p->segment, GST_FORMAT_TIME);
  p->need_segment = TRUE;
  p->need_tags = TRUE;
  p->segment_seqnum = GST_SEQNUM_INVALID;
  GST_OBJECT_LOCK(self);
  p->seek_pending = FALSE;
  p->upstream_times = FALSE;
  GST_OBJECT_UNLOCK(self);
}

static GstStateChangeReturn change_state(GstElement *element, GstStateChange transition) {
  GstSubAttrParse *self = GST_SUB_ATTR_PARSE(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) reset_stream(self);
  GstStateChangeReturn ret = GST_ELEMENT_CLASS(gst_sub_attr_parse_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) reset_stream(self);
  return ret;
}

static void constructed(GObject *object);

static void finalize(GObject *object) {
  delete PRIV(GST_SUB_ATTR_PARSE(object))->core;
  G_OBJECT_CLASS(gst_sub_attr_parse_parent_class)->finalize(object);
}

static void set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  GstSubAttrParse *self = GST_SUB_ATTR_PARSE(object);
  switch (prop_id) {
    case PROP_WORKERS:
      GST_OBJECT_LOCK(self);
      PRIV(self)->workers = g_value_get_uint(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  GstSubAttrParse *self = GST_SUB_ATTR_PARSE(object);
  switch (prop_id) {
    case PROP_WORKERS:
      GST_OBJECT_LOCK(self);
      g_value_set_uint(value, PRIV(self)->workers);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void gst_sub_attr_parse_class_init(GstSubAttrParseClass *klass) {
  GST_DEBUG_CATEGORY_INIT(parse_frame_debug, "subattrparse", 0, "Subtitle parsers with subtitle attributes");
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = finalize;
  object_class->constructed = constructed;
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  /* The default counts the CPUs the process may run on when the plugin
   * loads (none on one CPU, two at most: perf/README.md). */
  g_object_class_install_property(
      object_class, PROP_WORKERS,
      g_param_spec_uint("workers", "Workers",
                        "Threads that map the cues and write their buffers while the streaming thread parses "
                        "and pushes (0: all on the streaming thread; the default depends on the CPUs the "
                        "process may run on). Takes effect at the next buffer",
                        0, subattributes::CueWorkers::kMaxThreads, subattributes::default_cue_workers(),
                        (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  element_class->change_state = GST_DEBUG_FUNCPTR(change_state);
  gst_element_class_add_static_pad_template(element_class, &src_template);
}

/* The pads are made once the instance is complete (constructed): only
 * then is its class the subclass, with its sink template. */
static void constructed(GObject *object) {
  G_OBJECT_CLASS(gst_sub_attr_parse_parent_class)->constructed(object);
  GstSubAttrParse *self = GST_SUB_ATTR_PARSE(object);
  GstSubAttrParsePrivate *p = PRIV(self);
  GstElementClass *klass = GST_ELEMENT_GET_CLASS(self);

  p->sinkpad = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "sink"), "sink");
  gst_pad_set_chain_function(p->sinkpad, GST_DEBUG_FUNCPTR(chain));
  gst_pad_set_event_function(p->sinkpad, GST_DEBUG_FUNCPTR(sink_event));
  gst_pad_set_query_function(p->sinkpad, GST_DEBUG_FUNCPTR(sink_query));
  gst_element_add_pad(GST_ELEMENT(self), p->sinkpad);

  p->srcpad = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "src"), "src");
  gst_pad_set_event_function(p->srcpad, GST_DEBUG_FUNCPTR(src_event));
  gst_pad_set_query_function(p->srcpad, GST_DEBUG_FUNCPTR(src_query));
  gst_element_add_pad(GST_ELEMENT(self), p->srcpad);
}

static void gst_sub_attr_parse_init(GstSubAttrParse *self) {
  GstSubAttrParsePrivate *p = PRIV(self);
  gst_segment_init(&p->segment, GST_FORMAT_TIME);
  gst_segment_init(&p->seek_segment, GST_FORMAT_TIME);
  p->need_segment = TRUE;
  p->need_tags = TRUE;
  p->segment_seqnum = GST_SEQNUM_INVALID;
  p->workers = subattributes::default_cue_workers();
}
