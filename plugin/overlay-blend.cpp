/* Blending the overlay's composition into 8-bit Y'CbCr frames (see
 * overlay-blend.h). */
#include "overlay-blend.h"

#include <algorithm>
#include <iterator>

namespace subattroverlay {

namespace {

/* gst_video_blend()'s conversion of an unpacked ARGB pixel: alpha
 * premultiplied away when it was, then its BT.601 integer matrix. */
void
to_ycbcr (std::uint8_t *argb, bool premultiplied)
{
  int a = argb[0], r = argb[1], g = argb[2], b = argb[3];
  if (premultiplied && a) {
    r = (r * 255 + a / 2) / a;
    g = (g * 255 + a / 2) / a;
    b = (b * 255 + a / 2) / a;
  }
  const int y = (47 * r + 157 * g + 16 * b + 4096) >> 8;
  const int u = (-26 * r - 87 * g + 112 * b + 32768) >> 8;
  const int v = (112 * r - 102 * g - 10 * b + 32768) >> 8;
  argb[1] = (std::uint8_t) std::clamp (y, 0, 255);
  argb[2] = (std::uint8_t) std::clamp (u, 0, 255);
  argb[3] = (std::uint8_t) std::clamp (v, 0, 255);
}

}  // namespace

Blender::~Blender ()
{
  if (composition_)
    gst_video_overlay_composition_unref (composition_);
}

/* 8-bit Y'CbCr without alpha whose unpacking and packing by
 * gst_video_blend() the Blender reproduces (the tests compare every one
 * byte for byte; NV61 and VYUY, for one, do not blend alike). */
static const GstVideoFormat handled_formats[] = {
  GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_YV12, GST_VIDEO_FORMAT_NV12,
  GST_VIDEO_FORMAT_NV21, GST_VIDEO_FORMAT_NV16, GST_VIDEO_FORMAT_NV24,
  GST_VIDEO_FORMAT_Y42B, GST_VIDEO_FORMAT_Y41B, GST_VIDEO_FORMAT_Y444,
  GST_VIDEO_FORMAT_YUV9, GST_VIDEO_FORMAT_YVU9, GST_VIDEO_FORMAT_YUY2,
  GST_VIDEO_FORMAT_UYVY, GST_VIDEO_FORMAT_YVYU, GST_VIDEO_FORMAT_v308,
  GST_VIDEO_FORMAT_IYU2,
};

bool
Blender::handles (const GstVideoFormatInfo *finfo)
{
  return finfo != nullptr && std::find (std::begin (handled_formats),
      std::end (handled_formats), GST_VIDEO_FORMAT_INFO_FORMAT (finfo))
      != std::end (handled_formats);
}

bool
Blender::prepare (GstVideoOverlayComposition *composition)
{
  if (composition == composition_)
    return true;
  if (composition_)
    gst_video_overlay_composition_unref (composition_);
  composition_ = nullptr;
  prepared_.clear ();

  const guint n = gst_video_overlay_composition_n_rectangles (composition);
  for (guint i = 0; i < n; i++) {
    GstVideoOverlayRectangle *rect =
        gst_video_overlay_composition_get_rectangle (composition, i);
    const GstVideoOverlayFormatFlags flags =
        gst_video_overlay_rectangle_get_flags (rect);
    GstBuffer *pixels =
        gst_video_overlay_rectangle_get_pixels_unscaled_raw (rect, flags);
    GstVideoMeta *meta = gst_buffer_get_video_meta (pixels);
    Prepared p;
    guint w, h;
    gst_video_overlay_rectangle_get_render_rectangle (rect, &p.x, &p.y, &w, &h);
    if (meta == nullptr || meta->width != w || meta->height != h)
      return false;             /* scaled: left to GStreamer */
    p.width = (int) w;
    p.height = (int) h;

    GstVideoInfo info;
    gst_video_info_set_format (&info, meta->format, w, h);
    GstVideoFrame source;
    if (!gst_video_frame_map (&source, &info, pixels, GST_MAP_READ))
      return false;
    const GstVideoFormatInfo *sinfo = info.finfo;
    if (sinfo->unpack_format != GST_VIDEO_FORMAT_ARGB) {
      gst_video_frame_unmap (&source);
      return false;
    }
    /* the global alpha as gst_video_blend() applies it */
    const guint global = (guint) (255.0 * gst_video_overlay_rectangle_get_global_alpha (rect));
    const bool premultiplied = flags & GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA;
    p.ayuv.resize ((size_t) w * h * 4);
    for (guint y = 0; y < h; y++) {
      std::uint8_t *line = &p.ayuv[(size_t) y * w * 4];
      sinfo->unpack_func (sinfo, GST_VIDEO_PACK_FLAG_NONE, line, source.data,
          source.info.stride, 0, y, w);
      for (guint x = 0; x < w; x++) {
        to_ycbcr (line + x * 4, premultiplied);
        line[x * 4] = (std::uint8_t) (line[x * 4] * global / 255);
      }
    }
    gst_video_frame_unmap (&source);
    prepared_.push_back (std::move (p));
  }
  composition_ = gst_video_overlay_composition_ref (composition);
  return true;
}

void
Blender::blend (GstVideoOverlayComposition *composition, GstVideoFrame *frame)
{
  const GstVideoFormatInfo *finfo = frame->info.finfo;
  if (!handles (finfo) || !prepare (composition)) {
    gst_video_overlay_composition_blend (composition, frame);
    return;
  }

  const int width = GST_VIDEO_FRAME_WIDTH (frame);
  const int height = GST_VIDEO_FRAME_HEIGHT (frame);
  for (const Prepared &p : prepared_) {
    const int x0 = std::max (0, p.x), x1 = std::min (width, p.x + p.width);
    const int y0 = std::max (0, p.y), y1 = std::min (height, p.y + p.height);
    if (x1 <= x0 || y1 <= y0)
      continue;
    for (guint c = 0; c < 3; c++) {
      /* A subsampled component keeps the value its first pixel had after
       * blending: gst_video_blend() packs chroma from even pixels of
       * chroma lines. */
      const int ws = GST_VIDEO_FORMAT_INFO_W_SUB (finfo, c);
      const int hs = GST_VIDEO_FORMAT_INFO_H_SUB (finfo, c);
      const int pstride = GST_VIDEO_FORMAT_INFO_PSTRIDE (finfo, c);
      const int stride = GST_VIDEO_FRAME_PLANE_STRIDE (frame, GST_VIDEO_FORMAT_INFO_PLANE (finfo, c));
      std::uint8_t *base = (std::uint8_t *) GST_VIDEO_FRAME_PLANE_DATA (frame,
          GST_VIDEO_FORMAT_INFO_PLANE (finfo, c)) + GST_VIDEO_FORMAT_INFO_POFFSET (finfo, c);
      const int step_x = 1 << ws, step_y = 1 << hs;
      for (int y = (y0 + step_y - 1) / step_y * step_y; y < y1; y += step_y) {
        std::uint8_t *row = base + (y >> hs) * stride;
        const std::uint8_t *src = &p.ayuv[((size_t) (y - p.y) * p.width) * 4];
        for (int x = (x0 + step_x - 1) / step_x * step_x; x < x1; x += step_x) {
          const std::uint8_t *s = src + (x - p.x) * 4;
          const unsigned a = s[0];
          if (a == 0)
            continue;
          std::uint8_t *d = row + (x >> ws) * pstride;
          *d = (std::uint8_t) ((s[1 + c] * a + *d * (255 - a)) / 255);
        }
      }
    }
  }
}

}  // namespace subattroverlay
