/* The overlay's Blender gives, byte for byte, what
 * gst_video_overlay_composition_blend() gives: for every raw format and
 * two frame sizes, rectangles at odd places and sizes, past each edge of
 * the frame and wider than it, translucent, opaque and with transparent
 * holes, with and without premultiplied alpha and global alpha, over a
 * frame of noise; drawings like a cue's (a background of one colour,
 * opaque strokes with soft edges, short and long transparent gaps); and
 * again when the same composition is blended into the next frame (the
 * prepared drawing is reused) or another one replaces it. RGB frames
 * whose padding byte is not 255 are blended as opaque. */
#include "overlay-blend.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Pattern {
  kNoise,       /* random colours, one alpha with random columns, a hole */
  kCue,         /* a cue's drawing: background, strokes, gaps */
};

struct Rect {
  int x, y, w, h;
  guint8 alpha;
  bool premultiplied;
  float global_alpha;
  Pattern pattern = Pattern::kNoise;
};

/* One premultiplied BGRA pixel (the composition's byte order on
 * little-endian machines) of a cue's drawing: a coloured translucent
 * background (not grey, so that a byte order mix-up shows), white strokes
 * with soft edges, long opaque stretches of one colour and of many,
 * transparent margins, a short and a long gap. */
void
cue_pixel (guint8 *p, int x, int y, int w, int h, std::mt19937 &rng)
{
  const guint8 background[4] = { 30, 60, 90, 200 };
  if (y % 4 == 1 && x > 5 && x < 10) {  /* a short gap, transparent with colour: left out */
    const guint8 stray[4] = { 9, 9, 9, 0 };
    std::copy (stray, stray + 4, p);
    return;
  }
  if (y % 4 == 3 && x >= 5 && x < 25) {         /* a long opaque white stroke */
    std::fill (p, p + 4, 255);
    return;
  }
  if (y % 4 == 0 && x >= w / 2 && x < w / 2 + 18) {     /* opaque, of many colours */
    for (int c = 0; c < 3; c++)
      p[c] = (guint8) rng ();
    p[3] = 255;
    return;
  }
  if (y < 2 || y >= h - 2 || x < 3 || x >= w - 3 || (y % 4 == 2 && x > w / 3 && x < w / 3 + 25)) {
    std::fill (p, p + 4, 0);
    return;
  }
  const unsigned r = rng () % 40;
  const guint8 a = r < 10 ? 255 : r < 13 ? (guint8) rng () : 0;
  if (a == 0) {
    std::copy (background, background + 4, p);
    return;
  }
  /* a stroke pixel over the background, as cairo composites it */
  for (int c = 0; c < 3; c++)
    p[c] = (guint8) (a + background[c] * (255 - a) / 255);
  p[3] = (guint8) (a + background[3] * (255 - a) / 255);
}

GstVideoOverlayRectangle *
rectangle (const Rect &r, guint32 seed)
{
  std::mt19937 rng (seed);
  std::vector<guint8> px ((size_t) r.w * r.h * 4);
  for (int y = 0; y < r.h; y++)
    for (int x = 0; x < r.w; x++) {
      guint8 *p = &px[((size_t) y * r.w + x) * 4];
      if (r.pattern == Pattern::kCue) {
        cue_pixel (p, x, y, r.w, r.h, rng);
        continue;
      }
      const bool hole = x > r.w / 3 && x < r.w / 2 && y > r.h / 3;
      const guint8 a = hole ? 0 : (x % 5 == 0 ? (guint8) rng () : r.alpha);
      for (int c = 0; c < 3; c++)
        p[c] = (guint8) (r.premultiplied ? rng () % 256 * a / 255 : rng ());
      p[3] = a;
    }
  GstBuffer *buf = gst_buffer_new_memdup (px.data (), px.size ());
  gst_buffer_add_video_meta (buf, GST_VIDEO_FRAME_FLAG_NONE,
      GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB, r.w, r.h);
  GstVideoOverlayRectangle *rect = gst_video_overlay_rectangle_new_raw (buf,
      r.x, r.y, r.w, r.h, r.premultiplied ?
      GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA :
      GST_VIDEO_OVERLAY_FORMAT_FLAG_NONE);
  gst_video_overlay_rectangle_set_global_alpha (rect, r.global_alpha);
  gst_buffer_unref (buf);
  return rect;
}

/* Places are for a 101 × 67 frame; in the 64 × 64 one more of them reach
 * past the edges. */
const std::vector<Rect> assorted = {
  { 13, 9, 41, 23, 204, true, 1.0f },    /* inside, odd corner and size */
  { 70, 50, 40, 30, 255, true, 1.0f },   /* past the right and bottom edges */
  { -5, -3, 20, 11, 128, false, 1.0f },  /* past the left and top edges */
  { 30, 20, 16, 16, 200, true, 0.6f },   /* overlapping, global alpha */
  { 2, 40, 1, 1, 255, true, 1.0f },      /* a single pixel */
};

const std::vector<Rect> cues = {
  { 13, 9, 61, 23, 0, true, 1.0f, Pattern::kCue },      /* inside, odd corner and size */
  { 70, 40, 45, 30, 0, true, 1.0f, Pattern::kCue },     /* past the right and bottom edges */
  { -7, -3, 40, 12, 0, true, 1.0f, Pattern::kCue },     /* past the left and top edges */
  { -4, 52, 110, 9, 0, true, 1.0f, Pattern::kCue },     /* wider than the frame */
  { 30, 20, 16, 16, 200, true, 1.0f },                  /* overlapping */
  { 2, 40, 1, 1, 255, true, 1.0f },                     /* a single pixel */
};

GstVideoOverlayComposition *
composition (const std::vector<Rect> &rects, guint32 seed)
{
  GstVideoOverlayComposition *comp = NULL;
  for (const Rect &r : rects) {
    GstVideoOverlayRectangle *rect = rectangle (r, seed++);
    if (comp == NULL)
      comp = gst_video_overlay_composition_new (rect);
    else
      gst_video_overlay_composition_add_rectangle (comp, rect);
    gst_video_overlay_rectangle_unref (rect);
  }
  return comp;
}

/* The byte of an RGB pixel that is neither R, G nor B (alpha or padding),
 * or -1 for other formats. */
int
fourth_byte (const GstVideoFormatInfo *finfo)
{
  if (!GST_VIDEO_FORMAT_INFO_IS_RGB (finfo) || GST_VIDEO_FORMAT_INFO_N_PLANES (finfo) != 1
      || GST_VIDEO_FORMAT_INFO_PSTRIDE (finfo, 0) != 4 || GST_VIDEO_FORMAT_INFO_BITS (finfo) != 8)
    return -1;
  return 6 - (int) (GST_VIDEO_FORMAT_INFO_POFFSET (finfo, 0)
      + GST_VIDEO_FORMAT_INFO_POFFSET (finfo, 1) + GST_VIDEO_FORMAT_INFO_POFFSET (finfo, 2));
}

/* What a frame's fourth byte holds. In RGB frames with padding, 255
 * (GStreamer reads the padding as alpha, and the two blends agree where
 * it is 255) unless kNoise; in frames with alpha, 255 but on every fifth
 * line and every thirteenth column (straight alpha blends differently
 * where the frame is not opaque), noise in a premultiplied frame. */
enum class FourthByte { kAsProduced, kNoise };

GstBuffer *
noise_frame (const GstVideoInfo &info, guint32 seed, FourthByte fourth = FourthByte::kAsProduced)
{
  std::mt19937 rng (seed);
  GstBuffer *buf = gst_buffer_new_allocate (NULL, info.size, NULL);
  GstMapInfo map;
  gst_buffer_map (buf, &map, GST_MAP_WRITE);
  for (gsize i = 0; i < map.size; i++)
    map.data[i] = (guint8) rng ();
  const int offset = fourth_byte (info.finfo);
  const bool premultiplied = GST_VIDEO_INFO_FLAGS (&info) & GST_VIDEO_FLAG_PREMULTIPLIED_ALPHA;
  if (offset >= 0 && fourth == FourthByte::kAsProduced && !premultiplied) {
    const bool alpha = GST_VIDEO_FORMAT_INFO_HAS_ALPHA (info.finfo);
    for (int y = 0; y < GST_VIDEO_INFO_HEIGHT (&info); y++)
      for (int x = 0; x < GST_VIDEO_INFO_WIDTH (&info); x++)
        if (!alpha || (y % 5 != 1 && x % 13 != 0))
          map.data[y * GST_VIDEO_INFO_PLANE_STRIDE (&info, 0) + x * 4 + offset] = 255;
  }
  gst_buffer_unmap (buf, &map);
  return buf;
}

/* Blends comp into a noise frame both ways (ours into one whose fourth
 * byte is `ours_fourth`); returns the first offset at which they differ,
 * skipping the fourth byte of RGB pixels when `skip_fourth`, or the frame
 * size. */
gsize
first_difference (const GstVideoInfo &info, subattroverlay::Blender &blender,
    GstVideoOverlayComposition *comp, guint32 seed,
    FourthByte ours_fourth = FourthByte::kAsProduced, bool skip_fourth = false)
{
  GstBuffer *reference = noise_frame (info, seed);
  GstBuffer *ours = noise_frame (info, seed, ours_fourth);
  GstVideoFrame a, b;
  gst_video_frame_map (&a, &info, reference, GST_MAP_READWRITE);
  gst_video_frame_map (&b, &info, ours, GST_MAP_READWRITE);
  gst_video_overlay_composition_blend (comp, &a);
  blender.blend (comp, &b);
  gst_video_frame_unmap (&a);
  gst_video_frame_unmap (&b);

  GstMapInfo ma, mb;
  gst_buffer_map (reference, &ma, GST_MAP_READ);
  gst_buffer_map (ours, &mb, GST_MAP_READ);
  const int fourth = skip_fourth ? fourth_byte (info.finfo) : -1;
  const gsize stride = GST_VIDEO_INFO_PLANE_STRIDE (&info, 0);
  gsize first = 0;
  while (first < ma.size && (ma.data[first] == mb.data[first]
          || (fourth >= 0 && (int) (first % stride % 4) == fourth)))
    first++;
  gst_buffer_unmap (reference, &ma);
  gst_buffer_unmap (ours, &mb);
  gst_buffer_unref (reference);
  gst_buffer_unref (ours);
  return first;
}

struct Size {
  int width, height;
};
const Size sizes[] = { { 101, 67 }, { 64, 64 } };      /* odd: chroma edges are exercised */

/* Compositions blended one after the other into frames by one Blender:
 * a composition again (its preparation reused), then another. */
struct Step {
  const char *what;
  const std::vector<Rect> *rects;
  guint32 seed;
};
const Step steps[] = {
  { "assorted", &assorted, 1 },
  { "assorted, next frame", &assorted, 1 },
  { "cues", &cues, 10 },
  { "cues, next frame", &cues, 10 },
  { "other cues", &cues, 20 },
  { "assorted again", &assorted, 100 },
};

std::string
label (const Size &size, const Step &step)
{
  return std::to_string (size.width) + "x" + std::to_string (size.height) + ", " + step.what;
}

class Blending : public ::testing::TestWithParam<const char *> {};

TEST_P (Blending, GivesTheBytesOfGstreamersBlend)
{
  const GstVideoFormat format = gst_video_format_from_string (GetParam ());
  ASSERT_NE (format, GST_VIDEO_FORMAT_UNKNOWN);
  for (const Size &size : sizes) {
    GstVideoInfo info;
    gst_video_info_set_format (&info, format, size.width, size.height);
    subattroverlay::Blender blender;
    guint32 frame_seed = 7;
    for (const Step &step : steps) {
      GstVideoOverlayComposition *comp = composition (*step.rects, step.seed);
      EXPECT_EQ (first_difference (info, blender, comp, frame_seed++), info.size)
          << label (size, step);
      gst_video_overlay_composition_unref (comp);
    }
  }
}

/* Y'CbCr at every subsampling, planar, semi-planar and packed, RGB in
 * every byte order with padding or alpha (the Blender's own), and formats
 * it leaves to GStreamer. */
INSTANTIATE_TEST_SUITE_P (Formats, Blending, ::testing::Values (
    "I420", "YV12", "NV12", "NV21", "NV16", "NV61", "NV24", "Y42B", "Y41B",
    "Y444", "YUV9", "YVU9", "YUY2", "UYVY", "YVYU", "VYUY", "v308", "IYU2",
    "BGRx", "RGBx", "xRGB", "xBGR", "BGRA", "RGBA", "ARGB", "ABGR",
    "AYUV", "RGB", "BGR", "GRAY8", "I420_10LE", "v210"),
    [] (const ::testing::TestParamInfo<const char *> &p) { return std::string (p.param); });

/* A frame with premultiplied alpha: gst_video_blend() composes it as
 * premultiplied whatever its alpha. */
TEST (Blending, GivesTheBytesOfGstreamersBlendOverPremultipliedFrames)
{
  for (const char *name : { "BGRA", "RGBA", "ARGB", "ABGR" }) {
    GstVideoInfo info;
    gst_video_info_set_format (&info, gst_video_format_from_string (name), 101, 67);
    info.flags = (GstVideoFlags) (info.flags | GST_VIDEO_FLAG_PREMULTIPLIED_ALPHA);
    subattroverlay::Blender blender;
    GstVideoOverlayComposition *comp = composition (cues, 10);
    EXPECT_EQ (first_difference (info, blender, comp, 7), info.size) << name;
    gst_video_overlay_composition_unref (comp);
  }
}

/* The padding byte of BGRx and the like is not alpha: a frame whose
 * padding is noise gets the colours of the same frame with padding 255. */
TEST (Blending, TakesRgbFramesWithPaddingAsOpaque)
{
  for (const char *name : { "BGRx", "RGBx", "xRGB", "xBGR" }) {
    GstVideoInfo info;
    gst_video_info_set_format (&info, gst_video_format_from_string (name), 101, 67);
    subattroverlay::Blender blender;
    GstVideoOverlayComposition *comp = composition (cues, 10);
    EXPECT_EQ (first_difference (info, blender, comp, 7, FourthByte::kNoise, true),
        info.size) << name;
    gst_video_overlay_composition_unref (comp);
  }
}

TEST (Blending, HandlesEightBitYCbCrWithoutAlphaAndFourByteRgbItself)
{
  struct { const char *format; bool handled; } table[] = {
    { "I420", true }, { "NV12", true }, { "YUY2", true }, { "Y444", true },
    { "BGRx", true }, { "xRGB", true }, { "BGRA", true }, { "ABGR", true },
    { "AYUV", false }, { "RGB", false }, { "BGR", false }, { "GRAY8", false },
    { "NV61", false }, { "I420_10LE", false }, { "v210", false },
    { "NV12_64Z32", false }, { "ARGB64", false },
  };
  for (const auto &t : table)
    EXPECT_EQ (subattroverlay::Blender::handles (gst_video_format_get_info
            (gst_video_format_from_string (t.format))), t.handled) << t.format;
}

}  // namespace
