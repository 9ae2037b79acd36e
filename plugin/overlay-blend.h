/* Blending the overlay's composition into 8-bit frames.
 *
 * gst_video_overlay_composition_blend() converts every rectangle pixel
 * from RGB to Y'CbCr and unpacks and packs every line it touches, for each
 * frame. A cue's drawing stays the same for many frames: the Blender
 * converts it once and blends each frame's samples in place.
 *
 * Y'CbCr frames: the drawing is converted exactly as gst_video_blend()
 * does (its BT.601 integer matrix, its rounding), and blended with
 * gst_video_blend()'s formula, so that the bytes are the same as
 * gst_video_overlay_composition_blend() would give.
 *
 * RGB frames of four bytes a pixel (BGRx, RGBA, ...): the premultiplied
 * drawing is put in the frame's byte order once and cut, line by line,
 * into runs: transparent pixels skipped, a run of one colour (a cue's
 * background) blended as that constant, opaque runs copied, the rest
 * blended from the drawing; only the columns a run covers are touched.
 * The formula is gst_video_blend()'s for an opaque frame,
 * colour + frame × (255 − alpha) / 255 rounded down, in loops the
 * compiler vectorises; a pixel whose alpha is not 255 in a frame with
 * alpha gets gst_video_blend()'s own formula. The padding byte of BGRx and
 * the like is padding: the frame is opaque whatever it holds (GStreamer's
 * unpacking reads it as alpha; the two agree where it is 255, as
 * producers write it).
 *
 * Rectangles with global alpha or without premultiplied alpha, scaled
 * ones, and other formats (alpha Y'CbCr, more than 8 bits, packed groups,
 * tiles) go to gst_video_overlay_composition_blend().
 *
 * Plain C++17; one Blender per streaming thread. */
#pragma once

#include <gst/video/video.h>

#include <cstdint>
#include <vector>

namespace subattroverlay {

class Blender {
 public:
  Blender () = default;
  ~Blender ();
  Blender (const Blender &) = delete;
  Blender &operator= (const Blender &) = delete;

  /* Whether frames of this format are blended here rather than by
   * gst_video_overlay_composition_blend(). */
  static bool handles (const GstVideoFormatInfo *finfo);

  /* As gst_video_overlay_composition_blend (composition, frame). */
  void blend (GstVideoOverlayComposition *composition, GstVideoFrame *frame);

 private:
  /* A stretch of one line of an RGB drawing, in the frame's byte order. */
  struct Run {
    enum class Kind : std::uint8_t { kConstant, kCopy, kMixed };
    Kind kind = Kind::kMixed;
    int x = 0, length = 0;      /* pixels, from the rectangle's left edge */
    std::uint8_t colour[4] = {};        /* kConstant: the premultiplied pixel */
    std::uint8_t inverse_alpha = 0;     /* kConstant: 255 − its alpha */
    std::size_t offset = 0;     /* kCopy, kMixed: first byte in colour / inverse_alpha */
  };

  struct Prepared {
    int x, y, width, height;
    std::vector<std::uint8_t> ayuv;     /* Y'CbCr: alpha (global alpha applied), Y', Cb, Cr */
    /* RGB: runs of line y are runs[line_runs[y]] to runs[line_runs[y + 1]] */
    std::vector<std::size_t> line_runs;
    std::vector<Run> runs;
    std::vector<std::uint8_t> colour;           /* of kCopy and kMixed runs */
    std::vector<std::uint8_t> inverse_alpha;    /* the same, one per byte */
  };
  bool prepare (GstVideoOverlayComposition *composition, const GstVideoFormatInfo *finfo);
  static bool prepare_rectangle (GstVideoOverlayRectangle *rect,
      const GstVideoFormatInfo *finfo, Prepared &p);
  static void cut_runs (const std::uint8_t *px, int width, int alpha_offset, Prepared &p);
  static void blend_ycbcr (const Prepared &p, GstVideoFrame *frame);
  static void blend_rgb (const Prepared &p, GstVideoFrame *frame);

  GstVideoOverlayComposition *composition_ = nullptr;   /* the one prepared, held */
  GstVideoFormat format_ = GST_VIDEO_FORMAT_UNKNOWN;    /* the frames it was prepared for */
  bool prepared_ok_ = false;    /* false: left to gst_video_overlay_composition_blend() */
  std::vector<Prepared> prepared_;
};

}  // namespace subattroverlay
