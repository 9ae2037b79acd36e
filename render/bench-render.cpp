/* The cue renderer at 1080p, side by side with what GStreamer's
 * textoverlay does for a new text (gst_base_text_overlay_render_pangocairo
 * with its defaults: an image of the text's ink size cleared, the shadow,
 * the outline as a stroked path, then the text), in one run:
 *   - new_cues: a cue set seen for the first time (layout and drawing);
 *   - new_wrapped_cue: the same for a cue that wraps (balanced lines);
 *   - same_cues: the following frames of that set (the cache);
 *   - same_styled_cues, same_timed_cues, same_region_cue: the same with
 *     CSS properties, states of the position and a styled region;
 *   - textoverlay_drawing: the same text drawn as textoverlay draws it;
 *   - pango_only: the text alone, Pango's least work;
 *   - hostile/...: the first frame of inputs a hostile or unlucky
 *     producer sends (render/hostile-cues.h): many cues at once, very
 *     long text, very long font chains; one layout each, timed from a
 *     fresh renderer; font_chain laid out anew at every iteration by a
 *     renderer that has drawn new_cues' cue (its fonts loaded, as in a
 *     playing overlay), side by side with new_cues, up to
 *     limits::kFontLinks links each cutting the text anew from its
 *     first byte, the most a frame reads; font_chain_next_frames the
 *     frames after the first, which read the cue again and compare it.
 * Run: build/render/bench-render (FONTCONFIG_FILE=build/render/fonts.conf
 * for the fonts the tests use). */

#include "cue-renderer.h"
#include "hostile-cues.h"

#include <gstsubattributes.h>
#include <pango/pangocairo.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
const char *const kText = "A subtitle cue of a usual length\non two lines";

GstStructure *
cue_set (const char *text, float line, int linenum, float size = 100)
{
  GstStructure *set = gst_structure_new_empty ("GstSubAttributesMeta");
  GstStructure *raw = gst_sub_attributes_rawdata_add (nullptr, text);
  GstStructure *vtt = gst_sub_attributes_webvttcue_add (nullptr, line, linenum, 0, 1, size, -1, 3, 0);
  gst_structure_set (set, "subtitle/raw-data", GST_TYPE_STRUCTURE, raw,
      "subtitle-attribute/webvttcue", GST_TYPE_STRUCTURE, vtt, NULL);
  gst_structure_free (raw);
  gst_structure_free (vtt);
  return set;
}

/* Wraps in a 40% box, so its lines are balanced. */
const char *const kLongText = "A longer subtitle cue that wraps in its box and whose lines are balanced";

struct Cues {
  std::vector<GstStructure *> sets;
  explicit Cues (const char *text = kText, float size = 100) { sets.push_back (cue_set (text, 0, 0, size)); }
  ~Cues () { for (GstStructure *s : sets) gst_structure_free (s); }
  std::vector<const GstStructure *> list () const { return {sets.begin (), sets.end ()}; }
};

void
new_cues (benchmark::State &state)
{
  Cues cues;
  subrender::Renderer renderer;
  for (auto _ : state) {
    renderer.reset ();
    benchmark::DoNotOptimize (renderer.render (cues.list (), kWidth, kHeight).data ());
  }
}

void
new_wrapped_cue (benchmark::State &state)
{
  Cues cues (kLongText, 40);
  subrender::Renderer renderer;
  for (auto _ : state) {
    renderer.reset ();
    benchmark::DoNotOptimize (renderer.render (cues.list (), kWidth, kHeight).data ());
  }
}

/* Frames after the first of the same cues at @position: the renderer
 * reads and compares them, and reuses its layout. */
void
same_frames (benchmark::State &state, Cues &cues, double position = std::numeric_limits<double>::quiet_NaN ())
{
  subrender::Renderer renderer;
  renderer.render (cues.list (), kWidth, kHeight, position);
  for (auto _ : state)
    benchmark::DoNotOptimize (renderer.render (cues.list (), kWidth, kHeight, position).data ());
  if (!renderer.last_render_reused_layout ())
    state.SkipWithError ("laid out again");
}

/* Appends @s to the GstValueArray @array, which takes it. */
void
append_structure (GValue *array, GstStructure *s)
{
  GValue item = G_VALUE_INIT;
  g_value_init (&item, GST_TYPE_STRUCTURE);
  g_value_take_boxed (&item, s);
  gst_value_array_append_and_take_value (array, &item);
}

/* Sets @field (taking @value) on attribute @kind of the first cue. */
void
set_on_first_cue (Cues &cues, const char *kind, const char *field, GValue *value)
{
  GstStructure *attribute = gst_structure_copy (gst_value_get_structure (
      gst_structure_get_value (cues.sets[0], kind)));
  gst_structure_take_value (attribute, field, value);
  gst_structure_set (cues.sets[0], kind, GST_TYPE_STRUCTURE, attribute, NULL);
  gst_structure_free (attribute);
}

void
same_cues (benchmark::State &state)
{
  Cues cues;
  same_frames (state, cues);
}

/* The same cue with STYLE properties that no kind carries (what the
 * mapping writes into "webvtt-css-styles"): read and compared on every
 * frame, beside same_cues. */
void
same_styled_cues (benchmark::State &state)
{
  Cues cues;
  GValue array = G_VALUE_INIT;
  gst_value_array_init (&array, 3);
  for (GstStructure *entry : {
           gst_structure_new ("webvtt-css-style", "start-index", G_TYPE_UINT, 0u, "stop-index", G_TYPE_UINT, 44u,
               "text-shadow", G_TYPE_STRING, "2px 2px 4px black", "line-height", G_TYPE_STRING, "1.2",
               "outline-color", G_TYPE_STRING, "lime", "outline-style", G_TYPE_STRING, "solid",
               "outline-width", G_TYPE_STRING, "2px", nullptr),
           gst_structure_new ("webvtt-css-style", "start-index", G_TYPE_UINT, 2u, "stop-index", G_TYPE_UINT, 10u,
               "opacity", G_TYPE_STRING, "0.5", "text-decoration-line", G_TYPE_STRING, "underline",
               "text-decoration-color", G_TYPE_STRING, "red", "text-decoration-style", G_TYPE_STRING, "wavy", nullptr),
           gst_structure_new ("webvtt-css-style", "start-index", G_TYPE_UINT, 11u, "stop-index", G_TYPE_UINT, 15u,
               "font-size", G_TYPE_STRING, "60px", nullptr)})
    append_structure (&array, entry);
  set_on_first_cue (cues, "subtitle/raw-data", "webvtt-css-styles", &array);
  same_frames (state, cues);
}

/* A sung cue's frames within one state of the position: eight states
 * of "webvtt-timed-styles" (the words sung so far lime with a shadow, as
 * the mapping writes ::cue(c:past) rules), read and compared on every
 * frame, beside same_cues. */
void
same_timed_cues (benchmark::State &state)
{
  Cues cues;
  GValue states = G_VALUE_INIT;
  gst_value_array_init (&states, 8);
  for (guint k = 1; k <= 8; k++) {
    GValue styles = G_VALUE_INIT;
    gst_value_array_init (&styles, k);
    for (guint w = 0; w < k; w++)
      append_structure (&styles, gst_structure_new ("webvtt-css-style", "start-index", G_TYPE_UINT, 5 * w,
          "stop-index", G_TYPE_UINT, 5 * w + 4, "color", G_TYPE_STRING, "lime", "text-shadow", G_TYPE_STRING,
          "2px 2px red", nullptr));
    GstStructure *one = gst_structure_new ("webvtt-timed-style", "from", G_TYPE_DOUBLE, double (k),
        "from-included", G_TYPE_BOOLEAN, FALSE, nullptr);
    gst_structure_take_value (one, "styles", &styles);
    append_structure (&states, one);
  }
  set_on_first_cue (cues, "subtitle/raw-data", "webvtt-timed-styles", &states);
  same_frames (state, cues, 4.5);
}

/* A cue in a region that ::cue-region rules style ("webvtt-css-style" on
 * the region attribute), frames after the first, beside same_cues. */
void
same_region_cue (benchmark::State &state)
{
  Cues cues;
  GstStructure *region = gst_sub_attributes_region_add (nullptr, 10, 70, 80, 18);
  gst_structure_set (cues.sets[0], "subtitle-attribute/region", GST_TYPE_STRUCTURE, region, NULL);
  gst_structure_free (region);
  GValue style = G_VALUE_INIT;
  g_value_init (&style, GST_TYPE_STRUCTURE);
  g_value_take_boxed (&style, gst_structure_new ("webvtt-css-style", "background-color", G_TYPE_STRING, "blue",
      "color", G_TYPE_STRING, "cyan", "opacity", G_TYPE_STRING, "0.8", "outline-color", G_TYPE_STRING, "lime",
      "outline-style", G_TYPE_STRING, "solid", "outline-width", G_TYPE_STRING, "3px", nullptr));
  set_on_first_cue (cues, "subtitle-attribute/region", "webvtt-css-style", &style);
  same_frames (state, cues);
}

enum class Drawing { TextOverlay, PangoOnly };

void
pango_drawing (benchmark::State &state, Drawing drawing)
{
  /* One font map for the process, as textoverlay shares one per class
   * (and Pango frees a map's fontconfig patterns only with the process). */
  static PangoFontMap *map = pango_cairo_font_map_new ();
  PangoContext *context = pango_font_map_create_context (map);
  PangoFontDescription *d = pango_font_description_from_string ("sans-serif");
  pango_font_description_set_absolute_size (d, kHeight * 0.05 * PANGO_SCALE);
  const double outline = kHeight * 0.05 / 15.0;   /* textoverlay: font size / 15 */
  const double shadow = kHeight * 0.05 / 13.0;    /* and / 13 */
  for (auto _ : state) {
    PangoLayout *layout = pango_layout_new (context);
    pango_layout_set_font_description (layout, d);
    pango_layout_set_width (layout, kWidth * PANGO_SCALE);
    pango_layout_set_alignment (layout, PANGO_ALIGN_CENTER);
    pango_layout_set_text (layout, kText, -1);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents (layout, &ink, &logical);
    const int w = ink.width + int (shadow + outline) + 1, h = ink.height + int (shadow + outline) + 1;
    std::vector<unsigned char> image (size_t (w) * h * 4);
    cairo_surface_t *s = cairo_image_surface_create_for_data (image.data (), CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_t *cr = cairo_create (s);
    cairo_set_operator (cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint (cr);
    cairo_set_operator (cr, CAIRO_OPERATOR_OVER);
    cairo_translate (cr, outline / 2 - ink.x, outline / 2 - ink.y);
    if (drawing == Drawing::TextOverlay) {
      cairo_save (cr);
      cairo_translate (cr, shadow, shadow);
      cairo_set_source_rgba (cr, 0, 0, 0, 0.5);
      pango_cairo_show_layout (cr, layout);
      cairo_restore (cr);
      cairo_set_source_rgba (cr, 0, 0, 0, 1);
      cairo_set_line_width (cr, outline);
      pango_cairo_layout_path (cr, layout);
      cairo_stroke (cr);
    }
    cairo_set_source_rgba (cr, 1, 1, 1, 1);
    pango_cairo_show_layout (cr, layout);
    cairo_destroy (cr);
    benchmark::DoNotOptimize (image.data ());
    cairo_surface_destroy (s);
    g_object_unref (layout);
  }
  pango_font_description_free (d);
  g_object_unref (context);
}

void textoverlay_drawing (benchmark::State &state) { pango_drawing (state, Drawing::TextOverlay); }
void pango_only (benchmark::State &state) { pango_drawing (state, Drawing::PangoOnly); }

/* The first frame of @make's cues. */
template <typename Make>
void
hostile_first_frame (benchmark::State &state, Make make)
{
  std::vector<GstStructure *> sets = make (size_t (state.range (0)));
  const std::vector<const GstStructure *> list (sets.begin (), sets.end ());
  subrender::Renderer renderer;
  for (auto _ : state) {
    renderer.reset ();
    benchmark::DoNotOptimize (renderer.render (list, kWidth, kHeight).data ());
  }
  for (GstStructure *s : sets)
    gst_structure_free (s);
}

void
percentage_cues (benchmark::State &state)
{
  hostile_first_frame (state, hostile::percentage_cues);
}

void
default_cues (benchmark::State &state)
{
  hostile_first_frame (state, hostile::default_cues);
}

/* Paragraphs of eight words. */
void
long_text (benchmark::State &state)
{
  hostile_first_frame (state, [] (size_t bytes) {
    return std::vector<GstStructure *> {hostile::text_cue (hostile::words (bytes, 8))};
  });
}

void
long_line (benchmark::State &state)
{
  hostile_first_frame (state, [] (size_t bytes) {
    return std::vector<GstStructure *> {hostile::text_cue (hostile::words (bytes))};
  });
}

/* Over as many bytes of text as links: every link cuts the text anew. */
void
font_chain (benchmark::State &state)
{
  GstStructure *set = hostile::font_chain_cue (size_t (state.range (0)), size_t (state.range (0)));
  const std::vector<const GstStructure *> list = {set};
  Cues usual;
  subrender::Renderer renderer;
  renderer.render (usual.list (), kWidth, kHeight);
  for (auto _ : state) {
    renderer.reset ();
    benchmark::DoNotOptimize (renderer.render (list, kWidth, kHeight).data ());
  }
  gst_structure_free (set);
}

/* The frames after the first of a 50,000-link chain: the cue is read
 * again and compared, nothing laid out. */
void
font_chain_next_frames (benchmark::State &state)
{
  GstStructure *set = hostile::font_chain_cue (size_t (state.range (0)), size_t (state.range (0)));
  const std::vector<const GstStructure *> list = {set};
  subrender::Renderer renderer;
  renderer.render (list, kWidth, kHeight);
  for (auto _ : state)
    benchmark::DoNotOptimize (renderer.render (list, kWidth, kHeight).data ());
  if (!renderer.last_render_reused_layout ())
    state.SkipWithError ("laid out again");
  gst_structure_free (set);
}

BENCHMARK (new_cues);
BENCHMARK (new_wrapped_cue);
BENCHMARK (same_cues);
BENCHMARK (same_styled_cues);
BENCHMARK (same_timed_cues);
BENCHMARK (same_region_cue);
BENCHMARK (textoverlay_drawing);
BENCHMARK (pango_only);
/* One iteration each: the slow ones take seconds to minutes without
 * their bounds. */
BENCHMARK (percentage_cues)->Name ("hostile/percentage_cues")->Arg (100)->Arg (200)->Arg (400)
    ->Arg (800)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (default_cues)->Name ("hostile/default_cues")->Arg (100000)->Iterations (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (long_text)->Name ("hostile/long_text")->Arg (400 << 10)->Iterations (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (long_line)->Name ("hostile/long_line")->Arg (50 << 20)->Iterations (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (font_chain)->Name ("hostile/font_chain")->Arg (subrender::limits::kFontLinks)->Arg (20000)
    ->Arg (50000)->Unit (benchmark::kMillisecond);
BENCHMARK (font_chain_next_frames)->Name ("hostile/font_chain_next_frames")->Arg (50000)
    ->Iterations (10)->Unit (benchmark::kMillisecond);

}  // namespace

int
main (int argc, char **argv)
{
  gst_init (&argc, &argv);
  gst_debug_set_default_threshold (GST_LEVEL_NONE);
  gst_sub_attributes_init ();
  /* The readers print a line per chain link. */
  g_set_print_handler ([] (const gchar *) {});
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  return 0;
}
