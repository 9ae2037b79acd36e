/* The overlay in real pipelines, on the bundled WebVTT sample:
 *   - filesrc ! subattrvttparse ! subattroverlay over videotestsrc into
 *     pngenc: every frame shows exactly the sample's cues active at its
 *     time, drawn inside the boxes the renderer's layout gives them;
 *   - playbin with a test video and the sample as suburi: subtitleoverlay
 *     picks subattroverlay, and a frame from the appsink shows the
 *     positioned cue where the layout puts it; a .srt suburi goes to
 *     subattrsrtparse, its {\an8} cue at the top and its font colours
 *     painted.
 * Frames are black, so a pixel is lit only where a cue was drawn. The
 * PNGs are kept in OVERLAY_PNG_DIR (the build folder) to be looked at. */
#include "case-name.h"
#include "cue-renderer.h"
#include "gstsubattributesmeta.h"

#include <cairo.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int W = 640, H = 360;
/* Anti-aliased glyph edges reach a pixel past the line boxes. */
constexpr double TOLERANCE = 2.0;

std::string
env (const char *name)
{
  const char *v = g_getenv (name);
  return v ? v : "";
}

std::string sample () { return env ("OVERLAY_SAMPLE_VTT"); }
std::string out_dir () { return env ("OVERLAY_PNG_DIR"); }

struct StructureFree {
  void operator() (GstStructure *s) const { gst_structure_free (s); }
};

/* A cue as the parser puts it on the text stream. */
struct Cue {
  GstClockTime start, end;
  std::unique_ptr<GstStructure, StructureFree> attributes;
};

void
run_to_eos (GstElement *pipeline)
{
  ASSERT_NE (gst_element_set_state (pipeline, GST_STATE_PLAYING),
      GST_STATE_CHANGE_FAILURE);
  GstBus *bus = gst_element_get_bus (pipeline);
  GstMessage *msg = gst_bus_timed_pop_filtered (bus, 30 * GST_SECOND,
      (GstMessageType) (GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE (msg, nullptr) << "no EOS within 30 s";
  if (GST_MESSAGE_TYPE (msg) == GST_MESSAGE_ERROR) {
    GError *err = NULL;
    gst_message_parse_error (msg, &err, NULL);
    ADD_FAILURE () << err->message;
    g_error_free (err);
  }
  gst_message_unref (msg);
  gst_object_unref (bus);
  gst_element_set_state (pipeline, GST_STATE_NULL);
}

/* The cues of a file, read back from @parser. */
std::vector<Cue>
parsed_cues (const std::string &path, const char *parser)
{
  std::vector<Cue> cues;
  std::string desc = "filesrc location=\"" + path + "\" ! " + parser
      + " ! appsink name=cues sync=false";
  GstElement *pipeline = gst_parse_launch (desc.c_str (), NULL);
  EXPECT_NE (pipeline, nullptr);
  GstElement *sink = gst_bin_get_by_name (GST_BIN (pipeline), "cues");
  gst_element_set_state (pipeline, GST_STATE_PLAYING);
  while (GstSample *s = gst_app_sink_pull_sample (GST_APP_SINK (sink))) {
    GstBuffer *buf = gst_sample_get_buffer (s);
    GstStructure *attributes = gst_sub_attributes_meta_get_structure (buf);
    EXPECT_NE (attributes, nullptr);
    if (attributes)
      cues.push_back ({ GST_BUFFER_PTS (buf),
          GST_BUFFER_PTS (buf) + GST_BUFFER_DURATION (buf),
          decltype (Cue::attributes) (gst_structure_copy (attributes)) });
    gst_sample_unref (s);
  }
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (sink);
  gst_object_unref (pipeline);
  return cues;
}

/* The sample's cues, read back from the parser. */
std::vector<Cue>
sample_cues ()
{
  return parsed_cues (sample (), "subattrvttparse");
}

std::vector<const GstStructure *>
active (const std::vector<Cue> &cues, GstClockTime start, GstClockTime end)
{
  std::vector<const GstStructure *> out;
  for (const Cue &c : cues)
    if (c.start < end && c.end > start)
      out.push_back (c.attributes.get ());
  return out;
}

/* A frame as 32-bit pixels, 0x00RRGGBB. */
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool lit (int x, int y) const
  {
    uint32_t p = pixels[y * width + x];
    return ((p >> 16) & 0xff) > 40 || ((p >> 8) & 0xff) > 40 || (p & 0xff) > 40;
  }
};

/* Pixels [left, right) x [top, bottom) of an image, clipped to it. */
struct Area {
  int left = 0, top = 0, right = std::numeric_limits<int>::max (),
      bottom = std::numeric_limits<int>::max ();
};

/* Pixels of `area` within `tolerance` of `rgb` in each channel. */
int
count_near (const Image &img, uint32_t rgb, int tolerance, Area area = {})
{
  int n = 0;
  for (int y = std::max (area.top, 0); y < std::min (area.bottom, img.height); y++)
    for (int x = std::max (area.left, 0); x < std::min (area.right, img.width); x++) {
      const uint32_t p = img.pixels[y * img.width + x];
      bool near = true;
      for (int shift : { 16, 8, 0 })
        near = near && std::abs (int ((p >> shift) & 0xff) - int ((rgb >> shift) & 0xff)) <= tolerance;
      n += near;
    }
  return n;
}

Image
read_png (const std::string &path)
{
  Image img;
  cairo_surface_t *s = cairo_image_surface_create_from_png (path.c_str ());
  EXPECT_EQ (cairo_surface_status (s), CAIRO_STATUS_SUCCESS) << path;
  if (cairo_surface_status (s) == CAIRO_STATUS_SUCCESS) {
    img.width = cairo_image_surface_get_width (s);
    img.height = cairo_image_surface_get_height (s);
    const int stride = cairo_image_surface_get_stride (s);
    const unsigned char *data = cairo_image_surface_get_data (s);
    for (int y = 0; y < img.height; y++)
      for (int x = 0; x < img.width; x++)
        img.pixels.push_back (((const uint32_t *) (data + y * stride))[x] & 0xffffff);
  }
  cairo_surface_destroy (s);
  return img;
}

void
write_png (const Image &img, const std::string &path)
{
  cairo_surface_t *s = cairo_image_surface_create_for_data (
      (unsigned char *) img.pixels.data (), CAIRO_FORMAT_RGB24, img.width,
      img.height, img.width * 4);
  cairo_surface_write_to_png (s, path.c_str ());
  cairo_surface_destroy (s);
}

struct Lit {
  int count = 0, outside = 0;
  int left = W, top = H, right = -1, bottom = -1;
};

/* Lit pixels, and how many fall outside every box (grown by TOLERANCE). */
Lit
measure (const Image &img, const std::vector<subrender::Rect> &boxes)
{
  Lit l;
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width; x++) {
      if (!img.lit (x, y))
        continue;
      l.count++;
      l.left = std::min (l.left, x);
      l.right = std::max (l.right, x);
      l.top = std::min (l.top, y);
      l.bottom = std::max (l.bottom, y);
      bool inside = false;
      for (const subrender::Rect &b : boxes)
        inside = inside || (x + 1 > b.x - TOLERANCE && x < b.right () + TOLERANCE
            && y + 1 > b.y - TOLERANCE && y < b.bottom () + TOLERANCE);
      l.outside += !inside;
    }
  return l;
}

int
lit_inside (const Image &img, const subrender::Rect &b)
{
  int n = 0;
  for (int y = std::max (0, (int) b.y); y < std::min (img.height, (int) b.bottom () + 1); y++)
    for (int x = std::max (0, (int) b.x); x < std::min (img.width, (int) b.right () + 1); x++)
      n += img.lit (x, y);
  return n;
}

/* Placement by the standard itself, whatever the renderer computes: the
 * frames where a cue's settings fix the area it must lie in. */
struct Placement {
  double at;                    /* seconds */
  const char *setting;
  double left, top, right, bottom;      /* the area, fractions of the frame */
};

const Placement placements[] = {
  { 2.0, "region lamp: 40% wide, 3 lines, its bottom left at 10%,90%",
    0.10, 0.70, 0.50, 0.90 },
  /* start and end resolve to position 50 (the standard's computed
   * position), line-left and line-right: the box is the right half for
   * start, the left half for end */
  { 7.5, "line:0 align:start: the first line, the right half from its left",
    0.5, 0.0, 1.0, 0.2 },
  { 10.5, "line:-2 align:end: a two-line cue from line -2 down, ending at 50%",
    0.0, 0.85, 0.5, 1.0 },
  { 15.0, "line:50%,center position:50%,center size:60%: the middle",
    0.2, 0.35, 0.8, 0.65 },
  { 18.0, "line:90%,end position:80%,line-right: ends 90% down, 80% across",
    0.0, 0.5, 0.8, 0.9 },
  /* vertical rl: line 2 is the third line from the right edge (a line
   * is about 6% of the width); align start is position 50, line-left:
   * the lower half */
  { 23.0, "vertical:rl line:2 align:start: the third line from the right, the lower half",
    0.85, 0.5, 0.95, 1.0 },
  /* vertical lr: line auto is the last line of the block flow, at the
   * right edge; position 10% centred leaves size 20%: the top fifth */
  { 26.0, "vertical:lr position:10% size:40%: at the right edge, the top fifth",
    0.9, 0.0, 1.0, 0.2 },
  { 38.0, "no settings: centred on the last line", 0.1, 0.8, 0.9, 1.0 },
};

class Pipeline : public ::testing::Test {
 protected:
  void SetUp () override
  {
    gst_sub_attributes_init ();
    if (sample ().empty () || out_dir ().empty ())
      GTEST_SKIP () << "OVERLAY_SAMPLE_VTT and OVERLAY_PNG_DIR not set";
  }
};

/* Every frame of the sample, half a second each, compared with the layout
 * of the cues active over it. */
TEST_F (Pipeline, ParserAndOverlayDrawTheSampleCuesAtTheirTimesInTheirBoxes)
{
  const std::vector<Cue> cues = sample_cues ();
  ASSERT_EQ (cues.size (), 14u);
  const int frames = 82;        /* 41 s at 2 frames per second */
  std::string desc = "filesrc location=\"" + sample () + "\" ! subattrvttparse"
      " ! o.text_sink videotestsrc pattern=black num-buffers="
      + std::to_string (frames) + " ! video/x-raw, format=BGRx, width="
      + std::to_string (W) + ", height=" + std::to_string (H)
      + ", framerate=2/1 ! subattroverlay name=o ! videoconvert ! pngenc compression-level=1"
      " ! multifilesink location=\"" + out_dir () + "/sample-%03d.png\"";
  GstElement *pipeline = gst_parse_launch (desc.c_str (), NULL);
  ASSERT_NE (pipeline, nullptr);
  run_to_eos (pipeline);
  gst_object_unref (pipeline);

  subrender::Renderer layout;
  int frames_with_cues = 0;
  for (int i = 0; i < frames; i++) {
    const GstClockTime start = i * GST_SECOND / 2, end = start + GST_SECOND / 2;
    char name[32];
    g_snprintf (name, sizeof name, "/sample-%03d.png", i);
    const Image img = read_png (out_dir () + name);
    ASSERT_EQ (img.width, W);

    const std::vector<const GstStructure *> now = active (cues, start, end);
    std::vector<subrender::Rect> boxes;
    std::vector<subrender::CueBox> placed = layout.layout (now, W, H);
    for (const subrender::CueBox &b : placed)
      if (b.shown)
        boxes.push_back (b.bounds);

    const Lit l = measure (img, boxes);
    const std::string at = "frame " + std::to_string (i) + " at "
        + std::to_string (i / 2.0) + " s";
    if (boxes.empty ()) {
      EXPECT_EQ (l.count, 0) << at << ": drawn without an active cue";
      continue;
    }
    frames_with_cues++;
    std::string where;
    for (const subrender::Rect &b : boxes)
      where += " (" + std::to_string (b.x) + ", " + std::to_string (b.y) + ") "
          + std::to_string (b.width) + "x" + std::to_string (b.height);
    EXPECT_EQ (l.outside, 0) << at << ": lit pixels outside the cue boxes, lit from ("
      << l.left << ", " << l.top << ") to (" << l.right << ", " << l.bottom
      << "), boxes" << where;
    for (const subrender::CueBox &b : placed) {
      if (b.shown) {
        EXPECT_GT (lit_inside (img, b.bounds), 20) << at << ": cue " << b.cue
            << " not drawn in its box";
      }
    }
  }
  /* cues cover 1-4, 4.5-27.5 and 28-40 s */
  EXPECT_EQ (frames_with_cues, 6 + 46 + 24);

  for (const Placement &p : placements) {
    char name[32];
    g_snprintf (name, sizeof name, "/sample-%03d.png", (int) (p.at * 2));
    const Image img = read_png (out_dir () + name);
    const Lit l = measure (img, { { p.left * W, p.top * H,
                (p.right - p.left) * W, (p.bottom - p.top) * H } });
    EXPECT_GT (l.count, 50) << p.setting;
    EXPECT_EQ (l.outside, 0) << p.setting << ": lit from (" << l.left << ", "
        << l.top << ") to (" << l.right << ", " << l.bottom << ")";
  }
}

/* Factory names of the elements inside a bin, recursively. */
std::set<std::string>
factories_in (GstElement *bin)
{
  std::set<std::string> names;
  GstIterator *it = gst_bin_iterate_recurse (GST_BIN (bin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next (it, &item) == GST_ITERATOR_OK) {
    GstElement *e = GST_ELEMENT (g_value_get_object (&item));
    if (GstElementFactory *f = gst_element_get_factory (e))
      names.insert (GST_OBJECT_NAME (f));
    g_value_reset (&item);
  }
  g_value_unset (&item);
  gst_iterator_free (it);
  return names;
}

std::string
uri (const std::string &path)
{
  gchar *u = gst_filename_to_uri (path.c_str (), NULL);
  std::string s = u;
  g_free (u);
  return s;
}

/* A 12 s black test video, Motion JPEG in AVI, 4 frames a second. */
std::string
test_video ()
{
  const std::string path = out_dir () + "/playbin-video.avi";
  std::string desc = "videotestsrc pattern=black num-buffers=48 ! video/x-raw, width="
      + std::to_string (W) + ", height=" + std::to_string (H)
      + ", framerate=4/1 ! jpegenc ! avimux ! filesink location=\"" + path + "\"";
  GstElement *pipeline = gst_parse_launch (desc.c_str (), NULL);
  EXPECT_NE (pipeline, nullptr);
  run_to_eos (pipeline);
  gst_object_unref (pipeline);
  return path;
}

GstElement *
playbin (const std::string &suburi, GstElement **sink, const char *factory = "playbin")
{
  GstElement *play = gst_element_factory_make (factory, NULL);
  *sink = gst_element_factory_make ("appsink", NULL);
  GstCaps *caps = gst_caps_from_string ("video/x-raw, format=BGRx");
  g_object_set (*sink, "caps", caps, "sync", FALSE, NULL);
  gst_caps_unref (caps);
  g_object_set (play, "uri", uri (test_video ()).c_str (), "suburi",
      suburi.c_str (), "video-sink", gst_object_ref (*sink), NULL);
  return play;
}

TEST_F (Pipeline, PlaybinRendersTheSampleThroughSubattroverlay)
{
  const std::vector<Cue> cues = sample_cues ();
  GstElement *sink;
  GstElement *play = playbin (uri (sample ()), &sink);
  ASSERT_EQ (gst_element_set_state (play, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);

  /* the cue "line:0 align:start" shows from 7 s to 9.5 s */
  const GstClockTime want = 8 * GST_SECOND;
  Image img;
  GstClockTime pts = GST_CLOCK_TIME_NONE;
  while (GstSample *s = gst_app_sink_try_pull_sample (GST_APP_SINK (sink), 10 * GST_SECOND)) {
    GstBuffer *buf = gst_sample_get_buffer (s);
    pts = GST_BUFFER_PTS (buf);
    if (pts >= want) {
      GstMapInfo map;
      gst_buffer_map (buf, &map, GST_MAP_READ);
      img.width = W;
      img.height = H;
      img.pixels.assign ((const uint32_t *) map.data, (const uint32_t *) map.data + W * H);
      for (uint32_t &p : img.pixels)
        p &= 0xffffff;
      gst_buffer_unmap (buf, &map);
      gst_sample_unref (s);
      break;
    }
    gst_sample_unref (s);
  }
  const std::set<std::string> used = factories_in (play);
  gst_element_set_state (play, GST_STATE_NULL);
  gst_object_unref (play);
  gst_object_unref (sink);

  EXPECT_TRUE (used.count ("subattrvttparse")) << "the parser was not used";
  EXPECT_TRUE (used.count ("subattroverlay")) << "subtitleoverlay chose another renderer";
  EXPECT_FALSE (used.count ("textoverlay"));
  ASSERT_EQ (img.width, W) << "no frame at 8 s (last " << pts << ")";
  write_png (img, out_dir () + "/playbin-frame.png");

  subrender::Renderer layout;
  std::vector<subrender::CueBox> placed =
      layout.layout (active (cues, pts, pts + GST_SECOND / 4), W, H);
  ASSERT_EQ (placed.size (), 1u);
  ASSERT_TRUE (placed[0].shown);
  const Lit l = measure (img, { placed[0].bounds });
  EXPECT_GT (l.count, 50);
  EXPECT_EQ (l.outside, 0) << "lit from (" << l.left << ", " << l.top
      << ") to (" << l.right << ", " << l.bottom << ")";
  EXPECT_LT (l.bottom, H / 5) << "line 0 is the top of the frame";
}

/* The first frame at or after @want from playbin's appsink. */
Image
frame_at (GstElement *sink, GstClockTime want, GstClockTime *pts)
{
  Image img;
  while (GstSample *s = gst_app_sink_try_pull_sample (GST_APP_SINK (sink), 10 * GST_SECOND)) {
    GstBuffer *buf = gst_sample_get_buffer (s);
    *pts = GST_BUFFER_PTS (buf);
    if (*pts >= want) {
      GstMapInfo map;
      gst_buffer_map (buf, &map, GST_MAP_READ);
      img.width = W;
      img.height = H;
      img.pixels.assign ((const uint32_t *) map.data, (const uint32_t *) map.data + W * H);
      for (uint32_t &p : img.pixels)
        p &= 0xffffff;
      gst_buffer_unmap (buf, &map);
      gst_sample_unref (s);
      break;
    }
    gst_sample_unref (s);
  }
  return img;
}

/* The first error on the bus of `pipeline`, as text ("" without one). */
std::string
first_error (GstElement *pipeline)
{
  GstBus *bus = gst_element_get_bus (pipeline);
  GstMessage *m = gst_bus_pop_filtered (bus, GST_MESSAGE_ERROR);
  std::string out;
  if (m) {
    GError *err = NULL;
    gchar *debug = NULL;
    gst_message_parse_error (m, &err, &debug);
    out = std::string (err->message) + " (" + (debug ? debug : "") + ")";
    g_error_free (err);
    g_free (debug);
    gst_message_unref (m);
  }
  gst_object_unref (bus);
  return out;
}

/* make()'s playbin played to its preroll, or nullptr after a failure. playbin3
 * of GStreamer 1.22 now and then acts on a stale stream selection that
 * holds the text stream alone, with or without this plugin: playsink
 * gets the text before it has asked for the video ("Have text pad but no
 * video pad"), or the video's or the text's pads are released under
 * their demuxer or typefinder ("not-negotiated", "not-linked"). An error
 * before the preroll that no element of this plugin posted plays a new
 * playbin3 once more (the old one cannot start again: it asserts in
 * reconfigure_output), and the log says so; a fault that comes every
 * time still fails. */
GstElement *
prerolled (const std::function<GstElement *(GstElement **sink)> &make, GstElement **sink,
    const char *factory)
{
  for (int attempt = 0;; attempt++) {
    GstElement *play = make (sink);
    if (gst_element_set_state (play, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE
        && gst_element_get_state (play, NULL, NULL, 30 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS)
      return play;
    const std::string error = first_error (play);
    gst_element_set_state (play, GST_STATE_NULL);
    gst_object_unref (play);
    gst_object_unref (*sink);
    *sink = nullptr;
    const bool race = std::string (factory) == "playbin3"
        && error.find ("GstSubAttr") == std::string::npos;
    if (attempt > 0 || !race) {
      ADD_FAILURE () << factory << " did not preroll: " << error;
      return nullptr;
    }
    std::cout << "GStreamer 1.22 race: " << error << ", started again" << std::endl;
  }
}

GstElement *
prerolled_playbin (const std::string &suburi, GstElement **sink, const char *factory)
{
  return prerolled ([&] (GstElement **s) { return playbin (suburi, s, factory); }, sink, factory);
}

/* The SubRip cues of the .srt and Matroska tests: start, end (seconds),
 * text. */
struct SubripCue {
  int start, end;
  const char *text;
};
const SubripCue subrip_cues[] = {
  { 1, 4, "{\\an8}<font color=\"#ffff00\">YELLOW</font> white" },
  { 5, 8, "<font color=lime>green</font> <b>bottom</b>" },
};

/* The test video with the cues as a Matroska S_TEXT/UTF8 track (the
 * SubRip tags left in the text, as mkvmerge writes them). */
std::string
matroska_with_subrip (const std::string &path)
{
  const std::string desc = "videotestsrc pattern=black num-buffers=48 ! video/x-raw, width="
      + std::to_string (W) + ", height=" + std::to_string (H)
      + ", framerate=4/1 ! jpegenc ! matroskamux name=m ! filesink location=\"" + path + "\" "
      "appsrc name=text format=time caps=\"text/x-raw, format=utf8\" ! m.subtitle_0";
  GstElement *pipeline = gst_parse_launch (desc.c_str (), NULL);
  EXPECT_NE (pipeline, nullptr) << desc;
  GstElement *src = gst_bin_get_by_name (GST_BIN (pipeline), "text");
  for (const SubripCue &c : subrip_cues) {
    GstBuffer *buf = gst_buffer_new_memdup (c.text, strlen (c.text));
    GST_BUFFER_PTS (buf) = c.start * GST_SECOND;
    GST_BUFFER_DURATION (buf) = (c.end - c.start) * GST_SECOND;
    gst_app_src_push_buffer (GST_APP_SRC (src), buf);
  }
  gst_app_src_end_of_stream (GST_APP_SRC (src));
  gst_object_unref (src);
  run_to_eos (pipeline);
  gst_object_unref (pipeline);
  return path;
}

/* SubRip with tags, as a .srt suburi (subattrsrtparse) and as a Matroska
 * S_TEXT/UTF8 track (plain text/x-raw, mapped by the overlay): {\an8}
 * puts the cue at the top, <font color> paints its span, and no tag is
 * drawn as text (every lit pixel lies in the box of the plain text). The
 * .srt in UTF-8, and in UTF-16 with its byte order mark as Windows
 * editors save it. */
struct SubripSource {
  const char *factory;
  bool matroska;
  const char *charset;   /* of the .srt; nullptr: UTF-8 */
  const char *bom;
};

void PrintTo (const SubripSource &c, std::ostream *os)
{
  *os << c.factory << (c.matroska ? " matroska" : " srt") << (c.charset ? c.charset : "");
}

class PlaybinSubrip : public Pipeline, public ::testing::WithParamInterface<SubripSource> {};

TEST_P (PlaybinSubrip, ShowsPositionsAndColours)
{
  const std::string factory = GetParam ().factory;
  const bool matroska = GetParam ().matroska;
  const char *charset = GetParam ().charset;
  const std::string stem = out_dir () + "/" + factory
      + (matroska ? std::string ("-mkv") : std::string ("-srt-") + (charset ? charset : "UTF-8"));
  const std::string srt = stem + ".srt";
  {
    std::ostringstream srt_text;
    int index = 1;
    for (const SubripCue &c : subrip_cues)
      srt_text << index++ << "\r\n00:00:" << (c.start < 10 ? "0" : "") << c.start << ",000 --> 00:00:"
          << (c.end < 10 ? "0" : "") << c.end << ",000\r\n" << c.text << "\r\n\r\n";
    const std::string text = srt_text.str ();
    std::ofstream out (srt, std::ios::binary);
    if (charset == nullptr) {
      out << text;
    } else {
      gsize written = 0;
      gchar *bytes = g_convert (text.data (), text.size (), charset, "UTF-8", NULL, &written, NULL);
      ASSERT_NE (bytes, nullptr);
      out << GetParam ().bom << std::string (bytes, written);
      g_free (bytes);
    }
  }
  const std::vector<Cue> cues = parsed_cues (srt, "subattrsrtparse");
  ASSERT_EQ (cues.size (), 2u);
  GstElement *sink;
  /* playbin3 adds the sink as its streams appear: pull once it is there. */
  GstElement *play = matroska
      ? prerolled ([&] (GstElement **s) {
          GstElement *pb = gst_element_factory_make (factory.c_str (), NULL);
          *s = gst_element_factory_make ("appsink", NULL);
          GstCaps *caps = gst_caps_from_string ("video/x-raw, format=BGRx");
          g_object_set (*s, "caps", caps, "sync", FALSE, NULL);
          gst_caps_unref (caps);
          const std::string mkv = matroska_with_subrip (stem + ".mkv");
          g_object_set (pb, "uri", uri (mkv).c_str (), "video-sink", gst_object_ref (*s), NULL);
          return pb;
        }, &sink, factory.c_str ())
      : prerolled_playbin (uri (srt), &sink, factory.c_str ());
  ASSERT_NE (play, nullptr);
  GstClockTime top_pts = GST_CLOCK_TIME_NONE, bottom_pts = GST_CLOCK_TIME_NONE;
  const Image top = frame_at (sink, 2 * GST_SECOND, &top_pts);
  const Image bottom = frame_at (sink, 6 * GST_SECOND, &bottom_pts);
  const std::set<std::string> used = factories_in (play);
  gst_element_set_state (play, GST_STATE_NULL);
  gst_object_unref (play);
  gst_object_unref (sink);

  if (matroska)
    EXPECT_TRUE (used.count ("matroskademux"));
  else
    EXPECT_TRUE (used.count ("subattrsrtparse")) << "the SubRip parser was not used";
  EXPECT_TRUE (used.count ("subattroverlay")) << "subtitleoverlay chose another renderer";
  EXPECT_FALSE (used.count ("subparse"));
  EXPECT_FALSE (used.count ("textoverlay"));
  ASSERT_EQ (top.width, W) << "no frame at 2 s";
  ASSERT_EQ (bottom.width, W) << "no frame at 6 s";
  write_png (top, stem + "-top.png");
  write_png (bottom, stem + "-bottom.png");

  struct Shot {
    const Image &img;
    GstClockTime pts;
    bool at_top;
    uint32_t span_colour;   /* 0xRRGGBB of the <font color> span */
  };
  for (const Shot &shot : { Shot { top, top_pts, true, 0xffff00 },
           Shot { bottom, bottom_pts, false, 0x00ff00 } }) {
    /* SubRip cues keep textoverlay's 25 pixels off the edges, from a file
     * and from Matroska alike */
    subrender::Renderer layout;
    subrender::Options options;
    options.safe_area = 25.0 / std::min (W, H);
    layout.set_options (options);
    const auto placed = layout.layout (active (cues, shot.pts, shot.pts + GST_SECOND / 4), W, H);
    ASSERT_EQ (placed.size (), 1u);
    const Lit l = measure (shot.img, { placed[0].bounds });
    EXPECT_GT (l.count, 100);
    EXPECT_EQ (l.outside, 0) << "lit from (" << l.left << ", " << l.top << ") to ("
        << l.right << ", " << l.bottom << "): a tag drawn as text?";
    if (shot.at_top)
      EXPECT_LT (l.bottom, H / 5) << "{\\an8} is the top of the frame";
    else
      EXPECT_GT (l.top, H * 3 / 4) << "no {\\an}: the bottom";
    /* The span's colour on its left, white text on the right. */
    EXPECT_GT (count_near (shot.img, shot.span_colour, 60, { 0, 0, W / 2, H }), 50) << "the span is not in its colour";
    EXPECT_GT (count_near (shot.img, 0xffffff, 60, { W / 2 + 1, 0, W, H }), 50) << "the rest is not white";
  }
}

INSTANTIATE_TEST_SUITE_P (Players, PlaybinSubrip, ::testing::Values (
    SubripSource { "playbin", false, nullptr, "" }, SubripSource { "playbin3", false, nullptr, "" },
    SubripSource { "playbin", true, nullptr, "" }, SubripSource { "playbin3", true, nullptr, "" },
    SubripSource { "playbin", false, "UTF-16LE", "\xFF\xFE" },
    SubripSource { "playbin", false, "UTF-16BE", "\xFE\xFF" }),
    [] (const auto &info) {
      std::string name = std::string (info.param.factory) + (info.param.matroska ? "_matroska" : "_srt");
      for (const char *c = info.param.charset; c && *c; c++)
        if (g_ascii_isalnum (*c))
          name += *c;
      return name;
    });

/* The bundled sample's STYLE block through playbin: at 2 s its first cue
 * shows Ina's line in italics (::cue(v[voice="Ina"])) and the keeper's
 * in #ffd27f (::cue(.keeper)), measured against the same file without
 * its STYLE block, which playbin draws upright and white. */
class PlaybinSample : public Pipeline, public ::testing::WithParamInterface<const char *> {};

/* The frame at 2 s of @vtt over the test video, and the elements used. */
Image
sample_frame (const std::string &vtt, const char *factory, std::set<std::string> &used)
{
  GstElement *sink;
  GstElement *play = prerolled_playbin (uri (vtt), &sink, factory);
  if (!play)
    return {};
  GstClockTime pts = GST_CLOCK_TIME_NONE;
  const Image img = frame_at (sink, 2 * GST_SECOND, &pts);
  used = factories_in (play);
  gst_element_set_state (play, GST_STATE_NULL);
  gst_object_unref (play);
  gst_object_unref (sink);
  EXPECT_EQ (pts, 2 * GST_SECOND);
  return img;
}

/* The bands of rows with lit pixels, top to bottom: the lines of text. */
std::vector<std::pair<int, int>>
ink_bands (const Image &img)
{
  std::vector<std::pair<int, int>> bands;
  for (int y = 0; y < img.height; y++) {
    bool any = false;
    for (int x = 0; x < img.width && !any; x++)
      any = img.lit (x, y);
    if (any && !bands.empty () && bands.back ().second == y)
      bands.back ().second = y + 1;
    else if (any)
      bands.push_back ({ y, y + 1 });
  }
  return bands;
}

/* The slant that turns @b's ink in @band into @a's: the shear (x moved
 * right by s per row up from the band's bottom, and by a whole offset
 * for the line's new width) that makes them most alike, in steps of
 * 0.02 from 0 to 0.4. The same glyphs slanted give their slant; upright
 * in both, 0. */
double
slant (const Image &a, const Image &b, std::pair<int, int> band)
{
  auto ink = [] (const Image &img, int x, int y) {
    if (x < 0 || x >= img.width)
      return 0;
    const uint32_t p = img.pixels[y * img.width + x];
    return int (std::max ({ (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff }));
  };
  double best = 0;
  long best_error = -1;
  for (int step = 0; step <= 20; step++) {
    const double s = step * 0.02;
    for (int dx = -8; dx <= 8; dx++) {
      long error = 0;
      for (int y = band.first; y < band.second; y++) {
        const int shift = dx + int (std::lround (s * (band.second - 1 - y)));
        for (int x = 0; x < b.width; x++)
          error += std::abs (ink (a, x + shift, y) - ink (b, x, y));
      }
      if (best_error < 0 || error < best_error) {
        best_error = error;
        best = s;
      }
    }
  }
  return best;
}

TEST_P (PlaybinSample, ShowsTheStyleBlocksColourAndItalics)
{
  std::ifstream in (sample (), std::ios::binary);
  std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
  const std::size_t style = text.find ("\nSTYLE\n");
  ASSERT_NE (style, std::string::npos);
  const std::size_t end = text.find ("\n\n", style + 1);
  ASSERT_NE (end, std::string::npos);
  const std::string plain_path = out_dir () + "/" + GetParam () + "-sample-without-style.vtt";
  {
    std::ofstream out (plain_path, std::ios::binary);
    out << text.substr (0, style) << text.substr (end);
  }
  std::set<std::string> used, used_plain;
  const Image styled = sample_frame (sample (), GetParam (), used);
  const Image plain = sample_frame (plain_path, GetParam (), used_plain);
  ASSERT_EQ (styled.width, W);
  ASSERT_EQ (plain.width, W);
  write_png (styled, out_dir () + "/" + GetParam () + "-sample-style.png");
  write_png (plain, out_dir () + "/" + GetParam () + "-sample-without-style.png");
  EXPECT_TRUE (used.count ("subattrvttparse")) << "the parser was not used";
  EXPECT_TRUE (used.count ("subattroverlay")) << "subtitleoverlay chose another renderer";

  /* Ina's line, then the keeper's (wrapped or not, the same in both). */
  const auto bands = ink_bands (styled);
  ASSERT_GE (bands.size (), 2u);
  ASSERT_EQ (ink_bands (plain), bands) << "the STYLE block moves no line";
  const auto ina = bands[0];
  const std::pair<int, int> keeper { bands[1].first, bands.back ().second };
  const Area keeper_rows { 0, keeper.first, W, keeper.second }, ina_rows { 0, ina.first, W, ina.second };
  EXPECT_GT (count_near (styled, 0xffd27f, 40, keeper_rows), 50) << "the keeper's colour";
  EXPECT_EQ (count_near (plain, 0xffd27f, 40, keeper_rows), 0);
  EXPECT_EQ (count_near (styled, 0xffd27f, 40, ina_rows), 0) << "Ina's line has no colour rule";
  /* The test fonts slant an upright face by 0.2 for italics. */
  EXPECT_NEAR (slant (styled, plain, ina), 0.2, 0.06) << "Ina's line leans right";
  EXPECT_NEAR (slant (styled, plain, keeper), 0.0, 0.03) << "the keeper's line stands upright";
}

INSTANTIATE_TEST_SUITE_P (Players, PlaybinSample, ::testing::Values ("playbin", "playbin3"),
    [] (const auto &info) { return std::string (info.param); });


/* Lit pixels of a BGRx frame of `width` x `height`. */
int
lit_pixels (GstBuffer *buf, int width, int height, Image *keep = nullptr)
{
  GstMapInfo map;
  if (!gst_buffer_map (buf, &map, GST_MAP_READ))
    return -1;
  Image img;
  img.width = width;
  img.height = height;
  img.pixels.assign ((const uint32_t *) map.data,
      (const uint32_t *) map.data + width * height);
  gst_buffer_unmap (buf, &map);
  int n = 0;
  for (uint32_t &p : img.pixels) {
    p &= 0xffffff;
    n += ((p >> 16) & 0xff) > 40 || ((p >> 8) & 0xff) > 40 || (p & 0xff) > 40;
  }
  if (keep)
    *keep = std::move (img);
  return n;
}

std::string long_test_video ();

/* The sample over black video into an appsink, as a player shows it:
 * playbin with a 42 s video of 4 frames a second. */
GstElement *
sample_in_playbin (GstElement **sink)
{
  GstElement *play = gst_element_factory_make ("playbin", NULL);
  *sink = gst_element_factory_make ("appsink", NULL);
  GstCaps *caps = gst_caps_from_string ("video/x-raw, format=BGRx");
  g_object_set (*sink, "caps", caps, "sync", TRUE, "max-buffers", 4u, NULL);
  gst_caps_unref (caps);
  g_object_set (play, "uri", uri (long_test_video ()).c_str (), "suburi",
      uri (sample ()).c_str (), "video-sink", gst_object_ref (*sink),
      "audio-sink", gst_element_factory_make ("fakesink", NULL), NULL);
  return play;
}

/* The sample over black video into an appsink, as a player shows it. */
GstElement *
sample_over_video (bool sync, GstElement **sink)
{
  const std::string desc = "filesrc location=\"" + sample () + "\" ! subattrvttparse"
      " ! o.text_sink videotestsrc pattern=black ! video/x-raw, format=BGRx,"
      " width=320, height=180, framerate=25/1 ! subattroverlay name=o"
      " ! appsink name=out max-buffers=4 sync=" + std::string (sync ? "true" : "false");
  GstElement *pipeline = gst_parse_launch (desc.c_str (), NULL);
  EXPECT_NE (pipeline, nullptr);
  *sink = pipeline ? gst_bin_get_by_name (GST_BIN (pipeline), "out") : nullptr;
  return pipeline;
}

/* Times inside the sample's cues, half a second or more from their
 * edges, forwards and backwards. */
const double seek_targets[] = { 2.0, 20.5, 5.5, 32.5, 10.5, 38.0, 13.0, 29.5,
  15.5, 26.0, 8.0, 35.0, 18.0, 23.5, 2.5, 37.0 };

/* Flushing seeks while playing in real time: the first frame after each
 * shows the cue current at the seek target. */
class SeekWhilePlaying : public Pipeline, public ::testing::WithParamInterface<bool> {};

TEST_P (SeekWhilePlaying, EveryFirstFrameAfterASeekShowsTheCue)
{
  const bool in_playbin = GetParam ();
  const GstClockTime frame = in_playbin ? GST_SECOND / 4 : GST_SECOND / 25;
  GstElement *sink;
  GstElement *pipeline = in_playbin ? sample_in_playbin (&sink)
      : sample_over_video (true, &sink);
  ASSERT_NE (sink, nullptr);
  gst_element_set_state (pipeline, GST_STATE_PLAYING);
  GstSample *s = gst_app_sink_try_pull_sample (GST_APP_SINK (sink), 10 * GST_SECOND);
  ASSERT_NE (s, nullptr);
  gst_sample_unref (s);

  int blank = 0, seeks = 0;
  for (int round = 0; round < (in_playbin ? 1 : 2); round++)
    for (double t : seek_targets) {
      /* In playbin the parser completes the file's last cue (36.5 s to
       * 40 s, no blank line after it) only at the text's EOS, which
       * streamsynchronizer holds back until the video ends: it sends a
       * GAP without duration first, so the cue comes after the frames. */
      if (in_playbin && t >= 36.5)
        continue;
      const GstClockTime target = (GstClockTime) (t * GST_SECOND);
      ASSERT_TRUE (gst_element_seek_simple (pipeline, GST_FORMAT_TIME,
              (GstSeekFlags) (GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target));
      seeks++;
      s = gst_app_sink_try_pull_sample (GST_APP_SINK (sink), 10 * GST_SECOND);
      ASSERT_NE (s, nullptr) << "no frame after the seek to " << t << " s";
      GstBuffer *buf = gst_sample_get_buffer (s);
      EXPECT_LE (GST_BUFFER_PTS (buf) - target, frame) << t;
      Image img;
      const bool shown = lit_pixels (buf, 320, 180, &img) > 20;
      blank += !shown;
      EXPECT_TRUE (shown) << "the first frame after the seek to " << t << " s is blank";
      if (round == 0 && t == 10.5)
        write_png (img, out_dir () + (in_playbin ? "/seek-playbin-10.5s.png"
                : "/seek-playing-10.5s.png"));
      gst_sample_unref (s);
      /* a few frames of playback before the next seek */
      for (int i = 0; i < (in_playbin ? 1 : 3); i++) {
        if (GstSample *more = gst_app_sink_try_pull_sample (GST_APP_SINK (sink),
                10 * GST_SECOND))
          gst_sample_unref (more);
      }
    }
  EXPECT_EQ (blank, 0) << "of " << seeks << " seeks";
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (sink);
  gst_object_unref (pipeline);
}

INSTANTIATE_TEST_SUITE_P (Pipeline, SeekWhilePlaying, ::testing::Bool (),
    [] (const ::testing::TestParamInfo<bool> &info) {
      return std::string (info.param ? "Playbin" : "ParserAndVideotestsrc");
    });

TEST_F (Pipeline, EveryFrameAfterASeekWhilePausedShowsTheCue)
{
  GstElement *sink;
  GstElement *pipeline = sample_over_video (true, &sink);
  ASSERT_NE (sink, nullptr);
  gst_element_set_state (pipeline, GST_STATE_PAUSED);
  ASSERT_EQ (gst_element_get_state (pipeline, NULL, NULL, 10 * GST_SECOND),
      GST_STATE_CHANGE_SUCCESS);
  int blank = 0;
  for (double t : seek_targets) {
    const GstClockTime target = (GstClockTime) (t * GST_SECOND);
    ASSERT_TRUE (gst_element_seek_simple (pipeline, GST_FORMAT_TIME,
            (GstSeekFlags) (GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target));
    ASSERT_EQ (gst_element_get_state (pipeline, NULL, NULL, 10 * GST_SECOND),
        GST_STATE_CHANGE_SUCCESS) << "no preroll after the seek to " << t
        << " s: " << first_error (pipeline);
    GstSample *s = gst_app_sink_try_pull_preroll (GST_APP_SINK (sink), 10 * GST_SECOND);
    ASSERT_NE (s, nullptr) << t;
    const bool shown = lit_pixels (gst_sample_get_buffer (s), 320, 180) > 20;
    blank += !shown;
    EXPECT_TRUE (shown) << "the preroll frame after the seek to " << t << " s is blank";
    gst_sample_unref (s);
  }
  EXPECT_EQ (blank, 0);
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (sink);
  gst_object_unref (pipeline);
}

/* Text going backwards through a pipeline: 100 cues each starting 100 ms
 * before the one before, 250 ms long, from an appsrc, over 25 fps video.
 * The video starts once the text pad took all of them (more than the 64
 * it holds ahead of the video when in order): no frame that should show
 * a cue is blank, and no cue is dropped. */
TEST_F (Pipeline, BackwardsCuesLeaveNoFrameBlank)
{
  GstElement *pipeline = gst_parse_launch ("appsrc name=text format=time"
      " caps=\"text/x-raw(meta:GstSubAttributesMeta), format=utf8\" ! o.text_sink"
      " videotestsrc pattern=black num-buffers=260 ! video/x-raw, format=BGRx,"
      " width=320, height=180, framerate=25/1 ! subattroverlay name=o"
      " ! appsink name=out sync=false", NULL);
  ASSERT_NE (pipeline, nullptr);
  GstElement *src = gst_bin_get_by_name (GST_BIN (pipeline), "text");
  GstElement *sink = gst_bin_get_by_name (GST_BIN (pipeline), "out");
  GstElement *overlay = gst_bin_get_by_name (GST_BIN (pipeline), "o");
  g_object_set (src, "max-bytes", (guint64) 0, NULL);
  for (int i = 0; i < 100; i++) {
    GstBuffer *buf = gst_buffer_new_memdup ("back", 4);
    GST_BUFFER_PTS (buf) = (10000 - 100 * i) * GST_MSECOND;
    GST_BUFFER_DURATION (buf) = 250 * GST_MSECOND;
    GstStructure *raw = gst_sub_attributes_rawdata_add (NULL, "back");
    gst_structure_set (gst_sub_attributes_meta_add (buf), "subtitle/raw-data",
        GST_TYPE_STRUCTURE, raw, NULL);
    gst_structure_free (raw);
    ASSERT_EQ (gst_app_src_push_buffer (GST_APP_SRC (src), buf), GST_FLOW_OK);
  }
  gst_app_src_end_of_stream (GST_APP_SRC (src));

  struct Gate {
    std::atomic<int> cues { 0 };
    GMutex lock;
    GCond cond;
  } gate;
  g_mutex_init (&gate.lock);
  g_cond_init (&gate.cond);
  GstPad *text_pad = gst_element_get_static_pad (overlay, "text_sink");
  GstPad *video_pad = gst_element_get_static_pad (overlay, "video_sink");
  gst_pad_add_probe (text_pad, GST_PAD_PROBE_TYPE_BUFFER,
      [] (GstPad *, GstPadProbeInfo *, gpointer data) {
        Gate *g = static_cast<Gate *> (data);
        g_mutex_lock (&g->lock);
        g->cues++;
        g_cond_broadcast (&g->cond);
        g_mutex_unlock (&g->lock);
        return GST_PAD_PROBE_OK;
      }, &gate, NULL);
  gst_pad_add_probe (video_pad, GST_PAD_PROBE_TYPE_BUFFER,
      [] (GstPad *, GstPadProbeInfo *, gpointer data) {
        Gate *g = static_cast<Gate *> (data);
        const gint64 until = g_get_monotonic_time () + 10 * G_TIME_SPAN_SECOND;
        g_mutex_lock (&g->lock);
        while (g->cues < 100 && g_cond_wait_until (&g->cond, &g->lock, until))
          ;
        g_mutex_unlock (&g->lock);
        return GST_PAD_PROBE_REMOVE;
      }, &gate, NULL);

  GstBus *bus = gst_element_get_bus (pipeline);
  gst_element_set_state (pipeline, GST_STATE_PLAYING);
  int should_show = 0, blank = 0, frames = 0;
  while (GstSample *s = gst_app_sink_try_pull_sample (GST_APP_SINK (sink), 10 * GST_SECOND)) {
    GstBuffer *buf = gst_sample_get_buffer (s);
    const GstClockTime t = GST_BUFFER_PTS (buf);
    const bool expected = t + 40 * GST_MSECOND > 100 * GST_MSECOND
        && t < 10250 * GST_MSECOND;
    const bool shown = lit_pixels (buf, 320, 180) > 0;
    should_show += expected;
    blank += expected && !shown;
    EXPECT_EQ (shown, expected) << GST_TIME_AS_MSECONDS (t) << " ms";
    frames++;
    gst_sample_unref (s);
  }
  EXPECT_EQ (frames, 260);
  EXPECT_EQ (should_show, 255);
  EXPECT_EQ (blank, 0);
  GstMessage *warning = gst_bus_pop_filtered (bus, GST_MESSAGE_WARNING);
  EXPECT_EQ (warning, nullptr) << "no cue was dropped";
  if (warning)
    gst_message_unref (warning);
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (bus);
  gst_object_unref (text_pad);
  gst_object_unref (video_pad);
  gst_object_unref (overlay);
  gst_object_unref (sink);
  gst_object_unref (src);
  gst_object_unref (pipeline);
  g_mutex_clear (&gate.lock);
  g_cond_clear (&gate.cond);
}

/* playbin and playbin3's decodebin3 play the sample to the end over a
 * longer video, also after a seek, and playbin a file without a cue: the
 * text side's end comes as STREAM_GROUP_DONE and a GAP without duration
 * (playbin's streamsynchronizer) or not at all (decodebin3 holds it). */
struct PlayCase {
  const char *what, *player;
  bool without_cues;
  double seek_to;               /* seconds; negative: no seek */
};

void PrintTo (const PlayCase &c, std::ostream *os) { *os << c.what; }

class PlaysToTheEnd : public Pipeline, public ::testing::WithParamInterface<PlayCase> {};

std::string
long_test_video ()
{
  const std::string path = out_dir () + "/playbin-video-42s.avi";
  if (!g_file_test (path.c_str (), G_FILE_TEST_EXISTS)) {
    GstElement *pipeline = gst_parse_launch (("videotestsrc pattern=black"
            " num-buffers=168 ! video/x-raw, width=320, height=180, framerate=4/1"
            " ! jpegenc ! avimux ! filesink location=\"" + path + "\"").c_str (), NULL);
    run_to_eos (pipeline);
    gst_object_unref (pipeline);
  }
  return path;
}

TEST_P (PlaysToTheEnd, ReachesEndOfStream)
{
  const PlayCase &c = GetParam ();
  std::string subtitles = sample ();
  if (c.without_cues) {
    subtitles = out_dir () + "/no-cue.vtt";
    std::ofstream (subtitles) << "WEBVTT\n\nNOTE nothing to show\n";
  }
  GstElement *play;
  const bool in_playbin = strcmp (c.player, "playbin") == 0;
  if (in_playbin) {
    play = gst_element_factory_make ("playbin", NULL);
    GstElement *sink = gst_element_factory_make ("fakesink", NULL);
    g_object_set (sink, "sync", FALSE, NULL);
    g_object_set (play, "video-sink", sink, "audio-sink",
        gst_element_factory_make ("fakesink", NULL), NULL);
  } else {
    /* decodebin3 as playbin3 has it, without playsink, whose start
     * races in 1.22 ("Can't play a text file without video") */
    play = gst_parse_launch ("uridecodebin3 name=dec subattroverlay name=o"
        " ! fakesink sync=false", NULL);
    ASSERT_NE (play, nullptr);
  }
  ASSERT_NE (play, nullptr);
  GstElement *source = in_playbin ? GST_ELEMENT (gst_object_ref (play))
      : gst_bin_get_by_name (GST_BIN (play), "dec");
  g_object_set (source, "uri", uri (long_test_video ()).c_str (), "suburi",
      uri (subtitles).c_str (), NULL);
  struct Links {
    GstElement *overlay;
    std::atomic<bool> video { false };
  } links;
  if (!in_playbin) {
    links.overlay = gst_bin_get_by_name (GST_BIN (play), "o");
    g_signal_connect (source, "pad-added", G_CALLBACK (+[] (GstElement *,
                GstPad *pad, gpointer data) {
          Links *l = static_cast<Links *> (data);
          const gchar *name = GST_PAD_NAME (pad);
          const bool video = g_str_has_prefix (name, "video");
          const char *to = video ? "video_sink"
              : g_str_has_prefix (name, "text") ? "text_sink" : nullptr;
          if (to == nullptr)
            return;
          GstPad *sink = gst_element_get_static_pad (l->overlay, to);
          EXPECT_EQ (gst_pad_link (pad, sink), GST_PAD_LINK_OK) << name;
          gst_object_unref (sink);
          l->video = l->video || video;
        }), &links);
    gst_object_unref (links.overlay);
  }
  gst_object_unref (source);
  GstBus *bus = gst_element_get_bus (play);
  gst_element_set_state (play, GST_STATE_PLAYING);
  const GstStateChangeReturn started =
      gst_element_get_state (play, NULL, NULL, 20 * GST_SECOND);
  if (started != GST_STATE_CHANGE_SUCCESS && !in_playbin && !links.video) {
    /* decodebin3 1.22 now and then selects only the stream of the input
     * whose collection came last (its log: "Replacing non-NULL
     * requested_selection"): no video, nothing of this element runs */
    gst_element_set_state (play, GST_STATE_NULL);
    gst_object_unref (bus);
    gst_object_unref (play);
    GTEST_SKIP () << "decodebin3 exposed no video stream";
  }
  ASSERT_EQ (started, GST_STATE_CHANGE_SUCCESS) << c.what << ": "
      << first_error (play);
  if (c.seek_to >= 0) {
    EXPECT_TRUE (gst_element_seek_simple (play, GST_FORMAT_TIME,
            GST_SEEK_FLAG_FLUSH, (GstClockTime) (c.seek_to * GST_SECOND)));
  }
  GstMessage *msg = gst_bus_timed_pop_filtered (bus, 60 * GST_SECOND,
      (GstMessageType) (GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE (msg, nullptr) << c.what << ": no EOS within 60 s";
  EXPECT_EQ (GST_MESSAGE_TYPE (msg), GST_MESSAGE_EOS) << c.what;
  gst_message_unref (msg);
  const std::set<std::string> used = factories_in (play);
  EXPECT_TRUE (used.count ("subattroverlay")) << c.what;
  EXPECT_TRUE (used.count ("subattrvttparse")) << c.what;
  gst_element_set_state (play, GST_STATE_NULL);
  gst_object_unref (bus);
  gst_object_unref (play);
}

INSTANTIATE_TEST_SUITE_P (Pipeline, PlaysToTheEnd, ::testing::Values (
    PlayCase { "playbin, the sample", "playbin", false, -1 },
    PlayCase { "uridecodebin3, the sample", "uridecodebin3", false, -1 },
    PlayCase { "playbin, the sample after a seek", "playbin", false, 20.0 },
    PlayCase { "uridecodebin3, the sample after a seek", "uridecodebin3", false, 20.0 },
    /* decodebin3 1.22 gives a text stream without cues no output, with or
     * without this plugin (playbin3 then does not preroll) */
    PlayCase { "playbin, no cue", "playbin", true, -1 }));

/* ------------------------------------------------------------------ */
/* Plain text side by side with textoverlay: appsrc text → each overlay
 * over black video → appsink. */

/* The frame at 1 s of `text` (caps format `format`, shown 0-5 s) drawn by
 * `factory`. */
Image
overlay_frame (const char *factory, const char *format, const std::string &text)
{
  const std::string desc = std::string ("appsrc name=text format=time caps=\"text/x-raw, format=")
      + format + "\" ! o.text_sink videotestsrc pattern=black num-buffers=8 ! video/x-raw, "
      "format=BGRx, width=" + std::to_string (W) + ", height=" + std::to_string (H)
      + ", framerate=4/1 ! " + factory + " name=o ! videoconvert ! video/x-raw, format=BGRx"
      " ! appsink name=out sync=false";
  GstElement *pipeline = gst_parse_launch (desc.c_str (), NULL);
  EXPECT_NE (pipeline, nullptr) << desc;
  Image img;
  if (pipeline == nullptr)
    return img;
  GstElement *src = gst_bin_get_by_name (GST_BIN (pipeline), "text");
  GstElement *sink = gst_bin_get_by_name (GST_BIN (pipeline), "out");
  GstBuffer *buf = gst_buffer_new_memdup (text.data (), text.size ());
  GST_BUFFER_PTS (buf) = 0;
  GST_BUFFER_DURATION (buf) = 5 * GST_SECOND;
  gst_app_src_push_buffer (GST_APP_SRC (src), buf);
  gst_app_src_end_of_stream (GST_APP_SRC (src));
  gst_element_set_state (pipeline, GST_STATE_PLAYING);
  GstClockTime pts = GST_CLOCK_TIME_NONE;
  img = frame_at (sink, GST_SECOND, &pts);
  EXPECT_EQ (img.width, W) << factory << ": no frame at 1 s: " << first_error (pipeline);
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (sink);
  gst_object_unref (src);
  gst_object_unref (pipeline);
  return img;
}

struct SideBySide {
  const char *what, *format, *text;
  /* what textoverlay is given to draw the same: the text itself, or for
   * SubRip tags in utf8 (which it prints literally) the markup they mean */
  const char *reference_format, *reference_text;
  bool at_top;          /* {\an8}: where textoverlay cannot put it */
  uint32_t span_colour; /* 0 without a coloured span */
};

void PrintTo (const SideBySide &c, std::ostream *os) { *os << c.what; }

class PlainTextAgainstTextoverlay : public Pipeline,
    public ::testing::WithParamInterface<SideBySide> {};

TEST_P (PlainTextAgainstTextoverlay, DrawsAtLeastAsWell)
{
  const SideBySide &c = GetParam ();
  const std::string name = case_name (c.what, '-');
  const Image ours = overlay_frame ("subattroverlay", c.format, c.text);
  const Image theirs = overlay_frame ("textoverlay", c.reference_format, c.reference_text);
  ASSERT_EQ (ours.width, W);
  ASSERT_EQ (theirs.width, W);
  write_png (ours, out_dir () + "/plain-" + name + "-subattroverlay.png");
  write_png (theirs, out_dir () + "/plain-" + name + "-textoverlay.png");
  const Lit o = measure (ours, {}), t = measure (theirs, {});
  ASSERT_GT (t.count, 100) << "textoverlay drew nothing";
  ASSERT_GT (o.count, 100) << "nothing drawn";
  const int ours_width = o.right - o.left, theirs_width = t.right - t.left;
  const int ours_height = o.bottom - o.top, theirs_height = t.bottom - t.top;
  const std::string where = "ours (" + std::to_string (o.left) + ", " + std::to_string (o.top)
      + ")-(" + std::to_string (o.right) + ", " + std::to_string (o.bottom) + "), textoverlay's ("
      + std::to_string (t.left) + ", " + std::to_string (t.top) + ")-(" + std::to_string (t.right)
      + ", " + std::to_string (t.bottom) + ")";
  /* the same text at a comparable size: a tag drawn as text would widen
   * it by far more */
  EXPECT_GT (ours_width, theirs_width * 0.7) << where;
  EXPECT_LT (ours_width, theirs_width * 1.4) << where;
  EXPECT_GE (ours_height, theirs_height * 0.8) << "smaller than textoverlay's: " << where;
  EXPECT_NEAR ((o.left + o.right) / 2.0, W / 2.0, W / 20.0) << "centred: " << where;
  if (c.at_top) {
    EXPECT_LT (o.bottom, H / 4) << where;
  } else {
    /* the bottom, no higher than textoverlay's text nor lower into the
     * frame's edge than a line */
    EXPECT_GT (o.top, H / 2) << where;
    EXPECT_NEAR (o.bottom, t.bottom, H / 12.0) << where;
    /* at least textoverlay's margin (its ypad, 25 pixels) off the edge */
    EXPECT_LE (o.bottom, H - 25) << where;
  }
  if (c.span_colour) {
    EXPECT_GT (count_near (theirs, c.span_colour, 60), 30) << "the reference lacks the colour";
    EXPECT_GT (count_near (ours, c.span_colour, 60), count_near (theirs, c.span_colour, 60) / 2)
        << "the span is not in its colour";
  }
}

INSTANTIATE_TEST_SUITE_P (Pipeline, PlainTextAgainstTextoverlay, ::testing::Values (
    SideBySide { "utf8 plain", "utf8", "Plain text at the bottom", "utf8",
      "Plain text at the bottom", false, 0 },
    SideBySide { "utf8 two lines", "utf8", "First line\nsecond line", "utf8",
      "First line\nsecond line", false, 0 },
    SideBySide { "markup bold italic", "pango-markup", "<b>Bold</b> and <i>italic</i> words",
      "pango-markup", "<b>Bold</b> and <i>italic</i> words", false, 0 },
    SideBySide { "markup span colour", "pango-markup",
      "<span foreground=\"#ffff00\">Yellow</span> and white", "pango-markup",
      "<span foreground=\"#ffff00\">Yellow</span> and white", false, 0xffff00 },
    SideBySide { "markup entities", "pango-markup", "Fish &amp; chips &lt;3", "pango-markup",
      "Fish &amp; chips &lt;3", false, 0 },
    SideBySide { "utf8 SubRip font colour", "utf8",
      "<font color=\"#00ff00\">Green</font> and white", "pango-markup",
      "<span foreground=\"#00ff00\">Green</span> and white", false, 0x00ff00 },
    /* subparse's markup for MicroDVD's {y:i}{c:$00FFFF} */
    SideBySide { "markup MicroDVD style", "pango-markup",
      "<span style=\"italic\" foreground=\"#FFFF00\">Italic yellow</span>", "pango-markup",
      "<span style=\"italic\" foreground=\"#FFFF00\">Italic yellow</span>", false, 0xffff00 },
    SideBySide { "utf8 SubRip an8", "utf8", "{\\an8}<i>Sign at the top</i>", "pango-markup",
      "<i>Sign at the top</i>", true, 0 }),
    NamedByWhat ());

}  // namespace
