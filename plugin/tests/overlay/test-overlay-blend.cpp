/* The overlay's Blender gives, byte for byte, what
 * gst_video_overlay_composition_blend() gives: for every raw format,
 * rectangles at odd places and sizes, partly outside the frame,
 * translucent, opaque and with transparent holes, with and without
 * premultiplied alpha and global alpha, over a frame of noise; and again
 * when the same composition is blended into the next frame (the prepared
 * conversion is reused) or another one replaces it. */
#include "overlay-blend.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr int W = 101, H = 67;   /* odd: chroma edges are exercised */

struct Rect {
  int x, y, w, h;
  guint8 alpha;
  bool premultiplied;
  float global_alpha;
};

GstVideoOverlayRectangle *
rectangle (const Rect &r, guint32 seed)
{
  std::mt19937 rng (seed);
  std::vector<guint8> px ((size_t) r.w * r.h * 4);
  for (int y = 0; y < r.h; y++)
    for (int x = 0; x < r.w; x++) {
      guint8 *p = &px[((size_t) y * r.w + x) * 4];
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

GstVideoOverlayComposition *
composition (guint32 seed)
{
  const Rect rects[] = {
    { 13, 9, 41, 23, 204, true, 1.0f },    /* inside, odd corner and size */
    { 70, 50, 40, 30, 255, true, 1.0f },   /* past the right and bottom edges */
    { -5, -3, 20, 11, 128, false, 1.0f },  /* past the left and top edges */
    { 30, 20, 16, 16, 200, true, 0.6f },   /* overlapping, global alpha */
    { 2, 40, 1, 1, 255, true, 1.0f },      /* a single pixel */
  };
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

GstBuffer *
noise_frame (const GstVideoInfo &info, guint32 seed)
{
  std::mt19937 rng (seed);
  GstBuffer *buf = gst_buffer_new_allocate (NULL, info.size, NULL);
  GstMapInfo map;
  gst_buffer_map (buf, &map, GST_MAP_WRITE);
  for (gsize i = 0; i < map.size; i++)
    map.data[i] = (guint8) rng ();
  gst_buffer_unmap (buf, &map);
  return buf;
}

/* Blends comp into a noise frame both ways; returns the first offset at
 * which they differ, or the frame size. */
gsize
first_difference (const GstVideoInfo &info, subattroverlay::Blender &blender,
    GstVideoOverlayComposition *comp, guint32 seed)
{
  GstBuffer *reference = noise_frame (info, seed);
  GstBuffer *ours = gst_buffer_copy_deep (reference);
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
  gsize first = 0;
  while (first < ma.size && ma.data[first] == mb.data[first])
    first++;
  gst_buffer_unmap (reference, &ma);
  gst_buffer_unmap (ours, &mb);
  gst_buffer_unref (reference);
  gst_buffer_unref (ours);
  return first;
}

class Blending : public ::testing::TestWithParam<const char *> {};

TEST_P (Blending, GivesTheBytesOfGstreamersBlend)
{
  const GstVideoFormat format = gst_video_format_from_string (GetParam ());
  ASSERT_NE (format, GST_VIDEO_FORMAT_UNKNOWN);
  GstVideoInfo info;
  gst_video_info_set_format (&info, format, W, H);

  subattroverlay::Blender blender;
  GstVideoOverlayComposition *first = composition (1);
  GstVideoOverlayComposition *second = composition (100);
  EXPECT_EQ (first_difference (info, blender, first, 7), info.size) << "first frame";
  EXPECT_EQ (first_difference (info, blender, first, 8), info.size) << "same composition, next frame";
  EXPECT_EQ (first_difference (info, blender, second, 9), info.size) << "a new composition";
  gst_video_overlay_composition_unref (first);
  gst_video_overlay_composition_unref (second);
}

/* Y'CbCr at every subsampling, planar, semi-planar and packed (the
 * Blender's own), and formats it leaves to GStreamer. */
INSTANTIATE_TEST_SUITE_P (Formats, Blending, ::testing::Values (
    "I420", "YV12", "NV12", "NV21", "NV16", "NV61", "NV24", "Y42B", "Y41B",
    "Y444", "YUV9", "YVU9", "YUY2", "UYVY", "YVYU", "VYUY", "v308", "IYU2",
    "AYUV", "BGRx", "BGRA", "RGB", "GRAY8", "I420_10LE", "v210"),
    [] (const ::testing::TestParamInfo<const char *> &p) { return std::string (p.param); });

TEST (Blending, HandlesEightBitYCbCrWithoutAlphaItself)
{
  struct { const char *format; bool handled; } table[] = {
    { "I420", true }, { "NV12", true }, { "YUY2", true }, { "Y444", true },
    { "AYUV", false }, { "BGRx", false }, { "GRAY8", false }, { "NV61", false },
    { "I420_10LE", false }, { "v210", false }, { "NV12_64Z32", false },
  };
  for (const auto &t : table)
    EXPECT_EQ (subattroverlay::Blender::handles (gst_video_format_get_info
            (gst_video_format_from_string (t.format))), t.handled) << t.format;
}

}  // namespace
