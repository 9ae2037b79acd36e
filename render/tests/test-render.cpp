/* The cue renderer driven without a pipeline: cues built with the
 * library's builders in the encodings of docs/webvtt-mapping.md are
 * rendered on a blank 640×360 frame; the boxes measured from the pixels
 * are compared with the boxes the WebVTT rendering rules give.
 *
 * Tolerances, from the font's metrics (DejaVu Sans at 5vh = 18 px):
 *   - painted box (the cue backgrounds): 1 px on every edge. The boxes
 *     have fractional edges (line height ascent + descent = 20.95 px) and
 *     a partly covered pixel counts as painted.
 *   - the boxes the layout reports: 0.5 px, as Pango puts the start of
 *     a centred line on a whole pixel;
 *   - the text's ink: its last baseline lies `descent` above the box's
 *     bottom edge (horizontal cues) or right of its left edge (vertical
 *     cues, glyphs turned clockwise); allowed 2 px, the antialiased edge
 *     plus cairo's rounding of glyph origins to whole pixels.
 * Every frame is written to RENDER_PNG_DIR (the build folder) as PNG. */

#include "cue-renderer.h"
#include "webvtt-mapping.h"
#include "webvtt-parser.h"

#include <gstsubattributes.h>
#include <pango/pangocairo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using subrender::Bitmap;
using subrender::CueBox;
using subrender::Options;
using subrender::Rect;
using subrender::Renderer;

namespace {

constexpr int kWidth = 640, kHeight = 360;
constexpr double kFontPx = 18.0;   /* 5vh of 360 */
constexpr double kBoxTolerance = 1.0;
constexpr double kInkTolerance = 2.0;
constexpr double kLayoutTolerance = 0.5;

/* ---- Building cues ---------------------------------------------------- */

struct Vtt {
  float line_ = 0; int linenum_ = 0, linealign_ = 0, align_ = 1;
  float size_ = 100, position_ = -1; int positionalign_ = 3, vertical_ = 0;
  Vtt &line (float v) { line_ = v; linenum_ = 1; return *this; }
  Vtt &percent (float v, int align = 0) { line_ = v; linenum_ = 2; linealign_ = align; return *this; }
  Vtt &align (int v) { align_ = v; return *this; }
  Vtt &size (float v) { size_ = v; return *this; }
  Vtt &position (float v, int align) { position_ = v; positionalign_ = align; return *this; }
  Vtt &vertical (int v) { vertical_ = v; return *this; }
  GstStructure *build () const
  {
    return gst_sub_attributes_webvttcue_add (nullptr, line_, linenum_, linealign_, align_,
        size_, position_, positionalign_, vertical_);
  }
};

/* An attribute set as the buffer meta carries it: one field per kind. */
GstStructure *
cue_set (std::vector<GstStructure *> attributes)
{
  GstStructure *set = gst_structure_new_empty ("GstSubAttributesMeta");
  for (GstStructure *a : attributes) {
    gst_structure_set (set, gst_structure_get_name (a), GST_TYPE_STRUCTURE, a, NULL);
    gst_structure_free (a);
  }
  return set;
}

GstStructure *
cue (const char *text, const Vtt &vtt = Vtt (), std::vector<GstStructure *> more = {})
{
  more.push_back (gst_sub_attributes_rawdata_add (nullptr, text));
  more.push_back (vtt.build ());
  return cue_set (more);
}

struct Cues {
  std::vector<GstStructure *> sets;
  Cues (std::vector<GstStructure *> s) : sets (std::move (s)) {}
  Cues (const Cues &) = delete;
  ~Cues () { for (GstStructure *s : sets) gst_structure_free (s); }
  std::vector<const GstStructure *> list () const { return {sets.begin (), sets.end ()}; }
};

/* ---- Font metrics, measured apart from the renderer ------------------- */

struct Metrics {
  double ascent, descent, line;
  PangoFontMap *map;
  PangoContext *context;

  Metrics ()
  {
    map = pango_cairo_font_map_new ();
    context = pango_font_map_create_context (map);
    cairo_font_options_t *fo = cairo_font_options_create ();
    cairo_font_options_set_hint_metrics (fo, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options (context, fo);
    cairo_font_options_destroy (fo);
    PangoFontDescription *d = description ();
    PangoFontMetrics *m = pango_context_get_metrics (context, d, nullptr);
    ascent = double (pango_font_metrics_get_ascent (m)) / PANGO_SCALE;
    descent = double (pango_font_metrics_get_descent (m)) / PANGO_SCALE;
    line = ascent + descent;
    pango_font_metrics_unref (m);
    pango_font_description_free (d);
  }
  ~Metrics ()
  {
    g_object_unref (context);
    g_object_unref (map);
  }
  static PangoFontDescription *description (const char *font = "DejaVu Sans")
  {
    PangoFontDescription *d = pango_font_description_from_string (font);
    pango_font_description_set_absolute_size (d, kFontPx * PANGO_SCALE);
    return d;
  }
  /* The advance width of a text on one line. */
  double width (const char *text, const char *font = "DejaVu Sans") const
  {
    PangoLayout *l = pango_layout_new (context);
    PangoFontDescription *d = description (font);
    pango_layout_set_font_description (l, d);
    pango_font_description_free (d);
    pango_layout_set_text (l, text, -1);
    PangoRectangle logical;
    pango_layout_get_extents (l, nullptr, &logical);
    g_object_unref (l);
    return double (logical.width) / PANGO_SCALE;
  }
};

const Metrics &
metrics ()
{
  static Metrics m;
  return m;
}

/* ---- Frames ----------------------------------------------------------- */

struct Frame {
  int width, height;
  std::vector<uint32_t> px;
  Frame (int w = kWidth, int h = kHeight) : width (w), height (h), px (size_t (w) * h, 0) {}

  void composite (const std::vector<Bitmap> &bitmaps)
  {
    for (const Bitmap &b : bitmaps) {
      ASSERT_GE (b.x, 0);
      ASSERT_GE (b.y, 0);
      ASSERT_LE (b.x + b.width, width);
      ASSERT_LE (b.y + b.height, height);
      ASSERT_EQ (b.pixels.size (), size_t (b.width) * b.height);
      for (int y = 0; y < b.height; y++)
        for (int x = 0; x < b.width; x++) {
          uint32_t s = b.pixels[size_t (y) * b.width + x];
          uint32_t &d = px[size_t (y + b.y) * width + x + b.x];
          uint32_t inv = 255 - (s >> 24), out = 0;
          for (int shift = 0; shift < 32; shift += 8) {
            uint32_t c = ((s >> shift) & 0xff) + (((d >> shift) & 0xff) * inv + 127) / 255;
            out |= std::min<uint32_t> (c, 255) << shift;
          }
          d = out;
        }
    }
  }

  uint32_t at (int x, int y) const { return px[size_t (y) * width + x]; }

  /* Written over a mid-grey frame, as it would show on video. */
  void write_png (const std::string &name) const
  {
    const char *dir = g_getenv ("RENDER_PNG_DIR");
    std::string path = std::string (dir ? dir : ".") + "/render-" + name + ".png";
    Frame grey (width, height);
    std::fill (grey.px.begin (), grey.px.end (), 0xff808080u);
    Bitmap all;
    all.width = width;
    all.height = height;
    all.pixels = px;
    grey.composite ({all});
    cairo_surface_t *s = cairo_image_surface_create_for_data (
        reinterpret_cast<unsigned char *> (grey.px.data ()),
        CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_surface_write_to_png (s, path.c_str ());
    cairo_surface_destroy (s);
  }

  /* The bounding box of the pixels @keep accepts, in the rows y0..y1. */
  Rect bbox (const std::function<bool (uint32_t)> &keep, int y0 = 0, int y1 = -1) const
  {
    if (y1 < 0)
      y1 = height;
    int x_min = width, y_min = height, x_max = -1, y_max = -1;
    for (int y = y0; y < y1; y++)
      for (int x = 0; x < width; x++)
        if (keep (at (x, y))) {
          x_min = std::min (x_min, x);
          x_max = std::max (x_max, x);
          y_min = std::min (y_min, y);
          y_max = std::max (y_max, y);
        }
    if (x_max < 0)
      return {};
    return {double (x_min), double (y_min), double (x_max - x_min + 1), double (y_max - y_min + 1)};
  }
};

bool painted (uint32_t p) { return (p >> 24) != 0; }
/* Ink of white text over the black background: a bright red channel. */
bool ink (uint32_t p) { return ((p >> 16) & 0xff) >= 128; }

[[maybe_unused]] int channel (uint32_t p, int shift) { return int ((p >> shift) & 0xff); }

std::string
describe (const Rect &r)
{
  char buf[128];
  g_snprintf (buf, sizeof buf, "(x %.2f, y %.2f, w %.2f, h %.2f)", r.x, r.y, r.width, r.height);
  return buf;
}

void
expect_box (const Rect &measured, const Rect &expected, double tolerance, const std::string &what)
{
  SCOPED_TRACE (what + ": measured " + describe (measured) + ", expected " + describe (expected));
  EXPECT_NEAR (measured.x, expected.x, tolerance);
  EXPECT_NEAR (measured.y, expected.y, tolerance);
  EXPECT_NEAR (measured.right (), expected.right (), tolerance);
  EXPECT_NEAR (measured.bottom (), expected.bottom (), tolerance);
}

Rect
union_of (const std::vector<CueBox> &boxes)
{
  Rect u;
  bool first = true;
  for (const CueBox &b : boxes) {
    if (!b.shown)
      continue;
    Rect r = b.in_region ? b.region : b.bounds;
    if (first) {
      u = r;
      first = false;
      continue;
    }
    double x = std::min (u.x, r.x), y = std::min (u.y, r.y);
    u = {x, y, std::max (u.right (), r.right ()) - x, std::max (u.bottom (), r.bottom ()) - y};
  }
  return u;
}

/* ---- The table of layouts --------------------------------------------- */

enum Align { START = 0, CENTER = 1, END = 2, LEFT = 3, RIGHT = 4 };
enum PosAlign { LINE_LEFT = 0, POS_CENTER = 1, LINE_RIGHT = 2 };
enum Vertical { RL = 1, LR = 2 };

const char *const kHello = "Hello";
const char *const kShalom = "\u05e9\u05dc\u05d5\u05dd";   /* Hebrew, right to left */
/* Wider than 40vw on one line, two lines of one word each when wrapped. */
const char *const kWord = "Hellohellohello";
const char *const kTwoWords = "Hellohellohello Hellohellohello";

struct LayoutCase {
  const char *name;
  std::function<std::vector<GstStructure *> ()> cues;
  /* The painted box the rules give, from the font's metrics: the line
   * height L and the widths of the texts. */
  std::function<Rect (const Metrics &)> expected;
  bool vertical = false;
  double safe_area = 0.0;
};

void PrintTo (const LayoutCase &c, std::ostream *os) { *os << c.name; }

/* A single line of @text whose box's centre, left or right edge is at @x. */
Rect centred_at (double x, double y, const char *text)
{
  double w = metrics ().width (text);
  return {x - w / 2, y, w, metrics ().line};
}
Rect left_at (double x, double y, const char *text)
{
  return {x, y, metrics ().width (text), metrics ().line};
}
Rect right_at (double x, double y, const char *text)
{
  double w = metrics ().width (text);
  return {x - w, y, w, metrics ().line};
}

const std::vector<LayoutCase> &
layout_cases ()
{
  static const std::vector<LayoutCase> cases = {
    {"line_auto", [] { return std::vector<GstStructure *> {cue (kHello)}; },
        [] (const Metrics &m) { return centred_at (320, kHeight - m.line, kHello); }},
    {"line_0", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().line (0))}; },
        [] (const Metrics &) { return centred_at (320, 0, kHello); }},
    {"line_2", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().line (2))}; },
        [] (const Metrics &m) { return centred_at (320, 2 * m.line, kHello); }},
    {"line_minus_1", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().line (-1))}; },
        [] (const Metrics &m) { return centred_at (320, kHeight - m.line, kHello); }},
    {"line_minus_3", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().line (-3))}; },
        [] (const Metrics &m) { return centred_at (320, kHeight - 3 * m.line, kHello); }},
    {"line_50_percent_start", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().percent (50, 0))}; },
        [] (const Metrics &) { return centred_at (320, 180, kHello); }},
    {"line_50_percent_center", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().percent (50, 1))}; },
        [] (const Metrics &m) { return centred_at (320, 180 - m.line / 2, kHello); }},
    {"line_50_percent_end", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().percent (50, 2))}; },
        [] (const Metrics &m) { return centred_at (320, 180 - m.line, kHello); }},
    /* align start: position auto is 50, position alignment line-left,
     * size limited to 50: the box is the right half. */
    {"align_start", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().align (START))}; },
        [] (const Metrics &m) { return left_at (320, kHeight - m.line, kHello); }},
    {"align_center", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().align (CENTER))}; },
        [] (const Metrics &m) { return centred_at (320, kHeight - m.line, kHello); }},
    {"align_end", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().align (END))}; },
        [] (const Metrics &m) { return right_at (320, kHeight - m.line, kHello); }},
    {"align_left", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().align (LEFT))}; },
        [] (const Metrics &m) { return left_at (0, kHeight - m.line, kHello); }},
    {"align_right", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().align (RIGHT))}; },
        [] (const Metrics &m) { return right_at (kWidth, kHeight - m.line, kHello); }},
    /* position 25% line-left: box 25%..100%, text centred in it. */
    {"position_25_line_left", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().position (25, LINE_LEFT))}; },
        [] (const Metrics &m) { return centred_at (400, kHeight - m.line, kHello); }},
    /* position 25% center: size at most 50, box 0%..50%. */
    {"position_25_center", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().position (25, POS_CENTER))}; },
        [] (const Metrics &m) { return centred_at (160, kHeight - m.line, kHello); }},
    /* position 75% line-right: box 0%..75%. */
    {"position_75_line_right", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().position (75, LINE_RIGHT))}; },
        [] (const Metrics &m) { return centred_at (240, kHeight - m.line, kHello); }},
    /* position 25% auto with align start: line-left, text at the start. */
    {"position_25_auto_align_start", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().align (START).position (25, 3))}; },
        [] (const Metrics &m) { return left_at (160, kHeight - m.line, kHello); }},
    /* size 40%: box 30%..70% (256 px), the text wraps into two lines. */
    {"size_40", [] { return std::vector<GstStructure *> {cue (kTwoWords, Vtt ().size (40))}; },
        [] (const Metrics &m) {
          Rect r = centred_at (320, kHeight - 2 * m.line, kWord);
          r.height = 2 * m.line;
          return r;
        }},
    /* text-wrap: balance: six words that wrap 4 + 2 in 256 px are
     * balanced 3 + 3. */
    {"size_40_balanced", [] { return std::vector<GstStructure *> {cue ("Hello Hello Hello Hello Hello Hello", Vtt ().size (40))}; },
        [] (const Metrics &m) {
          Rect r = centred_at (320, kHeight - 2 * m.line, "Hello Hello Hello");
          r.height = 2 * m.line;
          return r;
        }},
    /* ... and then aligned in the whole box: align left at 30%. */
    {"size_40_balanced_align_left", [] {
          return std::vector<GstStructure *> {cue ("Hello Hello Hello Hello Hello Hello", Vtt ().size (40).align (LEFT).position (30, LINE_LEFT))};
        },
        [] (const Metrics &m) {
          Rect r = left_at (192, kHeight - 2 * m.line, "Hello Hello Hello");
          r.height = 2 * m.line;
          return r;
        }},
    {"size_40_balanced_align_right", [] {
          return std::vector<GstStructure *> {cue ("Hello Hello Hello Hello Hello Hello", Vtt ().size (40).align (RIGHT).position (70, LINE_RIGHT))};
        },
        [] (const Metrics &m) {
          Rect r = right_at (448, kHeight - 2 * m.line, "Hello Hello Hello");
          r.height = 2 * m.line;
          return r;
        }},
    /* vertical rl: line auto (-1) is the last line of the block flow,
     * which goes right to left: the left edge; line 0 the right edge. */
    {"vertical_rl_line_auto", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().vertical (RL))}; },
        [] (const Metrics &m) { double w = m.width (kHello); return Rect {0, 180 - w / 2, m.line, w}; }, true},
    {"vertical_rl_line_0", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().vertical (RL).line (0))}; },
        [] (const Metrics &m) { double w = m.width (kHello); return Rect {kWidth - m.line, 180 - w / 2, m.line, w}; }, true},
    {"vertical_lr_line_auto", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().vertical (LR))}; },
        [] (const Metrics &m) { double w = m.width (kHello); return Rect {kWidth - m.line, 180 - w / 2, m.line, w}; }, true},
    {"vertical_lr_line_0_align_start", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().vertical (LR).line (0).align (LEFT))}; },
        [] (const Metrics &m) { double w = m.width (kHello); return Rect {0, 0, m.line, w}; }, true},
    /* A region of width 40vw and 3 lines (18vh), top-left corner at
     * (10vw, 50vh) as the anchors resolve: its painted box grows up
     * from its bottom edge (68vh) by one line. */
    {"region", [] {
          return std::vector<GstStructure *> {cue (kHello, Vtt (),
              {gst_sub_attributes_region_add (nullptr, 10, 50, 40, 18)})};
        },
        [] (const Metrics &m) { return Rect {64, 0.68 * kHeight - m.line, 256, m.line}; }},
    /* Right-to-left text: start is line-right, the box the left half,
     * and the text starts at its right edge. */
    {"align_start_right_to_left", [] { return std::vector<GstStructure *> {cue (kShalom, Vtt ().align (START))}; },
        [] (const Metrics &m) { return right_at (320, kHeight - m.line, kShalom); }},
    {"align_left_right_to_left", [] { return std::vector<GstStructure *> {cue (kShalom, Vtt ().align (LEFT))}; },
        [] (const Metrics &m) { return left_at (0, kHeight - m.line, kShalom); }},
    /* Integers outside the encodings are the VTTCue defaults (center,
     * start, auto, horizontal; line auto). */
    {"unknown_integers_are_the_defaults", [] {
          return std::vector<GstStructure *> {cue_set ({gst_sub_attributes_rawdata_add (nullptr, kHello),
              gst_sub_attributes_webvttcue_add (nullptr, 3, 9, 9, 99, 100, -1, 9, 7)})};
        },
        [] (const Metrics &m) { return centred_at (320, kHeight - m.line, kHello); }},
    /* white-space: pre-line: spaces collapse, those around line breaks
     * go, the break stays. */
    {"white_space_collapses", [] { return std::vector<GstStructure *> {cue ("  Hello  \t world \n  Hello  ")}; },
        [] (const Metrics &m) {
          Rect r = centred_at (320, kHeight - 2 * m.line, "Hello world");
          r.height = 2 * m.line;
          return r;
        }},
    /* Two cues on the same line: the second steps up one line. */
    {"two_overlapping", [] { return std::vector<GstStructure *> {cue (kHello), cue (kHello)}; },
        [] (const Metrics &m) { Rect r = centred_at (320, kHeight - 2 * m.line, kHello); r.height = 2 * m.line; return r; }},
    /* Two cues at 50%: the second moves to the closest free place, the
     * higher of the two equally close ones. */
    {"two_overlapping_percent", [] { return std::vector<GstStructure *> {cue (kHello, Vtt ().percent (50)), cue (kHello, Vtt ().percent (50))}; },
        [] (const Metrics &m) { Rect r = centred_at (320, 180 - m.line, kHello); r.height = 2 * m.line; return r; }},
    /* A title area inset by 5%: line -1 steps up until its box lies
     * inside it (bottom edge at most 342). */
    {"safe_area_line_auto", [] { return std::vector<GstStructure *> {cue (kHello)}; },
        [] (const Metrics &m) { return centred_at (320, kHeight - 2 * m.line, kHello); }, false, 0.05},
  };
  return cases;
}

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (Layout, PaintedBoxIsWhereTheRulesPutIt)
{
  const LayoutCase &c = GetParam ();
  const Metrics &m = metrics ();
  Cues cues (c.cues ());
  Options options;
  options.safe_area = c.safe_area;
  Renderer renderer (options);
  Frame frame;
  frame.composite (renderer.render (cues.list (), kWidth, kHeight));
  frame.write_png (c.name);

  const Rect expected = c.expected (m);
  expect_box (frame.bbox (painted), expected, kBoxTolerance, "painted box");
  expect_box (union_of (renderer.layout (cues.list (), kWidth, kHeight)), expected,
      kLayoutTolerance, "layout's box");

  Rect text = frame.bbox (ink);
  ASSERT_GT (text.width, 0) << "no text drawn";
  EXPECT_GE (text.x, expected.x - kBoxTolerance);
  EXPECT_GE (text.y, expected.y - kBoxTolerance);
  EXPECT_LE (text.right (), expected.right () + kBoxTolerance);
  EXPECT_LE (text.bottom (), expected.bottom () + kBoxTolerance);
  if (c.vertical)
    EXPECT_NEAR (text.x, expected.x + m.descent, kInkTolerance) << "baseline of the vertical line";
  else
    EXPECT_NEAR (text.bottom (), expected.bottom () - m.descent, kInkTolerance) << "last baseline";
}

INSTANTIATE_TEST_SUITE_P (Rules, Layout, ::testing::ValuesIn (layout_cases ()),
    [] (const ::testing::TestParamInfo<LayoutCase> &info) { return std::string (info.param.name); });


/* ---- Styles: colours sampled inside the glyphs and the backgrounds ---- */

/* Premultiplied ARGB of a colour with an opacity over the default cue
 * background rgba(0,0,0,0.8). */
uint32_t
over_background (uint32_t argb, double opacity)
{
  double a = ((argb >> 24) & 0xff) / 255.0 * opacity;
  double out_a = a + 0.8 * (1 - a);
  auto c = [&] (int shift) { return uint32_t (std::lround (((argb >> shift) & 0xff) * a)); };
  return (uint32_t (std::lround (out_a * 255)) << 24) | (c (16) << 16) | (c (8) << 8) | c (0);
}

bool
close_to (uint32_t a, uint32_t b)
{
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs (int ((a >> shift) & 0xff) - int ((b >> shift) & 0xff)) > 2)
      return false;
  return true;
}

constexpr uint32_t kWhite = 0xffffffffu, kCueBackground = 0xcc000000u;
constexpr uint32_t kRed = 0xffff0000u, kGreen = 0xff00ff00u, kBlue = 0xff0000ffu;

struct Sample {
  const char *what;
  /* Where to look, from the expected painted box. */
  std::function<Rect (const Metrics &, const Rect &)> area;
  uint32_t colour;
  bool present;     /* at least a few pixels of it, or none at all */
};

Rect whole (const Metrics &, const Rect &box) { return box; }
/* The strip above the capitals: background only. */
Rect above_caps (const Metrics &, const Rect &box) { return {box.x + 1, box.y + 1, box.width - 2, 2}; }
Rect first_two_letters (const Metrics &m, const Rect &box) { return {box.x, box.y, m.width ("He"), box.height}; }
Rect after_two_letters (const Metrics &m, const Rect &box)
{
  double w = m.width ("He") + 1;
  return {box.x + w, box.y, box.width - w, box.height};
}

struct StyleCase {
  const char *name;
  std::function<std::vector<GstStructure *> ()> attributes;   /* beside text and cue settings */
  std::function<Rect (const Metrics &)> expected;
  std::vector<Sample> samples;
  double font_scale = 1.0;
  /* Outlines may reach out of the line box by their thickness. */
  double outline = 0.0;
  const char *text = kHello;
};

void PrintTo (const StyleCase &c, std::ostream *os) { *os << c.name; }

Rect bottom_line (const Metrics &m) { return centred_at (320, kHeight - m.line, kHello); }

const std::vector<StyleCase> &
style_cases ()
{
  static const std::vector<StyleCase> cases = {
    {"default_white_on_translucent_black", [] { return std::vector<GstStructure *> {}; }, bottom_line,
        {{"text", whole, kWhite, true}, {"background", above_caps, kCueBackground, true}}},
    {"colour_shortcut", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_font_sc_color_add (nullptr, 0, 5, kRed)};
        }, bottom_line,
        {{"red text", whole, kRed, true}, {"no white text", whole, kWhite, false},
         {"background", above_caps, kCueBackground, true}}},
    {"colour_and_opacity", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_font_sc_colors_and_opacities_add (
              nullptr, 0, 0, 5, kGreen, 0, 0.5f, 0.0f, 0)};
        }, bottom_line,
        {{"half-transparent green text", whole, over_background (kGreen, 0.5), true},
         {"background", above_caps, kCueBackground, true}}},
    {"background_colour", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_font_sc_colors_and_opacities_add (
              nullptr, 0, 0, 5, 0, kBlue, 0.0f, 1.0f, 0)};
        }, bottom_line,
        {{"white text", whole, kWhite, true}, {"blue background", above_caps, kBlue, true},
         {"no default background", above_caps, kCueBackground, false}}},
    {"background_opacity", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_font_sc_colors_and_opacities_add (
              nullptr, 0, 0, 5, 0, kBlue, 0.0f, 0.5f, 0)};
        }, bottom_line,
        {{"half-transparent blue over the cue background", above_caps, over_background (kBlue, 0.5), true}}},
    /* "scope" says which fields a colors-and-opacities link sets: 2 the
     * background only (its red text colour means nothing), 1 the text
     * only (its blue background means nothing). */
    {"scope_background_only", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_font_sc_colors_and_opacities_add (
              nullptr, 2, 0, 5, kRed, kBlue, 1.0f, 1.0f, 0)};
        }, bottom_line,
        {{"white text", whole, kWhite, true}, {"no red text", whole, kRed, false},
         {"blue background", above_caps, kBlue, true}}},
    {"scope_text_only", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_font_sc_colors_and_opacities_add (
              nullptr, 1, 0, 5, kGreen, kBlue, 1.0f, 1.0f, 0)};
        }, bottom_line,
        {{"green text", whole, kGreen, true}, {"no blue background", whole, kBlue, false},
         {"cue background", above_caps, kCueBackground, true}}},
    /* A chain, newest first: green over "He" was added after red over
     * the whole text, and wins there. */
    {"newest_of_a_chain_wins", [] {
          GstStructure *red = gst_sub_attributes_font_sc_color_add (nullptr, 0, 5, kRed);
          GstStructure *green = gst_sub_attributes_font_sc_color_add (red, 0, 2, kGreen);
          gst_structure_free (red);
          return std::vector<GstStructure *> {green};
        }, bottom_line,
        {{"green first letters", first_two_letters, kGreen, true},
         {"no red first letters", first_two_letters, kRed, false},
         {"red last letters", after_two_letters, kRed, true},
         {"no green last letters", after_two_letters, kGreen, false}}},
    {"outline", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_font_add (nullptr, 0, 0, 5, nullptr,
              0.0f, 0, 0, kWhite, 0, 0.0f, 0.0f, kRed, 2, 0, 0, 0)};
        }, bottom_line,
        {{"white glyphs", whole, kWhite, true}, {"red outline", whole, kRed, true}}, 1.0, 2.0},
    {"outline_on_a_range", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_font_add (nullptr, 0, 2, 5, nullptr,
              0.0f, 0, 0, 0, 0, 0.0f, 0.0f, kRed, 2, 0, 0, 0)};
        }, bottom_line,
        {{"red outline after", after_two_letters, kRed, true},
         {"no outline on the first letters", first_two_letters, kRed, false}}, 1.0, 2.0},
    /* Ranges follow the collapsed spaces: red over "llo" of "  He  llo". */
    {"ranges_after_collapsed_spaces", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_font_sc_color_add (nullptr, 6, 9, kRed)};
        }, [] (const Metrics &m) { return centred_at (320, kHeight - m.line, "He llo"); },
        {{"white first letters", first_two_letters, kWhite, true},
         {"no red first letters", first_two_letters, kRed, false},
         {"red last letters", after_two_letters, kRed, true}}, 1.0, 0.0, "  He  llo"},
    {"family_shortcut", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_font_sc_family_add (nullptr, 0, 5, "DejaVu Serif")};
        }, [] (const Metrics &m) {
          double w = m.width (kHello, "DejaVu Serif");
          return Rect {320 - w / 2, kHeight - m.line, w, m.line};
        },
        {{"white text", whole, kWhite, true}}},
    {"weight_shortcut", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_font_sc_weight_add (nullptr, 0, 5, PANGO_WEIGHT_BOLD)};
        }, [] (const Metrics &m) {
          double w = m.width (kHello, "DejaVu Sans Bold");
          return Rect {320 - w / 2, kHeight - m.line, w, m.line};
        },
        {{"white text", whole, kWhite, true}}},
    /* 10vh: twice the default size, twice the line height and width. */
    {"size_shortcut", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_font_sc_size_add (nullptr, 0, 5, 10.0f)};
        }, [] (const Metrics &m) {
          double w = 2 * m.width (kHello);
          return Rect {320 - w / 2, kHeight - 2 * m.line, w, 2 * m.line};
        },
        {{"white text", whole, kWhite, true}}},
    {"font_scale", [] { return std::vector<GstStructure *> {}; },
        [] (const Metrics &m) {
          double w = 2 * m.width (kHello);
          return Rect {320 - w / 2, kHeight - 2 * m.line, w, 2 * m.line};
        },
        {{"white text", whole, kWhite, true}}, 2.0},
    /* A window: its background replaces the cue background, its
     * paddings (10 px, 6 px) widen the box, which then steps up a line
     * to stay inside the frame. */
    {"window", [] {
          return std::vector<GstStructure *> {gst_sub_attributes_window_add (nullptr, 10.0f, 6.0f,
              0, 0, 0, 0, kGreen, 0.5f, 1)};
        }, [] (const Metrics &m) {
          double w = m.width (kHello);
          return Rect {320 - w / 2 - 10, kHeight - 2 * m.line, w + 20, m.line + 12};
        },
        {{"white text", whole, kWhite, true},
         {"half-transparent green window", above_caps, 0x80008000u, true},
         {"no cue background", whole, kCueBackground, false}}},
  };
  return cases;
}

class Styles : public ::testing::TestWithParam<StyleCase> {};

TEST_P (Styles, ColoursAndBoxes)
{
  const StyleCase &c = GetParam ();
  const Metrics &m = metrics ();
  Cues cues ({cue (c.text, Vtt (), c.attributes ())});
  Options options;
  options.font_scale = c.font_scale;
  Renderer renderer (options);
  Frame frame;
  frame.composite (renderer.render (cues.list (), kWidth, kHeight));
  frame.write_png (std::string ("style-") + c.name);

  const Rect expected = c.expected (m);
  expect_box (frame.bbox (painted), expected, kBoxTolerance + c.outline, "painted box");
  for (const Sample &s : c.samples) {
    Rect a = s.area (m, expected);
    int count = 0;
    for (int y = std::max (0, int (std::ceil (a.y))); y < std::min (kHeight, int (std::floor (a.bottom ()))); y++)
      for (int x = std::max (0, int (std::ceil (a.x))); x < std::min (kWidth, int (std::floor (a.right ()))); x++)
        count += close_to (frame.at (x, y), s.colour);
    if (s.present)
      EXPECT_GE (count, 3) << s.what << ": colour 0x" << std::hex << s.colour << " in " << describe (a);
    else
      EXPECT_EQ (count, 0) << s.what << ": colour 0x" << std::hex << s.colour << " in " << describe (a);
  }
}

INSTANTIATE_TEST_SUITE_P (Attributes, Styles, ::testing::ValuesIn (style_cases ()),
    [] (const ::testing::TestParamInfo<StyleCase> &info) { return std::string (info.param.name); });

/* Block flow of vertical cues: the first line is the rightmost (rl) or
 * the leftmost (lr). The first line is red. */
TEST (VerticalLines, StackInTheDirectionOfTheWritingMode)
{
  const Metrics &m = metrics ();
  struct Row { const char *name; int vertical; float line; double first_line_x; };
  const Row rows[] = {
    {"rl", RL, 0, kWidth - m.line},
    {"lr", LR, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE (r.name);
    Cues cues ({cue ("Hello\nWorld", Vtt ().vertical (r.vertical).line (r.line),
        {gst_sub_attributes_font_sc_color_add (nullptr, 0, 5, kRed)})});
    Renderer renderer;
    Frame frame;
    frame.composite (renderer.render (cues.list (), kWidth, kHeight));
    frame.write_png (std::string ("vertical-two-lines-") + r.name);
    Rect red = frame.bbox ([] (uint32_t p) { return close_to (p, kRed); });
    Rect white = frame.bbox ([] (uint32_t p) { return close_to (p, kWhite); });
    ASSERT_GT (red.width, 0);
    ASSERT_GT (white.width, 0);
    EXPECT_GE (red.x, r.first_line_x - kBoxTolerance);
    EXPECT_LE (red.right (), r.first_line_x + m.line + kBoxTolerance);
    if (r.vertical == RL)
      EXPECT_LT (white.right (), red.x + kBoxTolerance);
    else
      EXPECT_GT (white.x, red.right () - kBoxTolerance);
  }
}

/* Ink pixels of @frame that lie in none of @boxes grown by @tolerance. */
int
ink_outside (const Frame &frame, const std::vector<Rect> &boxes, double tolerance)
{
  int outside = 0;
  for (int y = 0; y < frame.height; y++)
    for (int x = 0; x < frame.width; x++) {
      if (!ink (frame.at (x, y)))
        continue;
      bool in = false;
      for (const Rect &b : boxes)
        in = in || (x + 1 > b.x - tolerance && x < b.right () + tolerance
            && y + 1 > b.y - tolerance && y < b.bottom () + tolerance);
      outside += !in;
    }
  return outside;
}

/* The glyphs of vertical cues are drawn in the line boxes layout()
 * reports. Latin lies along the line (Pango's natural gravity hint turns
 * it south); upright scripts stand in east gravity, where Pango places
 * the glyphs by their vertical origin. The tests see only DejaVu faces,
 * so Japanese shows as Pango's missing-glyph boxes. */
TEST (VerticalLines, GlyphsStayInTheLineBoxesOfTheLayout)
{
  struct Row { const char *name; const char *text; int vertical; };
  const Row rows[] = {
    {"latin_two_lines_rl", "Hello\nWorld", RL},
    {"latin_two_lines_lr", "Hello\nWorld", LR},
    {"upright_rl", "\u706f\u53f0\u306e\u5149", RL},
    {"upright_two_lines_lr", "\u5de6\u304b\u3089\n\u53f3\u3078", LR},
    {"mixed_two_lines_rl", "Hello \u706f\u53f0\nWorld", RL},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE (r.name);
    Cues cues ({cue (r.text, Vtt ().vertical (r.vertical).line (1))});
    Renderer renderer;
    Frame frame;
    frame.composite (renderer.render (cues.list (), kWidth, kHeight));
    frame.write_png (std::string ("vertical-glyphs-") + r.name);
    std::vector<CueBox> boxes = renderer.layout (cues.list (), kWidth, kHeight);
    ASSERT_EQ (boxes.size (), 1u);
    ASSERT_TRUE (boxes[0].shown);
    EXPECT_EQ (boxes[0].lines.size (), size_t (1 + (std::strchr (r.text, '\n') != nullptr)));
    Rect text = frame.bbox (ink);
    ASSERT_GT (text.width, 0) << "no text drawn";
    EXPECT_EQ (ink_outside (frame, boxes[0].lines, kBoxTolerance), 0)
        << "ink from " << describe (text) << ", cue box " << describe (boxes[0].bounds);
  }
}

/* ---- The bundled sample through the WebVTT mapping -------------------- */

struct SampleCue {
  webvtt::Cue cue;
  GstStructure *set;
};

std::vector<SampleCue>
sample_cues ()
{
  std::ifstream in (SAMPLE_VTT, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf ();
  const std::string data = bytes.str ();
  std::vector<SampleCue> cues;
  webvtt::Parser parser ({nullptr, nullptr, [&] (webvtt::Cue &&c) {
    webvtt::AttributeSet set = webvtt::map_cue (c);
    cues.push_back ({std::move (c), set.to_structure ("GstSubAttributesMeta")});
  }});
  parser.feed (data.data (), data.size ());
  parser.finish ();
  return cues;
}

/* Each cue of examples/sample.vtt, mapped to attributes, is shown inside
 * the frame, and inside its region's box when it has one; the frame of
 * all of them (each at its start time) is written for the eye. */
TEST (Sample, EveryCueIsShownInsideTheFrameAndItsRegion)
{
  std::vector<SampleCue> cues = sample_cues ();
  ASSERT_GE (cues.size (), 10u);
  for (size_t i = 0; i < cues.size (); i++) {
    const webvtt::Cue &c = cues[i].cue;
    SCOPED_TRACE ("cue at line " + std::to_string (c.line_number));
    std::vector<const GstStructure *> one = {cues[i].set};
    Renderer renderer;
    Frame frame;
    frame.composite (renderer.render (one, kWidth, kHeight));
    frame.write_png ("sample-" + std::to_string (c.line_number));
    std::vector<CueBox> boxes = renderer.layout (one, kWidth, kHeight);
    ASSERT_EQ (boxes.size (), 1u);
    EXPECT_TRUE (boxes[0].shown);
    Rect painted_box = frame.bbox (painted);
    EXPECT_GT (painted_box.width, 0);
    /* The glyphs lie in the line boxes the layout reports (the slanted
     * italics may lean out of them by a pixel or two). */
    EXPECT_EQ (ink_outside (frame, boxes[0].lines, kInkTolerance), 0)
        << "ink from " << describe (frame.bbox (ink)) << ", cue box " << describe (boxes[0].bounds);
    if (c.region) {
      const webvtt::Region &r = *c.region;
      Rect region {(r.viewport_anchor_x - r.region_anchor_x * r.width / 100) * kWidth / 100,
          (r.viewport_anchor_y - r.region_anchor_y * r.lines * 6 / 100) * kHeight / 100,
          r.width * kWidth / 100, r.lines * 6.0 * kHeight / 100};
      EXPECT_TRUE (boxes[0].in_region);
      EXPECT_GE (painted_box.x, region.x - kBoxTolerance);
      EXPECT_GE (painted_box.y, region.y - kBoxTolerance);
      EXPECT_LE (painted_box.right (), region.right () + kBoxTolerance);
      /* The painted region sits on the region's bottom edge. */
      EXPECT_NEAR (painted_box.bottom (), region.bottom (), kBoxTolerance);
    }
  }
  for (SampleCue &c : cues)
    gst_structure_free (c.set);
}

/* ---- Display state and the cache -------------------------------------- */

Rect
box_of (Renderer &r, const Cues &cues, size_t index)
{
  std::vector<CueBox> boxes = r.layout (cues.list (), kWidth, kHeight);
  return boxes.at (index).bounds;
}

TEST (DisplayState, ACueThatStaysKeepsItsPlaceWhenAnEarlierCueArrives)
{
  const Metrics &m = metrics ();
  Cues a ({cue ("first")});
  Renderer renderer;
  renderer.render (a.list (), kWidth, kHeight);
  EXPECT_NEAR (box_of (renderer, a, 0).y, kHeight - m.line, 0.05);

  /* "second" comes before "first" in cue order; "first" keeps the
   * bottom line it was given, "second" steps up over it. */
  Cues both ({cue ("second"), cue ("first")});
  std::vector<CueBox> boxes = renderer.layout (both.list (), kWidth, kHeight);
  EXPECT_NEAR (boxes[1].bounds.y, kHeight - m.line, 0.05);
  EXPECT_NEAR (boxes[0].bounds.y, kHeight - 2 * m.line, 0.05);

  /* Without that state, cue order decides. */
  Renderer fresh;
  boxes = fresh.layout (both.list (), kWidth, kHeight);
  EXPECT_NEAR (boxes[0].bounds.y, kHeight - m.line, 0.05);
  EXPECT_NEAR (boxes[1].bounds.y, kHeight - 2 * m.line, 0.05);

  /* reset() forgets it. */
  renderer.reset ();
  boxes = renderer.layout (both.list (), kWidth, kHeight);
  EXPECT_NEAR (boxes[0].bounds.y, kHeight - m.line, 0.05);
}

TEST (Cache, UnchangedCuesAndFrameReuseTheBitmaps)
{
  Cues cues ({cue (kHello), cue ("World", Vtt ().line (0))});
  Renderer renderer;
  const std::vector<Bitmap> *first = &renderer.render (cues.list (), kWidth, kHeight);
  EXPECT_FALSE (renderer.last_render_reused_layout ());
  const uint64_t generation = renderer.generation ();
  ASSERT_EQ (first->size (), 2u);

  renderer.render (cues.list (), kWidth, kHeight);
  EXPECT_TRUE (renderer.last_render_reused_layout ());
  EXPECT_EQ (renderer.generation (), generation);

  /* Equal content in other structures (a new buffer's meta) is the same
   * cue set. */
  Cues copies ({cue (kHello), cue ("World", Vtt ().line (0))});
  renderer.render (copies.list (), kWidth, kHeight);
  EXPECT_TRUE (renderer.last_render_reused_layout ());
}

struct Change {
  const char *name;
  std::function<void (Renderer &, const Cues &, int &, int &)> apply;
};

TEST (Cache, AnyChangeLaysOutAgain)
{
  const std::vector<Change> changes = {
    {"frame size", [] (Renderer &, const Cues &, int &w, int &) { w = 320; }},
    {"options", [] (Renderer &r, const Cues &, int &, int &) {
       Options o;
       o.font_scale = 1.5;
       r.set_options (o);
     }},
    {"reset", [] (Renderer &r, const Cues &, int &, int &) { r.reset (); }},
  };
  for (const Change &c : changes) {
    SCOPED_TRACE (c.name);
    Cues cues ({cue (kHello)});
    Renderer renderer;
    renderer.render (cues.list (), kWidth, kHeight);
    const uint64_t generation = renderer.generation ();
    int w = kWidth, h = kHeight;
    c.apply (renderer, cues, w, h);
    renderer.render (cues.list (), w, h);
    EXPECT_FALSE (renderer.last_render_reused_layout ());
    EXPECT_GT (renderer.generation (), generation);
  }

  const std::vector<std::function<GstStructure * ()>> other_cues = {
    [] { return cue ("Hello!"); },
    [] { return cue (kHello, Vtt ().line (0)); },
    [] { return cue (kHello, Vtt (), {gst_sub_attributes_font_sc_color_add (nullptr, 0, 5, kRed)}); },
  };
  for (size_t i = 0; i < other_cues.size (); i++) {
    SCOPED_TRACE (i);
    Cues before ({cue (kHello)});
    Cues after ({other_cues[i] ()});
    Renderer renderer;
    renderer.render (before.list (), kWidth, kHeight);
    renderer.render (after.list (), kWidth, kHeight);
    EXPECT_FALSE (renderer.last_render_reused_layout ());
  }
}

TEST (Bitmaps, CoverOnlyTheCuesAndLieInTheFrame)
{
  Cues cues ({cue (kHello), cue ("Top", Vtt ().line (0).align (LEFT)),
      cue (kHello, Vtt ().vertical (RL))});
  Renderer renderer;
  const std::vector<Bitmap> &bitmaps = renderer.render (cues.list (), kWidth, kHeight);
  ASSERT_EQ (bitmaps.size (), 3u);
  const double margin = 2 * kFontPx;   /* ink overhang and antialiasing */
  std::vector<CueBox> boxes = renderer.layout (cues.list (), kWidth, kHeight);
  for (size_t i = 0; i < bitmaps.size (); i++) {
    const Bitmap &b = bitmaps[i];
    EXPECT_GE (b.x, 0);
    EXPECT_GE (b.y, 0);
    EXPECT_LE (b.x + b.width, kWidth);
    EXPECT_LE (b.y + b.height, kHeight);
    EXPECT_LE (b.width, boxes[i].bounds.width + margin);
    EXPECT_LE (b.height, boxes[i].bounds.height + margin);
  }
}

/* Cue sets from other producers: missing kinds, values out of range,
 * fields of the wrong type. The renderer draws what it can and never
 * draws outside the frame. */
struct OddCase {
  const char *name;
  std::function<GstStructure * ()> make;
  bool drawn;
};

void PrintTo (const OddCase &c, std::ostream *os) { *os << c.name; }

class OddCues : public ::testing::TestWithParam<OddCase> {};

TEST_P (OddCues, AreDrawnWithDefaultsOrLeftOut)
{
  const OddCase &c = GetParam ();
  Cues cues ({c.make ()});
  Renderer renderer;
  Frame frame;
  frame.composite (renderer.render (cues.list (), kWidth, kHeight));
  EXPECT_EQ (frame.bbox (painted).width > 0, c.drawn);
  std::vector<CueBox> boxes = renderer.layout (cues.list (), kWidth, kHeight);
  ASSERT_EQ (boxes.size (), 1u);
  EXPECT_EQ (boxes[0].shown, c.drawn);
}

const OddCase kOddCases[] = {
  {"text_only", [] { return cue_set ({gst_sub_attributes_rawdata_add (nullptr, kHello)}); }, true},
  {"no_text", [] { return cue_set ({Vtt ().build ()}); }, false},
  {"empty_text", [] { return cue (""); }, false},
  {"empty_set", [] { return gst_structure_new_empty ("GstSubAttributesMeta"); }, false},
  {"text_of_wrong_type", [] {
     return gst_structure_new ("GstSubAttributesMeta", "subtitle/raw-data", G_TYPE_STRING, "Hello", NULL);
   }, false},
  {"field_holding_another_kind", [] {
     GstStructure *region = gst_sub_attributes_region_add (nullptr, 1, 2, 3, 4);
     GstStructure *s = gst_structure_new ("GstSubAttributesMeta", "subtitle/raw-data", GST_TYPE_STRUCTURE, region, NULL);
     gst_structure_free (region);
     return s;
   }, false},
  {"line_number_far_out", [] { return cue (kHello, Vtt ().line (1e9f)); }, true},
  {"line_not_a_number", [] { return cue (kHello, Vtt ().line (NAN)); }, true},
  {"percent_out_of_range", [] { return cue (kHello, Vtt ().percent (250)); }, true},
  {"size_and_position_out_of_range", [] { return cue (kHello, Vtt ().size (-5).position (300, 7)); }, true},
  {"unknown_enumerations", [] { return cue (kHello, Vtt ().align (99).vertical (-3)); }, true},
  {"ranges_beyond_the_text", [] {
     return cue (kHello, Vtt (), {gst_sub_attributes_font_sc_color_add (nullptr, 3, 4000000000u, kRed),
         gst_sub_attributes_font_sc_size_add (nullptr, 4, 1, 500.0f)});
   }, true},
  {"range_inside_a_character", [] {
     return cue ("\u00e9t\u00e9", Vtt (), {gst_sub_attributes_font_sc_weight_add (nullptr, 1, 3, 700)});
   }, true},
  /* The mapping's zero extent: the negative float closest to 0. */
  {"region_of_no_extent", [] {
     return cue (kHello, Vtt (), {gst_sub_attributes_region_add (nullptr, 10, 50, -1.4e-45f, 18)});
   }, false},
  {"region_not_a_number", [] {
     return cue (kHello, Vtt (), {gst_sub_attributes_region_add (nullptr, NAN, 50, 40, 18)});
   }, false},
  {"region_far_away", [] {
     return cue (kHello, Vtt (), {gst_sub_attributes_region_add (nullptr, 500, -400, 40, 18)});
   }, false},
  {"window_paddings_out_of_range", [] {
     return cue (kHello, Vtt (), {gst_sub_attributes_window_add (nullptr, -3, NAN, -5, 7, 0, 0, 0xff00ff00u, 2.0f, 1)});
   }, true},
  /* Margins that leave no room: a snap-to-lines cue that fits nowhere
   * is left out. */
  {"window_margins_leave_no_room", [] {
     return cue (kHello, Vtt (), {gst_sub_attributes_window_add (nullptr, 0, 0, 100000, 100000, 0, 0, 0, 1.0f, 0)});
   }, false},
  {"huge_window_padding", [] {
     return cue (kHello, Vtt ().percent (10), {gst_sub_attributes_window_add (nullptr, 1e6f, 1e6f, 0, 0, 0, 0, 0xff00ff00u, 1.0f, 1)});
   }, true},
};

INSTANTIATE_TEST_SUITE_P (Producers, OddCues, ::testing::ValuesIn (kOddCases),
    [] (const ::testing::TestParamInfo<OddCase> &info) { return std::string (info.param.name); });

TEST (Fonts, TheTestsSeeOnlyDejaVu)
{
  PangoFontDescription *d = pango_font_description_from_string ("sans-serif");
  PangoFont *font = pango_font_map_load_font (metrics ().map, metrics ().context, d);
  ASSERT_NE (font, nullptr);
  PangoFontDescription *loaded = pango_font_describe (font);
  EXPECT_STREQ (pango_font_description_get_family (loaded), "DejaVu Sans");
  pango_font_description_free (loaded);
  pango_font_description_free (d);
  g_object_unref (font);
}

}  // namespace

int
main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  gst_init (&argc, &argv);
  gst_debug_remove_log_function (gst_debug_log_default);
  gst_sub_attributes_init ();
  return RUN_ALL_TESTS ();
}

/* ---- STYLE blocks, <u> and long words, measured in the pixels --------- */

namespace {

/* A WebVTT cue with a style sheet, through the mapping as the parser
 * element makes it. */
GstStructure *
styled_cue (const char *sheet, const char *text, float size = 100)
{
  webvtt::Cue c;
  c.text = text;
  c.size = size;
  const webvtt::AttributeSet set = webvtt::map_cue (c, *sheet ? webvtt::StyleSheets ({sheet}) : webvtt::StyleSheets ());
  return set.to_structure ("GstSubAttributesMeta");
}

Frame
draw (GstStructure *set, const std::string &png)
{
  Cues cues ({set});
  Renderer renderer {Options ()};
  Frame frame;
  frame.composite (renderer.render (cues.list (), kWidth, kHeight));
  frame.write_png (png);
  return frame;
}

bool white_ink (uint32_t p) { return ((p >> 16) & 0xff) >= 200 && ((p >> 8) & 0xff) >= 200 && (p & 0xff) >= 200; }

/* The widest run of ink in row @y of @box. */
int
widest_run (const Frame &f, const Rect &box, int y)
{
  int best = 0, run = 0;
  for (int x = int (box.x); x < int (box.right ()); x++) {
    run = white_ink (f.at (x, y)) ? run + 1 : 0;
    best = std::max (best, run);
  }
  return best;
}

}  // namespace

struct SheetColour {
  const char *name, *sheet, *text;
  uint32_t colour;
};

void PrintTo (const SheetColour &c, std::ostream *os) { *os << c.name; }

class SheetColours : public ::testing::TestWithParam<SheetColour> {};

TEST_P (SheetColours, AreSampledInTheGlyphs)
{
  const SheetColour &c = GetParam ();
  const Frame f = draw (styled_cue (c.sheet, c.text), std::string ("css-") + c.name);
  const Rect box = f.bbox (painted);
  int count = 0;
  for (int y = int (box.y); y < int (box.bottom ()); y++)
    for (int x = int (box.x); x < int (box.right ()); x++)
      count += close_to (f.at (x, y), c.colour);
  EXPECT_GE (count, 20) << c.sheet << ": colour 0x" << std::hex << c.colour;
}

INSTANTIATE_TEST_SUITE_P (StyleBlocks, SheetColours, ::testing::Values (
    SheetColour {"cue_colour", "::cue { color: lime }", "Hello", 0xff00ff00u},
    SheetColour {"class_colour", "::cue(.warn) { color: #ff8000 }", "<c.warn>Hello</c>", 0xffff8000u},
    SheetColour {"voice_colour", "::cue(v[voice=Bob]) { color: rgb(0 255 255) }", "<v Bob>Hello</v>", 0xff00ffffu},
    SheetColour {"background", "::cue(c) { background-color: yellow }", "<c>Hello</c>", 0xffffff00u}),
    [] (const ::testing::TestParamInfo<SheetColour> &info) { return std::string (info.param.name); });

/* <u> and 'text-decoration: underline': a full-width row of ink below the
 * glyphs' bottom that the same text without it does not have. */
TEST (Decorations, UnderlineIsARowUnderTheBaseline)
{
  const Frame plain = draw (styled_cue ("", "xxxxxx"), "css-plain");
  const Rect glyphs = plain.bbox (white_ink);
  for (const auto &[name, sheet, text] : {
           std::tuple {"u", "", "<u>xxxxxx</u>"},
           std::tuple {"css_underline", "::cue(c) { text-decoration: underline }", "<c>xxxxxx</c>"}}) {
    const Frame f = draw (styled_cue (sheet, text), std::string ("css-") + name);
    const Rect ink = f.bbox (white_ink);
    EXPECT_GT (ink.bottom (), glyphs.bottom () + 0.5) << name << ": ink reaches below the glyphs";
    int full_rows = 0;
    for (int y = int (glyphs.bottom ()); y < int (ink.bottom ()); y++)
      full_rows += widest_run (f, ink, y) >= 0.9 * glyphs.width;
    EXPECT_GE (full_rows, 1) << name << ": an unbroken line under the glyphs";
  }
}

/* A word wider than its box is broken without a hyphen (the standard's
 * 'overflow-wrap: break-word'): two lines of ink, and the first line ends
 * in a glyph as tall as the others, not a short bar. */
TEST (LongWords, BreakOnTwoLinesWithoutAHyphen)
{
  const Frame f = draw (styled_cue ("", "mmmmmmmmmmmmmmmmmm", 30), "css-long-word");
  const Rect ink = f.bbox (white_ink);
  std::vector<std::pair<int, int>> bands;   // rows of ink, as [top, bottom)
  for (int y = int (ink.y); y <= int (ink.bottom ()); y++) {
    const bool any = widest_run (f, ink, y) > 0;
    if (any && (bands.empty () || bands.back ().second != y))
      bands.push_back ({y, y + 1});
    else if (any)
      bands.back ().second = y + 1;
  }
  ASSERT_EQ (bands.size (), 2u) << "the word on two lines";
  const auto [top, bottom] = bands[0];
  int last_column = 0;
  for (int x = int (ink.x); x < int (ink.right ()); x++)
    for (int y = top; y < bottom; y++)
      if (white_ink (f.at (x, y)))
        last_column = x;
  int tall = 0;
  for (int y = top; y < bottom; y++)
    tall += white_ink (f.at (last_column, y));
  EXPECT_GE (tall, (bottom - top) / 2) << "the first line ends in an m, not a hyphen";
}

/* The sample's Japanese (horizontal and in both vertical directions) and
 * emoji cues: with the system's fonts (RENDER_SYSTEM_FONTS set, the
 * fontconfig of the machine, which has a CJK and an emoji font from the
 * scripts' package list) every character has a glyph; with the pinned
 * DejaVu-only fonts the renderer says which characters are boxes. */
TEST (Scripts, SampleJapaneseAndEmojiCuesDrawGlyphs)
{
  const bool system_fonts = std::getenv ("RENDER_SYSTEM_FONTS") != nullptr;
  std::vector<SampleCue> cues = sample_cues ();
  int checked = 0;
  for (SampleCue &c : cues) {
    const std::string &text = c.cue.text;
    const bool japanese = text.find ("\xe5\x85\x89") != std::string::npos      // 光
        || text.find ("\xe7\x81\xaf") != std::string::npos                     // 灯
        || text.find ("\xe5\xb7\xa6") != std::string::npos;                    // 左
    const bool emoji = text.find ("\xf0\x9f\x8c\x8a") != std::string::npos;    // 🌊
    if (!japanese && !emoji) {
      gst_structure_free (c.set);
      continue;
    }
    checked++;
    Cues one ({c.set});
    Renderer renderer {Options ()};
    Frame frame;
    frame.composite (renderer.render (one.list (), kWidth, kHeight));
    frame.write_png (std::string (system_fonts ? "scripts-system-" : "scripts-pinned-")
        + std::to_string (checked));
    bool boxes = false;
    for (const std::string &w : renderer.warnings ())
      boxes |= w.find ("no glyph") != std::string::npos;
    if (system_fonts)
      EXPECT_FALSE (boxes) << "missing glyphs in: " << text;
    else
      EXPECT_TRUE (boxes) << "DejaVu has no glyphs for: " << text;
  }
  EXPECT_EQ (checked, 4) << "the languages, two vertical and the finale cue";
}

/* Ruby text over its base (the standard's 'display: ruby-text' at half
 * the size), in horizontal text: the base line is as wide as the base
 * alone, and the annotation's ink lies above the base's glyphs, within
 * the base's extent and less tall than they are. */
TEST (Ruby, AnnotationIsDrawnAboveItsBase)
{
  const Frame plain = draw (styled_cue ("", "MMMM"), "ruby-plain");
  const Frame f = draw (styled_cue ("", "<ruby>MMMM<rt>xxxx</rt></ruby>"), "ruby-above");
  const Rect base = plain.bbox (white_ink);
  const Rect all = f.bbox (white_ink);
  EXPECT_NEAR (all.width, base.width, 2.0) << "no inline \"(xxxx)\"";
  /* Rows of ink: the annotation's band, then the base's. */
  std::vector<std::pair<int, int>> bands;
  for (int y = int (all.y); y <= int (all.bottom ()); y++) {
    const bool any = widest_run (f, all, y) > 0;
    if (any && (bands.empty () || bands.back ().second != y))
      bands.push_back ({y, y + 1});
    else if (any)
      bands.back ().second = y + 1;
  }
  ASSERT_EQ (bands.size (), 2u) << "an annotation above its base";
  const Rect annotation = f.bbox (white_ink, bands[0].first, bands[0].second);
  const Rect base_drawn = f.bbox (white_ink, bands[1].first, bands[1].second);
  EXPECT_NEAR (base_drawn.height, base.height, 1.0) << "the base as without ruby";
  EXPECT_LT (annotation.height, 0.75 * base_drawn.height) << "half the base's size";
  EXPECT_GE (annotation.x, base_drawn.x);
  EXPECT_LE (annotation.right (), base_drawn.right ());
  EXPECT_NEAR (annotation.x + annotation.width / 2, base_drawn.x + base_drawn.width / 2, 2.0) << "centred";
}

/* ::cue(:past) and ::cue(:future) against the frame's position (the
 * W3C WebVTT standard's "The :past and :future pseudo-classes"): a
 * karaoke cue's first word turns lime once the position passed its
 * timestamp, the second is grey until then; at the timestamp itself
 * neither side matches it. Crossing the timestamp redraws the cue in its
 * place, without laying it out again; positions within one state reuse
 * the bitmaps. */
TEST (PastAndFuture, AKaraokeCueIsColouredByThePosition)
{
  GstStructure *set = styled_cue ("::cue(:past) { color: lime } ::cue(c:future) { color: #808080 }",
      "<c>Hello</c> <00:00:01.000><c>world</c>");
  Cues cues ({set});
  Renderer renderer {Options ()};
  struct Seen { int lime = 0, grey = 0, white = 0; };
  /* Colours of the left and right halves of the text's ink. */
  auto halves = [&] (double position, const std::string &png) {
    Frame f;
    f.composite (renderer.render (cues.list (), kWidth, kHeight, position));
    f.write_png (png);
    const Rect box = f.bbox (painted);
    std::pair<Seen, Seen> out;
    for (int y = int (box.y); y < int (box.bottom ()); y++)
      for (int x = int (box.x); x < int (box.right ()); x++) {
        Seen &s = x < box.x + box.width / 2 ? out.first : out.second;
        const uint32_t p = f.at (x, y);
        s.lime += close_to (p, 0xff00ff00u);
        s.grey += close_to (p, 0xff808080u);
        s.white += close_to (p, 0xffffffffu);
      }
    return out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN ();
  const struct { double position; const char *name; bool hello_lime, world_grey; } kFrames[] = {
    {nan, "no-position", false, false},
    {0.5, "before", false, true},
    {1.0, "at", false, false},
    {1.5, "after", true, false},
  };
  for (const auto &frame : kFrames) {
    SCOPED_TRACE (frame.name);
    const auto [hello, world] = halves (frame.position, std::string ("past-future-") + frame.name);
    EXPECT_EQ (hello.lime >= 20, frame.hello_lime) << hello.lime << " lime pixels";
    EXPECT_EQ (hello.white >= 20, !frame.hello_lime);
    EXPECT_EQ (world.grey >= 20, frame.world_grey) << world.grey << " grey pixels";
    EXPECT_EQ (world.white >= 20, !frame.world_grey);
    const bool first = std::isnan (frame.position);
    EXPECT_EQ (renderer.stats ().cues_shaped, first ? 1u : 0u) << "laid out once";
    EXPECT_EQ (renderer.stats ().cues_restyled, first ? 0u : 1u) << "restyled in its place";
    EXPECT_TRUE (renderer.depends_on_position ());
  }
  Frame f;
  const std::vector<Bitmap> &again = renderer.render (cues.list (), kWidth, kHeight, 1.9);
  EXPECT_TRUE (renderer.last_render_reused_layout ()) << "one state from 1.0 on";
  f.composite (again);
  const std::vector<CueBox> before = renderer.layout (cues.list (), kWidth, kHeight, 0.5);
  const std::vector<CueBox> after = renderer.layout (cues.list (), kWidth, kHeight, 1.5);
  ASSERT_EQ (before.size (), 1u);
  ASSERT_EQ (after.size (), 1u);
  expect_box (after[0].bounds, before[0].bounds, 0, "the cue stays where it was");
}

/* ---- The CSS properties of "webvtt-css-styles", measured in the pixels -- */

namespace {

/* One cue of @text with @sheet, optionally vertical, drawn on the blank
 * frame; the frame is written as render-draw-NAME.png. */
Frame
draw_css (const std::string &name, const char *sheet, const char *text, float size = 100,
    webvtt::Vertical vertical = webvtt::Vertical::Horizontal)
{
  webvtt::Cue c;
  c.text = text;
  c.size = size;
  c.vertical = vertical;
  c.line = 3;   /* away from the frame's edges, which would cut shadows and outlines */
  const webvtt::AttributeSet set = webvtt::map_cue (c, *sheet ? webvtt::StyleSheets ({sheet}) : webvtt::StyleSheets ());
  return draw (set.to_structure ("GstSubAttributesMeta"), "draw-" + name);
}

/* Pixels of one hue: the colour's channels high where it has them and
 * low where it has none (premultiplied, so a half-covered pixel counts
 * when it is bright enough). */
std::function<bool (uint32_t)>
hue (uint32_t rgb)
{
  return [rgb] (uint32_t p) {
    for (int shift : {16, 8, 0}) {
      const bool on = (rgb >> shift) & 0x80, v = ((p >> shift) & 0xff) >= 160, off = ((p >> shift) & 0xff) <= 60;
      if (on ? !v : !off)
        return false;
    }
    return true;
  };
}

/* The rows (or, for vertical text, columns) in which @keep finds pixels,
 * as bands [first, last + 1). */
std::vector<std::pair<int, int>>
bands (const Frame &f, const std::function<bool (uint32_t)> &keep, bool columns = false)
{
  std::vector<std::pair<int, int>> out;
  const int n = columns ? f.width : f.height, m = columns ? f.height : f.width;
  for (int i = 0; i < n; i++) {
    bool any = false;
    for (int j = 0; j < m && !any; j++)
      any = keep (columns ? f.at (i, j) : f.at (j, i));
    if (any && (out.empty () || out.back ().second != i))
      out.push_back ({i, i + 1});
    else if (any)
      out.back ().second = i + 1;
  }
  return out;
}

/* The runs of @keep along row @y, as [first, last + 1). */
std::vector<std::pair<int, int>>
runs_in_row (const Frame &f, const std::function<bool (uint32_t)> &keep, int y)
{
  std::vector<std::pair<int, int>> out;
  for (int x = 0; x < f.width; x++)
    if (keep (f.at (x, y))) {
      if (out.empty () || out.back ().second != x)
        out.push_back ({x, x + 1});
      else
        out.back ().second = x + 1;
    }
  return out;
}

int
brightest_red (const Frame &f)
{
  int best = 0;
  for (uint32_t p : f.px)
    best = std::max (best, int ((p >> 16) & 0xff));
  return best;
}

struct DrawCase {
  const char *name, *sheet, *text;
  float size;
  /* Checks the frame; @plain is the same text without the sheet. */
  std::function<void (const Frame &f, const Frame &plain)> check;
};

void PrintTo (const DrawCase &c, std::ostream *os) { *os << c.name; }

const auto kRedInk = hue (0xff0000), kLimeInk = hue (0x00ff00);

std::vector<DrawCase>
draw_cases ()
{
  return {
    /* Premultiplied white over the transparent frame: the red channel
     * is 255 times the alpha. */
    {"opacity", "::cue(c) { opacity: 0.5 }", "<c>xxxx</c>", 100, [] (const Frame &f, const Frame &) {
       EXPECT_NEAR (brightest_red (f), 128, 10) << "half as opaque";
     }},
    {"opacity_nested_multiplies", "::cue(c) { opacity: 0.5 }", "<c><c>xxxx</c></c>", 100, [] (const Frame &f, const Frame &) {
       EXPECT_NEAR (brightest_red (f), 64, 10) << "a quarter as opaque";
     }},
    /* The cue's own opacity composites it as one group: where the text
     * is, its background does not show through (alpha 0.5, not
     * 0.5 + 0.5 × 0.4), and the background is 0.8 × 0.5. */
    {"opacity_of_the_cue_is_a_group", "::cue { opacity: 0.5 }", "xxxx", 100, [] (const Frame &f, const Frame &) {
       uint32_t brightest = 0;
       for (uint32_t p : f.px)
         if (((p >> 16) & 0xff) > ((brightest >> 16) & 0xff))
           brightest = p;
       EXPECT_NEAR (int (brightest >> 24), 128, 8);
       const Rect box = f.bbox (painted);
       EXPECT_NEAR (int (f.at (int (box.x) + 1, int (box.y) + 1) >> 24), 102, 4);
     }},
    {"visibility_hidden_keeps_its_room", "::cue(c) { visibility: hidden }", "<c>xxxx</c> xx", 100,
     [] (const Frame &f, const Frame &plain) {
       const Rect box = f.bbox (painted), plain_box = plain.bbox (painted);
       EXPECT_NEAR (box.width, plain_box.width, 1.0) << "the background as wide as with the word";
       const Rect glyphs = f.bbox (white_ink), plain_glyphs = plain.bbox (white_ink);
       EXPECT_NEAR (glyphs.right (), plain_glyphs.right (), 1.0);
       EXPECT_GT (glyphs.x, plain_glyphs.x + plain_glyphs.width / 2) << "only the second word drawn";
     }},
    {"shadow_at_its_offset", "::cue { text-shadow: 5px 7px red }", "xxxx", 100, [] (const Frame &f, const Frame &plain) {
       const Rect glyphs = plain.bbox (white_ink), shadow = f.bbox (kRedInk);
       EXPECT_NEAR (shadow.right (), glyphs.right () + 5, 1.0);
       EXPECT_NEAR (shadow.bottom (), glyphs.bottom () + 7, 1.0);
       EXPECT_NEAR (f.bbox (white_ink).x, glyphs.x, 1.0) << "the text over its shadow, in place";
     }},
    {"shadows_several_in_order", "::cue { text-shadow: 4px 0 red, -4px 0 lime }", "xxxx", 100,
     [] (const Frame &f, const Frame &plain) {
       const Rect glyphs = plain.bbox (white_ink);
       EXPECT_NEAR (f.bbox (kRedInk).right (), glyphs.right () + 4, 1.0);
       EXPECT_NEAR (f.bbox (kLimeInk).x, glyphs.x - 4, 1.0);
     }},
    /* A blur radius of 8px: a Gaussian of 4px, which reaches about 3
     * deviations past the glyphs and has no hard edge. */
    {"shadow_blurred", "::cue { text-shadow: 0 0 8px red }", "xxxx", 100, [] (const Frame &f, const Frame &plain) {
       const Rect glyphs = plain.bbox (white_ink);
       auto reddish = [] (uint32_t p) { return ((p >> 16) & 0xff) > ((p >> 8) & 0xff) + 8; };
       const Rect blur = f.bbox (reddish);
       EXPECT_GT (blur.right (), glyphs.right () + 4);
       EXPECT_LT (blur.right (), glyphs.right () + 16);
       EXPECT_TRUE (f.bbox (kRedInk).width == 0) << "no pixel of the full colour: the shadow is spread";
     }},
    /* The outline lies outside the cue's background, all round it. */
    {"outline_around_the_box", "::cue { outline: 3px solid lime }", "xxxx", 100, [] (const Frame &f, const Frame &plain) {
       const Rect box = plain.bbox (painted), outline = f.bbox (kLimeInk);
       EXPECT_NEAR (outline.x, box.x - 3, 1.0);
       EXPECT_NEAR (outline.y, box.y - 3, 1.0);
       EXPECT_NEAR (outline.right (), box.right () + 3, 1.0);
       EXPECT_NEAR (outline.bottom (), box.bottom () + 3, 1.0);
       const auto rows = runs_in_row (f, kLimeInk, int (outline.y) + 1);
       ASSERT_EQ (rows.size (), 1u) << "an unbroken top row";
       EXPECT_NEAR (rows[0].second - rows[0].first, outline.width, 1.0);
     }},
    {"outline_dashed_around_a_span", "::cue(c) { outline: 2px dashed lime }", "xx <c>xxxx</c> xx", 100,
     [] (const Frame &f, const Frame &) {
       const Rect outline = f.bbox (kLimeInk);
       EXPECT_GT (runs_in_row (f, kLimeInk, int (outline.y)).size (), 3u) << "dashes";
       EXPECT_LT (outline.width, f.bbox (painted).width * 0.7) << "around the span only";
     }},
    /* line-height: the baselines 40px apart (18px text, about 21px
     * without it); the background covers each line's glyphs only. */
    {"line_height", "::cue { line-height: 40px }", "xx\nxx", 100, [] (const Frame &f, const Frame &plain) {
       const auto lines = bands (f, white_ink), plain_lines = bands (plain, white_ink);
       ASSERT_EQ (lines.size (), 2u);
       ASSERT_EQ (plain_lines.size (), 2u);
       EXPECT_NEAR (lines[1].first - lines[0].first, 40, 1.0);
       EXPECT_LT (plain_lines[1].first - plain_lines[0].first, 25);
       EXPECT_EQ (bands (f, painted).size (), 2u) << "two backgrounds with a gap between";
     }},
    {"line_height_number", "::cue { line-height: 2 }", "xx\nxx", 100, [] (const Frame &f, const Frame &) {
       const auto lines = bands (f, white_ink);
       ASSERT_EQ (lines.size (), 2u);
       EXPECT_NEAR (lines[1].first - lines[0].first, 36, 1.0) << "twice the 18px font";
     }},
    {"white_space_nowrap", "::cue { white-space: nowrap }", "xx xx xx xx xx xx xx xx xx", 20,
     [] (const Frame &f, const Frame &plain) {
       EXPECT_EQ (bands (f, white_ink).size (), 1u) << "one line";
       EXPECT_GT (bands (plain, white_ink).size (), 1u) << "wrapped without it";
       /* Too long for the 20% box centred at 50% (x 256 to 384): it starts
        * at the box's start edge and overflows the end (CSS Text 3). */
       EXPECT_NEAR (f.bbox (painted).x, 256, 1.5);
       EXPECT_GT (f.bbox (painted).right (), 384 + 50);
     }},
    {"white_space_pre", "::cue { white-space: pre }", "x     x", 100, [] (const Frame &f, const Frame &plain) {
       EXPECT_GT (f.bbox (white_ink).width, plain.bbox (white_ink).width + 3 * 4) << "the spaces kept";
     }},
    {"white_space_normal_joins_lines", "::cue { white-space: normal }", "xx\nxx", 100, [] (const Frame &f, const Frame &plain) {
       EXPECT_EQ (bands (f, white_ink).size (), 1u);
       EXPECT_EQ (bands (plain, white_ink).size (), 2u) << "pre-line keeps the break";
     }},
    /* A CSS px is a frame pixel: 36px is twice the 18px (5vh) default. */
    {"font_size_px", "::cue { font-size: 36px }", "HH", 100, [] (const Frame &f, const Frame &plain) {
       EXPECT_NEAR (f.bbox (white_ink).height, 2 * plain.bbox (white_ink).height, 1.5);
     }},
    {"font_size_vw", "::cue { font-size: 5.625vw }", "HH", 100, [] (const Frame &f, const Frame &plain) {
       EXPECT_NEAR (f.bbox (white_ink).height, 2 * plain.bbox (white_ink).height, 1.5) << "36px of 640";
     }},
    {"decoration_colour", "::cue { text-decoration: underline red }", "xxxxxx", 100,
     [] (const Frame &f, const Frame &plain) {
       const Rect glyphs = plain.bbox (white_ink), line = f.bbox (kRedInk);
       EXPECT_GT (line.y, glyphs.bottom () - 1) << "under the glyphs";
       EXPECT_GE (line.width, 0.9 * glyphs.width);
       EXPECT_EQ (runs_in_row (f, kRedInk, int (line.y + line.height / 2)).size (), 1u) << "solid";
     }},
    {"decoration_double", "::cue { text-decoration: underline double red }", "xxxxxx", 100,
     [] (const Frame &f, const Frame &) {
       EXPECT_EQ (bands (f, kRedInk).size (), 2u) << "two lines";
     }},
    {"decoration_dotted", "::cue { text-decoration: underline dotted red }", "xxxxxx", 100,
     [] (const Frame &f, const Frame &) {
       const Rect line = f.bbox (kRedInk);
       const auto dots = runs_in_row (f, kRedInk, int (line.y + line.height / 2));
       EXPECT_GT (dots.size (), 5u);
       for (const auto &d : dots)
         EXPECT_LE (d.second - d.first, 3) << "dots, not dashes";
     }},
    {"decoration_dashed", "::cue { text-decoration: underline dashed red }", "xxxxxx", 100,
     [] (const Frame &f, const Frame &) {
       const Rect line = f.bbox (kRedInk);
       const auto dashes = runs_in_row (f, kRedInk, int (line.y + line.height / 2));
       EXPECT_GT (dashes.size (), 3u);
       EXPECT_GE (dashes[0].second - dashes[0].first, 2);
     }},
    {"decoration_wavy", "::cue { text-decoration: underline wavy red }", "xxxxxx", 100,
     [] (const Frame &f, const Frame &) {
       const Rect line = f.bbox (kRedInk);
       EXPECT_GE (line.height, 3) << "the line swings";
       for (int y = int (line.y); y < int (line.bottom ()); y++)
         for (const auto &r : runs_in_row (f, kRedInk, y))
           EXPECT_LT (r.second - r.first, 0.5 * line.width) << "no straight row";
     }},
    /* text-decoration-thickness: a length, or a percentage of 1em (18px) */
    {"decoration_thickness_px", "::cue { text-decoration: underline red; text-decoration-thickness: 6px }",
     "xxxxxx", 100, [] (const Frame &f, const Frame &plain) {
       const Rect glyphs = plain.bbox (white_ink), line = f.bbox (kRedInk);
       EXPECT_NEAR (line.height, 6, 1.0);
       EXPECT_GT (line.y, glyphs.bottom () - 1) << "still under the glyphs";
     }},
    {"decoration_thickness_percent", "::cue { text-decoration: underline red 25% }", "xxxxxx", 100,
     [] (const Frame &f, const Frame &) { EXPECT_NEAR (f.bbox (kRedInk).height, 4.5, 1.0); }},
    {"decoration_thickness_from_font", "::cue { text-decoration: underline red from-font }", "xxxxxx", 100,
     [] (const Frame &f, const Frame &) { EXPECT_LE (f.bbox (kRedInk).height, 3); }},
    {"decoration_line_through_over_the_text", "::cue { text-decoration: line-through red }", "xxxxxx", 100,
     [] (const Frame &f, const Frame &plain) {
       const Rect glyphs = plain.bbox (white_ink), line = f.bbox (kRedInk);
       EXPECT_GT (line.y, glyphs.y);
       EXPECT_LT (line.bottom (), glyphs.bottom ()) << "across the glyphs, drawn over them";
     }},
    /* ruby-position: under puts the annotation's band below the base's. */
    {"ruby_position_under", "::cue(ruby) { ruby-position: under }", "<ruby>MMMM<rt>xxxx</rt></ruby>", 100,
     [] (const Frame &f, const Frame &) {
       const auto rows = bands (f, white_ink);
       ASSERT_EQ (rows.size (), 2u);
       EXPECT_GT (rows[0].second - rows[0].first, rows[1].second - rows[1].first) << "the tall base first";
     }},
  };
}

}  // namespace

class CssDrawn : public ::testing::TestWithParam<DrawCase> {};

TEST_P (CssDrawn, AsMeasuredInThePixels)
{
  const DrawCase &c = GetParam ();
  const Frame plain = draw_css (std::string (c.name) + "-plain", "", c.text, c.size);
  const Frame f = draw_css (c.name, c.sheet, c.text, c.size);
  SCOPED_TRACE (c.sheet);
  c.check (f, plain);
}

INSTANTIATE_TEST_SUITE_P (Properties, CssDrawn, ::testing::ValuesIn (draw_cases ()),
    [] (const ::testing::TestParamInfo<DrawCase> &info) { return std::string (info.param.name); });

/* ---- What reaches a region, measured in the pixels --------------------- */

namespace {

/* ::cue-region (the W3C WebVTT standard's "The ::cue-region
 * pseudo-element"): the same properties as ::cue, on the region's box,
 * which is its cues' parent. Each row draws one cue in the region "lamp"
 * and checks the frame against the region's painted box. */
struct RegionCase {
  const char *name, *sheet, *text;
  std::function<void (const Frame &f, const Rect &region)> check;
};

void PrintTo (const RegionCase &c, std::ostream *os) { *os << c.name; }

int
count (const Frame &f, const std::function<bool (uint32_t)> &keep)
{
  return int (std::count_if (f.px.begin (), f.px.end (), keep));
}

std::function<bool (uint32_t)>
near (uint32_t argb)
{
  return [argb] (uint32_t p) { return close_to (p, argb); };
}

std::vector<RegionCase>
region_cases ()
{
  const auto blue = near (0xff0000ffu), cyan = near (0xff00ffffu), white = near (0xffffffffu),
      lime = near (0xff00ff00u);
  return {
    {"named_region", "::cue-region(#lamp) { color: cyan; background-color: blue }", "Hello",
     [=] (const Frame &f, const Rect &) {
       EXPECT_GT (count (f, blue), 1000) << "the region's box";
       EXPECT_GT (count (f, cyan), 20) << "its text";
     }},
    {"other_region", "::cue-region(#log) { color: cyan; background-color: blue }", "Hello",
     [=] (const Frame &f, const Rect &) {
       EXPECT_EQ (count (f, blue), 0);
       EXPECT_EQ (count (f, cyan), 0);
       EXPECT_GT (count (f, white), 20) << "the standard's white text";
     }},
    /* inherit goes region → cue → nodes. */
    {"inherit_on_the_cue", "::cue-region { color: cyan } ::cue { color: inherit }", "Hello",
     [=] (const Frame &f, const Rect &) {
       EXPECT_GT (count (f, cyan), 20);
       EXPECT_LT (count (f, white), 5);
     }},
    {"inherit_below_the_cue", "::cue-region { text-shadow: 3px 3px red } ::cue(c) { text-shadow: inherit }",
     "<c>Hello</c> you", [=] (const Frame &f, const Rect &) {
       const Rect text = f.bbox (white_ink), shadow = f.bbox (near (0xffff0000u));
       EXPECT_NEAR (shadow.x, text.x + 3, 1.0) << "the region's shadow under the element too";
       EXPECT_NEAR (shadow.right (), text.right () + 3, 1.0);
     }},
    {"background_inherited_by_the_cue", "::cue-region { background-color: lime } ::cue { background-color: inherit }",
     "Hello", [=] (const Frame &f, const Rect &region) {
       const Rect text = f.bbox (white_ink);
       ASSERT_GT (text.width, 0);
       EXPECT_TRUE (lime (f.at (int (text.x) - 2, int (text.y + text.height / 2))))
           << "the cue's box lime, not black over the region's lime";
       EXPECT_TRUE (lime (f.at (int (region.x) + 2, int (region.y) + 2)));
     }},
    /* Premultiplied: the box's alpha 0.8 × 0.5, the text's red 255 × 0.5. */
    {"opacity", "::cue-region { opacity: 0.5 }", "Hello", [=] (const Frame &f, const Rect &region) {
       EXPECT_NEAR (int (f.at (int (region.x) + 2, int (region.y) + 2) >> 24), 102, 3);
       EXPECT_NEAR (brightest_red (f), 128, 10);
     }},
    /* One group: the cue's box over the region's makes alpha 1 - 0.2² =
     * 0.96 before the 0.5 (122); each box at 0.5 alone would let the
     * region's show through the cue's (1 - 0.6², 163). */
    {"opacity_of_the_box_and_its_cues_as_one", "::cue-region { opacity: 0.5 }", "Hello",
     [=] (const Frame &f, const Rect &) {
       const Rect text = f.bbox ([] (uint32_t p) { return ((p >> 16) & 0xff) > 60; });
       ASSERT_GT (text.width, 0);
       EXPECT_NEAR (int (f.at (int (text.x) - 2, int (text.y + text.height / 2)) >> 24), 122, 3);
     }},
    {"outline", "::cue-region { outline: 4px solid lime }", "Hello", [=] (const Frame &f, const Rect &region) {
       const Rect outline = f.bbox (lime);
       EXPECT_NEAR (outline.x, region.x - 4, 1.0);
       EXPECT_NEAR (outline.y, region.y - 4, 1.0);
       EXPECT_NEAR (outline.right (), region.right () + 4, 1.0);
       EXPECT_NEAR (outline.bottom (), region.bottom () + 4, 1.0);
     }},
    {"outline_in_its_colour", "::cue-region { color: cyan; outline: 4px dashed }", "Hello",
     [=] (const Frame &f, const Rect &region) {
       EXPECT_GT (runs_in_row (f, cyan, int (region.y) - 2).size (), 3u) << "cyan dashes above the box";
     }},
    {"hidden", "::cue-region { visibility: hidden }", "Hello", [=] (const Frame &f, const Rect &) {
       EXPECT_EQ (count (f, painted), 0) << "neither the box nor its cue";
     }},
    {"hidden_with_a_visible_cue", "::cue-region { visibility: hidden } ::cue { visibility: visible }", "Hello",
     [=] (const Frame &f, const Rect &region) {
       EXPECT_FALSE (painted (f.at (int (region.x) + 2, int (region.y) + 2))) << "no box";
       EXPECT_GT (count (f, white), 20) << "the cue shown";
     }},
  };
}

}  // namespace

class CueRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P (CueRegion, AsMeasuredInThePixels)
{
  const RegionCase &c = GetParam ();
  SCOPED_TRACE (c.sheet);
  webvtt::Cue cue;
  cue.text = c.text;
  auto region = std::make_shared<webvtt::Region> ();
  region->id = "lamp";
  region->width = 50;
  /* In the middle of the frame, so that nothing drawn round it is cut. */
  region->region_anchor_x = region->region_anchor_y = 50;
  region->viewport_anchor_x = region->viewport_anchor_y = 50;
  cue.region = region;
  const webvtt::AttributeSet set = webvtt::map_cue (cue, webvtt::StyleSheets ({c.sheet}));
  Cues cues ({set.to_structure ("GstSubAttributesMeta")});
  Renderer renderer {Options ()};
  const std::vector<CueBox> boxes = renderer.layout (cues.list (), kWidth, kHeight);
  ASSERT_EQ (boxes.size (), 1u);
  ASSERT_TRUE (boxes[0].in_region);
  Frame f;
  f.composite (renderer.render (cues.list (), kWidth, kHeight));
  f.write_png (std::string ("cue-region-") + c.name);
  c.check (f, boxes[0].region);
}

INSTANTIATE_TEST_SUITE_P (Properties, CueRegion, ::testing::ValuesIn (region_cases ()),
    [] (const ::testing::TestParamInfo<RegionCase> &info) { return std::string (info.param.name); });

/* ---- What a state of the position draws, measured in the pixels ------- */

namespace {

/* Rows whose sheet styles <c> once the position passed the timestamp
 * after it: each check gets the frame at 1.5 s (past) and the one at
 * 0.5 s (before it, where no :past rule matches). */
std::vector<DrawCase>
timed_draw_cases ()
{
  return {
    {"visibility", "::cue(c:past) { visibility: hidden }", "<c>xxxx</c><00:00:01.000> xx", 100,
     [] (const Frame &f, const Frame &before) {
       EXPECT_NEAR (f.bbox (painted).width, before.bbox (painted).width, 1.0) << "its room kept";
       const Rect glyphs = f.bbox (white_ink), all = before.bbox (white_ink);
       EXPECT_NEAR (glyphs.right (), all.right (), 1.0);
       EXPECT_GT (glyphs.x, all.x + all.width / 2) << "only the words after it drawn";
     }},
    {"shadow", "::cue(c:past) { text-shadow: 5px 7px red }", "<c>xxxx</c><00:00:01.000>", 100,
     [] (const Frame &f, const Frame &before) {
       const Rect glyphs = before.bbox (white_ink), shadow = f.bbox (kRedInk);
       EXPECT_EQ (before.bbox (kRedInk).width, 0) << "no shadow before";
       EXPECT_NEAR (shadow.right (), glyphs.right () + 5, 1.0);
       EXPECT_NEAR (shadow.bottom (), glyphs.bottom () + 7, 1.0);
     }},
    {"outline_around_the_element", "::cue(c:past) { outline: 2px solid lime }",
     "xx <c>xx<i>xx</i>xx</c><00:00:01.000> xx", 100, [] (const Frame &f, const Frame &before) {
       EXPECT_EQ (before.bbox (kLimeInk).width, 0) << "no outline before";
       const Rect outline = f.bbox (kLimeInk);
       EXPECT_GT (outline.width, 0);
       EXPECT_LT (outline.width, f.bbox (painted).width * 0.8) << "around the element only";
       /* The state styles three runs (the <i> between): one box, so the
        * top row is one line and the inside has no upright edges. */
       EXPECT_EQ (runs_in_row (f, kLimeInk, int (outline.y) + 1).size (), 1u);
       EXPECT_EQ (runs_in_row (f, kLimeInk, int (outline.y + outline.height / 2)).size (), 2u)
           << "its left and right sides only";
     }},
    {"outline_taken_away", "::cue(c) { outline: 2px solid lime } ::cue(c:past) { outline: none }",
     "xx <c>xx<i>xx</i>xx</c><00:00:01.000> xx", 100, [] (const Frame &f, const Frame &before) {
       EXPECT_GT (before.bbox (kLimeInk).width, 0) << "outlined before";
       EXPECT_EQ (f.bbox (kLimeInk).width, 0) << "not once past";
     }},
    {"outline_of_an_inner_element_only", "::cue(c) { outline: 2px solid lime } ::cue(i:past) { outline: 2px solid red }",
     "xx <c>xx<i>xx</i>xx</c><00:00:01.000> xx", 100, [] (const Frame &f, const Frame &before) {
       EXPECT_NEAR (f.bbox (kLimeInk).width, before.bbox (kLimeInk).width, 1.0) << "the element's kept";
       EXPECT_GT (f.bbox (kRedInk).width, 0);
       EXPECT_LT (f.bbox (kRedInk).width, 0.5 * f.bbox (kLimeInk).width) << "around the inner one";
     }},
    /* The state's opacity is the run's (not multiplied by the 0.5 it has
     * without a position): premultiplied white, red 255 times alpha. */
    {"opacity_replaces_the_one_without_a_position", "::cue(c) { opacity: 0.5 } ::cue(c:past) { opacity: 1 }",
     "<c>xxxx</c><00:00:01.000>", 100, [] (const Frame &f, const Frame &before) {
       EXPECT_NEAR (brightest_red (before), 128, 10);
       EXPECT_NEAR (brightest_red (f), 255, 10);
     }},
    {"opacity_of_a_part", "::cue(c:past) { opacity: 0.5 }", "<c>xxxx</c><00:00:01.000> <c>mm</c>", 100,
     [] (const Frame &f, const Frame &before) {
       const Rect all = before.bbox (white_ink);
       int left = 0;
       for (int y = 0; y < f.height; y++)
         for (int x = 0; x < all.x + all.width / 2; x++)
           left = std::max (left, int ((f.at (x, y) >> 16) & 0xff));
       EXPECT_NEAR (left, 128, 10) << "the first word half as opaque";
       EXPECT_GT (f.bbox (white_ink).right (), all.right () - 1) << "the last drawn in full";
     }},
    {"underline", "::cue(c:past) { text-decoration: underline red }", "<c>xxxxxx</c><00:00:01.000>", 100,
     [] (const Frame &f, const Frame &before) {
       const Rect glyphs = before.bbox (white_ink), line = f.bbox (kRedInk);
       EXPECT_EQ (before.bbox (kRedInk).width, 0);
       EXPECT_GT (line.y, glyphs.bottom () - 1) << "under the glyphs";
       EXPECT_GE (line.width, 0.9 * glyphs.width);
     }},
    {"underline_taken_away", "::cue(c) { text-decoration: underline red } ::cue(c:past) { text-decoration: none }",
     "<c>xxxxxx</c><00:00:01.000>", 100, [] (const Frame &f, const Frame &before) {
       EXPECT_GT (before.bbox (kRedInk).width, 0) << "underlined before";
       EXPECT_EQ (f.bbox (kRedInk).width, 0) << "not once past";
     }},
    {"decoration_colour_of_lines_without_a_position",
     "::cue(c) { text-decoration: underline } ::cue(c:past) { text-decoration-color: red }",
     "<c>xxxxxx</c><00:00:01.000>", 100, [] (const Frame &f, const Frame &before) {
       EXPECT_EQ (before.bbox (kRedInk).width, 0) << "a white line before";
       EXPECT_GT (f.bbox (kRedInk).width, 0.9 * before.bbox (white_ink).width);
     }},
  };
}

}  // namespace

class TimedDrawn : public ::testing::TestWithParam<DrawCase> {};

TEST_P (TimedDrawn, InTheStateAsMeasuredInThePixels)
{
  const DrawCase &c = GetParam ();
  SCOPED_TRACE (c.sheet);
  webvtt::Cue cue;
  cue.text = c.text;
  cue.size = c.size;
  cue.line = 3;
  const webvtt::AttributeSet set = webvtt::map_cue (cue, webvtt::StyleSheets ({c.sheet}));
  Cues cues ({set.to_structure ("GstSubAttributesMeta")});
  Renderer renderer {Options ()};
  Frame before, past;
  before.composite (renderer.render (cues.list (), kWidth, kHeight, 0.5));
  before.write_png (std::string ("timed-") + c.name + "-before");
  past.composite (renderer.render (cues.list (), kWidth, kHeight, 1.5));
  past.write_png (std::string ("timed-") + c.name + "-past");
  EXPECT_EQ (renderer.stats ().cues_shaped, 0u) << "not laid out again";
  EXPECT_EQ (renderer.stats ().cues_restyled, 1u);
  c.check (past, before);
}

INSTANTIATE_TEST_SUITE_P (PastAndFuture, TimedDrawn, ::testing::ValuesIn (timed_draw_cases ()),
    [] (const ::testing::TestParamInfo<DrawCase> &info) { return std::string (info.param.name); });

/* text-orientation: mixed in vertical text: an emoji (UAX #50
 * orientation U; the high voltage sign, narrower than an em) stands
 * upright (Pango alone lays emoji down) and takes an em of the column
 * each, so the column is longer than the text is wide across; Latin (R)
 * lies along the line, the column as long as the line across. */
TEST (VerticalText, UprightCharactersStandAndOthersLie)
{
  for (const auto &[name, glyphs, upright] : {std::tuple {"emoji", "\xe2\x9a\xa1", true},
           std::tuple {"latin", "p", false}}) {
    std::string text = "p";
    for (int i = 0; i < 5; i++)
      text += glyphs;
    const Frame across = draw_css (std::string ("orientation-") + name, "", text.c_str ());
    const Frame down = draw_css (std::string ("orientation-vertical-") + name, "", text.c_str (), 100,
        webvtt::Vertical::RightToLeft);
    const Rect line = across.bbox (white_ink), column = down.bbox (white_ink);
    SCOPED_TRACE (name);
    ASSERT_GT (column.height, column.width) << "a column";
    if (upright)
      EXPECT_GT (column.height, line.width + 5 * 4) << "standing, an em each";
    else
      EXPECT_NEAR (column.height, line.width, 2.0) << "lying along the line";
  }
}

/* text-combine-upright: all (CSS Writing Modes 3): the four digits drawn
 * across the column in one em, which shortens it by the room they took
 * lying (4 digit advances, about 46 px, against 18 px). */
TEST (VerticalText, CombinedUprightRunTakesOneEm)
{
  const char *text = "ab<c>1234</c>cd";
  const Frame plain = draw_css ("combine-plain", "", text, 100, webvtt::Vertical::RightToLeft);
  const Frame combined = draw_css ("combine", "::cue(c) { text-combine-upright: all }", text, 100,
      webvtt::Vertical::RightToLeft);
  const Rect lying = plain.bbox (white_ink), upright = combined.bbox (white_ink);
  EXPECT_NEAR (upright.height, lying.height - (metrics ().width ("1234") - kFontPx), 3.0);
  const Rect column = combined.bbox (painted);
  EXPECT_GE (upright.x, column.x);
  EXPECT_LE (upright.right (), column.right ()) << "the digits within the column";
}

/* Values a producer may put in "webvtt-css-styles" that no CSS parser
 * would leave: each is ignored or clamped, drawn inside the frame, with
 * no GLib warning or critical (made fatal here). */
TEST (CssValues, OddOnesAreIgnoredOrClamped)
{
  const GLogLevelFlags fatal = g_log_set_always_fatal (
      GLogLevelFlags (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FATAL_MASK));
  const char *const kValues[][2] = {
    {"text-shadow", "1e308px 1e308px 1e308px red"}, {"text-shadow", "-5px"}, {"text-shadow", "((((("},
    {"text-shadow", "0 0 -3px red"}, {"text-shadow", "1px 1px, , 2px 2px red,"},
    {"outline-width", "1e308px"}, {"outline-style", "dotted"}, {"outline-color", "nonsense"},
    {"line-height", "-4"}, {"line-height", "1e308px"}, {"line-height", "NaN"},
    {"font-size", "1e308px"}, {"font-size", "-20px"}, {"font-size", "0px"}, {"opacity", "-1"},
    {"opacity", "1e308"}, {"white-space", "pre pre"}, {"text-decoration-line", "underline underline"},
    {"text-decoration-style", "wavy"}, {"ruby-position", ""}, {"text-combine-upright", "all"},
    {"visibility", "hidden hidden"},
  };
  for (const auto &[property, value] : kValues) {
    for (int vertical : {0, 1}) {
      SCOPED_TRACE (std::string (property) + ": " + value);
      GstStructure *raw = gst_sub_attributes_rawdata_add (nullptr, "Odd values\nhere");
      GstStructure *entry = gst_structure_new ("webvtt-css-style", "start-index", G_TYPE_UINT, 0u,
          "stop-index", G_TYPE_UINT, 15u, "text-decoration-line", G_TYPE_STRING, "underline", nullptr);
      gst_structure_set (entry, property, G_TYPE_STRING, value, nullptr);
      GValue array = G_VALUE_INIT, item = G_VALUE_INIT;
      gst_value_array_init (&array, 1);
      g_value_init (&item, GST_TYPE_STRUCTURE);
      g_value_take_boxed (&item, entry);
      gst_value_array_append_and_take_value (&array, &item);
      gst_structure_take_value (raw, "webvtt-css-styles", &array);
      Cues cues ({cue_set ({raw, Vtt ().vertical (vertical).build ()})});
      Renderer renderer;
      Frame frame;
      frame.composite (renderer.render (cues.list (), kWidth, kHeight));
    }
  }
  g_log_set_always_fatal (fatal);
}
