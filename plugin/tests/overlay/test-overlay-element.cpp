/* subattroverlay driven through GstHarness: which cues each frame shows
 * over time, waiting for text, flushing, the end of the text stream,
 * attaching the composition or blending it, and the properties.
 *
 * Cues are told apart by where the WebVTT rules put them: "top" is a
 * snap-to-lines cue on line 0 (the top of the frame), "bottom" a cue
 * with line auto (the last line). Frames are black; a pixel is lit where
 * a cue was drawn. */
#include "case-name.h"
#include "foreign-chain.h"
#include "gstsubattributesmeta.h"
#include "webvtt-mapping.h"

#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int W = 320, H = 240;
constexpr GstClockTime ms (GstClockTime v) { return v * GST_MSECOND; }

enum class Place { Top, Bottom };

GstBuffer *
cue (GstClockTime start, GstClockTime duration, const char *text, Place place)
{
  GstBuffer *buf = gst_buffer_new_memdup (text, strlen (text));
  GST_BUFFER_PTS (buf) = start;
  GST_BUFFER_DURATION (buf) = duration;
  GstStructure *attributes = gst_sub_attributes_meta_add (buf);
  GstStructure *raw = gst_sub_attributes_rawdata_add (NULL, text);
  GstStructure *settings = place == Place::Top ?
      gst_sub_attributes_webvttcue_add (NULL, 0.0f, 1, 0, 1, 100.0f, -1.0f, 3, 0) :
      gst_sub_attributes_webvttcue_add (NULL, 0.0f, 0, 0, 1, 100.0f, -1.0f, 3, 0);
  gst_structure_set (attributes, "subtitle/raw-data", GST_TYPE_STRUCTURE, raw,
      "subtitle-attribute/webvttcue", GST_TYPE_STRUCTURE, settings, NULL);
  gst_structure_free (raw);
  gst_structure_free (settings);
  return buf;
}

/* The lit area of a BGRx frame. */
struct Lit {
  int height = H, count = 0, top = H, bottom = -1;
  bool in_top_half () const { return count > 0 && top < height / 2; }
  bool in_bottom_half () const { return count > 0 && bottom >= height / 2; }
};

Lit
lit (GstBuffer *frame, int width = W, int height = H)
{
  Lit l;
  l.height = l.top = height;
  GstMapInfo map;
  EXPECT_TRUE (gst_buffer_map (frame, &map, GST_MAP_READ));
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const guint8 *p = map.data + (y * width + x) * 4;
      if (p[0] > 40 || p[1] > 40 || p[2] > 40) {
        l.count++;
        l.top = std::min (l.top, y);
        l.bottom = std::max (l.bottom, y);
      }
    }
  gst_buffer_unmap (frame, &map);
  return l;
}

/* Debug lines of the element's category, captured. */
class Log {
 public:
  Log ()
  {
    gst_debug_set_threshold_for_name ("subattroverlay", GST_LEVEL_LOG);
    gst_debug_add_log_function (on_line, this, NULL);
  }
  ~Log ()
  {
    gst_debug_remove_log_function_by_data (this);
    gst_debug_set_threshold_for_name ("subattroverlay", GST_LEVEL_NONE);
  }
  int count (const std::string &prefix, GstDebugLevel level = GST_LEVEL_DEBUG)
  {
    std::lock_guard<std::mutex> hold (mutex_);
    return std::count_if (lines_.begin (), lines_.end (),
        [&] (const std::pair<GstDebugLevel, std::string> &l) {
          return l.first == level && l.second.rfind (prefix, 0) == 0;
        });
  }
  std::atomic<int> waits { 0 }, text_blocks { 0 };

 private:
  static void on_line (GstDebugCategory *category, GstDebugLevel level,
      const gchar *, const gchar *, gint, GObject *, GstDebugMessage *message,
      gpointer data)
  {
    if (strcmp (gst_debug_category_get_name (category), "subattroverlay") != 0)
      return;
    Log *self = static_cast<Log *> (data);
    std::string text = gst_debug_message_get (message);
    std::lock_guard<std::mutex> hold (self->mutex_);
    if (text.rfind ("waiting for text", 0) == 0)
      self->waits++;
    if (text.find ("cues held, waiting for the video") != std::string::npos)
      self->text_blocks++;
    self->lines_.emplace_back (level, text);
  }
  std::mutex mutex_;
  std::vector<std::pair<GstDebugLevel, std::string>> lines_;
};

/* Waits up to 10 s for `done`; false if it never held. */
bool
eventually (const std::function<bool ()> &done)
{
  for (int i = 0; i < 10000 && !done (); i++)
    g_usleep (1000);
  return done ();
}

/* The element's bus messages of one type, text of each. */
std::vector<std::string>
bus_lines (GstBus *bus, GstMessageType type)
{
  std::vector<std::string> out;
  while (GstMessage *m = gst_bus_pop_filtered (bus, type)) {
    GError *err = NULL;
    gchar *debug = NULL;
    if (type == GST_MESSAGE_WARNING)
      gst_message_parse_warning (m, &err, &debug);
    else
      gst_message_parse_error (m, &err, &debug);
    out.push_back (debug ? debug : "");
    g_clear_error (&err);
    g_free (debug);
    gst_message_unref (m);
  }
  return out;
}

class Overlay : public ::testing::Test {
 protected:
  void SetUp () override
  {
    gst_sub_attributes_init ();
    video = gst_harness_new_with_padnames ("subattroverlay", "video_sink", "src");
    ASSERT_NE (video, nullptr);
    text = gst_harness_new_with_element (video->element, "text_sink", NULL);
    gst_harness_set_src_caps_str (text,
        "text/x-raw(meta:GstSubAttributesMeta), format=(string)utf8");
  }
  void TearDown () override
  {
    gst_harness_teardown (text);
    gst_harness_teardown (video);
  }
  void start_video (const char *format = "BGRx", int width = W, int height = H)
  {
    gst_harness_set_src_caps (video, gst_caps_new_simple ("video/x-raw",
            "format", G_TYPE_STRING, format, "width", G_TYPE_INT, width,
            "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 10, 1,
            NULL));
  }
  /* A black frame of 100 ms at `start`, in the negotiated format. */
  GstBuffer *black_frame (GstClockTime start)
  {
    GstCaps *caps = gst_pad_get_current_caps (video->srcpad);
    GstVideoInfo info;
    gst_video_info_from_caps (&info, caps);
    gst_caps_unref (caps);
    GstBuffer *buf = gst_buffer_new_allocate (NULL, info.size, NULL);
    gst_buffer_memset (buf, 0, 0, info.size);    /* padding bytes too */
    GstVideoFrame frame;
    gst_video_frame_map (&frame, &info, buf, GST_MAP_WRITE);
    for (guint c = 0; c < GST_VIDEO_INFO_N_COMPONENTS (&info); c++) {
      /* black: Y 16, chroma 128, RGB 0 */
      guint8 v = GST_VIDEO_INFO_IS_YUV (&info) ? (c == 0 ? 16 : 128) : 0;
      guint8 *data = GST_VIDEO_FRAME_COMP_DATA (&frame, c);
      gint stride = GST_VIDEO_FRAME_COMP_STRIDE (&frame, c);
      gint pstride = GST_VIDEO_FRAME_COMP_PSTRIDE (&frame, c);
      for (gint y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT (&frame, c); y++)
        for (gint x = 0; x < GST_VIDEO_FRAME_COMP_WIDTH (&frame, c); x++)
          data[y * stride + x * pstride] = v;
    }
    gst_video_frame_unmap (&frame);
    GST_BUFFER_PTS (buf) = start;
    GST_BUFFER_DURATION (buf) = ms (100);
    return buf;
  }
  /* Pushes the frame at `start` from a thread; returns what came out, or
   * nullptr when it still waited after 10 s (then flushed, to end). */
  GstBuffer *frame_within_bound (GstClockTime start)
  {
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    GstFlowReturn flow = GST_FLOW_OK;
    GstBuffer *frame = black_frame (start);
    std::thread pusher ([&] {
      GstFlowReturn r = gst_harness_push (video, frame);
      std::lock_guard<std::mutex> hold (m);
      flow = r;
      returned = true;
      cv.notify_all ();
    });
    bool in_time;
    {
      std::unique_lock<std::mutex> hold (m);
      in_time = cv.wait_for (hold, std::chrono::seconds (10), [&] { return returned; });
    }
    if (!in_time) {
      gst_harness_push_event (video, gst_event_new_flush_start ());
      pusher.join ();
      gst_harness_push_event (video, gst_event_new_flush_stop (FALSE));
      return nullptr;
    }
    pusher.join ();
    EXPECT_EQ (flow, GST_FLOW_OK);
    return flow == GST_FLOW_OK ? gst_harness_pull (video) : nullptr;
  }
  void time_segment (GstHarness *h, GstClockTime stop = GST_CLOCK_TIME_NONE)
  {
    GstSegment segment;
    gst_segment_init (&segment, GST_FORMAT_TIME);
    segment.stop = stop;
    ASSERT_TRUE (gst_harness_push_event (h, gst_event_new_segment (&segment)));
  }
  /* Pushes the frame at `start` and returns what came out. */
  GstBuffer *frame_at (GstClockTime start)
  {
    EXPECT_EQ (gst_harness_push (video, black_frame (start)), GST_FLOW_OK);
    return gst_harness_pull (video);
  }
  void push_cue (GstClockTime start, GstClockTime duration, Place place,
      const char *words = "Hello subtitles")
  {
    ASSERT_EQ (gst_harness_push (text, cue (start, duration, words, place)),
        GST_FLOW_OK);
  }
  void end_text () { ASSERT_TRUE (gst_harness_push_event (text, gst_event_new_eos ())); }

  GstHarness *video = nullptr, *text = nullptr;
};

struct Expect {
  GstClockTime at;
  bool top, bottom;
};

TEST_F (Overlay, ShowsEveryCueActiveAtTheFrameIncludingOverlappingOnes)
{
  Log log;
  start_video ();
  push_cue (ms (1000), ms (2000), Place::Top);       /* 1 s to 3 s */
  push_cue (ms (2000), ms (2000), Place::Bottom);    /* 2 s to 4 s */
  end_text ();

  const Expect table[] = {
    { ms (500), false, false }, { ms (1500), true, false },
    { ms (1600), true, false }, { ms (2500), true, true },
    { ms (2600), true, true }, { ms (3500), false, true },
    { ms (4500), false, false },
  };
  for (const Expect &e : table) {
    GstBuffer *out = frame_at (e.at);
    Lit l = lit (out);
    EXPECT_EQ (l.in_top_half (), e.top) << "frame at " << GST_TIME_AS_MSECONDS (e.at) << " ms";
    EXPECT_EQ (l.in_bottom_half (), e.bottom) << "frame at " << GST_TIME_AS_MSECONDS (e.at) << " ms";
    gst_buffer_unref (out);
  }
  /* drawn once per new set of cues (1.5 s, 2.5 s, 3.5 s), reused between */
  EXPECT_EQ (log.count ("laid out 1 cues"), 2);
  EXPECT_EQ (log.count ("laid out 2 cues"), 1);
  EXPECT_EQ (log.count ("no cue to show"), 1);
}

TEST_F (Overlay, AFrameWaitsForTheCuesThatStartBeforeItsEnd)
{
  Log log;
  start_video ();
  GstBuffer *out = nullptr;
  std::thread pusher ([&] { out = frame_at (ms (1000)); });
  ASSERT_TRUE (eventually ([&] { return log.waits > 0; }));
  push_cue (ms (1050), ms (1000), Place::Bottom);   /* starts inside the frame */
  push_cue (ms (3000), ms (1000), Place::Top);      /* past it: the frame goes */
  pusher.join ();
  ASSERT_NE (out, nullptr);
  EXPECT_TRUE (lit (out).in_bottom_half ());
  EXPECT_FALSE (lit (out).in_top_half ());
  gst_buffer_unref (out);
}

TEST_F (Overlay, AGapOrWaitTextOffLetsAFrameGoWithoutText)
{
  start_video ();
  ASSERT_TRUE (gst_harness_push_event (text, gst_event_new_gap (0, ms (2000))));
  GstBuffer *out = frame_at (ms (1000));     /* would block without the gap */
  EXPECT_EQ (lit (out).count, 0);
  gst_buffer_unref (out);

  g_object_set (video->element, "wait-text", FALSE, NULL);
  out = frame_at (ms (5000));                /* no text up to 5 s */
  EXPECT_EQ (lit (out).count, 0);
  gst_buffer_unref (out);
}

TEST_F (Overlay, CuesOutliveTheEndOfTheTextStream)
{
  start_video ();
  push_cue (ms (0), ms (10000), Place::Bottom);
  end_text ();
  for (GstClockTime t : { ms (100), ms (5000), ms (9900) }) {
    GstBuffer *out = frame_at (t);
    EXPECT_TRUE (lit (out).in_bottom_half ()) << GST_TIME_AS_MSECONDS (t);
    gst_buffer_unref (out);
  }
  GstBuffer *out = frame_at (ms (10000));
  EXPECT_EQ (lit (out).count, 0);
  gst_buffer_unref (out);
  /* after EOS the text pad refuses more cues */
  EXPECT_EQ (gst_harness_push (text, cue (ms (11000), ms (1000), "late",
              Place::Top)), GST_FLOW_EOS);
}

TEST_F (Overlay, AFlushOnTheTextPadForgetsItsCues)
{
  start_video ();
  push_cue (ms (0), ms (10000), Place::Bottom);
  /* nothing else before 1 s: the first frame need not wait */
  ASSERT_TRUE (gst_harness_push_event (text, gst_event_new_gap (0, ms (1000))));
  GstBuffer *out = frame_at (ms (0));
  EXPECT_TRUE (lit (out).in_bottom_half ());
  gst_buffer_unref (out);

  ASSERT_TRUE (gst_harness_push_event (text, gst_event_new_flush_start ()));
  ASSERT_TRUE (gst_harness_push_event (text, gst_event_new_flush_stop (TRUE)));
  GstSegment segment;
  gst_segment_init (&segment, GST_FORMAT_TIME);
  ASSERT_TRUE (gst_harness_push_event (text, gst_event_new_segment (&segment)));
  push_cue (ms (2000), ms (1000), Place::Top);
  end_text ();

  const Expect table[] = {
    { ms (1000), false, false }, { ms (2000), true, false }, { ms (3000), false, false },
  };
  for (const Expect &e : table) {
    out = frame_at (e.at);
    EXPECT_EQ (lit (out).in_top_half (), e.top) << GST_TIME_AS_MSECONDS (e.at);
    EXPECT_EQ (lit (out).in_bottom_half (), e.bottom) << GST_TIME_AS_MSECONDS (e.at);
    gst_buffer_unref (out);
  }
}

/* A text stream far ahead of the video blocks, and a frame then goes out
 * without waiting for text (else both would wait on each other). */
TEST_F (Overlay, TextFarAheadOfTheVideoWaitsForItWithoutDeadlock)
{
  Log log;
  start_video ();
  std::thread pusher ([&] {
    for (int i = 0; i < 80; i++)
      EXPECT_EQ (gst_harness_push (text, cue (ms (1000) * i, ms (1000), "ahead",
                  i % 2 ? Place::Top : Place::Bottom)), GST_FLOW_OK);
  });
  ASSERT_TRUE (eventually ([&] { return log.text_blocks > 0; }));
  GstBuffer *out = frame_at (ms (20000));     /* drops cues 0 to 19 */
  pusher.join ();
  EXPECT_EQ (log.text_blocks, 1);
  EXPECT_TRUE (lit (out).in_bottom_half ());   /* cue 20, a bottom one */
  EXPECT_FALSE (lit (out).in_top_half ());
  gst_buffer_unref (out);
}

/* Every text peer links: text with the meta is drawn from it, plain text
 * is mapped to attributes first. */
class TextLink : public ::testing::TestWithParam<const char *> {};

TEST_P (TextLink, EveryTextPeerLinks)
{
  GstElement *overlay = gst_element_factory_make ("subattroverlay", NULL);
  ASSERT_NE (overlay, nullptr);
  GstCaps *caps = gst_caps_from_string (GetParam ());
  GstPadTemplate *templ = gst_pad_template_new ("src", GST_PAD_SRC,
      GST_PAD_ALWAYS, caps);
  gst_caps_unref (caps);
  GstPad *src = gst_pad_new_from_template (templ, "src");
  GstPad *sink = gst_element_get_static_pad (overlay, "text_sink");
  EXPECT_EQ (gst_pad_link (src, sink), GST_PAD_LINK_OK) << GetParam ();
  gst_object_unref (sink);
  gst_object_unref (src);
  gst_object_unref (templ);
  gst_object_unref (overlay);
}

INSTANTIATE_TEST_SUITE_P (Overlay, TextLink, ::testing::Values (
    "text/x-raw, format={pango-markup,utf8}",   /* subparse, matroskademux */
    "text/x-raw(meta:GstSubAttributesMeta), format=utf8",
    "text/x-raw(meta:GstSubAttributesMeta), format=pango-markup; "
    "text/x-raw, format=pango-markup",          /* subattrvttparse */
    "text/x-raw(ANY)",
    "ANY"));                                    /* a queue not linked yet */

/* Plain text (no meta) is placed by the SubRip mapping: {\an8} at the
 * top, in either format; without tags at the bottom, like textoverlay. */
struct PlainCase {
  const char *what, *format, *text;
  Place place;
};

void PrintTo (const PlainCase &c, std::ostream *os) { *os << c.what; }

class PlainText : public Overlay, public ::testing::WithParamInterface<PlainCase> {};

TEST_P (PlainText, IsPlacedByItsTags)
{
  const PlainCase &c = GetParam ();
  gst_harness_set_src_caps_str (text,
      (std::string ("text/x-raw, format=(string)") + c.format).c_str ());
  start_video ();
  GstBuffer *plain = gst_buffer_new_memdup (c.text, strlen (c.text));
  GST_BUFFER_PTS (plain) = ms (0);
  GST_BUFFER_DURATION (plain) = ms (5000);
  ASSERT_EQ (gst_harness_push (text, plain), GST_FLOW_OK);
  end_text ();
  GstBuffer *out = frame_at (ms (1000));
  const Lit l = lit (out);
  gst_buffer_unref (out);
  ASSERT_GT (l.count, 20) << "not drawn";
  if (c.place == Place::Top)
    EXPECT_TRUE (l.in_top_half () && !l.in_bottom_half ()) << l.top << "-" << l.bottom;
  else
    EXPECT_TRUE (l.in_bottom_half () && !l.in_top_half ()) << l.top << "-" << l.bottom;
}

INSTANTIATE_TEST_SUITE_P (Overlay, PlainText, ::testing::Values (
    PlainCase { "utf8 without tags", "utf8", "plain", Place::Bottom },
    PlainCase { "utf8 SubRip an8", "utf8", "{\\an8}<b>top</b>", Place::Top },
    PlainCase { "markup without tags", "pango-markup", "<i>plain</i>", Place::Bottom },
    PlainCase { "markup with an8 left in", "pango-markup", "{\\an8}<b>top</b>", Place::Top }),
    NamedByWhat ());

TEST_F (Overlay, AttachesTheCompositionWhenDownstreamTakesIt)
{
  gst_harness_add_propose_allocation_meta (video,
      GST_VIDEO_OVERLAY_COMPOSITION_META_API_TYPE, NULL);
  /* a sink in system memory that takes the meta, as textoverlay asks */
  gst_harness_set_sink_caps_str (video, "video/x-raw(memory:SystemMemory, "
      "meta:GstVideoOverlayComposition), "
      "format=BGRx, width=320, height=240, framerate=10/1");
  start_video ();
  push_cue (ms (0), ms (1000), Place::Bottom);
  end_text ();

  GstBuffer *out = frame_at (ms (0));
  GstCaps *caps = gst_pad_get_current_caps (video->sinkpad);
  EXPECT_TRUE (gst_caps_features_contains (gst_caps_get_features (caps, 0),
          GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION));
  gst_caps_unref (caps);
  EXPECT_EQ (lit (out).count, 0);            /* the frame itself untouched */
  GstVideoOverlayCompositionMeta *meta =
      gst_buffer_get_video_overlay_composition_meta (out);
  ASSERT_NE (meta, nullptr);
  ASSERT_GE (gst_video_overlay_composition_n_rectangles (meta->overlay), 1u);

  /* blending the attached composition draws what blending mode draws */
  GstVideoInfo info;
  gst_video_info_set_format (&info, GST_VIDEO_FORMAT_BGRx, W, H);
  GstBuffer *copy = gst_buffer_copy_deep (out);
  GstVideoFrame frame;
  gst_video_frame_map (&frame, &info, copy, GST_MAP_READWRITE);
  gst_video_overlay_composition_blend (meta->overlay, &frame);
  gst_video_frame_unmap (&frame);
  EXPECT_TRUE (lit (copy).in_bottom_half ());
  gst_buffer_unref (copy);
  gst_buffer_unref (out);

  out = frame_at (ms (1000));                /* the cue is over */
  EXPECT_EQ (gst_buffer_get_video_overlay_composition_meta (out), nullptr);
  gst_buffer_unref (out);
}

TEST_F (Overlay, KeepsWhatUpstreamComposedBeneathItsCues)
{
  gst_harness_add_propose_allocation_meta (video,
      GST_VIDEO_OVERLAY_COMPOSITION_META_API_TYPE, NULL);
  gst_harness_set_sink_caps_str (video, "video/x-raw(memory:SystemMemory, "
      "meta:GstVideoOverlayComposition), format=BGRx, width=320, height=240, "
      "framerate=10/1");
  start_video ();
  push_cue (ms (0), ms (1000), Place::Bottom);
  end_text ();

  /* upstream's own rectangle: 8x8 opaque white at (1, 1) */
  GstBuffer *pixels = gst_buffer_new_allocate (NULL, 8 * 8 * 4, NULL);
  gst_buffer_memset (pixels, 0, 0xff, 8 * 8 * 4);
  gst_buffer_add_video_meta (pixels, GST_VIDEO_FRAME_FLAG_NONE,
      GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB, 8, 8);
  GstVideoOverlayRectangle *mine = gst_video_overlay_rectangle_new_raw (pixels,
      1, 1, 8, 8, GST_VIDEO_OVERLAY_FORMAT_FLAG_NONE);
  gst_buffer_unref (pixels);
  GstVideoOverlayComposition *upstream = gst_video_overlay_composition_new (mine);
  GstBuffer *in = black_frame (ms (0));
  gst_buffer_add_video_overlay_composition_meta (in, upstream);

  ASSERT_EQ (gst_harness_push (video, in), GST_FLOW_OK);
  GstBuffer *out = gst_harness_pull (video);
  /* one composition: upstream's rectangle first, then the cue's */
  int metas = 0;
  gpointer state = NULL;
  while (gst_buffer_iterate_meta_filtered (out, &state,
          GST_VIDEO_OVERLAY_COMPOSITION_META_API_TYPE))
    metas++;
  EXPECT_EQ (metas, 1);
  GstVideoOverlayCompositionMeta *meta =
      gst_buffer_get_video_overlay_composition_meta (out);
  ASSERT_NE (meta, nullptr);
  ASSERT_GE (gst_video_overlay_composition_n_rectangles (meta->overlay), 2u);
  gint x, y;
  guint w, h;
  gst_video_overlay_rectangle_get_render_rectangle
      (gst_video_overlay_composition_get_rectangle (meta->overlay, 0), &x, &y, &w, &h);
  EXPECT_EQ (std::vector<int> ({ x, y, (int) w, (int) h }),
      std::vector<int> ({ 1, 1, 8, 8 }));
  gst_buffer_unref (out);
  gst_video_overlay_composition_unref (upstream);
  gst_video_overlay_rectangle_unref (mine);
}

/* Blending works in every usual raw format: the output differs from the
 * black input frame. */
class Blending : public Overlay, public ::testing::WithParamInterface<const char *> {};

TEST_P (Blending, DrawsIntoTheFrame)
{
  gst_harness_set_sink_caps_str (video, (std::string ("video/x-raw, format=")
          + GetParam ()).c_str ());
  start_video (GetParam ());
  push_cue (ms (0), ms (1000), Place::Bottom);
  end_text ();
  GstBuffer *in = black_frame (ms (0));
  GstBuffer *out = frame_at (ms (0));
  EXPECT_EQ (gst_buffer_get_video_overlay_composition_meta (out), nullptr);

  /* rows of every component compared: all of the upper half unchanged,
   * something of the lower half drawn */
  GstCaps *caps = gst_pad_get_current_caps (video->srcpad);
  GstVideoInfo info;
  gst_video_info_from_caps (&info, caps);
  gst_caps_unref (caps);
  GstVideoFrame a, b;
  ASSERT_TRUE (gst_video_frame_map (&a, &info, in, GST_MAP_READ));
  ASSERT_TRUE (gst_video_frame_map (&b, &info, out, GST_MAP_READ));
  bool upper_same = true, lower_differs = false;
  for (guint c = 0; c < GST_VIDEO_INFO_N_COMPONENTS (&info); c++) {
    const gint rows = GST_VIDEO_FRAME_COMP_HEIGHT (&a, c);
    const gint stride = GST_VIDEO_FRAME_COMP_STRIDE (&a, c);
    const gint pstride = GST_VIDEO_FRAME_COMP_PSTRIDE (&a, c);
    const gint width = GST_VIDEO_FRAME_COMP_WIDTH (&a, c);
    const guint8 *pa = (const guint8 *) GST_VIDEO_FRAME_COMP_DATA (&a, c);
    const guint8 *pb = (const guint8 *) GST_VIDEO_FRAME_COMP_DATA (&b, c);
    for (gint y = 0; y < rows; y++) {
      /* the component's own bytes (8 bits in these formats), not the
       * padding of xRGB and the like, which blending leaves undefined */
      bool same = true;
      for (gint x = 0; x < width; x++)
        same = same && pa[y * stride + x * pstride] == pb[y * stride + x * pstride];
      if (y < rows / 2)
        upper_same = upper_same && same;
      else
        lower_differs = lower_differs || !same;
    }
  }
  EXPECT_TRUE (upper_same) << GetParam ();
  EXPECT_TRUE (lower_differs) << GetParam ();
  gst_video_frame_unmap (&a);
  gst_video_frame_unmap (&b);
  gst_buffer_unref (in);
  gst_buffer_unref (out);
}

INSTANTIATE_TEST_SUITE_P (Formats, Blending, ::testing::Values ("BGRx", "BGRA",
        "RGBA", "RGB", "xRGB", "I420", "NV12", "YUY2", "Y444", "GRAY8"));

TEST_F (Overlay, SilentPassesFramesUnchangedAndShowsTheCuesWhenTurnedOff)
{
  start_video ();
  push_cue (ms (0), ms (10000), Place::Bottom);
  end_text ();
  g_object_set (video->element, "silent", TRUE, NULL);
  GstBuffer *out = frame_at (ms (0));
  EXPECT_EQ (lit (out).count, 0);
  gst_buffer_unref (out);
  g_object_set (video->element, "silent", FALSE, NULL);
  out = frame_at (ms (100));
  EXPECT_TRUE (lit (out).in_bottom_half ());
  gst_buffer_unref (out);
}

/* New caps with another size: the cues are laid out again for it (the
 * WebVTT sizes are fractions of the frame). */
TEST_F (Overlay, ANewFrameSizeLaysTheCuesOutAgain)
{
  Log log;
  start_video ();
  push_cue (ms (0), ms (10000), Place::Bottom, "Size");
  end_text ();
  GstBuffer *out = frame_at (ms (0));
  const Lit small = lit (out);
  gst_buffer_unref (out);

  start_video ("BGRx", 2 * W, 2 * H);
  out = frame_at (ms (100));
  ASSERT_EQ (gst_buffer_get_size (out), (gsize) 4 * W * H * 4);
  const Lit big = lit (out, 2 * W, 2 * H);
  gst_buffer_unref (out);

  EXPECT_EQ (log.count ("laid out 1 cues"), 2);
  EXPECT_TRUE (big.in_bottom_half ());
  EXPECT_GT (big.count, small.count * 3);          /* area grows by ~4 */
  EXPECT_GT (big.bottom, H);
}

/* font-scale grows the text; safe-area keeps it away from the edge. */
TEST_F (Overlay, FontScaleAndSafeAreaChangeTheDrawingAtTheNextFrame)
{
  start_video ();
  push_cue (ms (0), ms (10000), Place::Bottom, "Scale");
  end_text ();
  GstBuffer *out = frame_at (ms (0));
  const Lit plain = lit (out);
  gst_buffer_unref (out);

  g_object_set (video->element, "font-scale", 2.0, NULL);
  out = frame_at (ms (100));
  const Lit scaled = lit (out);
  gst_buffer_unref (out);
  EXPECT_GT (scaled.count, plain.count * 3);          /* area grows by ~4 */
  EXPECT_GT (scaled.bottom - scaled.top, (plain.bottom - plain.top) * 3 / 2);

  g_object_set (video->element, "font-scale", 1.0, "safe-area", 0.2, NULL);
  out = frame_at (ms (200));
  const Lit safe = lit (out);
  gst_buffer_unref (out);
  EXPECT_LT (safe.bottom, H - H / 5 + 1);            /* above the bottom 20% */
  EXPECT_LT (safe.bottom, plain.bottom);

  double scale = 0, area = 0;
  g_object_get (video->element, "font-scale", &scale, "safe-area", &area, NULL);
  EXPECT_EQ (scale, 1.0);
  EXPECT_EQ (area, 0.2);
}

/* A WebVTT cue with a style sheet, mapped as the parser element maps it. */
GstBuffer *
styled_cue (GstClockTime start, GstClockTime duration, const char *text, const char *sheet)
{
  webvtt::Cue c;
  c.text = text;
  const webvtt::AttributeSet set = webvtt::map_cue (c, webvtt::StyleSheets ({sheet}));
  GstStructure *fields = set.to_structure ("GstSubAttributesMeta");
  GstBuffer *buf = gst_buffer_new_memdup (text, strlen (text));
  GST_BUFFER_PTS (buf) = start;
  GST_BUFFER_DURATION (buf) = duration;
  GstStructure *attributes = gst_sub_attributes_meta_add (buf);
  for (int i = 0; i < gst_structure_n_fields (fields); i++) {
    const gchar *name = gst_structure_nth_field_name (fields, i);
    gst_structure_set_value (attributes, name, gst_structure_get_value (fields, name));
  }
  gst_structure_free (fields);
  return buf;
}

/* Lime pixels of a BGRx frame. */
int
lime (GstBuffer *frame)
{
  GstMapInfo map;
  EXPECT_TRUE (gst_buffer_map (frame, &map, GST_MAP_READ));
  int n = 0;
  for (gsize i = 0; i + 3 < map.size; i += 4)
    n += map.data[i + 1] > 200 && map.data[i] < 60 && map.data[i + 2] < 60;
  gst_buffer_unmap (frame, &map);
  return n;
}

/* A karaoke cue's ::cue(:past) colour follows the frames: the frames
 * after its inner timestamp (1 s into the file) show it, those before
 * and at it do not, and the cue is drawn again only when a frame crosses
 * the timestamp. */
TEST_F (Overlay, RedrawsACueWhenTheFrameCrossesItsInnerTimestamp)
{
  Log log;
  start_video ();
  time_segment (text);
  ASSERT_EQ (gst_harness_push (text, styled_cue (ms (0), ms (3000),
              "<c>Hello</c> <00:00:01.000><c>world</c>", "::cue(:past) { color: lime }")),
      GST_FLOW_OK);
  end_text ();
  const struct { GstClockTime at; bool past; } kFrames[] = {
    {ms (0), false}, {ms (500), false}, {ms (900), false}, {ms (1000), false},
    {ms (1100), true}, {ms (1500), true}, {ms (2900), true},
  };
  for (const auto &f : kFrames) {
    GstBuffer *out = frame_at (f.at);
    const int n = lime (out);
    EXPECT_EQ (n > 10, f.past) << "frame at " << f.at / GST_MSECOND << " ms: " << n << " lime pixels";
    EXPECT_GT (lit (out).count, 100) << "the cue is shown";
    gst_buffer_unref (out);
  }
  EXPECT_EQ (log.count ("laid out 1 cues"), 2) << "drawn at the first frame and once past 1 s";
}

/* Whether a frame at 5 s waits after what the text side sent: it waits
 * only for cues that can still come. A frame that waits is let go by a
 * text EOS once it has been seen waiting. */
enum class Waits {
  kNot,
  kUntilTheTextEnds,            /* let go by a text EOS in the test */
};

struct WaitCase {
  const char *what;
  std::function<void (GstHarness *text)> feed;
  Waits waits;
};

void PrintTo (const WaitCase &c, std::ostream *os) { *os << c.what; }

class WaitRule : public Overlay, public ::testing::WithParamInterface<WaitCase> {};

GstBuffer *
long_cue ()
{
  return cue (ms (1000), ms (10000), "Hello", Place::Bottom);
}

/* Plain text caps, then a buffer without the meta over [start, end). */
void
push_plain (GstHarness *t, GstClockTime start, GstClockTime end)
{
  GstCaps *caps = gst_caps_from_string ("text/x-raw, format=(string)utf8");
  gst_harness_push_event (t, gst_event_new_caps (caps));
  gst_caps_unref (caps);
  GstBuffer *buf = gst_buffer_new_memdup ("Hello", 5);
  GST_BUFFER_PTS (buf) = start;
  GST_BUFFER_DURATION (buf) = end - start;
  gst_harness_push (t, buf);
}

TEST_P (WaitRule, AFrameWaitsOnlyForCuesThatCanStillCome)
{
  Log log;
  start_video ();
  GetParam ().feed (text);
  GstBuffer *out = nullptr;
  if (GetParam ().waits == Waits::kUntilTheTextEnds) {
    std::thread pusher ([&] { out = frame_at (ms (5000)); });
    EXPECT_TRUE (eventually ([&] { return log.waits > 0; }));
    end_text ();
    pusher.join ();
  } else {
    out = frame_within_bound (ms (5000));
  }
  ASSERT_NE (out, nullptr) << GetParam ().what << ": the frame never came";
  EXPECT_EQ (log.waits > 0, GetParam ().waits != Waits::kNot) << GetParam ().what;
  gst_buffer_unref (out);
}

INSTANTIATE_TEST_SUITE_P (Overlay, WaitRule, ::testing::Values (
    WaitCase { "a cue that started earlier and runs on: more may come",
      [] (GstHarness *t) { gst_harness_push (t, long_cue ()); },
      Waits::kUntilTheTextEnds },
    /* as textoverlay: Matroska's S_TEXT blocks come interleaved with the
     * video, the next one behind frames that would wait */
    WaitCase { "plain text: a cue held covers the frames up to its end",
      [] (GstHarness *t) { push_plain (t, ms (1000), ms (10000)); }, Waits::kNot },
    WaitCase { "plain text past its cue's end: more may come",
      [] (GstHarness *t) { push_plain (t, ms (1000), ms (2000)); },
      Waits::kUntilTheTextEnds },
    WaitCase { "plain text: a GAP past the frame's start, short of its end",
      [] (GstHarness *t) { push_plain (t, ms (1000), ms (2000));
        gst_harness_push_event (t, gst_event_new_gap (ms (2000), ms (3010))); },
      Waits::kNot },
    WaitCase { "a GAP without duration (streamsynchronizer holding the EOS)",
      [] (GstHarness *t) { gst_harness_push (t, long_cue ());
        gst_harness_push_event (t, gst_event_new_gap (ms (1000),
                GST_CLOCK_TIME_NONE)); }, Waits::kNot },
    WaitCase { "STREAM_GROUP_DONE",
      [] (GstHarness *t) { gst_harness_push (t, long_cue ());
        gst_harness_push_event (t, gst_event_new_stream_group_done (1)); },
      Waits::kNot },
    WaitCase { "a GAP without duration, then a new segment: waits again",
      [] (GstHarness *t) {
        gst_harness_push_event (t, gst_event_new_gap (0, GST_CLOCK_TIME_NONE));
        GstSegment segment;
        gst_segment_init (&segment, GST_FORMAT_TIME);
        gst_harness_push_event (t, gst_event_new_segment (&segment)); },
      Waits::kUntilTheTextEnds },
    WaitCase { "the text segment stopped before the frame",
      [] (GstHarness *t) {
        GstSegment segment;
        gst_segment_init (&segment, GST_FORMAT_TIME);
        segment.stop = ms (4000);
        gst_harness_push_event (t, gst_event_new_segment (&segment));
        gst_harness_push (t, long_cue ()); }, Waits::kNot },
    WaitCase { "the text pad unlinked",
      [] (GstHarness *t) { GstPad *peer = gst_pad_get_peer (t->srcpad);
        gst_pad_unlink (t->srcpad, peer);
        gst_object_unref (peer); }, Waits::kNot },
    /* no thread on the way: every cue before that EOS has come through */
    WaitCase { "the text's upstream ended, its EOS held back on the way",
      [] (GstHarness *t) { gst_harness_push (t, long_cue ());
        gst_pad_add_probe (t->srcpad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [] (GstPad *, GstPadProbeInfo *info, gpointer) {
              return GST_EVENT_TYPE (GST_PAD_PROBE_INFO_EVENT (info)) == GST_EVENT_EOS ?
                  GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK; }, NULL, NULL);
        gst_harness_push_event (t, gst_event_new_eos ()); },
      Waits::kNot },
    /* out of order: a cue before 5 s may still come, until the end */
    WaitCase { "the text went backwards",
      [] (GstHarness *t) {
        gst_harness_push (t, cue (ms (10000), ms (1000), "b", Place::Top));
        gst_harness_push (t, cue (ms (9000), ms (1000), "a", Place::Top)); },
      Waits::kUntilTheTextEnds },
    WaitCase { "the text's upstream deactivated after the text started",
      [] (GstHarness *t) { gst_harness_push (t, long_cue ());
        gst_pad_set_active (t->srcpad, FALSE); }, Waits::kNot }));

/* The text goes backwards past the cues held ahead: 100 cues each
 * starting 100 ms before the one before, 250 ms long. Every frame shows
 * what it should, and the text pad never holds them back. */
TEST_F (Overlay, BackwardsCuesAreAllShown)
{
  start_video ();
  std::atomic<bool> pushed { false };
  std::thread pusher ([&] {
    for (int i = 0; i < 100; i++)
      EXPECT_EQ (gst_harness_push (text, cue (ms (10000 - 100 * i), ms (250),
                  "back", Place::Bottom)), GST_FLOW_OK);
    end_text ();
    pushed = true;
  });
  const bool in_time = eventually ([&] { return pushed.load (); });
  if (!in_time) {
    gst_harness_push_event (text, gst_event_new_flush_start ());
    pusher.join ();
    FAIL () << "the text pad held backwards cues back";
  }
  pusher.join ();
  int wrong = 0, should_show = 0;
  for (GstClockTime t = 0; t < ms (10400); t += ms (100)) {
    GstBuffer *out = frame_at (t);
    const bool expected = t + ms (100) > ms (100) && t < ms (10250);
    should_show += expected;
    wrong += lit (out).in_bottom_half () != expected;
    gst_buffer_unref (out);
  }
  EXPECT_EQ (should_show, 102);
  EXPECT_EQ (wrong, 0);
}

/* A cue that arrives after the video passed its end is not lost without
 * a word: a WARNING on the bus says which. */
TEST_F (Overlay, ACueTheVideoAlreadyPassedIsReportedOnTheBus)
{
  GstBus *bus = gst_bus_new ();
  gst_element_set_bus (video->element, bus);
  start_video ();
  g_object_set (video->element, "wait-text", FALSE, NULL);
  GstBuffer *out = frame_at (ms (5000));
  gst_buffer_unref (out);
  push_cue (ms (1000), ms (1000), Place::Bottom);
  push_cue (ms (5100), ms (1000), Place::Bottom);    /* still to come: kept */
  const std::vector<std::string> warnings = bus_lines (bus, GST_MESSAGE_WARNING);
  ASSERT_EQ (warnings.size (), 1u);
  EXPECT_NE (warnings[0].find ("cue 0:00:01.000000000 - 0:00:02.000000000 not "
          "shown: it arrived after the video passed its end"), std::string::npos)
      << warnings[0];
  out = frame_at (ms (5100));
  EXPECT_TRUE (lit (out).in_bottom_half ());
  gst_buffer_unref (out);
  gst_element_set_bus (video->element, NULL);
  gst_object_unref (bus);
}

/* A flushing seek through the source pad: the video side flushes and
 * sends its first frame before the text side has flushed (the order in
 * which the element forwards the seek). That frame waits for the text's
 * flush and shows the cue current at the seek target, not the text state
 * from before the seek. */
TEST_F (Overlay, TheFirstFrameAfterAFlushingSeekShowsTheCurrentCue)
{
  Log log;
  start_video ();
  time_segment (text);
  push_cue (ms (0), ms (1000), Place::Top);
  push_cue (ms (20000), ms (1000), Place::Top);   /* the text far ahead */
  GstBuffer *out = frame_at (ms (0));
  EXPECT_TRUE (lit (out).in_top_half ());
  gst_buffer_unref (out);

  /* Upstream of each pad the seek does what a demuxer does with it. The
   * video side's first frame is pushed, and has gone out or is waiting,
   * before the text side sees the seek. */
  struct Sides {
    GstHarness *video, *text;
    Log *log;
    std::function<GstBuffer * ()> first_frame;
    std::atomic<GstBuffer *> first { nullptr };
    std::thread video_thread;
  } sides;
  sides.video = video;
  sides.text = text;
  sides.log = &log;
  sides.first_frame = [this] { return frame_at (ms (10000)); };
  auto after_flush = [] (GstHarness *h) {
    gst_harness_push_event (h, gst_event_new_flush_start ());
    gst_harness_push_event (h, gst_event_new_flush_stop (TRUE));
    GstSegment segment;
    gst_segment_init (&segment, GST_FORMAT_TIME);
    segment.start = segment.time = ms (10000);
    gst_harness_push_event (h, gst_event_new_segment (&segment));
  };
  static void (*flush_to_10s) (GstHarness *) = after_flush;
  auto on_video_seek = [] (GstPad *, GstPadProbeInfo *info, gpointer data) {
    if (GST_EVENT_TYPE (GST_PAD_PROBE_INFO_EVENT (info)) != GST_EVENT_SEEK)
      return GST_PAD_PROBE_OK;
    Sides *s = static_cast<Sides *> (data);
    flush_to_10s (s->video);
    const int waits = s->log->waits;
    s->video_thread = std::thread ([s] { s->first = s->first_frame (); });
    EXPECT_TRUE (eventually ([&] { return s->first || s->log->waits > waits; }));
    return GST_PAD_PROBE_OK;
  };
  auto on_text_seek = [] (GstPad *, GstPadProbeInfo *info, gpointer data) {
    if (GST_EVENT_TYPE (GST_PAD_PROBE_INFO_EVENT (info)) != GST_EVENT_SEEK)
      return GST_PAD_PROBE_OK;
    Sides *s = static_cast<Sides *> (data);
    flush_to_10s (s->text);
    gst_harness_push (s->text, cue (ms (9000), ms (2000), "now", Place::Bottom));
    gst_harness_push (s->text, cue (ms (12000), ms (1000), "later", Place::Top));
    return GST_PAD_PROBE_OK;
  };
  gst_pad_add_probe (video->srcpad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
      on_video_seek, &sides, NULL);
  gst_pad_add_probe (text->srcpad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
      on_text_seek, &sides, NULL);
  ASSERT_TRUE (gst_harness_push_upstream_event (video, gst_event_new_seek (1.0,
              GST_FORMAT_TIME, (GstSeekFlags) (GST_SEEK_FLAG_FLUSH),
              GST_SEEK_TYPE_SET, ms (10000), GST_SEEK_TYPE_NONE, 0)));
  ASSERT_TRUE (sides.video_thread.joinable ());
  sides.video_thread.join ();
  GstBuffer *first = sides.first;
  ASSERT_NE (first, nullptr);
  EXPECT_TRUE (lit (first).in_bottom_half ()) << "the cue current at 10 s";
  EXPECT_FALSE (lit (first).in_top_half ());
  gst_buffer_unref (first);
}

/* The text ended upstream, its EOS held further up (as playsink's text
 * queue holds what streamsynchronizer let through), and a seek flushes
 * both sides. A waiting frame looks upstream without the element's lock;
 * the text's flush can overtake the look, clearing the EOS it read. That
 * EOS is from before the seek: it must not end the new text, and the
 * frame waits for the cue at its time. The upstream pad runs a task (a
 * queue's), and the text's flush runs inside the look, deterministically,
 * from the pad's internal links, which the look asks for. */
TEST_F (Overlay, AnEndOfTextFromBeforeASeekDoesNotEndTheTextAfterIt)
{
  Log log;
  start_video ();
  time_segment (text);
  push_cue (ms (0), ms (1000), Place::Top);
  push_cue (ms (5000), ms (1000), Place::Top);
  GstBuffer *out = frame_at (ms (0));
  EXPECT_TRUE (lit (out).in_top_half ());
  gst_buffer_unref (out);

  /* the text's EOS stays on the pad above this element */
  gulong hold_eos = gst_pad_add_probe (text->srcpad,
      GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
      [] (GstPad *, GstPadProbeInfo *info, gpointer) {
        return GST_EVENT_TYPE (GST_PAD_PROBE_INFO_EVENT (info)) == GST_EVENT_EOS
            ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
      }, NULL, NULL);
  gst_harness_push_event (text, gst_event_new_eos ());
  ASSERT_TRUE (GST_PAD_IS_EOS (text->srcpad));
  gst_pad_remove_probe (text->srcpad, hold_eos);
  ASSERT_TRUE (gst_pad_start_task (text->srcpad,
          [] (gpointer pad) { gst_pad_pause_task (GST_PAD (pad)); },
          text->srcpad, NULL));

  static std::atomic<GstHarness *> flush_in_look { nullptr };
  static std::atomic<bool> flushed { false };
  flushed = false;
  flush_in_look = nullptr;
  gst_pad_set_iterate_internal_links_function (text->srcpad,
      [] (GstPad *, GstObject *) -> GstIterator * {
        if (GstHarness *h = flush_in_look.exchange (nullptr)) {
          gst_harness_push_event (h, gst_event_new_flush_start ());
          gst_harness_push_event (h, gst_event_new_flush_stop (TRUE));
          flushed = true;
        }
        return NULL;
      });

  /* the video flushes first and its frame at 10 s waits */
  gst_harness_push_event (video, gst_event_new_flush_start ());
  gst_harness_push_event (video, gst_event_new_flush_stop (TRUE));
  time_segment (video);
  flush_in_look = text;
  GstBuffer *first = nullptr;
  std::thread pusher ([&] { first = frame_at (ms (10000)); });
  EXPECT_TRUE (eventually ([&] { return flushed.load (); }));
  gst_pad_stop_task (text->srcpad);
  GstSegment segment;
  gst_segment_init (&segment, GST_FORMAT_TIME);
  ASSERT_TRUE (gst_harness_push_event (text, gst_event_new_segment (&segment)));
  push_cue (ms (9000), ms (2000), Place::Bottom, "now");
  push_cue (ms (12000), ms (1000), Place::Top, "later");
  pusher.join ();
  ASSERT_NE (first, nullptr);
  EXPECT_TRUE (lit (first).in_bottom_half ()) << "the cue current at 10 s";
  EXPECT_EQ (log.count ("text upstream ended"), 0);
  gst_buffer_unref (first);
}

/* A foreign producer's chain of a million links on a buffer's meta:
 * refused with a WARNING, never copied (peak memory grows by far less
 * than the chain's own size) nor freed recursively (no crash). */
TEST_F (Overlay, AMillionLinkForeignChainIsRefusedWithAWarning)
{
  GstBus *bus = gst_bus_new ();
  gst_element_set_bus (video->element, bus);
  start_video ();
  const char *kind = "subtitle-attribute-font-shotcut/weight";

  struct rusage before, built, after;
  getrusage (RUSAGE_SELF, &before);
  GstBuffer *buf = cue (ms (0), ms (1000), "heavy", Place::Bottom);
  take_chain (gst_sub_attributes_meta_add (buf), kind,
      foreign_chain (kind, 1000000));
  getrusage (RUSAGE_SELF, &built);
  ASSERT_EQ (gst_harness_push (text, buf), GST_FLOW_OK);
  push_cue (ms (0), ms (1000), Place::Top, "light");
  end_text ();
  GstBuffer *out = frame_at (ms (0));
  getrusage (RUSAGE_SELF, &after);

  EXPECT_TRUE (lit (out).in_top_half ()) << "the other cue is drawn";
  EXPECT_FALSE (lit (out).in_bottom_half ());
  gst_buffer_unref (out);
  const long chain_kb = built.ru_maxrss - before.ru_maxrss;
  RecordProperty ("chain_peak_kb", (int) chain_kb);
  RecordProperty ("element_peak_kb", (int) (after.ru_maxrss - built.ru_maxrss));
  EXPECT_GT (chain_kb, 50000) << "the chain was built";
  EXPECT_LT (after.ru_maxrss - built.ru_maxrss, chain_kb / 4)
      << "the element copied the chain";
  const std::vector<std::string> warnings = bus_lines (bus, GST_MESSAGE_WARNING);
  ASSERT_EQ (warnings.size (), 1u);
  EXPECT_NE (warnings[0].find ("not shown: more than 65536 attribute links"),
      std::string::npos) << warnings[0];
  gst_element_set_bus (video->element, NULL);
  gst_object_unref (bus);
}

}  // namespace
