/* Renders a few WebVTT cues, as attribute sets in the mapping's
 * encodings, over a colour-bar test pattern and writes the frame as PNG:
 * the picture in the README.
 *
 *   ninja -C build overlay-frame      # writes docs/overlay-frame.png
 *   build/render/overlay-frame OUT.png
 */

#include "cue-renderer.h"

#include <gstsubattributes.h>
#include <cairo.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720;

GstStructure *
cue_set (const char *text, GstStructure *settings, std::vector<GstStructure *> more = {})
{
  more.push_back (gst_sub_attributes_rawdata_add (nullptr, text));
  more.push_back (settings);
  GstStructure *set = gst_structure_new_empty ("GstSubAttributesMeta");
  for (GstStructure *a : more) {
    gst_structure_set (set, gst_structure_get_name (a), GST_TYPE_STRUCTURE, a, NULL);
    gst_structure_free (a);
  }
  return set;
}

/* line, linenum, linealign, align, size, position, positionalign,
 * vertical, as docs/webvtt-mapping.md encodes them. */
GstStructure *
vtt (float line, int linenum, int align, float size = 100, float position = -1,
    int positionalign = 3, int vertical = 0, int linealign = 0)
{
  return gst_sub_attributes_webvttcue_add (nullptr, line, linenum, linealign, align, size,
      position, positionalign, vertical);
}

void
test_pattern (cairo_t *cr)
{
  /* 75% colour bars over the top two thirds, a grey ramp beneath. */
  static const double bars[7][3] = {{.75, .75, .75}, {.75, .75, 0}, {0, .75, .75},
      {0, .75, 0}, {.75, 0, .75}, {.75, 0, 0}, {0, 0, .75}};
  const double bar = kWidth / 7.0;
  for (int i = 0; i < 7; i++) {
    cairo_set_source_rgb (cr, bars[i][0], bars[i][1], bars[i][2]);
    cairo_rectangle (cr, i * bar, 0, bar + 1, kHeight * 2.0 / 3);
    cairo_fill (cr);
  }
  cairo_pattern_t *ramp = cairo_pattern_create_linear (0, 0, kWidth, 0);
  cairo_pattern_add_color_stop_rgb (ramp, 0, 0.05, 0.05, 0.05);
  cairo_pattern_add_color_stop_rgb (ramp, 1, 0.6, 0.6, 0.6);
  cairo_set_source (cr, ramp);
  cairo_rectangle (cr, 0, kHeight * 2.0 / 3, kWidth, kHeight / 3.0);
  cairo_fill (cr);
  cairo_pattern_destroy (ramp);
}

}  // namespace

int
main (int argc, char **argv)
{
  gst_init (&argc, &argv);
  gst_debug_set_default_threshold (GST_LEVEL_NONE);
  gst_sub_attributes_init ();
  const char *out = argc > 1 ? argv[1] : "overlay-frame.png";

  /* "italic" in italic and yellow, "bold" in bold, with an outline. */
  const char *styled = "Styled runs: italic, bold and outlined";
  GstStructure *italic = gst_sub_attributes_font_sc_style_add (nullptr, 13, 19, 2);
  GstStructure *yellow = gst_sub_attributes_font_sc_color_add (nullptr, 13, 19, 0xffffff00u);
  GstStructure *bold = gst_sub_attributes_font_sc_weight_add (nullptr, 21, 25, 700);
  GstStructure *outlined = gst_sub_attributes_font_add (nullptr, 0, 30, 38, nullptr, 0.0f, 0, 0,
      0xffffffffu, 0, 0.0f, 0.0f, 0xffd01010u, 2, 0, 0, 0);

  std::vector<GstStructure *> cues = {
    cue_set ("A cue with default settings\nsits on the bottom line", vtt (0, 0, 1)),
    cue_set ("line:0 align:left", vtt (0, 1, 3)),
    cue_set ("line:30% position:70% size:40%", vtt (30, 2, 1, 40, 70, 1)),
    cue_set ("vertical:rl line:0", vtt (0, 1, 1, 100, -1, 3, 1)),
    cue_set (styled, vtt (-3, 1, 1), {italic, yellow, bold, outlined}),
    /* A region 40vw wide with 3 lines, its top-left corner at
     * (4vw, 40vh): the anchors already resolved. */
    cue_set ("First line of a region", vtt (0, 0, 3),
        {gst_sub_attributes_region_add (nullptr, 4, 40, 40, 18)}),
    cue_set ("and its second line", vtt (0, 0, 3),
        {gst_sub_attributes_region_add (nullptr, 4, 40, 40, 18)}),
  };

  subrender::Renderer renderer;
  std::vector<const GstStructure *> list (cues.begin (), cues.end ());
  const std::vector<subrender::Bitmap> &bitmaps = renderer.render (list, kWidth, kHeight);

  cairo_surface_t *frame = cairo_image_surface_create (CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t *cr = cairo_create (frame);
  test_pattern (cr);
  for (const subrender::Bitmap &b : bitmaps) {
    cairo_surface_t *s = cairo_image_surface_create_for_data (
        reinterpret_cast<unsigned char *> (const_cast<uint32_t *> (b.pixels.data ())),
        CAIRO_FORMAT_ARGB32, b.width, b.height, b.width * 4);
    cairo_set_source_surface (cr, s, b.x, b.y);
    cairo_paint (cr);
    cairo_surface_destroy (s);
  }
  cairo_destroy (cr);
  cairo_status_t status = cairo_surface_write_to_png (frame, out);
  cairo_surface_destroy (frame);
  for (GstStructure *s : cues)
    gst_structure_free (s);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf (stderr, "overlay-frame: cannot write %s: %s\n", out, cairo_status_to_string (status));
    return 1;
  }
  return 0;
}
