/* Blending the overlay's composition into 8-bit Y'CbCr frames.
 *
 * gst_video_overlay_composition_blend() converts every rectangle pixel
 * from RGB to Y'CbCr and unpacks and packs every line it touches, for each
 * frame. A cue's drawing stays the same for many frames: the Blender
 * converts it once, exactly as gst_video_blend() does (its BT.601 integer
 * matrix, its rounding), and then blends each frame's samples in place
 * with gst_video_blend()'s formula, so that the bytes are the same as
 * gst_video_overlay_composition_blend() would give. Other formats (RGB,
 * formats with alpha or more than 8 bits, packed groups, tiles) go to
 * gst_video_overlay_composition_blend().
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
  struct Prepared {
    int x, y, width, height;
    std::vector<std::uint8_t> ayuv;     /* alpha (global alpha applied), Y', Cb, Cr */
  };
  bool prepare (GstVideoOverlayComposition *composition);

  GstVideoOverlayComposition *composition_ = nullptr;   /* the one prepared, held */
  std::vector<Prepared> prepared_;
};

}  // namespace subattroverlay
