/* Blending the overlay's composition into 8-bit frames (see
 * overlay-blend.h). */
#include "overlay-blend.h"

#include <algorithm>
#include <cstring>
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

/* 8-bit Y'CbCr without alpha whose unpacking and packing by
 * gst_video_blend() the Blender reproduces (the tests compare every one
 * byte for byte; NV61 and VYUY, for one, do not blend alike). */
const GstVideoFormat ycbcr_formats[] = {
  GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_YV12, GST_VIDEO_FORMAT_NV12,
  GST_VIDEO_FORMAT_NV21, GST_VIDEO_FORMAT_NV16, GST_VIDEO_FORMAT_NV24,
  GST_VIDEO_FORMAT_Y42B, GST_VIDEO_FORMAT_Y41B, GST_VIDEO_FORMAT_Y444,
  GST_VIDEO_FORMAT_YUV9, GST_VIDEO_FORMAT_YVU9, GST_VIDEO_FORMAT_YUY2,
  GST_VIDEO_FORMAT_UYVY, GST_VIDEO_FORMAT_YVYU, GST_VIDEO_FORMAT_v308,
  GST_VIDEO_FORMAT_IYU2,
};

/* RGB in four bytes a pixel, one plane, any byte order. */
const GstVideoFormat rgb_formats[] = {
  GST_VIDEO_FORMAT_BGRx, GST_VIDEO_FORMAT_RGBx, GST_VIDEO_FORMAT_xRGB,
  GST_VIDEO_FORMAT_xBGR, GST_VIDEO_FORMAT_BGRA, GST_VIDEO_FORMAT_RGBA,
  GST_VIDEO_FORMAT_ARGB, GST_VIDEO_FORMAT_ABGR,
};

template <std::size_t N> bool
listed (const GstVideoFormat (&formats)[N], GstVideoFormat format)
{
  return std::find (std::begin (formats), std::end (formats), format) != std::end (formats);
}

bool
is_rgb (const GstVideoFormatInfo *finfo)
{
  return listed (rgb_formats, GST_VIDEO_FORMAT_INFO_FORMAT (finfo));
}

/* Where R, G, B and alpha (or padding) sit in a pixel of an RGB frame. */
struct ByteOrder {
  int offset[4];                /* of A, R, G, B: the unpacked ARGB order */
};

ByteOrder
byte_order (const GstVideoFormatInfo *finfo)
{
  ByteOrder o;
  for (int c = 0; c < 3; c++)
    o.offset[1 + c] = (int) GST_VIDEO_FORMAT_INFO_POFFSET (finfo, c);
  /* the four offsets are 0 to 3: alpha or padding takes the one left */
  o.offset[0] = 6 - o.offset[1] - o.offset[2] - o.offset[3];
  return o;
}

/* Runs shorter than this are not worth their own loop: a short stretch
 * of one colour stays in a mixed run, a short transparent gap is blended
 * as transparent rather than splitting one. */
constexpr int kMinRun = 16;

/* colour + frame × inverse_alpha / 255, rounded down, at most 255:
 * gst_video_blend()'s premultiplied source over an opaque frame
 * ((colour × 255 + frame × (255 − alpha)) / 255). Exact for the
 * product up to 255 × 255. */
inline std::uint8_t
over (unsigned colour, unsigned frame, unsigned inverse_alpha)
{
  const unsigned t = frame * inverse_alpha;
  const unsigned v = colour + ((t + 1 + (t >> 8)) >> 8);
  return (std::uint8_t) (v < 255 ? v : 255);
}

/* The loops work in blocks of a fixed size, which the compiler
 * vectorises at -O2; the bytes past the last block are done as one more
 * block, copied out and back. */
constexpr std::size_t kBlock = 64;      /* bytes: 16 pixels */

void
blend_mixed_block (std::uint8_t *__restrict d, const std::uint8_t *__restrict colour,
    const std::uint8_t *__restrict inverse_alpha)
{
  for (std::size_t k = 0; k < kBlock; k++)
    d[k] = over (colour[k], d[k], inverse_alpha[k]);
}

void
blend_mixed (std::uint8_t *d, const std::uint8_t *colour,
    const std::uint8_t *inverse_alpha, std::size_t n)
{
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock)
    blend_mixed_block (d + i, colour + i, inverse_alpha + i);
  if (i == n)
    return;
  std::uint8_t dt[kBlock], ct[kBlock] = {}, it[kBlock] = {};
  std::memcpy (dt, d + i, n - i);
  std::memcpy (ct, colour + i, n - i);
  std::memcpy (it, inverse_alpha + i, n - i);
  blend_mixed_block (dt, ct, it);
  std::memcpy (d + i, dt, n - i);
}

void
blend_constant_block (std::uint8_t *__restrict d, const std::uint8_t *__restrict pattern,
    unsigned inverse_alpha)
{
  for (std::size_t k = 0; k < kBlock; k++)
    d[k] = over (pattern[k], d[k], inverse_alpha);
}

void
blend_constant (std::uint8_t *d, const std::uint8_t *colour,
    unsigned inverse_alpha, std::size_t n)
{
  std::uint32_t word;
  std::memcpy (&word, colour, 4);
  std::uint32_t pattern[kBlock / 4];
  std::fill (std::begin (pattern), std::end (pattern), word);
  const std::uint8_t *bytes = (const std::uint8_t *) pattern;
  std::size_t i = 0;
  if (inverse_alpha == 0) {
    for (; i + kBlock <= n; i += kBlock)
      std::memcpy (d + i, bytes, kBlock);
    std::memcpy (d + i, bytes, n - i);
    return;
  }
  for (; i + kBlock <= n; i += kBlock)
    blend_constant_block (d + i, bytes, inverse_alpha);
  if (i == n)
    return;
  std::uint8_t dt[kBlock];
  std::memcpy (dt, d + i, n - i);
  blend_constant_block (dt, bytes, inverse_alpha);
  std::memcpy (d + i, dt, n - i);
}

/* Whether every pixel's byte at `offset` is 255: a frame with alpha is
 * opaque there. */
bool
opaque (const std::uint8_t *d, int offset, std::size_t pixels)
{
  unsigned all = 255;
  for (std::size_t i = 0; i < pixels; i++)
    all &= d[i * 4 + offset];
  return all == 255;
}

/* gst_video_blend() on a frame with alpha, not premultiplied, under a
 * premultiplied source: the alpha composed, the colour divided by it. */
void
blend_translucent (std::uint8_t *d, const std::uint8_t *colour,
    const std::uint8_t *inverse_alpha, std::size_t pixels, int alpha_offset,
    bool constant)
{
  for (std::size_t i = 0; i < pixels; i++, d += 4) {
    const std::uint8_t *s = constant ? colour : colour + i * 4;
    const unsigned ia = constant ? inverse_alpha[0] : inverse_alpha[i * 4];
    const unsigned a = 255 - ia;
    if (a == 0)
      continue;
    const unsigned ad = d[alpha_offset];
    unsigned result = a + ad * ia / 255;
    d[alpha_offset] = (std::uint8_t) result;
    if (result == 0)
      result = 1;
    for (int k = 0; k < 4; k++) {
      if (k == alpha_offset)
        continue;
      const unsigned v = (s[k] * 255 + d[k] * ad * ia / 255) / result;
      d[k] = (std::uint8_t) std::min (v, 255u);
    }
  }
}

}  // namespace

Blender::~Blender ()
{
  if (composition_)
    gst_video_overlay_composition_unref (composition_);
}

bool
Blender::handles (const GstVideoFormatInfo *finfo)
{
  return finfo != nullptr && (listed (ycbcr_formats, GST_VIDEO_FORMAT_INFO_FORMAT (finfo))
      || is_rgb (finfo));
}

bool
Blender::prepare (GstVideoOverlayComposition *composition, const GstVideoFormatInfo *finfo)
{
  const GstVideoFormat format = GST_VIDEO_FORMAT_INFO_FORMAT (finfo);
  if (composition == composition_ && format == format_)
    return prepared_ok_;
  if (composition_)
    gst_video_overlay_composition_unref (composition_);
  composition_ = gst_video_overlay_composition_ref (composition);
  format_ = format;
  prepared_.clear ();

  /* one that cannot be prepared is not tried again for every frame */
  prepared_ok_ = false;
  const guint n = gst_video_overlay_composition_n_rectangles (composition);
  for (guint i = 0; i < n; i++) {
    Prepared p;
    if (!prepare_rectangle (gst_video_overlay_composition_get_rectangle
            (composition, i), finfo, p))
      return false;
    prepared_.push_back (std::move (p));
  }
  prepared_ok_ = true;
  return true;
}

bool
Blender::prepare_rectangle (GstVideoOverlayRectangle *rect,
    const GstVideoFormatInfo *finfo, Prepared &p)
{
  const GstVideoOverlayFormatFlags flags = gst_video_overlay_rectangle_get_flags (rect);
  GstBuffer *pixels = gst_video_overlay_rectangle_get_pixels_unscaled_raw (rect, flags);
  GstVideoMeta *meta = gst_buffer_get_video_meta (pixels);
  guint w, h;
  gst_video_overlay_rectangle_get_render_rectangle (rect, &p.x, &p.y, &w, &h);
  if (meta == nullptr || meta->width != w || meta->height != h)
    return false;               /* scaled: left to GStreamer */
  p.width = (int) w;
  p.height = (int) h;
  /* the global alpha as gst_video_blend() applies it */
  const guint global = (guint) (255.0 * gst_video_overlay_rectangle_get_global_alpha (rect));
  const bool premultiplied = flags & GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA;
  const bool rgb = is_rgb (finfo);
  if (rgb && (!premultiplied || global != 255))
    return false;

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

  std::vector<std::uint8_t> line ((size_t) w * 4);
  const ByteOrder order = rgb ? byte_order (finfo) : ByteOrder {};
  std::vector<std::uint8_t> px ((size_t) w * 4);
  if (rgb)
    p.line_runs.push_back (0);
  else
    p.ayuv.resize ((size_t) w * h * 4);
  for (guint y = 0; y < h; y++) {
    std::uint8_t *argb = rgb ? line.data () : &p.ayuv[(size_t) y * w * 4];
    sinfo->unpack_func (sinfo, GST_VIDEO_PACK_FLAG_NONE, argb, source.data,
        source.info.stride, 0, y, w);
    if (!rgb) {
      for (guint x = 0; x < w; x++) {
        to_ycbcr (argb + x * 4, premultiplied);
        argb[x * 4] = (std::uint8_t) (argb[x * 4] * global / 255);
      }
      continue;
    }
    /* in the frame's byte order; transparent pixels all zero, as
     * gst_video_blend() leaves the frame alone under them */
    for (guint x = 0; x < w; x++)
      for (int c = 0; c < 4; c++)
        px[x * 4 + order.offset[c]] = argb[x * 4] ? argb[x * 4 + c] : 0;
    cut_runs (px.data (), (int) w, order.offset[0], p);
    p.line_runs.push_back (p.runs.size ());
  }
  gst_video_frame_unmap (&source);
  return true;
}

/* Cuts one line of premultiplied pixels in the frame's byte order into
 * p's runs. */
void
Blender::cut_runs (const std::uint8_t *px, int width, int alpha_offset, Prepared &p)
{
  auto alpha = [&] (int x) { return px[x * 4 + alpha_offset]; };
  auto same = [&] (int a, int b) { return std::memcmp (px + a * 4, px + b * 4, 4) == 0; };
  bool mixed = false;           /* the last run is open to more pixels */
  auto close = [&] () {
    if (!mixed)
      return;
    Run &r = p.runs.back ();
    const std::uint8_t *ia = &p.inverse_alpha[r.offset];
    if (std::all_of (ia, ia + r.length * 4, [] (std::uint8_t v) { return v == 0; }))
      r.kind = Run::Kind::kCopy;
    mixed = false;
  };
  auto append = [&] (int from, int to) {
    if (!mixed) {
      Run r;
      r.kind = Run::Kind::kMixed;
      r.x = from;
      r.offset = p.colour.size ();
      p.runs.push_back (r);
      mixed = true;
    }
    p.runs.back ().length += to - from;
    p.colour.insert (p.colour.end (), px + from * 4, px + to * 4);
    for (int x = from; x < to; x++)
      p.inverse_alpha.insert (p.inverse_alpha.end (), 4, (std::uint8_t) (255 - alpha (x)));
  };

  for (int x = 0; x < width;) {
    int end = x + 1;
    if (alpha (x) == 0) {
      while (end < width && alpha (end) == 0)
        end++;
      if (mixed && end - x < kMinRun && end < width)
        append (x, end);        /* a short gap: blended as transparent */
      else
        close ();
    } else {
      while (end < width && same (x, end))
        end++;
      if (end - x >= kMinRun) {
        close ();
        Run r;
        r.kind = Run::Kind::kConstant;
        r.x = x;
        r.length = end - x;
        std::memcpy (r.colour, px + x * 4, 4);
        r.inverse_alpha = (std::uint8_t) (255 - alpha (x));
        p.runs.push_back (r);
      } else {
        append (x, end);
      }
    }
    x = end;
  }
  close ();
}

void
Blender::blend (GstVideoOverlayComposition *composition, GstVideoFrame *frame)
{
  const GstVideoFormatInfo *finfo = frame->info.finfo;
  if (!handles (finfo) || !prepare (composition, finfo)) {
    gst_video_overlay_composition_blend (composition, frame);
    return;
  }
  for (const Prepared &p : prepared_) {
    if (is_rgb (finfo))
      blend_rgb (p, frame);
    else
      blend_ycbcr (p, frame);
  }
}

void
Blender::blend_ycbcr (const Prepared &p, GstVideoFrame *frame)
{
  const GstVideoFormatInfo *finfo = frame->info.finfo;
  const int width = GST_VIDEO_FRAME_WIDTH (frame);
  const int height = GST_VIDEO_FRAME_HEIGHT (frame);
  const int x0 = std::max (0, p.x), x1 = std::min (width, p.x + p.width);
  const int y0 = std::max (0, p.y), y1 = std::min (height, p.y + p.height);
  if (x1 <= x0 || y1 <= y0)
    return;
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

void
Blender::blend_rgb (const Prepared &p, GstVideoFrame *frame)
{
  const GstVideoFormatInfo *finfo = frame->info.finfo;
  const int width = GST_VIDEO_FRAME_WIDTH (frame);
  const int height = GST_VIDEO_FRAME_HEIGHT (frame);
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE (frame, 0);
  std::uint8_t *base = (std::uint8_t *) GST_VIDEO_FRAME_PLANE_DATA (frame, 0);
  /* a premultiplied frame blends as an opaque one (gst_video_blend()'s
   * formula is the same), one with straight alpha only where opaque */
  const bool straight_alpha = GST_VIDEO_FORMAT_INFO_HAS_ALPHA (finfo)
      && !(GST_VIDEO_INFO_FLAGS (&frame->info) & GST_VIDEO_FLAG_PREMULTIPLIED_ALPHA);
  const int alpha_offset = byte_order (finfo).offset[0];
  const int y0 = std::max (0, p.y), y1 = std::min (height, p.y + p.height);
  for (int y = y0; y < y1; y++) {
    std::uint8_t *row = base + (size_t) y * stride;
    const std::size_t first = p.line_runs[y - p.y], last = p.line_runs[y - p.y + 1];
    for (std::size_t i = first; i < last; i++) {
      const Run &r = p.runs[i];
      /* clipped to the frame */
      const int from = std::max (r.x, -p.x), to = std::min (r.x + r.length, width - p.x);
      if (to <= from)
        continue;
      const std::size_t n = (size_t) (to - from);
      std::uint8_t *d = row + (size_t) (p.x + from) * 4;
      const std::size_t skip = (size_t) (from - r.x) * 4;
      const bool constant = r.kind == Run::Kind::kConstant;
      const std::uint8_t *colour = constant ? r.colour : &p.colour[r.offset + skip];
      const std::uint8_t *inverse_alpha = constant ? &r.inverse_alpha
          : &p.inverse_alpha[r.offset + skip];
      if (straight_alpha && !opaque (d, alpha_offset, n)) {
        blend_translucent (d, colour, inverse_alpha, n, alpha_offset, constant);
        continue;
      }
      switch (r.kind) {
        case Run::Kind::kConstant:
          blend_constant (d, colour, r.inverse_alpha, n * 4);
          break;
        case Run::Kind::kCopy:
          std::memcpy (d, colour, n * 4);
          break;
        case Run::Kind::kMixed:
          blend_mixed (d, colour, inverse_alpha, n * 4);
          break;
      }
    }
  }
}

}  // namespace subattroverlay
