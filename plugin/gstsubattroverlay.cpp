/* subattroverlay: draws subtitle cues where their attributes put them.
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 */

/**
 * SECTION:element-subattroverlay
 * @title: subattroverlay
 *
 * Renders subtitle cues that carry a #GstSubAttributesMeta over video:
 * each cue is placed and styled from its attributes (the WebVTT cue
 * settings, its region, window and font attributes) by the W3C WebVTT
 * standard's rendering rules. Any number of cues may be shown at once.
 *
 * Pads follow textoverlay: "video_sink", "text_sink" and "src". Unless
 * #GstSubAttrOverlay:wait-text is off, a frame waits while a cue it would
 * show can still come, and goes as soon as none can: the text reached
 * the frame's end (a later cue, a GAP, the segment's start or stop), or
 * it ended (EOS), stalled (a GAP without duration, as streamsynchronizer
 * sends while holding a finished stream's EOS, or STREAM_GROUP_DONE), is
 * not linked, or its upstream is deactivated or unlinked after the text
 * started, or has had an EOS that does not come through (decodebin3).
 * Text that goes backwards is sorted in, frames then waiting for its end;
 * cues that come too late to be shown
 * are reported with a WARNING message. A flushing seek holds the video's
 * first frames until the text has flushed too. The drawing is attached as
 * a #GstVideoOverlayComposition when downstream supports the meta in its
 * caps and allocation, and blended into the frame otherwise.
 *
 * Its class ("Mixer/Video/Overlay/Subtitle") and rank make playbin's
 * subtitleoverlay pick it for every text track. Text that carries the meta
 * (`text/x-raw(meta:GstSubAttributesMeta)`, from subattrvttparse and
 * subattrsrtparse) is drawn from its attributes; plain `text/x-raw`
 * (Matroska's S_TEXT/UTF8 SubRip with its tags, MP4's tx3g, subparse's
 * Pango markup) is read by the SubRip mapping first: `{\an}` positions,
 * font tags and markup spans become attributes, text without tags a
 * default WebVTT cue at the bottom centre. SubRip cues, either way,
 * keep at least textoverlay's 25 pixels off the frame's edges.
 *
 * |[
 * gst-launch-1.0 filesrc location=sample.vtt ! subattrvttparse ! o.text_sink \
 *     videotestsrc ! subattroverlay name=o ! videoconvert ! autovideosink
 * ]|
 */

#include "gstsubattroverlay.h"

#include "cue-renderer.h"
#include "cue-timeline.h"
#include "gstsubattributeselements.h"
#include "gstsubattributesmeta.h"
#include "overlay-blend.h"
#include "plain-text-core.h"
#include "quiet-readers.h"

#include <gst/video/video.h>
#include <gstsubattributes.h>

#include <limits>
#include <memory>
#include <vector>

GST_DEBUG_CATEGORY_STATIC (sub_attr_overlay_debug);
#define GST_CAT_DEFAULT sub_attr_overlay_debug

using subattroverlay::CueTimeline;
using subattroverlay::Time;
using subattroverlay::kTimeNone;

/* How many links (attributes reached through structure-valued fields)
 * one cue may hold: a cue of even a few thousand characters holds far
 * fewer, and a foreign producer's chain of millions is refused with a
 * WARNING before anything reads it. Four times the font links the
 * renderer reads in a whole frame: a cue whose font chain it cuts short
 * (and says so) is still shown. A literal, for the WARNING's text. */
#define MAX_LINKS_PER_CUE 65536
G_STATIC_ASSERT (MAX_LINKS_PER_CUE == 4 * subrender::limits::kFontLinks);

/* How often a frame waiting for text looks whether the text's upstream
 * was deactivated, unlinked or ended (no event tells this element). */
static const gint64 UPSTREAM_CHECK_US = 100 * G_TIME_SPAN_MILLISECOND;

/* An upstream that is deactivated or unlinked after the text started
 * (stream-start, a segment or a cue since the pad was activated or
 * flushed) has stopped: the wait ends at once. Before the text started it
 * may be a source activated after the video's: frames wait for it, this
 * long at most, a last resort against an upstream that never starts. */
static const gint64 UPSTREAM_START_LIMIT_US = G_TIME_SPAN_SECOND;

/* Text that went backwards is waited for until its end (EOS, a stall,
 * the segment's stop). A last resort against a live source that never
 * ends: when nothing at all arrives for this long meanwhile, it is taken
 * to be in order again, so that such a stream holds a frame this long at
 * most. */
static const gint64 REORDER_QUIET_US = G_TIME_SPAN_SECOND;

/* After the video flushed, what the text side showed (its cues, a stall,
 * an EOS upstream) is from before the flush until the text flushes or
 * starts a new segment too; if it never does (a flush of the video
 * alone), frames wait this long at most. A safety net, not a rule: in a
 * seek the text flushes right after the video. */
static const gint64 STALE_TEXT_LIMIT_US = 5 * G_TIME_SPAN_SECOND;

enum
{
  PROP_0,
  PROP_FONT_SCALE,
  PROP_SAFE_AREA,
  PROP_SILENT,
  PROP_WAIT_TEXT,
};

#define DEFAULT_FONT_SCALE 1.0
#define DEFAULT_SAFE_AREA 0.0
/* textoverlay's default xpad and ypad (gstbasetextoverlay.c) */
#define SUBRIP_MARGIN_PX 25.0
#define DEFAULT_SILENT FALSE
#define DEFAULT_WAIT_TEXT TRUE

#define VIDEO_CAPS GST_VIDEO_CAPS_MAKE (GST_VIDEO_OVERLAY_COMPOSITION_BLEND_FORMATS)
#define VIDEO_ALL_CAPS VIDEO_CAPS ";" \
    GST_VIDEO_CAPS_MAKE_WITH_FEATURES ("ANY", GST_VIDEO_FORMATS_ALL)

static GstStaticCaps sw_template_caps = GST_STATIC_CAPS (VIDEO_CAPS);

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE ("src",
    GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS (VIDEO_ALL_CAPS));

static GstStaticPadTemplate video_sink_template =
GST_STATIC_PAD_TEMPLATE ("video_sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS (VIDEO_ALL_CAPS));

/* Text with the meta, and plain text (mapped to attributes here): what
 * subattrvttparse and subattrsrtparse output, and what subparse,
 * matroskademux and qtdemux do. */
#define TEXT_FORMATS "format = (string) { pango-markup, utf8 }"
static GstStaticPadTemplate text_sink_template =
GST_STATIC_PAD_TEMPLATE ("text_sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS ("text/x-raw(" GST_CAPS_FEATURE_META_GST_SUB_ATTRIBUTES_META
        "), " TEXT_FORMATS "; text/x-raw, " TEXT_FORMATS));

struct _GstSubAttrOverlay
{
  GstElement parent;

  GstPad *video_sinkpad, *text_sinkpad, *srcpad;

  /* Guards everything below; the video chain waits on cond for text, the
   * text chain for the video to catch up. */
  GMutex lock;
  GCond cond;

  GstSegment segment, text_segment;
  GstVideoInfo info;
  gboolean have_info;
  gboolean video_flushing, video_eos;
  gboolean text_flushing, text_linked, text_blocked;
  /* a flushing seek went out through the source pad and the text side
   * has not flushed yet: its cues and position are from before it */
  gboolean text_resyncing;
  gboolean text_is_markup;      /* plain text is format=pango-markup */
  gboolean text_stale;          /* the video flushed, the text not yet */
  /* stream-start, a segment or a cue since activation or a flush */
  gboolean text_started;
  guint64 cues_dropped;         /* arrived after the video passed them */
  guint64 text_arrivals;        /* buffers and events on the text pad */
  Time video_position;          /* running time of the last frame's end */

  gboolean attach;              /* downstream takes the composition meta */

  gdouble font_scale, safe_area;
  gboolean silent, wait_text;

  CueTimeline *timeline;
  subrender::Renderer *renderer;
  subattroverlay::Blender *blender;     /* video streaming thread only */
  gboolean need_render;         /* frame size or options changed */
  guint64 generation;           /* renderer generation of composition */
  GstVideoOverlayComposition *composition;      /* NULL: nothing to draw */
};

G_DEFINE_TYPE (GstSubAttrOverlay, gst_sub_attr_overlay, GST_TYPE_ELEMENT);

/* Ranked for autoplugging so that subtitleoverlay considers it at all
 * (below GST_RANK_MARGINAL only textoverlay is), primary because it is
 * the renderer for this meta. */
GST_ELEMENT_REGISTER_DEFINE_WITH_CODE (subattroverlay, "subattroverlay",
    GST_RANK_PRIMARY, GST_TYPE_SUB_ATTR_OVERLAY, gst_sub_attributes_init ());

#define LOCK(o) g_mutex_lock (&(o)->lock)
#define UNLOCK(o) g_mutex_unlock (&(o)->lock)
#define WAIT(o) g_cond_wait (&(o)->cond, &(o)->lock)
#define BROADCAST(o) g_cond_broadcast (&(o)->cond)

/* ------------------------------------------------------------------ */
/* Caps: as textoverlay, every video caps downstream takes, plus the
 * composition feature where downstream takes that; raw formats we can
 * blend into where it does not. */

/* caps with the feature added (unless ANY), then caps ∩ filter */
static GstCaps *
add_feature_and_intersect (GstCaps * caps, const gchar * feature,
    GstCaps * filter)
{
  GstCaps *new_caps = gst_caps_copy (caps);
  guint n = gst_caps_get_size (new_caps);

  for (guint i = 0; i < n; i++) {
    GstCapsFeatures *f = gst_caps_get_features (new_caps, i);
    if (!gst_caps_features_is_any (f))
      gst_caps_features_add (f, feature);
  }
  gst_caps_append (new_caps,
      gst_caps_intersect_full (caps, filter, GST_CAPS_INTERSECT_FIRST));
  return new_caps;
}

/* each structure with the feature kept twice (with and without it), the
 * others intersected with filter */
static GstCaps *
intersect_by_feature (GstCaps * caps, const gchar * feature, GstCaps * filter)
{
  GstCaps *new_caps = gst_caps_new_empty ();
  guint n = gst_caps_get_size (caps);

  for (guint i = 0; i < n; i++) {
    GstCapsFeatures *f = gst_caps_features_copy (gst_caps_get_features (caps,
            i));
    GstCaps *simple =
        gst_caps_new_full (gst_structure_copy (gst_caps_get_structure (caps,
                i)), NULL);
    GstCaps *filtered;

    gst_caps_set_features (simple, 0, f);
    if (gst_caps_features_contains (f, feature)) {
      gst_caps_append (new_caps, gst_caps_copy (simple));
      gst_caps_features_remove (f, feature);
      filtered = gst_caps_ref (simple);
    } else {
      filtered = gst_caps_intersect_full (simple, filter,
          GST_CAPS_INTERSECT_FIRST);
    }
    gst_caps_unref (simple);
    gst_caps_append (new_caps, filtered);
  }
  return new_caps;
}

/* peer_pad: the pad on the other side of the element; to_peer builds
 * the filter for it, from_peer turns its answer into ours. */
static GstCaps *
query_through (GstPad * pad, GstPad * other, GstCaps * filter,
    GstCaps * (*to_peer) (GstCaps *, const gchar *, GstCaps *),
    GstCaps * (*from_peer) (GstCaps *, const gchar *, GstCaps *))
{
  GstCaps *sw_caps = gst_static_caps_get (&sw_template_caps);
  GstCaps *peer_filter = NULL, *peer_caps, *caps;

  if (filter)
    peer_filter = to_peer (filter,
        GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION, sw_caps);
  peer_caps = gst_pad_peer_query_caps (other, peer_filter);
  if (peer_filter)
    gst_caps_unref (peer_filter);

  if (peer_caps == NULL) {
    caps = gst_pad_get_pad_template_caps (pad);
  } else if (gst_caps_is_any (peer_caps)) {
    caps = gst_pad_get_pad_template_caps (other);
  } else {
    caps = from_peer (peer_caps,
        GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION, sw_caps);
  }
  if (peer_caps)
    gst_caps_unref (peer_caps);
  gst_caps_unref (sw_caps);

  if (filter) {
    GstCaps *both = gst_caps_intersect_full (filter, caps,
        GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref (caps);
    caps = both;
  }
  return caps;
}

static gboolean
can_blend (GstCaps * caps)
{
  GstCaps *sw_caps = gst_static_caps_get (&sw_template_caps);
  gboolean ret = gst_caps_is_subset (caps, sw_caps);

  gst_caps_unref (sw_caps);
  return ret;
}

/* Chooses between attaching the composition and blending, and sets the
 * source caps: attach when upstream already uses the meta, or when
 * downstream takes it in caps and allocation (or we cannot blend the
 * format); blend otherwise. */
static gboolean
negotiate (GstSubAttrOverlay * self, GstCaps * caps)
{
  gboolean upstream_has_meta = FALSE, caps_has_meta = FALSE;
  gboolean alloc_has_meta = FALSE, attach = FALSE, ret = TRUE;
  GstCapsFeatures *f;
  GstCaps *overlay_caps;

  gst_pad_check_reconfigure (self->srcpad);

  if (caps == NULL)
    caps = gst_pad_get_current_caps (self->video_sinkpad);
  else
    gst_caps_ref (caps);
  if (caps == NULL || gst_caps_is_empty (caps)) {
    if (caps)
      gst_caps_unref (caps);
    gst_pad_mark_reconfigure (self->srcpad);
    return FALSE;
  }

  if ((f = gst_caps_get_features (caps, 0)))
    upstream_has_meta = gst_caps_features_contains (f,
        GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION);

  if (upstream_has_meta) {
    overlay_caps = gst_caps_ref (caps);
  } else {
    overlay_caps = gst_caps_copy (caps);
    gst_caps_features_add (gst_caps_get_features (overlay_caps, 0),
        GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION);
    GstCaps *peer = gst_pad_peer_query_caps (self->srcpad, overlay_caps);
    caps_has_meta = !gst_caps_is_empty (peer);
    gst_caps_unref (peer);
  }

  if (upstream_has_meta || caps_has_meta) {
    /* the allocation query needs the caps sent first */
    ret = gst_pad_set_caps (self->srcpad, overlay_caps);
    GstQuery *query = gst_query_new_allocation (overlay_caps, FALSE);
    if (!gst_pad_peer_query (self->srcpad, query)) {
      GST_DEBUG_OBJECT (self, "ALLOCATION query failed");
      if (self->video_flushing)
        ret = FALSE;
    }
    alloc_has_meta = gst_query_find_allocation_meta (query,
        GST_VIDEO_OVERLAY_COMPOSITION_META_API_TYPE, NULL);
    gst_query_unref (query);
  }

  if (upstream_has_meta)
    attach = TRUE;
  else if (caps_has_meta)
    attach = alloc_has_meta || !can_blend (caps);
  else if (!(ret = can_blend (caps)))
    GST_DEBUG_OBJECT (self, "cannot blend into %" GST_PTR_FORMAT, caps);

  if (!attach && ret)
    ret = gst_pad_set_caps (self->srcpad, caps);

  GST_DEBUG_OBJECT (self, "%s the composition, caps %" GST_PTR_FORMAT,
      attach ? "attaching" : "blending", attach ? overlay_caps : caps);
  self->attach = attach;
  if (!ret)
    gst_pad_mark_reconfigure (self->srcpad);

  gst_caps_unref (overlay_caps);
  gst_caps_unref (caps);
  return ret;
}

static gboolean
set_video_caps (GstSubAttrOverlay * self, GstCaps * caps)
{
  GstVideoInfo info;

  if (!gst_video_info_from_caps (&info, caps)) {
    GST_DEBUG_OBJECT (self, "could not parse caps %" GST_PTR_FORMAT, caps);
    return FALSE;
  }

  gboolean ret = negotiate (self, caps);

  LOCK (self);
  if (!self->have_info || info.width != self->info.width
      || info.height != self->info.height)
    self->need_render = TRUE;
  self->info = info;
  self->have_info = TRUE;
  UNLOCK (self);
  return ret;
}

/* ------------------------------------------------------------------ */
/* Drawing */

/* One rectangle per bitmap; cairo's ARGB32 words are premultiplied BGRA
 * bytes on little-endian (ARGB on big-endian), which is what
 * GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB names. */
static GstVideoOverlayComposition *
composition_from (const std::vector<subrender::Bitmap> &bitmaps)
{
  GstVideoOverlayComposition *composition = NULL;

  for (const subrender::Bitmap &b : bitmaps) {
    if (b.width <= 0 || b.height <= 0)
      continue;
    gsize size = (gsize) b.width * b.height * 4;
    GstBuffer *pixels = gst_buffer_new_memdup (b.pixels.data (), size);
    gst_buffer_add_video_meta (pixels, GST_VIDEO_FRAME_FLAG_NONE,
        GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB, b.width, b.height);
    GstVideoOverlayRectangle *rect =
        gst_video_overlay_rectangle_new_raw (pixels, b.x, b.y, b.width,
        b.height, GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA);
    gst_buffer_unref (pixels);
    if (composition == NULL)
      composition = gst_video_overlay_composition_new (rect);
    else
      gst_video_overlay_composition_add_rectangle (composition, rect);
    gst_video_overlay_rectangle_unref (rect);
  }
  return composition;
}

/* With the lock held: brings the composition up to date with the cues
 * that the frame at @position (seconds on the text's timeline, NaN: not
 * known) shows. Lays out and draws only when the set of cues, the frame
 * size or the options changed; cues with states of the position (the
 * WebVTT :past and :future) are drawn again when the frame enters
 * another state. */
static void
update_composition (GstSubAttrOverlay * self,
    const CueTimeline::Selection & selection, double position)
{
  const bool timed = !selection.cues.empty ()
      && self->renderer->depends_on_position ();
  if (!selection.changed && !self->need_render && !timed)
    return;
  self->need_render = FALSE;

  if (selection.cues.empty ()) {
    if (self->composition)
      GST_DEBUG_OBJECT (self, "no cue to show any more");
    g_clear_pointer (&self->composition, gst_video_overlay_composition_unref);
    return;
  }

  /* SubRip cues (plain text, subattrsrtparse's) keep at least
   * textoverlay's margin (its xpad and ypad defaults) off every edge of the
   * frame, where a default WebVTT cue lies flush against the bottom (see
   * docs/subrip-mapping.md, "Plain text tracks"); the safe area is a
   * fraction of the frame's width and height, so the shorter side sets
   * it. */
  bool subrip = false;
  for (const GstStructure *cue : selection.cues)
    subrip = subrip || subrip::mapped_from_subrip (cue);
  double safe_area = self->safe_area;
  if (subrip && self->info.width > 0 && self->info.height > 0)
    safe_area = std::max (safe_area, std::min (0.25,
            SUBRIP_MARGIN_PX / std::min (self->info.width, self->info.height)));

  /* setting options lays out again: only when they changed */
  const subrender::Options &current = self->renderer->options ();
  if (current.font_scale != self->font_scale
      || current.safe_area != safe_area) {
    subrender::Options options = current;
    options.font_scale = self->font_scale;
    options.safe_area = safe_area;
    self->renderer->set_options (options);
  }

  /* laying out reads the cues' chains back */
  subattributes::QuietReaders quiet;
  const std::vector<subrender::Bitmap> &bitmaps =
      self->renderer->render (selection.cues, self->info.width,
      self->info.height, position);
  if (self->composition && self->renderer->generation () == self->generation)
    return;

  guint64 area = 0;
  for (const subrender::Bitmap &b : bitmaps)
    area += (guint64) b.width * b.height;
  GST_DEBUG_OBJECT (self, "laid out %u cues into %u bitmaps of %"
      G_GUINT64_FORMAT " pixels at %dx%d", (guint) selection.cues.size (),
      (guint) bitmaps.size (), area, self->info.width, self->info.height);
  g_clear_pointer (&self->composition, gst_video_overlay_composition_unref);
  self->composition = composition_from (bitmaps);
  self->generation = self->renderer->generation ();
}

static GstFlowReturn
push_frame (GstSubAttrOverlay * self, GstBuffer * frame,
    GstVideoOverlayComposition * composition)
{
  if (composition == NULL)
    return gst_pad_push (self->srcpad, frame);

  if (gst_pad_check_reconfigure (self->srcpad) && !negotiate (self, NULL)) {
    gst_pad_mark_reconfigure (self->srcpad);
    gst_buffer_unref (frame);
    gst_video_overlay_composition_unref (composition);
    return GST_PAD_IS_FLUSHING (self->srcpad) ? GST_FLOW_FLUSHING :
        GST_FLOW_NOT_NEGOTIATED;
  }

  frame = gst_buffer_make_writable (frame);

  if (self->attach) {
    /* keep what upstream composed beneath our cues */
    GstVideoOverlayCompositionMeta *upstream =
        gst_buffer_get_video_overlay_composition_meta (frame);
    if (upstream) {
      GstVideoOverlayComposition *both =
          gst_video_overlay_composition_copy (upstream->overlay);
      guint n = gst_video_overlay_composition_n_rectangles (composition);
      for (guint i = 0; i < n; i++)
        gst_video_overlay_composition_add_rectangle (both,
            gst_video_overlay_composition_get_rectangle (composition, i));
      gst_buffer_remove_meta (frame, (GstMeta *) upstream);
      gst_buffer_add_video_overlay_composition_meta (frame, both);
      gst_video_overlay_composition_unref (both);
    } else {
      gst_buffer_add_video_overlay_composition_meta (frame, composition);
    }
  } else {
    GstVideoFrame vframe;
    if (gst_video_frame_map (&vframe, &self->info, frame, GST_MAP_READWRITE)) {
      self->blender->blend (composition, &vframe);
      gst_video_frame_unmap (&vframe);
    } else {
      GST_WARNING_OBJECT (self, "could not map the video frame, not drawn");
    }
  }
  gst_video_overlay_composition_unref (composition);
  return gst_pad_push (self->srcpad, frame);
}

/* ------------------------------------------------------------------ */
/* Video */

/* The pad that feeds `src` from upstream through its element: the one
 * sink pad it is internally linked to (a queue, a parser, a
 * streamsynchronizer stream), or the ghost pad behind a ghost's internal
 * pad; NULL when there is no single one. */
static GstPad *
feeding_sink_pad (GstPad * src)
{
  if (GST_IS_PROXY_PAD (src) && !GST_IS_GHOST_PAD (src)) {
    /* the internal pad of a ghost sink pad */
    GstProxyPad *ghost = gst_proxy_pad_get_internal (GST_PROXY_PAD (src));
    return ghost ? GST_PAD (ghost) : NULL;
  }
  if (GST_IS_GHOST_PAD (src))
    return gst_ghost_pad_get_target (GST_GHOST_PAD (src));

  GstIterator *it = gst_pad_iterate_internal_links (src);
  if (it == NULL)
    return NULL;
  GstPad *sink = NULL;
  GValue item = G_VALUE_INIT;
  gboolean single = TRUE;
  while (single && gst_iterator_next (it, &item) == GST_ITERATOR_OK) {
    if (sink != NULL) {
      single = FALSE;
      gst_clear_object (&sink);
    } else {
      sink = GST_PAD (g_value_dup_object (&item));
    }
    g_value_reset (&item);
  }
  g_value_unset (&item);
  gst_iterator_free (it);
  return sink;
}

enum class Upstream { kRunning, kInactive, kEnded };

/* A level property as a number, whatever unsigned type the element gives
 * it (queue: guint; appsrc: guint64); 1 when it has none. */
static guint64
level_of (GObject * object, const gchar * name)
{
  GParamSpec *spec = g_object_class_find_property (G_OBJECT_GET_CLASS (object),
      name);
  if (spec == NULL)
    return 1;
  GValue level = G_VALUE_INIT, wide = G_VALUE_INIT;
  g_value_init (&level, G_PARAM_SPEC_VALUE_TYPE (spec));
  g_value_init (&wide, G_TYPE_UINT64);
  g_object_get_property (object, name, &level);
  const guint64 value = g_value_transform (&level, &wide) ?
      g_value_get_uint64 (&wide) : 1;
  g_value_unset (&level);
  g_value_unset (&wide);
  return value;
}

/* Whether the element of `src` is a queue (queue, queue2: it tells its
 * level) that holds nothing: what an EOS above it was behind has come
 * through (playsink's "subqueue" between streamsynchronizer and
 * subtitleoverlay). */
static gboolean
queue_is_empty (GstPad * src)
{
  GstObject *element = gst_pad_get_parent (src);
  const gboolean empty = element != NULL
      && level_of (G_OBJECT (element), "current-level-buffers") == 0
      && level_of (G_OBJECT (element), "current-level-bytes") == 0;
  gst_clear_object (&element);
  return empty;
}

/* Whether data is on its way through `pad`: a sink pad's stream lock is
 * held while an element's chain or serialized event runs (what a queue's
 * thread took out is on its way here), a ghost source pad's while its
 * internal pad takes data in, a queue's source pad while the queue holds
 * something. */
static gboolean
data_passing (GstPad * pad)
{
  if (GST_PAD_IS_SINK (pad)) {
    if (!GST_PAD_STREAM_TRYLOCK (pad))
      return TRUE;
    GST_PAD_STREAM_UNLOCK (pad);
    return FALSE;
  }
  if (GST_IS_GHOST_PAD (pad)) {
    GstProxyPad *internal = gst_proxy_pad_get_internal (GST_PROXY_PAD (pad));
    const gboolean passing = internal && data_passing (GST_PAD (internal));
    gst_clear_object (&internal);
    return passing;
  }
  GST_OBJECT_LOCK (pad);
  const gboolean own_thread = GST_PAD_TASK (pad) != NULL;
  GST_OBJECT_UNLOCK (pad);
  return own_thread && !queue_is_empty (pad);
}

/* Whether the EOS on `src`, the source pad of an element that makes its
 * own data (a file source), is still being pushed to `peer`: a pad has
 * the flag before its peer gets the event, and a sink pad only once its
 * element has handled it (a parser completes its last cue there). The
 * source's task holds the pad's stream lock while it pushes. */
static gboolean
eos_on_its_way (GstPad * src, GstPad * peer)
{
  if (!GST_PAD_IS_SINK (peer) || GST_PAD_IS_EOS (peer))
    return FALSE;
  GstPad *feeding = feeding_sink_pad (src);
  if (feeding != NULL) {
    gst_object_unref (feeding);
    return FALSE;               /* a queue or demuxer: its EOS may be held */
  }
  if (!GST_PAD_STREAM_TRYLOCK (src))
    return TRUE;
  GST_PAD_STREAM_UNLOCK (src);
  return FALSE;
}

/* What the text's upstream does: a pad on the way up deactivated (an
 * element gone back to READY), or one that has had its EOS (held back
 * further down, as decodebin3 holds a stream's EOS until every stream
 * ended and streamsynchronizer does). Nothing tells this element of
 * either, so a waiting frame looks. The look stops at the first source
 * pad that runs its own thread (a queue, multiqueue, demuxer or source)
 * unless it is an empty queue: up to there every buffer before an EOS
 * has already come through, above it cues may still be queued behind
 * one. While data passes a pad below the EOS, the text still runs.
 *
 * The look goes up while data comes down: a buffer just ahead of the EOS
 * (a file source pushes its last buffer and EOS at once after a seek)
 * can pass the pads below before it, those above after it, and never be
 * seen. So an EOS counts only when a second look, from the EOS down, the
 * way the data goes, finds nothing on the way either. Called without the
 * lock: pad and element locks come first. */
static Upstream
text_upstream (GstSubAttrOverlay * self)
{
  Upstream state = Upstream::kRunning;
  gboolean passing = FALSE;     /* data passes a pad below */
  std::vector<GstPad *> below;  /* pads passed on the way up, refs */
  GstPad *pad = GST_PAD (gst_object_ref (self->text_sinkpad));
  /* sink pad to its peer, then through the peer's element, a few hops */
  for (int hop = 0; hop < 32 && pad != NULL && state == Upstream::kRunning;
      hop++) {
    if (!passing && (GST_PAD_IS_SINK (pad) || GST_IS_GHOST_PAD (pad)))
      passing = data_passing (pad);
    GstPad *up = GST_PAD_IS_SINK (pad) ? gst_pad_get_peer (pad)
        : feeding_sink_pad (pad);
    if (up == NULL) {
      if (GST_PAD_IS_SINK (pad))
        state = Upstream::kInactive;      /* an unlinked sink pad */
    } else {
      GST_OBJECT_LOCK (up);
      if (GST_PAD_MODE (up) == GST_PAD_MODE_NONE)
        state = Upstream::kInactive;
      else if (GST_PAD_IS_EOS (up))
        state = Upstream::kEnded;
      const gboolean own_thread = GST_PAD_IS_SRC (up) && GST_PAD_TASK (up) != NULL;
      GST_OBJECT_UNLOCK (up);
      if (state == Upstream::kEnded && own_thread && eos_on_its_way (up, pad))
        state = Upstream::kRunning;
      if (own_thread && state == Upstream::kRunning && !queue_is_empty (up)) {
        gst_object_unref (up);
        up = NULL;
      }
    }
    below.push_back (pad);
    pad = up;
  }
  if (pad)
    gst_object_unref (pad);
  /* the second look: from the EOS down to this element's text pad */
  for (auto it = below.rbegin (); state == Upstream::kEnded && !passing
      && it != below.rend (); ++it)
    passing = data_passing (*it);
  for (GstPad *p : below)
    gst_object_unref (p);
  return state == Upstream::kEnded && passing ? Upstream::kRunning : state;
}

static GstFlowReturn
video_chain (GstPad * pad, GstObject * parent, GstBuffer * buffer)
{
  GstSubAttrOverlay *self = GST_SUB_ATTR_OVERLAY (parent);
  guint64 clip_start = 0, clip_stop = 0;
  (void) pad;

  if (!GST_BUFFER_PTS_IS_VALID (buffer)) {
    GST_WARNING_OBJECT (self, "buffer without timestamp, discarding");
    gst_buffer_unref (buffer);
    return GST_FLOW_OK;
  }

  GstClockTime start = GST_BUFFER_PTS (buffer);
  GstClockTime stop = GST_BUFFER_DURATION_IS_VALID (buffer) ?
      start + GST_BUFFER_DURATION (buffer) : GST_CLOCK_TIME_NONE;

  /* gst_segment_clip() moves a start without stop to the segment start */
  if ((stop == GST_CLOCK_TIME_NONE && start < self->segment.start)
      || !gst_segment_clip (&self->segment, GST_FORMAT_TIME, start, stop,
          &clip_start, &clip_stop)) {
    GST_DEBUG_OBJECT (self, "buffer out of segment, discarding");
    gst_buffer_unref (buffer);
    return GST_FLOW_OK;
  }
  if (clip_start != start || (stop != GST_CLOCK_TIME_NONE && clip_stop != stop)) {
    buffer = gst_buffer_make_writable (buffer);
    GST_BUFFER_PTS (buffer) = clip_start;
    if (stop != GST_CLOCK_TIME_NONE)
      GST_BUFFER_DURATION (buffer) = clip_stop - clip_start;
  }
  start = clip_start;
  if (stop == GST_CLOCK_TIME_NONE) {
    /* a frame lasts 1/fps (or the least time when the rate is unknown) */
    stop = start + (self->info.fps_n > 0 && self->info.fps_d > 0 ?
        gst_util_uint64_scale_int (GST_SECOND, self->info.fps_d,
            self->info.fps_n) : 1);
  } else {
    stop = clip_stop;
  }

  gst_object_sync_values (GST_OBJECT (self), start);

  const Time run_start = gst_segment_to_running_time (&self->segment,
      GST_FORMAT_TIME, start);
  Time run_stop = gst_segment_to_running_time (&self->segment,
      GST_FORMAT_TIME, stop);
  if (run_stop == kTimeNone)
    run_stop = run_start + 1;

  GstVideoOverlayComposition *composition = NULL;
  gboolean waited = FALSE;
  gint64 stopped_since = 0;     /* text upstream seen stopped since */
  gint64 stale_since = 0;       /* waiting for the text to follow a flush */
  guint64 arrivals = 0;         /* text_arrivals then */
  gint64 quiet_since = 0;       /* out of order text, nothing new since */
  guint64 quiet_arrivals = 0;

  LOCK (self);
  for (;;) {
    if (self->video_flushing) {
      UNLOCK (self);
      gst_buffer_unref (buffer);
      return GST_FLOW_FLUSHING;
    }
    if (self->video_eos) {
      UNLOCK (self);
      gst_buffer_unref (buffer);
      return GST_FLOW_EOS;
    }
    if (!self->text_linked || !self->wait_text || self->text_blocked)
      break;
    if (self->text_stale) {
      if (stale_since == 0)
        stale_since = g_get_monotonic_time ();
      else if (g_get_monotonic_time () - stale_since >= STALE_TEXT_LIMIT_US) {
        GST_DEBUG_OBJECT (self, "the text did not follow the video's flush");
        self->text_stale = FALSE;
      }
    }
    if (!self->text_resyncing && !self->text_stale
        && self->timeline->complete_for (run_start, run_stop))
      break;
    if (GST_PAD_MODE (self->text_sinkpad) == GST_PAD_MODE_NONE)
      break;                    /* going down */
    /* The look runs without the lock, so the text can overtake it: a
     * flush that clears the EOS flags it read (and the staleness with
     * them) would make an EOS from before the seek stall the new text. A
     * look during which anything came tells nothing. */
    const guint64 before_look = self->text_arrivals;
    UNLOCK (self);
    const Upstream looked = text_upstream (self);
    LOCK (self);
    const Upstream upstream = self->text_arrivals == before_look ? looked
        : Upstream::kRunning;
    const gint64 now = g_get_monotonic_time ();
    if (self->timeline->in_order ()) {
      quiet_since = 0;
    } else if (quiet_since == 0 || quiet_arrivals != self->text_arrivals) {
      quiet_since = now;
      quiet_arrivals = self->text_arrivals;
    } else if (now - quiet_since >= REORDER_QUIET_US) {
      GST_DEBUG_OBJECT (self, "no text for a while: taken as in order again");
      self->timeline->assume_in_order ();
      continue;
    }
    /* An EOS on the way up to the first thread ends the text at once (no
     * cue can be behind it) and counts as a stall, so that later frames
     * need not look; so does an upstream deactivated or unlinked once the
     * text started. Before it started, an inactive upstream may be a
     * source activated after the video's (UPSTREAM_START_LIMIT_US). */
    if (self->text_stale) {
      /* an EOS seen upstream is from before the flush */
    } else if (upstream == Upstream::kEnded) {
      GST_DEBUG_OBJECT (self, "text upstream ended, text stalled");
      self->timeline->stall ();
      break;
    } else if (upstream == Upstream::kRunning) {
      stopped_since = 0;
    } else if (self->text_started) {
      GST_DEBUG_OBJECT (self, "text upstream stopped, text stalled");
      self->timeline->stall ();
      break;
    } else if (stopped_since == 0 || arrivals != self->text_arrivals) {
      stopped_since = now;
      arrivals = self->text_arrivals;
    } else if (now - stopped_since >= UPSTREAM_START_LIMIT_US) {
      GST_DEBUG_OBJECT (self, "text upstream never started, text stalled");
      self->timeline->stall ();
      break;
    }
    if (!waited)
      GST_LOG_OBJECT (self, "waiting for text up to %" GST_TIME_FORMAT "%s",
          GST_TIME_ARGS (run_stop), self->text_resyncing ?
          " (the text has not flushed yet)" : "");
    waited = TRUE;
    g_cond_wait_until (&self->cond, &self->lock,
        g_get_monotonic_time () + UPSTREAM_CHECK_US);
  }

  const CueTimeline::Selection &selection =
      self->timeline->select (run_start, run_stop);
  self->video_position = run_stop;
  if (!self->silent && self->have_info) {
    /* The frame's time on the text's own timeline: what a cue's inner
     * timestamps are compared with. */
    const guint64 text_position = self->text_segment.format == GST_FORMAT_TIME
        ? gst_segment_position_from_running_time (&self->text_segment,
        GST_FORMAT_TIME, run_start) : GST_CLOCK_TIME_NONE;
    update_composition (self, selection,
        GST_CLOCK_TIME_IS_VALID (text_position) ? text_position / 1e9
        : std::numeric_limits < double >::quiet_NaN ());
    if (self->composition)
      composition = gst_video_overlay_composition_ref (self->composition);
  } else if (selection.changed) {
    self->need_render = TRUE;   /* draw the current set when shown again */
  }
  BROADCAST (self);             /* the text pad may wait for the video */
  UNLOCK (self);

  self->segment.position = clip_start;
  return push_frame (self, buffer, composition);
}

static gboolean
video_event (GstPad * pad, GstObject * parent, GstEvent * event)
{
  GstSubAttrOverlay *self = GST_SUB_ATTR_OVERLAY (parent);

  GST_DEBUG_OBJECT (pad, "received event %s", GST_EVENT_TYPE_NAME (event));

  switch (GST_EVENT_TYPE (event)) {
    case GST_EVENT_CAPS:{
      GstCaps *caps;
      gst_event_parse_caps (event, &caps);
      gboolean ret = set_video_caps (self, caps);
      gst_event_unref (event);
      return ret;
    }
    case GST_EVENT_SEGMENT:{
      const GstSegment *segment;
      gst_event_parse_segment (event, &segment);
      if (segment->format == GST_FORMAT_TIME) {
        LOCK (self);
        gst_segment_copy_into (segment, &self->segment);
        UNLOCK (self);
      } else {
        GST_ELEMENT_WARNING (self, STREAM, MUX, (NULL),
            ("received non-TIME newsegment event on video input"));
      }
      break;
    }
    case GST_EVENT_STREAM_START:
    case GST_EVENT_FLUSH_STOP:
      LOCK (self);
      self->video_flushing = FALSE;
      self->video_eos = FALSE;
      self->video_position = kTimeNone;
      gst_segment_init (&self->segment, GST_FORMAT_TIME);
      self->text_stale = GST_EVENT_TYPE (event) == GST_EVENT_FLUSH_STOP
          && self->text_linked;
      /* after a seek cues are placed afresh */
      self->renderer->reset ();
      self->need_render = TRUE;
      UNLOCK (self);
      break;
    case GST_EVENT_FLUSH_START:
      LOCK (self);
      self->video_flushing = TRUE;
      BROADCAST (self);
      UNLOCK (self);
      break;
    case GST_EVENT_EOS:
      LOCK (self);
      self->video_eos = TRUE;
      BROADCAST (self);         /* no frame will consume queued cues */
      UNLOCK (self);
      break;
    default:
      break;
  }
  return gst_pad_event_default (pad, parent, event);
}

/* Caps queries of the video sink and source pads: the other pad's peer,
 * with the composition feature added going downstream, kept with and
 * without it coming back. */
static gboolean
video_caps_query (GstPad * pad, GstObject * parent, GstQuery * query)
{
  GstSubAttrOverlay *self = GST_SUB_ATTR_OVERLAY (parent);

  if (GST_QUERY_TYPE (query) != GST_QUERY_CAPS)
    return gst_pad_query_default (pad, parent, query);

  GstCaps *filter, *caps;
  gst_query_parse_caps (query, &filter);
  if (pad == self->video_sinkpad)
    caps = query_through (pad, self->srcpad, filter, add_feature_and_intersect,
        intersect_by_feature);
  else
    caps = query_through (pad, self->video_sinkpad, filter,
        intersect_by_feature, add_feature_and_intersect);
  gst_query_set_caps_result (query, caps);
  gst_caps_unref (caps);
  return TRUE;
}

static gboolean
src_event (GstPad * pad, GstObject * parent, GstEvent * event)
{
  GstSubAttrOverlay *self = GST_SUB_ATTR_OVERLAY (parent);
  (void) pad;

  /* seeks and the like go to both streams */
  if (!self->text_linked)
    return gst_pad_push_event (self->video_sinkpad, event);

  /* The video goes first and may flush and send frames before the text
   * has flushed: those frames wait for the text's flush, else they would
   * go out against the cues and position from before the seek. */
  GstSeekFlags flags = GST_SEEK_FLAG_NONE;
  if (GST_EVENT_TYPE (event) == GST_EVENT_SEEK)
    gst_event_parse_seek (event, NULL, NULL, &flags, NULL, NULL, NULL, NULL);
  const gboolean flushing_seek = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flushing_seek) {
    LOCK (self);
    self->text_resyncing = TRUE;
    UNLOCK (self);
  }
  gst_event_ref (event);
  gboolean ret = gst_pad_push_event (self->video_sinkpad, event);
  gst_pad_push_event (self->text_sinkpad, event);
  if (flushing_seek) {
    /* a text side that did not flush (refused the seek) keeps its state */
    LOCK (self);
    self->text_resyncing = FALSE;
    BROADCAST (self);
    UNLOCK (self);
  }
  return ret;
}

/* ------------------------------------------------------------------ */
/* Text */

/* Posts one WARNING on the bus per cue lost, up to ten a stream, then one
 * per hundred, each with the count so far. */
static void
warn_cue_dropped (GstSubAttrOverlay * self, guint64 dropped, const gchar * why,
    Time start, Time stop)
{
  if (dropped > 10 && dropped % 100 != 0)
    return;
  GST_ELEMENT_WARNING (self, STREAM, DECODE, (NULL),
      ("cue %" GST_TIME_FORMAT " - %" GST_TIME_FORMAT " not shown: %s "
          "(%" G_GUINT64_FORMAT " cues not shown in this stream)",
          GST_TIME_ARGS (start), GST_TIME_ARGS (stop), why, dropped));
}

static GstFlowReturn
text_chain (GstPad * pad, GstObject * parent, GstBuffer * buffer)
{
  GstSubAttrOverlay *self = GST_SUB_ATTR_OVERLAY (parent);
  subattroverlay::CuePtr cue (buffer);
  guint64 clip_start = 0, clip_stop = 0;
  GstFlowReturn ret = GST_FLOW_OK;
  const gchar *dropped = NULL;
  guint64 n_dropped = 0;
  Time run_start = kTimeNone, run_stop = kTimeNone;
  (void) pad;

  if (!GST_BUFFER_PTS_IS_VALID (buffer)) {
    GST_WARNING_OBJECT (self, "text buffer without timestamp, not shown");
    return GST_FLOW_OK;
  }
  GstBuffer *const buffer_in = buffer;
  GstStructure *attributes = gst_sub_attributes_meta_get_structure (buffer);
  if (attributes == NULL) {
    /* plain text: its attributes by the SubRip mapping */
    GstBuffer *mapped = subattributes::with_attributes (buffer,
        g_atomic_int_get (&self->text_is_markup) ?
        subattributes::PlainTextFormat::PangoMarkup :
        subattributes::PlainTextFormat::Utf8);
    if (mapped == NULL) {
      GST_WARNING_OBJECT (self, "could not read a text buffer, not shown");
      return GST_FLOW_OK;
    }
    cue.reset (mapped);
    buffer = mapped;
    attributes = gst_sub_attributes_meta_get_structure (buffer);
  }
  /* counted without the lock: the buffer is ours and read only */
  const gboolean too_many_links =
      subattroverlay::count_links (attributes, MAX_LINKS_PER_CUE) >
      MAX_LINKS_PER_CUE;

  LOCK (self);
  self->text_arrivals++;
  self->text_started = TRUE;
  self->timeline->set_plain_text (cue.get () != buffer_in);
  if (self->text_flushing) {
    ret = GST_FLOW_FLUSHING;
    goto done;
  }
  if (self->timeline->eos ()) {
    ret = GST_FLOW_EOS;
    goto done;
  }

  {
    GstClockTime start = GST_BUFFER_PTS (buffer);
    GstClockTime stop = GST_BUFFER_DURATION_IS_VALID (buffer) ?
        start + GST_BUFFER_DURATION (buffer) : GST_CLOCK_TIME_NONE;
    if (!gst_segment_clip (&self->text_segment, GST_FORMAT_TIME, start, stop,
            &clip_start, &clip_stop)) {
      GST_DEBUG_OBJECT (self, "cue out of segment, dropped");
      goto done;
    }
    run_start = gst_segment_to_running_time (&self->text_segment,
        GST_FORMAT_TIME, clip_start);
    run_stop = stop == GST_CLOCK_TIME_NONE ? kTimeNone :
        gst_segment_to_running_time (&self->text_segment, GST_FORMAT_TIME,
        clip_stop);
    self->text_segment.position = clip_start;

    GST_LOG_OBJECT (self, "cue %" GST_TIME_FORMAT " - %" GST_TIME_FORMAT,
        GST_TIME_ARGS (run_start), GST_TIME_ARGS (run_stop));
    const Time passed = self->video_position;
    if (too_many_links) {
      dropped = "more than " G_STRINGIFY (MAX_LINKS_PER_CUE) " attribute links";
    } else if (passed != kTimeNone && (run_stop == kTimeNone ?
            run_start < passed : run_stop <= passed)) {
      /* no frame to come shows it: the text went backwards, or came late */
      dropped = "it arrived after the video passed its end";
    } else {
      self->timeline->add (run_start, run_stop, std::move (cue));
      BROADCAST (self);         /* the video may wait for this cue */
    }
    if (dropped)
      n_dropped = ++self->cues_dropped;

    /* block while the video lags far behind (see CueTimeline::full) */
    while (!self->text_flushing && !self->video_eos
        && self->timeline->full (self->video_position)) {
      if (!self->text_blocked)
        GST_LOG_OBJECT (self, "%u cues held, waiting for the video",
            (guint) self->timeline->size ());
      self->text_blocked = TRUE;
      BROADCAST (self);
      WAIT (self);
    }
    self->text_blocked = FALSE;
    if (self->text_flushing)
      ret = GST_FLOW_FLUSHING;
  }

done:
  UNLOCK (self);
  if (dropped)
    warn_cue_dropped (self, n_dropped, dropped, run_start, run_stop);
  return ret;
}

static gboolean
text_event (GstPad * pad, GstObject * parent, GstEvent * event)
{
  GstSubAttrOverlay *self = GST_SUB_ATTR_OVERLAY (parent);
  gboolean ret = TRUE;

  GST_LOG_OBJECT (pad, "received event %s", GST_EVENT_TYPE_NAME (event));
  LOCK (self);
  self->text_arrivals++;
  UNLOCK (self);

  switch (GST_EVENT_TYPE (event)) {
    case GST_EVENT_STREAM_START:
    case GST_EVENT_FLUSH_STOP:
      LOCK (self);
      self->text_flushing = FALSE;
      self->text_resyncing = FALSE;
      self->text_stale = FALSE;
      /* a stream that starts has started; after a flush, only once
       * something comes again */
      self->text_started = GST_EVENT_TYPE (event) == GST_EVENT_STREAM_START;
      self->cues_dropped = 0;
      self->timeline->clear ();
      gst_segment_init (&self->text_segment, GST_FORMAT_TIME);
      BROADCAST (self);
      UNLOCK (self);
      break;
    case GST_EVENT_STREAM_GROUP_DONE:
      /* the text of this group is over; a new stream may start later */
      LOCK (self);
      GST_INFO_OBJECT (self, "text stream group done");
      self->timeline->stall ();
      BROADCAST (self);
      UNLOCK (self);
      break;
    case GST_EVENT_FLUSH_START:
      LOCK (self);
      self->text_flushing = TRUE;
      BROADCAST (self);
      UNLOCK (self);
      break;
    case GST_EVENT_CAPS:{
      GstCaps *caps;
      gst_event_parse_caps (event, &caps);
      const gchar *format =
          gst_structure_get_string (gst_caps_get_structure (caps, 0), "format");
      g_atomic_int_set (&self->text_is_markup,
          g_strcmp0 (format, "pango-markup") == 0);
      /* until a buffer tells (meta or not), the caps say which text this is */
      GstCapsFeatures *features = gst_caps_get_features (caps, 0);
      LOCK (self);
      self->timeline->set_plain_text (features == NULL
          || !gst_caps_features_contains (features,
              GST_CAPS_FEATURE_META_GST_SUB_ATTRIBUTES_META));
      BROADCAST (self);
      UNLOCK (self);
      break;
    }
    case GST_EVENT_SEGMENT:{
      const GstSegment *segment;
      gst_event_parse_segment (event, &segment);
      if (segment->format == GST_FORMAT_TIME) {
        LOCK (self);
        gst_segment_copy_into (segment, &self->text_segment);
        self->text_stale = FALSE;
        self->text_started = TRUE;
        /* no cue starts before the segment does, nor ends after it */
        self->timeline->resume ();
        self->timeline->advance (gst_segment_to_running_time (segment,
                GST_FORMAT_TIME, segment->start));
        self->timeline->end_at (GST_CLOCK_TIME_IS_VALID (segment->stop) ?
            gst_segment_to_running_time (segment, GST_FORMAT_TIME,
                segment->stop) : kTimeNone);
        BROADCAST (self);
        UNLOCK (self);
      } else {
        GST_ELEMENT_WARNING (self, STREAM, MUX, (NULL),
            ("received non-TIME newsegment event on text input"));
      }
      break;
    }
    case GST_EVENT_GAP:{
      GstClockTime start, duration;
      gst_event_parse_gap (event, &start, &duration);
      LOCK (self);
      if (GST_CLOCK_TIME_IS_VALID (duration)) {
        /* no cue until after the gap; plain text without end ends there */
        self->timeline->end_open_cues (gst_segment_to_running_time
            (&self->text_segment, GST_FORMAT_TIME, start));
        self->timeline->advance (gst_segment_to_running_time
            (&self->text_segment, GST_FORMAT_TIME, start + duration));
      } else {
        /* no cue until further notice: streamsynchronizer sends this
         * while it holds back the EOS of a stream that has ended */
        GST_DEBUG_OBJECT (self, "GAP without duration: text stalled");
        self->timeline->stall ();
      }
      BROADCAST (self);
      UNLOCK (self);
      break;
    }
    case GST_EVENT_EOS:
      LOCK (self);
      self->timeline->end_of_stream ();
      GST_INFO_OBJECT (self, "text EOS");
      BROADCAST (self);
      UNLOCK (self);
      break;
    default:
      /* The text's other events (tags, stream collections) are not the
       * video's: forwarded through the source pad they would fail while
       * the video flushes, and fail the text's upstream with them. */
      GST_DEBUG_OBJECT (pad, "%s event not forwarded",
          GST_EVENT_TYPE_NAME (event));
      break;
  }
  gst_event_unref (event);
  return ret;
}

static GstPadLinkReturn
text_pad_link (GstPad * pad, GstObject * parent, GstPad * peer)
{
  GstSubAttrOverlay *self = GST_SUB_ATTR_OVERLAY (parent);
  (void) pad;

  GST_DEBUG_OBJECT (self, "text peer %s:%s", GST_DEBUG_PAD_NAME (peer));
  LOCK (self);
  self->text_linked = TRUE;
  UNLOCK (self);
  return GST_PAD_LINK_OK;
}

static void
text_pad_unlink (GstPad * pad, GstObject * parent)
{
  GstSubAttrOverlay *self = GST_SUB_ATTR_OVERLAY (parent);
  (void) pad;

  LOCK (self);
  self->text_linked = FALSE;
  self->text_started = FALSE;
  self->timeline->clear ();
  gst_segment_init (&self->text_segment, GST_FORMAT_UNDEFINED);
  BROADCAST (self);
  UNLOCK (self);
}

/* ------------------------------------------------------------------ */
/* Element */

static GstStateChangeReturn
change_state (GstElement * element, GstStateChange transition)
{
  GstSubAttrOverlay *self = GST_SUB_ATTR_OVERLAY (element);

  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    LOCK (self);
    self->text_flushing = TRUE;
    self->video_flushing = TRUE;
    BROADCAST (self);
    UNLOCK (self);
  }

  GstStateChangeReturn ret =
      GST_ELEMENT_CLASS (gst_sub_attr_overlay_parent_class)->change_state
      (element, transition);
  if (ret == GST_STATE_CHANGE_FAILURE)
    return ret;

  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED
      || transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    LOCK (self);
    self->text_flushing = transition == GST_STATE_CHANGE_PAUSED_TO_READY;
    self->video_flushing = self->text_flushing;
    self->video_eos = FALSE;
    self->text_blocked = FALSE;
    self->text_resyncing = FALSE;
    self->text_started = FALSE;
    self->cues_dropped = 0;
    self->video_position = kTimeNone;
    self->timeline->clear ();
    self->renderer->reset ();
    self->need_render = TRUE;
    g_clear_pointer (&self->composition, gst_video_overlay_composition_unref);
    gst_segment_init (&self->segment, GST_FORMAT_TIME);
    gst_segment_init (&self->text_segment, GST_FORMAT_TIME);
    UNLOCK (self);
  }
  return ret;
}

static void
set_property (GObject * object, guint prop_id, const GValue * value,
    GParamSpec * pspec)
{
  GstSubAttrOverlay *self = GST_SUB_ATTR_OVERLAY (object);

  LOCK (self);
  switch (prop_id) {
    case PROP_FONT_SCALE:
      self->font_scale = g_value_get_double (value);
      self->need_render = TRUE;
      break;
    case PROP_SAFE_AREA:
      self->safe_area = g_value_get_double (value);
      self->need_render = TRUE;
      break;
    case PROP_SILENT:
      self->silent = g_value_get_boolean (value);
      break;
    case PROP_WAIT_TEXT:
      self->wait_text = g_value_get_boolean (value);
      BROADCAST (self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
  UNLOCK (self);
}

static void
get_property (GObject * object, guint prop_id, GValue * value,
    GParamSpec * pspec)
{
  GstSubAttrOverlay *self = GST_SUB_ATTR_OVERLAY (object);

  LOCK (self);
  switch (prop_id) {
    case PROP_FONT_SCALE:
      g_value_set_double (value, self->font_scale);
      break;
    case PROP_SAFE_AREA:
      g_value_set_double (value, self->safe_area);
      break;
    case PROP_SILENT:
      g_value_set_boolean (value, self->silent);
      break;
    case PROP_WAIT_TEXT:
      g_value_set_boolean (value, self->wait_text);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
  UNLOCK (self);
}

static void
finalize (GObject * object)
{
  GstSubAttrOverlay *self = GST_SUB_ATTR_OVERLAY (object);

  g_clear_pointer (&self->composition, gst_video_overlay_composition_unref);
  delete self->blender;
  delete self->renderer;
  delete self->timeline;
  g_mutex_clear (&self->lock);
  g_cond_clear (&self->cond);
  G_OBJECT_CLASS (gst_sub_attr_overlay_parent_class)->finalize (object);
}

static void
gst_sub_attr_overlay_class_init (GstSubAttrOverlayClass * klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);

  GST_DEBUG_CATEGORY_INIT (sub_attr_overlay_debug, "subattroverlay", 0,
      "subtitle overlay placing cues by their attributes");

  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  gobject_class->finalize = finalize;

  g_object_class_install_property (gobject_class, PROP_FONT_SCALE,
      g_param_spec_double ("font-scale", "Font scale",
          "Factor applied to every font size (the 5% of the frame height "
          "WebVTT uses by default and sizes the cues set)", 0.1, 10.0,
          DEFAULT_FONT_SCALE, (GParamFlags) (G_PARAM_READWRITE
              | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property (gobject_class, PROP_SAFE_AREA,
      g_param_spec_double ("safe-area", "Safe area",
          "Margin kept free of cues on each side, as a fraction of the frame "
          "width (left, right) and height (top, bottom): 0.05 keeps cues in "
          "the middle 90%", 0.0, 0.25, DEFAULT_SAFE_AREA,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS
              | GST_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property (gobject_class, PROP_SILENT,
      g_param_spec_boolean ("silent", "Silent",
          "Draw no cues (the video passes unchanged)", DEFAULT_SILENT,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS
              | GST_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property (gobject_class, PROP_WAIT_TEXT,
      g_param_spec_boolean ("wait-text", "Wait for text",
          "Hold each frame while a cue it would show can still come",
          DEFAULT_WAIT_TEXT, (GParamFlags) (G_PARAM_READWRITE
              | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));

  gst_element_class_add_static_pad_template (element_class, &src_template);
  gst_element_class_add_static_pad_template (element_class,
      &video_sink_template);
  gst_element_class_add_static_pad_template (element_class,
      &text_sink_template);

  element_class->change_state = change_state;

  /* "Overlay/Subtitle" is what subtitleoverlay looks for in a renderer */
  gst_element_class_set_static_metadata (element_class,
      "Subtitle attributes overlay", "Mixer/Video/Overlay/Subtitle",
      "Draws subtitle cues where and how their attributes (WebVTT cue "
      "settings, regions, fonts) say", "The gstsubattributes developers");
}

static void
gst_sub_attr_overlay_init (GstSubAttrOverlay * self)
{
  GstElementClass *klass = GST_ELEMENT_GET_CLASS (self);

  self->video_sinkpad = gst_pad_new_from_template
      (gst_element_class_get_pad_template (klass, "video_sink"), "video_sink");
  gst_pad_set_chain_function (self->video_sinkpad, video_chain);
  gst_pad_set_event_function (self->video_sinkpad, video_event);
  gst_pad_set_query_function (self->video_sinkpad, video_caps_query);
  GST_PAD_SET_PROXY_ALLOCATION (self->video_sinkpad);
  gst_element_add_pad (GST_ELEMENT (self), self->video_sinkpad);

  self->text_sinkpad = gst_pad_new_from_template
      (gst_element_class_get_pad_template (klass, "text_sink"), "text_sink");
  gst_pad_set_chain_function (self->text_sinkpad, text_chain);
  gst_pad_set_event_function (self->text_sinkpad, text_event);
  gst_pad_set_link_function (self->text_sinkpad, text_pad_link);
  gst_pad_set_unlink_function (self->text_sinkpad, text_pad_unlink);
  gst_element_add_pad (GST_ELEMENT (self), self->text_sinkpad);

  self->srcpad = gst_pad_new_from_template
      (gst_element_class_get_pad_template (klass, "src"), "src");
  gst_pad_set_event_function (self->srcpad, src_event);
  gst_pad_set_query_function (self->srcpad, video_caps_query);
  gst_element_add_pad (GST_ELEMENT (self), self->srcpad);

  g_mutex_init (&self->lock);
  g_cond_init (&self->cond);
  gst_segment_init (&self->segment, GST_FORMAT_TIME);
  gst_segment_init (&self->text_segment, GST_FORMAT_TIME);
  gst_video_info_init (&self->info);
  self->video_position = kTimeNone;
  self->font_scale = DEFAULT_FONT_SCALE;
  self->safe_area = DEFAULT_SAFE_AREA;
  self->silent = DEFAULT_SILENT;
  self->wait_text = DEFAULT_WAIT_TEXT;
  self->timeline = new CueTimeline ();
  subattributes::install_quiet_readers ();
  self->renderer = new subrender::Renderer ();
  self->blender = new subattroverlay::Blender ();
  self->need_render = TRUE;
}
