/* Cue renderer: the W3C WebVTT standard's rendering rules over Pango and
 * cairo. See cue-renderer.h for what is read from the attributes. */

#include "cue-renderer.h"
#include "webvtt-css.h"

#include <gstsubattributes.h>
#include <fribidi.h>
#include <pango/pangocairo.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <queue>

namespace subrender {
namespace {

/* ---- Encodings of docs/webvtt-mapping.md -------------------------------- */

enum class LineMode { Auto = 0, Number = 1, Percent = 2 };
enum Align { ALIGN_START = 0, ALIGN_CENTER, ALIGN_END, ALIGN_LEFT, ALIGN_RIGHT };
enum LineAlign { LINE_START = 0, LINE_CENTER, LINE_END };
enum PosAlign { POS_LINE_LEFT = 0, POS_CENTER, POS_LINE_RIGHT, POS_AUTO };
enum Vertical { HORIZONTAL = 0, VERTICAL_RL, VERTICAL_LR };

/* The standard's defaults ("Applying CSS properties"). */
constexpr double kFontVh = 5.0;            /* font: 5vh sans-serif */
constexpr uint32_t kTextColor = 0xffffffffu;   /* rgba(255,255,255,1) */
constexpr uint32_t kBackground = 0xcc000000u;  /* rgba(0,0,0,0.8) */

struct Settings {
  float line = 0.0f;
  int linenum = 0;
  int linealign = LINE_START;
  int align = ALIGN_CENTER;
  float size = 100.0f;
  float position = -1.0f;
  int positionalign = POS_AUTO;
  int vertical = HORIZONTAL;
  bool operator== (const Settings &o) const
  {
    return line == o.line && linenum == o.linenum && linealign == o.linealign && align == o.align
        && size == o.size && position == o.position && positionalign == o.positionalign
        && vertical == o.vertical;
  }
};

struct Window {
  float x_padding = 0, y_padding = 0;
  int l_margin = 0, r_margin = 0, t_margin = 0, b_margin = 0;
  guint bg_color = 0;
  float opacity = 0;
  guint show_bg = 0;
  bool operator== (const Window &o) const
  {
    return x_padding == o.x_padding && y_padding == o.y_padding && l_margin == o.l_margin
        && r_margin == o.r_margin && t_margin == o.t_margin && b_margin == o.b_margin
        && bg_color == o.bg_color && opacity == o.opacity && show_bg == o.show_bg;
  }
};

/* Text decoration lines (CSS Text Decoration 3 'text-decoration-line'):
 * from <u> and from STYLE blocks. They propagate to every descendant and
 * add up, unlike the other properties, where the innermost span wins. */
constexpr guint kUnderline = 1, kOverline = 2, kLineThrough = 4;

/* ---- CSS values of "webvtt-css-styles" (docs/webvtt-mapping.md) ---------- */

/* A CSS length (CSS Values 4). The standard lays cues out at the video's
 * size, so a CSS px is one frame pixel; pt are 4/3 px; em (and a bare
 * number, for line-height) the font size; vh and vw the frame's. */
struct Length {
  enum Unit { Px, Em, Vh, Vw } unit = Px;
  double value = 0;
  bool operator== (const Length &o) const { return unit == o.unit && value == o.value; }
  double px (double font_px, double frame_w, double frame_h) const
  {
    const double v = unit == Em ? value * font_px : unit == Vh ? value * frame_h / 100
        : unit == Vw ? value * frame_w / 100 : value;
    return std::isfinite (v) ? std::clamp (v, -4096.0, 4096.0) : 0.0;
  }
};

/* 'white-space' (CSS Text 3): whether spaces collapse, line breaks stay,
 * and lines wrap. The standard sets pre-line on the cue. */
enum WhiteSpace { WS_NORMAL, WS_PRE, WS_NOWRAP, WS_PRE_WRAP, WS_PRE_LINE };
constexpr bool collapses_spaces (int ws) { return ws == WS_NORMAL || ws == WS_NOWRAP || ws == WS_PRE_LINE; }
constexpr bool keeps_line_breaks (int ws) { return ws == WS_PRE || ws == WS_PRE_WRAP || ws == WS_PRE_LINE; }
constexpr bool wraps (int ws) { return ws != WS_PRE && ws != WS_NOWRAP; }

/* 'text-decoration-style' and 'outline-style' (groove, ridge, inset and
 * outset drawn solid). */
enum LineStyle { LINE_SOLID, LINE_DOUBLE, LINE_DOTTED, LINE_DASHED, LINE_WAVY };

/* A colour or currentcolor (-1). */
using CssColor = int64_t;
constexpr CssColor kCurrentColor = -1;

struct Shadow {
  Length dx, dy, blur;
  CssColor color = kCurrentColor;
  bool operator== (const Shadow &o) const
  {
    return dx == o.dx && dy == o.dy && blur == o.blur && color == o.color;
  }
};

struct Outline {
  Length width {Length::Px, 3};   /* medium */
  int style = LINE_SOLID;
  CssColor color = kCurrentColor;
  bool operator== (const Outline &o) const
  {
    return width == o.width && style == o.style && color == o.color;
  }
};

/* A region's box ("subtitle-attribute/region") and the properties of
 * its ::cue-region rules that reach the box itself
 * (docs/webvtt-mapping.md "Regions styled"); those its cues inherit
 * come on the cues. */
struct RegionBox {
  float x = 0, y = 0, width = 100, height = 18;
  /* ARGB of the box's background: 'background-color', else the
   * standard's rgba(0,0,0,0.8). */
  uint32_t background = 0xcc000000u;
  /* 'color', for an outline in currentcolor: else the cues' white. */
  uint32_t color = 0xffffffffu;
  /* 'opacity': the box and its cues composited with it. */
  double opacity = 1.0;
  bool hidden = false;                       /* visibility: the box not painted */
  std::optional<Outline> outline;
  bool operator== (const RegionBox &o) const
  {
    return x == o.x && y == o.y && width == o.width && height == o.height
        && background == o.background && color == o.color && opacity == o.opacity
        && hidden == o.hidden && outline == o.outline;
  }
};

/* The properties of one "webvtt-css-styles" entry that no kind carries.
 * Unset ones are empty; "initial" is read as the initial value. */
struct CssStyle {
  std::optional<double> opacity;             /* multiplies the ancestors' */
  std::optional<bool> hidden;                /* visibility: hidden | collapse */
  std::optional<Length> font_size;           /* px, pt, vw: no kind holds them */
  std::optional<std::optional<Length>> line_height;   /* inner empty: normal */
  std::optional<int> white_space;
  std::optional<CssColor> decoration_color;  /* with the lines of the same entry */
  std::optional<int> decoration_style;
  std::optional<std::optional<Length>> decoration_thickness;   /* inner empty: the font's */
  std::optional<std::vector<Shadow>> shadows;
  std::optional<Outline> outline;
  std::optional<bool> ruby_under;            /* ruby-position: under */
  std::optional<bool> combine;               /* text-combine-upright: all */
  bool operator== (const CssStyle &o) const
  {
    return opacity == o.opacity && hidden == o.hidden && font_size == o.font_size
        && line_height == o.line_height && white_space == o.white_space
        && decoration_color == o.decoration_color && decoration_style == o.decoration_style
        && decoration_thickness == o.decoration_thickness
        && shadows == o.shadows && outline == o.outline && ruby_under == o.ruby_under
        && combine == o.combine;
  }
};

/* One font attribute (any kind) over a byte range; unset properties are
 * empty. */
struct Span {
  guint start = 0, stop = 0;
  std::optional<std::string> family;
  std::optional<double> size;       /* percent of the frame height */
  std::optional<int> weight, style;
  std::optional<uint32_t> color, bg_color, outline_color;
  std::optional<double> opacity, bg_opacity;
  std::optional<guint> outline;     /* pixels */
  guint decoration = 0;             /* kUnderline | kOverline | kLineThrough */
  CssStyle css;
  /* -1: always applies; otherwise the index of the state of the playback
   * position (Cue::states) it applies in. */
  int state = -1;
  /* A state's run that says its decoration lines: they replace the
   * run's lines without a position (its "none" takes them away). */
  bool sets_decoration = false;
  bool operator== (const Span &o) const
  {
    return start == o.start && stop == o.stop && decoration == o.decoration && css == o.css
        && state == o.state && sets_decoration == o.sets_decoration
        && family == o.family && size == o.size
        && weight == o.weight && style == o.style && color == o.color && bg_color == o.bg_color
        && outline_color == o.outline_color && opacity == o.opacity
        && bg_opacity == o.bg_opacity && outline == o.outline;
  }
};

/* A cue as the renderer keeps it: every number finite and in range, so
 * that two reads of the same attributes compare equal. */
struct Cue {
  std::string text;
  Settings settings;
  std::optional<RegionBox> region;
  std::optional<Window> window;
  std::vector<Span> spans;          /* applied in order: later ones win */
  /* Ruby annotations (<rt>), taken out of the text they follow as
   * "(annotation)" and drawn over their base (docs/webvtt-mapping.md). */
  struct Ruby {
    guint base_start = 0, base_stop = 0;
    std::string text;
    bool under = false;   /* ruby-position: under */
    bool operator== (const Ruby &o) const
    {
      return base_start == o.base_start && base_stop == o.base_stop && text == o.text
          && under == o.under;
    }
  };
  std::vector<Ruby> rubies;
  /* The states of the playback position that style the text otherwise
   * ("webvtt-timed-styles", docs/webvtt-mapping.md): each applies from
   * @from (at it when @included, else just after it) to the next one's;
   * the first may apply from the start. Their spans are in @spans. */
  struct State {
    bool has_from = false, included = false;
    double from = 0;
    bool operator== (const State &o) const
    {
      return has_from == o.has_from && included == o.included && from == o.from;
    }
  };
  std::vector<State> states;
  /* The state the frame's position is in, -1: none (no position, or
   * before the first state). Not part of the cue's identity: a change
   * restyles the cue in its place. */
  int state = -1;
  bool operator== (const Cue &o) const
  {
    return text == o.text && settings == o.settings && region == o.region && window == o.window
        && spans == o.spans && rubies == o.rubies && states == o.states;
  }
  bool operator!= (const Cue &o) const { return !(*this == o); }
};

/* What reading the cues of one call may still take, and what it left out. */
struct ReadBudget {
  std::size_t font_links_left = limits::kFontLinks;
  std::size_t font_links_read = 0;
  std::vector<std::string> warnings;
};

/* A pixel coordinate from a layout value, which the clamped inputs keep
 * within a few frames of the frame; NaN becomes @lo. */
int
to_pixel (double v, int lo, int hi)
{
  return std::isnan (v) ? lo : static_cast<int> (std::clamp (v, double (lo), double (hi)));
}

/* A length in Pango units, at least one unit. */
int
to_pango (double px)
{
  return to_pixel (px * PANGO_SCALE, 1, std::numeric_limits<int>::max () / 2);
}

/* A number from an attribute made finite and kept in [lo, hi]. */
double
clamped (double v, double lo, double hi, double otherwise)
{
  return std::isfinite (v) ? std::clamp (v, lo, hi) : otherwise;
}

/* The resolved style of one run of bytes. */
struct Style {
  std::string family;
  double size_px = 0;
  int weight = PANGO_WEIGHT_NORMAL;
  int style = PANGO_STYLE_NORMAL;
  uint32_t color = kTextColor;
  double opacity = 1.0;
  std::optional<uint32_t> bg_color;
  double bg_opacity = 1.0;
  uint32_t outline_color = 0xff000000u;
  guint outline = 0;
  guint decoration = 0;
  /* CSS properties from "webvtt-css-styles". */
  double frame_w = 0, frame_h = 0;          /* for vw and vh */
  double group_opacity = 1.0;               /* 'opacity', the ancestors' multiplied */
  bool hidden = false;
  std::optional<double> line_height_px;     /* empty: normal */
  bool no_wrap = false;                     /* white-space: pre, nowrap */
  CssColor decoration_color = kCurrentColor;
  int decoration_style = LINE_SOLID;
  std::optional<double> decoration_thickness_px;   /* empty: the font's */
  std::vector<Shadow> shadows;
  bool combine = false;                     /* text-combine-upright: all */
  bool operator== (const Style &o) const
  {
    return combine == o.combine && group_opacity == o.group_opacity && hidden == o.hidden
        && line_height_px == o.line_height_px && no_wrap == o.no_wrap
        && decoration_color == o.decoration_color && decoration_style == o.decoration_style
        && decoration_thickness_px == o.decoration_thickness_px
        && shadows == o.shadows && frame_w == o.frame_w && frame_h == o.frame_h
        && decoration == o.decoration && family == o.family && size_px == o.size_px && weight == o.weight && style == o.style
        && color == o.color && opacity == o.opacity && bg_color == o.bg_color
        && bg_opacity == o.bg_opacity && outline_color == o.outline_color && outline == o.outline;
  }
};

struct Segment {
  guint start, stop;
  Style style;
};

GstStructure *
field (const GstStructure *set, GstSubAttriType kind)
{
  const GValue *v = gst_structure_get_value (set, gst_sub_attributes_type_to_name (kind));
  if (v == nullptr || !GST_VALUE_HOLDS_STRUCTURE (v))
    return nullptr;
  return const_cast<GstStructure *> (gst_value_get_structure (v));
}

/* Only attributes of the field's own kind are read: the readers refuse
 * the others, and this keeps their error lines out of the log. */
GstStructure *
attribute (const GstStructure *set, GstSubAttriType kind)
{
  GstStructure *a = field (set, kind);
  GstSubAttriType type;
  if (a == nullptr || !gst_sub_attributes_get_attri_type (a, &type) || type != kind)
    return nullptr;
  return a;
}

template <typename T>
std::optional<T>
set_if (T v)
{
  return v != T (0) ? std::optional<T> (v) : std::nullopt;
}

/* A float property: unset when 0, and when not a number at all. */
std::optional<double>
set_if_finite (gfloat v, double lo, double hi)
{
  return v != 0 && std::isfinite (v) ? std::optional<double> (std::clamp<double> (v, lo, hi))
      : std::nullopt;
}

/* Font sizes (percent of the frame height) and opacities as read. */
std::optional<double> size_if (gfloat v) { return v > 0 ? set_if_finite (v, 0, 100) : std::nullopt; }
std::optional<double> opacity_if (gfloat v) { return set_if_finite (v, 0, 1); }

/* The fields of one font link, read as the library's readers read them
 * (a field missing or of another type reads 0; a sibling of another kind
 * ends the chain), by quark and without them: a reader announces every
 * sibling with a formatted g_print line, which costs more than the rest
 * of a long chain's reading and layout together. */
struct LinkFields {
  GQuark sibling, scope, start, stop, family, size, weight, style, color, bg_color, opacity,
      bg_opacity, outline_color, outline;
};

const LinkFields &
link_fields ()
{
  static const LinkFields q = {
    g_quark_from_static_string ("sibling"), g_quark_from_static_string ("scope"),
    g_quark_from_static_string ("start-index"), g_quark_from_static_string ("stop-index"),
    g_quark_from_static_string ("family"), g_quark_from_static_string ("size"),
    g_quark_from_static_string ("weight"), g_quark_from_static_string ("style"),
    g_quark_from_static_string ("color"), g_quark_from_static_string ("bg-color"),
    g_quark_from_static_string ("opacity"), g_quark_from_static_string ("bg-opacity"),
    g_quark_from_static_string ("text-outline-color"),
    g_quark_from_static_string ("text-outline-thickness"),
  };
  return q;
}

template <typename T> T field_value (const GValue *v);
template <> guint field_value<guint> (const GValue *v) { return g_value_get_uint (v); }
template <> gint field_value<gint> (const GValue *v) { return g_value_get_int (v); }
template <> gfloat field_value<gfloat> (const GValue *v) { return g_value_get_float (v); }
template <> const gchar *field_value<const gchar *> (const GValue *v) { return g_value_get_string (v); }
template <typename T> constexpr GType field_type ();
template <> constexpr GType field_type<guint> () { return G_TYPE_UINT; }
template <> constexpr GType field_type<gint> () { return G_TYPE_INT; }
template <> constexpr GType field_type<gfloat> () { return G_TYPE_FLOAT; }
template <> constexpr GType field_type<const gchar *> () { return G_TYPE_STRING; }

template <typename T>
T
read_field (const GstStructure *a, GQuark name)
{
  const GValue *v = gst_structure_id_get_value (a, name);
  return v != nullptr && G_VALUE_TYPE (v) == field_type<T> () ? field_value<T> (v) : T ();
}

/* The next link of @a's chain, or nullptr. */
const GstStructure *
sibling_of (const GstStructure *a)
{
  static const GType structure_type = GST_TYPE_STRUCTURE;
  const GValue *v = gst_structure_id_get_value (a, link_fields ().sibling);
  if (v == nullptr || G_VALUE_TYPE (v) != structure_type)
    return nullptr;
  /* The boxed pointer, as gstvalue.c reads it: the getters would check
   * the type again, most of a long chain's walk. */
  const GstStructure *next = static_cast<const GstStructure *> (v->data[0].v_pointer);
  return next != nullptr && gst_structure_get_name_id (next) == gst_structure_get_name_id (a)
      ? next : nullptr;
}

/* Walks the chain of @kind newest first, one link after the other (no
 * recursion, no copy), and appends its links to @out oldest first, so
 * that newer links lie above older ones. @read fills a span from one
 * link. Stops when the budget is spent; returns false when links were
 * left. */
template <typename Read>
bool
read_chain (const GstStructure *set, GstSubAttriType kind, Read read, std::vector<Span> &out,
    ReadBudget &budget)
{
  const std::size_t first = out.size ();
  const GstStructure *a = attribute (set, kind);
  for (; a && budget.font_links_left > 0; budget.font_links_left--, budget.font_links_read++) {
    Span s;
    s.start = read_field<guint> (a, link_fields ().start);
    s.stop = read_field<guint> (a, link_fields ().stop);
    read (a, s);
    out.push_back (std::move (s));
    a = sibling_of (a);
  }
  std::reverse (out.begin () + first, out.end ());
  return a == nullptr;
}

/* The links of @kind's chain in @set, at most @limit. */
std::size_t
chain_length (const GstStructure *set, GstSubAttriType kind, std::size_t limit)
{
  std::size_t n = 0;
  for (const GstStructure *a = attribute (set, kind); a && n < limit; a = sibling_of (a))
    n++;
  return n;
}

bool
read_fonts (const GstStructure *set, std::vector<Span> &out, ReadBudget &budget)
{
  const LinkFields &q = link_fields ();
  /* Room for every link read at once: growing by doubling would move the
   * spans and touch twice their memory, most of a long chain's time. */
  std::size_t links = 0;
  for (GstSubAttriType kind : {GST_SUB_ATTRI_TYPE_FONT, GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR,
           GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES, GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY,
           GST_SUB_ATTRI_TYPE_FONT_SC_SIZE, GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT,
           GST_SUB_ATTRI_TYPE_FONT_SC_STYLE, GST_SUB_ATTRI_TYPE_FONT_SC_COLOR})
    links += chain_length (set, kind, budget.font_links_left - links);
  out.reserve (out.size () + links);
  bool all = true;
  /* Full font attributes lie beneath the composite shortcuts, which lie
   * beneath the single-property ones. */
  all &= read_chain (set, GST_SUB_ATTRI_TYPE_FONT, [&q] (const GstStructure *a, Span &s) {
    const gchar *family = read_field<const gchar *> (a, q.family);
    if (family && *family)
      s.family = family;
    s.size = size_if (read_field<gfloat> (a, q.size));
    s.weight = set_if (read_field<gint> (a, q.weight));
    s.style = set_if (read_field<gint> (a, q.style));
    s.color = set_if<uint32_t> (read_field<guint> (a, q.color));
    s.bg_color = set_if<uint32_t> (read_field<guint> (a, q.bg_color));
    s.opacity = opacity_if (read_field<gfloat> (a, q.opacity));
    s.bg_opacity = opacity_if (read_field<gfloat> (a, q.bg_opacity));
    s.outline_color = set_if<uint32_t> (read_field<guint> (a, q.outline_color));
    s.outline = set_if (read_field<guint> (a, q.outline));
  }, out, budget);

  all &= read_chain (set, GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR,
      [&q] (const GstStructure *a, Span &s) {
    s.size = size_if (read_field<gfloat> (a, q.size));
    s.weight = set_if (read_field<gint> (a, q.weight));
    s.style = set_if (read_field<gint> (a, q.style));
    s.color = set_if<uint32_t> (read_field<guint> (a, q.color));
  }, out, budget);

  all &= read_chain (set, GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES,
      [&q] (const GstStructure *a, Span &s) {
    const guint scope = read_field<guint> (a, q.scope);
    const guint color = read_field<guint> (a, q.color), bg = read_field<guint> (a, q.bg_color);
    /* "scope" is a bit set of what the link sets (docs/webvtt-mapping.md):
     * 1 the text colour and opacity, 2 the background's; the other
     * fields mean nothing. Without a scope, unset fields are 0. */
    const bool text_scope = scope == 0 || (scope & 1u);
    const bool background_scope = scope == 0 || (scope & 2u);
    if (text_scope) {
      s.color = scope & 1u ? std::optional<uint32_t> (color) : set_if<uint32_t> (color);
      s.opacity = opacity_if (read_field<gfloat> (a, q.opacity));
    }
    if (background_scope) {
      s.bg_color = scope & 2u ? std::optional<uint32_t> (bg) : set_if<uint32_t> (bg);
      s.bg_opacity = opacity_if (read_field<gfloat> (a, q.bg_opacity));
    }
    s.outline_color = set_if<uint32_t> (read_field<guint> (a, q.outline_color));
  }, out, budget);

  all &= read_chain (set, GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY, [&q] (const GstStructure *a, Span &s) {
    const gchar *family = read_field<const gchar *> (a, q.family);
    if (family && *family)
      s.family = family;
  }, out, budget);
  all &= read_chain (set, GST_SUB_ATTRI_TYPE_FONT_SC_SIZE, [&q] (const GstStructure *a, Span &s) {
    s.size = size_if (read_field<gfloat> (a, q.size));
  }, out, budget);
  all &= read_chain (set, GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT, [&q] (const GstStructure *a, Span &s) {
    s.weight = set_if (read_field<gint> (a, q.weight));
  }, out, budget);
  all &= read_chain (set, GST_SUB_ATTRI_TYPE_FONT_SC_STYLE, [&q] (const GstStructure *a, Span &s) {
    s.style = set_if (read_field<gint> (a, q.style));
  }, out, budget);
  all &= read_chain (set, GST_SUB_ATTRI_TYPE_FONT_SC_COLOR, [&q] (const GstStructure *a, Span &s) {
    s.color = set_if<uint32_t> (read_field<guint> (a, q.color));
  }, out, budget);
  return all;
}

void collapse_white_space (Cue &cue);

/* The first @limit bytes of @text at most, cut at a character's start. */
std::size_t
bounded_length (const gchar *text, std::size_t limit)
{
  std::size_t n = strnlen (text, limit + 1);
  if (n <= limit)
    return n;
  n = limit;
  while (n > 0 && (static_cast<unsigned char> (text[n]) & 0xc0) == 0x80)
    n--;
  return n;
}

/* Reads cue @index of a call into the renderer's values. What a
 * producer may put out of range is made finite and clamped here, once:
 *   - the WebVTT line: a line number to ±10,000 lines (any further is off
 *     the frame alike), a percentage outside 0–100 to 100, not a number
 *     to auto; size to 0–100; a position outside 0–100 to auto;
 *   - the region box: x and y to ±1,000 %, width and height to 0–1,000 %
 *     (not a number: no room);
 *   - window paddings to 0–4,096 px, margins to 0–32,768 px, opacity 0–1;
 *   - font sizes to 0–100 (% of the frame height), opacities to 0–1.
 * The text is read up to limits::kTextBytes, the font chains up to what
 * @budget has left. */
/* ---- Reading "webvtt-css-styles" --------------------------------------- */

bool
ieq (std::string_view a, std::string_view b)
{
  return a.size () == b.size () && g_ascii_strncasecmp (a.data (), b.data (), a.size ()) == 0;
}

/* A length of one component ("2px", "0", "1.5em", "120%" of the font);
 * @number_unit the unit of a bare number (line-height: em). */
std::optional<Length>
parse_length (std::string_view v, std::optional<Length::Unit> number_unit = std::nullopt)
{
  const std::vector<webvtt::css::Token> t = webvtt::css::tokenize (v);
  if (t.size () != 1 || !std::isfinite (t[0].number))
    return std::nullopt;
  using T = webvtt::css::Token::Type;
  const webvtt::css::Token &k = t[0];
  if (k.type == T::Number)
    return number_unit ? std::optional<Length> (Length {*number_unit, k.number})
        : k.number == 0 ? std::optional<Length> (Length {}) : std::nullopt;
  if (k.type == T::Percentage)
    return Length {Length::Em, k.number / 100};
  if (k.type != T::Dimension)
    return std::nullopt;
  static const struct { const char *unit; Length::Unit as; double scale; } kUnits[] = {
    {"px", Length::Px, 1}, {"pt", Length::Px, 4.0 / 3}, {"pc", Length::Px, 16},
    {"in", Length::Px, 96}, {"cm", Length::Px, 96 / 2.54}, {"mm", Length::Px, 96 / 25.4},
    {"q", Length::Px, 96 / 101.6}, {"em", Length::Em, 1}, {"rem", Length::Em, 1},
    {"vh", Length::Vh, 1}, {"vw", Length::Vw, 1},
  };
  for (const auto &u : kUnits)
    if (ieq (k.value, u.unit))
      return Length {u.as, k.number * u.scale};
  return std::nullopt;
}

/* The components of @v split at top-level @separator (' ' or ','). */
std::vector<std::string>
components (std::string_view v, char separator)
{
  std::vector<std::string> out (1);
  int depth = 0;
  for (char c : v) {
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    const bool split = depth == 0 && (separator == ' ' ? g_ascii_isspace (c) : c == separator);
    if (split) {
      if (!out.back ().empty ())
        out.emplace_back ();
    } else if (!(separator == ',' && out.back ().empty () && g_ascii_isspace (c))) {
      out.back () += c;
    }
  }
  while (!out.empty () && (out.back ().empty () || g_ascii_isspace (out.back ().back ()))) {
    if (out.back ().empty ())
      out.pop_back ();
    else
      out.back ().pop_back ();
  }
  return out;
}

std::optional<CssColor>
parse_css_color (std::string_view v)
{
  if (ieq (v, "currentcolor") || ieq (v, "initial") || ieq (v, "invert"))
    return kCurrentColor;
  if (auto argb = webvtt::css::parse_color (v))
    return CssColor (*argb);
  return std::nullopt;
}

std::optional<int>
parse_line_style (std::string_view v)
{
  static const struct { const char *word; int style; } kWords[] = {
    {"solid", LINE_SOLID}, {"double", LINE_DOUBLE}, {"dotted", LINE_DOTTED},
    {"dashed", LINE_DASHED}, {"wavy", LINE_WAVY}, {"groove", LINE_SOLID},
    {"ridge", LINE_SOLID}, {"inset", LINE_SOLID}, {"outset", LINE_SOLID}, {"initial", LINE_SOLID},
  };
  for (const auto &w : kWords)
    if (ieq (v, w.word))
      return w.style;
  return std::nullopt;
}

/* 'text-shadow' (CSS Text Decoration 3): a list of [colour? x y blur?]. */
std::optional<std::vector<Shadow>>
parse_shadows (std::string_view v)
{
  std::vector<Shadow> out;
  if (ieq (v, "none") || ieq (v, "initial"))
    return out;
  for (const std::string &one : components (v, ',')) {
    Shadow shadow;
    std::vector<Length> lengths;
    for (const std::string &c : components (one, ' ')) {
      if (auto l = parse_length (c))
        lengths.push_back (*l);
      else if (auto colour = parse_css_color (c))
        shadow.color = *colour;
      else
        return std::nullopt;
    }
    if (lengths.size () < 2 || lengths.size () > 3 || (lengths.size () == 3 && lengths[2].value < 0))
      return std::nullopt;
    shadow.dx = lengths[0];
    shadow.dy = lengths[1];
    if (lengths.size () == 3)
      shadow.blur = lengths[2];
    out.push_back (shadow);
    if (out.size () == 8)   /* more add nothing one can see */
      break;
  }
  return out;
}

/* The last value a call site parsed and its result, per thread: a
 * cue's entries repeat their sheet's few values, and each frame of a
 * cue with states reads them all again. */
template <typename T>
struct LastParsed {
  std::string input;
  std::optional<T> output;
  bool valid = false;
  template <typename Parse>
  const std::optional<T> &operator() (std::string_view v, Parse parse)
  {
    if (!valid || v != input) {
      input.assign (v);
      output = parse (v);
      valid = true;
    }
    return output;
  }
};

/* The fields of "webvtt-css-style" entries by quark, made once:
 * gst_structure_get_string() makes the quark of its name at each call,
 * under GLib's global quark lock, and a frame reads every entry again. */
struct CssFields {
  GQuark opacity, visibility, font_size, line_height, white_space, text_decoration_line, text_decoration_color, text_decoration_style, text_decoration_thickness, text_shadow, outline_style, outline_width, outline_color, ruby_position, text_combine_upright, color, background_color, start_index, stop_index;
};

const CssFields &
css_fields ()
{
  static const CssFields q = {
    g_quark_from_static_string ("opacity"),
    g_quark_from_static_string ("visibility"),
    g_quark_from_static_string ("font-size"),
    g_quark_from_static_string ("line-height"),
    g_quark_from_static_string ("white-space"),
    g_quark_from_static_string ("text-decoration-line"),
    g_quark_from_static_string ("text-decoration-color"),
    g_quark_from_static_string ("text-decoration-style"),
    g_quark_from_static_string ("text-decoration-thickness"),
    g_quark_from_static_string ("text-shadow"),
    g_quark_from_static_string ("outline-style"),
    g_quark_from_static_string ("outline-width"),
    g_quark_from_static_string ("outline-color"),
    g_quark_from_static_string ("ruby-position"),
    g_quark_from_static_string ("text-combine-upright"),
    g_quark_from_static_string ("color"),
    g_quark_from_static_string ("background-color"),
    g_quark_from_static_string ("start-index"),
    g_quark_from_static_string ("stop-index"),
  };
  return q;
}

const gchar *
string_field (const GstStructure *st, GQuark name)
{
  const GValue *v = gst_structure_id_get_value (st, name);
  return v != nullptr && G_VALUE_HOLDS_STRING (v) ? g_value_get_string (v) : nullptr;
}

bool
uint_field (const GstStructure *st, GQuark name, guint &out)
{
  const GValue *v = gst_structure_id_get_value (st, name);
  if (v == nullptr || !G_VALUE_HOLDS_UINT (v))
    return false;
  out = g_value_get_uint (v);
  return true;
}

/* 'text-decoration-thickness' (CSS Text Decoration 4): a length
 * or a percentage of 1em; auto and from-font (inner empty) leave it to
 * the font. */
std::optional<std::optional<Length>>
parse_decoration_thickness (std::string_view v)
{
  if (ieq (v, "auto") || ieq (v, "from-font") || ieq (v, "initial"))
    return std::optional<Length> ();
  if (auto l = parse_length (v); l && l->value >= 0)
    return std::optional<Length> (*l);
  return std::nullopt;
}

/* The 'outline' longhands of entry @st over @base (empty: none): a
 * state's entry holds those that differ in it only. */
std::optional<Outline>
apply_outline (const GstStructure *st, std::optional<Outline> base)
{
  const CssFields &q = css_fields ();
  if (const gchar *style = string_field (st, q.outline_style)) {
    if (ieq (style, "none") || ieq (style, "hidden") || ieq (style, "initial"))
      return std::nullopt;
    base = base.value_or (Outline ());
    base->style = parse_line_style (style).value_or (LINE_SOLID);
  }
  if (!base)
    return base;
  if (const gchar *w = string_field (st, q.outline_width)) {
    static const struct { const char *word; double px; } kWidths[] = {
      {"thin", 1}, {"medium", 3}, {"thick", 5}, {"initial", 3},
    };
    for (const auto &k : kWidths)
      if (ieq (w, k.word))
        base->width = {Length::Px, k.px};
    static thread_local LastParsed<Length> last;
    if (auto l = last (w, [] (std::string_view v) { return parse_length (v); }); l && l->value >= 0)
      base->width = *l;
  }
  static thread_local LastParsed<CssColor> last_colour;
  if (const gchar *c = string_field (st, q.outline_color))
    base->color = last_colour (c, parse_css_color).value_or (kCurrentColor);
  if (base->width.value <= 0)
    return std::nullopt;
  return base;
}

/* One "webvtt-css-styles" entry's values (computed values as declared).
 * The decoration's colour, style and thickness are read with the
 * entry's lines, or without them where @any_decoration (a state's run
 * may restyle the lines it has without a position). */
CssStyle
read_css_style (const GstStructure *st, guint &lines, bool any_decoration = false)
{
  CssStyle css;
  const CssFields &q = css_fields ();
  auto get = [st] (GQuark name) -> std::optional<std::string_view> {
    const gchar *v = string_field (st, name);
    return v ? std::optional<std::string_view> (v) : std::nullopt;
  };
  if (auto v = get (q.opacity)) {
    static thread_local LastParsed<double> last;
    css.opacity = last (*v, [] (std::string_view value) -> std::optional<double> {
      const std::vector<webvtt::css::Token> t = webvtt::css::tokenize (value);
      using T = webvtt::css::Token::Type;
      if (t.size () == 1 && (t[0].type == T::Number || t[0].type == T::Percentage))
        return std::clamp (t[0].type == T::Percentage ? t[0].number / 100 : t[0].number, 0.0, 1.0);
      if (ieq (value, "initial"))
        return 1.0;
      return std::nullopt;
    });
  }
  if (auto v = get (q.visibility))
    css.hidden = ieq (*v, "hidden") || ieq (*v, "collapse");
  if (auto v = get (q.font_size))
    css.font_size = parse_length (*v);
  if (auto v = get (q.line_height)) {
    if (ieq (*v, "normal") || ieq (*v, "initial"))
      css.line_height = std::optional<Length> ();
    else if (auto l = parse_length (*v, Length::Em); l && l->value >= 0)
      css.line_height = l;
  }
  if (auto v = get (q.white_space)) {
    static const struct { const char *word; int ws; } kWords[] = {
      {"normal", WS_NORMAL}, {"initial", WS_NORMAL}, {"pre", WS_PRE}, {"nowrap", WS_NOWRAP},
      {"pre-wrap", WS_PRE_WRAP}, {"break-spaces", WS_PRE_WRAP}, {"pre-line", WS_PRE_LINE},
    };
    for (const auto &w : kWords)
      if (ieq (*v, w.word))
        css.white_space = w.ws;
  }
  lines = 0;
  if (auto v = get (q.text_decoration_line)) {
    static const struct { const char *word; guint flag; } kWords[] = {
      {"underline", kUnderline}, {"overline", kOverline}, {"line-through", kLineThrough},
    };
    for (const std::string &c : components (*v, ' '))
      for (const auto &w : kWords)
        if (ieq (c, w.word))
          lines |= w.flag;
  }
  if (lines || any_decoration) {
    static thread_local LastParsed<CssColor> last_decoration;
    if (auto v = get (q.text_decoration_color))
      css.decoration_color = last_decoration (*v, parse_css_color);
    if (auto v = get (q.text_decoration_style))
      css.decoration_style = parse_line_style (*v);
    if (auto v = get (q.text_decoration_thickness))
      css.decoration_thickness = parse_decoration_thickness (*v);
  }
  static thread_local LastParsed<std::vector<Shadow>> last_shadows;
  if (auto v = get (q.text_shadow))
    css.shadows = last_shadows (*v, parse_shadows);
  css.outline = apply_outline (st, std::nullopt);
  if (auto v = get (q.ruby_position))
    css.ruby_under = ieq (*v, "under");
  if (auto v = get (q.text_combine_upright))   /* "digits <n>" combined as "all" */
    css.combine = !ieq (*v, "none") && !ieq (*v, "initial");
  return css;
}

/* What a cue's text carries outside the font kinds
 * (docs/webvtt-mapping.md): <u> elements in "webvtt-spans" and the CSS
 * properties of "webvtt-css-styles", in document order (an element's
 * entry before its descendants'). Within the font links' budget. */
void
read_css_styles (const GstStructure *raw, std::vector<Span> &out, ReadBudget &budget)
{
  static const struct { const char *field; bool css; } kSources[] = {
    {"webvtt-spans", false}, {"webvtt-css-styles", true},
  };
  for (const auto &source : kSources) {
    const GValue *list = gst_structure_get_value (raw, source.field);
    if (list == nullptr || !GST_VALUE_HOLDS_ARRAY (list))
      continue;
    /* At most as many entries as font links are looked at: a frame's
     * work does not grow with a tag bomb's spans. */
    const guint n = std::min<guint> (gst_value_array_get_size (list), limits::kFontLinks);
    for (guint i = 0; i < n && budget.font_links_left > 0; i++) {
      const GValue *item = gst_value_array_get_value (list, i);
      if (!GST_VALUE_HOLDS_STRUCTURE (item))
        continue;
      const GstStructure *st = gst_value_get_structure (item);
      guint flags = 0;
      CssStyle css;
      if (!source.css)
        flags = gst_structure_has_name (st, "u") ? kUnderline : 0;
      else
        css = read_css_style (st, flags);
      guint start = 0, stop = 0;
      if ((flags == 0 && css == CssStyle ()) || !uint_field (st, css_fields ().start_index, start)
          || !uint_field (st, css_fields ().stop_index, stop) || start >= stop)
        continue;
      budget.font_links_left--;
      budget.font_links_read++;
      Span span;
      span.start = start;
      span.stop = stop;
      span.decoration = flags;
      span.css = std::move (css);
      out.push_back (std::move (span));
    }
  }
}

/* "webvtt-timed-styles": the states of the playback position and the
 * runs each styles otherwise (the properties that apply under :past and
 * :future, as computed values). Within the font links' budget. */
void
read_timed_styles (const GstStructure *raw, Cue &cue, ReadBudget &budget)
{
  const GValue *list = gst_structure_get_value (raw, "webvtt-timed-styles");
  if (list == nullptr || !GST_VALUE_HOLDS_ARRAY (list))
    return;
  /* The outlined spans without a position, as many as are drawn
   * (copied: the states' spans are added to cue.spans). */
  struct Outlined { guint start, stop; Outline outline; };
  std::vector<Outlined> outlined;
  for (const Span &s : cue.spans)
    if (s.css.outline && outlined.size () < 256)
      outlined.push_back ({s.start, s.stop, *s.css.outline});
  const guint n = std::min<guint> (gst_value_array_get_size (list), limits::kFontLinks);
  for (guint i = 0; i < n && budget.font_links_left > 0; i++) {
    const GValue *item = gst_value_array_get_value (list, i);
    if (!GST_VALUE_HOLDS_STRUCTURE (item))
      continue;
    const GstStructure *st = gst_value_get_structure (item);
    Cue::State state;
    gboolean included = FALSE;
    state.has_from = gst_structure_get_double (st, "from", &state.from) && std::isfinite (state.from);
    state.included = state.has_from && gst_structure_get_boolean (st, "from-included", &included) && included;
    /* States come in order of their positions; one out of order is
     * dropped, so that choosing a state stays a search. */
    if (!cue.states.empty () && (!state.has_from || (cue.states.back ().has_from
        && (state.from < cue.states.back ().from || (state.from == cue.states.back ().from
            && (state.included || !cue.states.back ().included))))))
      continue;
    const int index = int (cue.states.size ());
    cue.states.push_back (state);
    budget.font_links_left--;
    budget.font_links_read++;
    const GValue *styles = gst_structure_get_value (st, "styles");
    if (styles == nullptr || !GST_VALUE_HOLDS_ARRAY (styles))
      continue;
    const guint m = std::min<guint> (gst_value_array_get_size (styles), limits::kFontLinks);
    for (guint k = 0; k < m && budget.font_links_left > 0; k++) {
      const GValue *v = gst_value_array_get_value (styles, k);
      if (!GST_VALUE_HOLDS_STRUCTURE (v))
        continue;
      const GstStructure *entry = gst_value_get_structure (v);
      Span span;
      span.state = index;
      const CssFields &q = css_fields ();
      static thread_local LastParsed<uint32_t> colors, backgrounds;
      if (!uint_field (entry, q.start_index, span.start) || !uint_field (entry, q.stop_index, span.stop)
          || span.start >= span.stop)
        continue;
      if (const gchar *c = string_field (entry, q.color))
        span.color = colors (c, webvtt::css::parse_color).value_or (kTextColor);   /* initial: the cue's white */
      if (const gchar *c = string_field (entry, q.background_color))
        span.bg_color = backgrounds (c, webvtt::css::parse_color).value_or (0);   /* initial: transparent */
      /* Opacity, visibility, shadows, outline and the decoration's
       * colour, style and thickness read as in "webvtt-css-styles"; the
       * last three also for the lines the run has without a position. */
      span.css = read_css_style (entry, span.decoration, true);
      if (gst_structure_id_has_field (entry, q.outline_style) || gst_structure_id_has_field (entry, q.outline_width)
          || gst_structure_id_has_field (entry, q.outline_color)) {
        /* Over the outline of the innermost element around the run. */
        std::optional<Outline> base;
        for (auto o = outlined.rbegin (); o != outlined.rend () && !base; ++o)
          if (o->start <= span.start && o->stop >= span.stop)
            base = o->outline;
        span.css.outline = apply_outline (entry, base).value_or (Outline {Length {Length::Px, 0}});   /* 0: none */
      }
      span.sets_decoration = gst_structure_id_has_field (entry, q.text_decoration_line);
      /* Only what a state may set (W3C WebVTT "The ::cue pseudo-element":
       * no font property, line height or white space under :past and
       * :future), so that a state never moves text. */
      span.css.font_size.reset ();
      span.css.line_height.reset ();
      span.css.white_space.reset ();
      span.css.ruby_under.reset ();
      span.css.combine.reset ();
      budget.font_links_left--;
      budget.font_links_read++;
      cue.spans.push_back (std::move (span));
    }
  }
}

/* The state of @cue's position (seconds in the cues' own timeline, NaN:
 * none): the last state whose start the position reached. */
int
state_at (const Cue &cue, double position)
{
  int state = -1;
  if (std::isnan (position))
    return state;
  for (std::size_t i = 0; i < cue.states.size (); i++) {
    const Cue::State &s = cue.states[i];
    if (!s.has_from || position > s.from || (s.included && position == s.from))
      state = int (i);
    else
      break;
  }
  return state;
}

/* The W3C WebVTT standard lays ruby text out over its base ('display:
 * ruby-text', half the size): the "(annotation)" that raw-data holds
 * after each base comes out of the text laid out, every range moved to
 * match, and the annotation is drawn over the base. */
void
extract_ruby (const GstStructure *raw, Cue &cue, ReadBudget &budget)
{
  const GValue *list = gst_structure_get_value (raw, "webvtt-spans");
  if (list == nullptr || !GST_VALUE_HOLDS_ARRAY (list))
    return;
  struct Cut { guint start, stop; };   // the bytes "(annotation)"
  std::vector<Cut> cuts;
  std::vector<Cue::Ruby> rubies;
  guint ruby_start = 0, ruby_stop = 0, base_from = 0;
  const std::string &text = cue.text;
  /* 'ruby-position' is inherited: the newest span over the annotation
   * that sets it (a bounded number of them). */
  std::vector<const Span *> positioned;
  for (const Span &s : cue.spans)
    if (s.css.ruby_under && positioned.size () < 256)
      positioned.push_back (&s);
  auto under = [&] (guint start, guint stop) {
    for (auto s = positioned.rbegin (); s != positioned.rend (); ++s)
      if ((*s)->start <= start && (*s)->stop >= stop)
        return *(*s)->css.ruby_under;
    return false;
  };
  const guint n = std::min<guint> (gst_value_array_get_size (list), limits::kFontLinks);
  for (guint i = 0; i < n && budget.font_links_left > 0; i++) {
    const GValue *item = gst_value_array_get_value (list, i);
    if (!GST_VALUE_HOLDS_STRUCTURE (item))
      continue;
    const GstStructure *st = gst_value_get_structure (item);
    guint start = 0, stop = 0;
    if (!gst_structure_get_uint (st, "start-index", &start) || !gst_structure_get_uint (st, "stop-index", &stop))
      continue;
    if (gst_structure_has_name (st, "ruby")) {
      ruby_start = base_from = start;
      ruby_stop = stop;
    } else if (gst_structure_has_name (st, "rt") && start > ruby_start && start >= base_from + 1
        && stop < ruby_stop && stop < text.size () && text[start - 1] == '(' && text[stop] == ')'
        && (cuts.empty () || cuts.back ().stop <= start - 1)) {
      budget.font_links_left--;
      rubies.push_back ({base_from, start - 1, text.substr (start, stop - start), under (start, stop)});
      cuts.push_back ({start - 1, stop + 1});
      base_from = stop + 1;
    }
  }
  if (cuts.empty ())
    return;
  /* An index of the text as read, in the text without the cuts. */
  auto moved = [&] (guint at) {
    guint removed = 0;
    for (const Cut &c : cuts) {
      if (at <= c.start)
        break;
      removed += std::min (at, c.stop) - c.start;
    }
    return at - removed;
  };
  for (Span &span : cue.spans) {
    span.start = moved (std::min<guint> (span.start, text.size ()));
    span.stop = moved (std::min<guint> (span.stop, text.size ()));
  }
  for (Cue::Ruby &r : rubies) {
    r.base_start = moved (r.base_start);
    r.base_stop = moved (r.base_stop);
  }
  std::string kept;
  kept.reserve (text.size ());
  guint from = 0;
  for (const Cut &c : cuts) {
    kept.append (text, from, c.start - from);
    from = c.stop;
  }
  kept.append (text, from, std::string::npos);
  cue.text = std::move (kept);
  cue.rubies = std::move (rubies);
}

Cue
read_cue (const GstStructure *set, std::size_t index, ReadBudget &budget)
{
  Cue cue;
  if (GstStructure *a = attribute (set, GST_SUB_ATTRI_TYPE_RAW_DATA)) {
    const gchar *text = nullptr;
    gst_sub_attributes_raw_data (a, &text);
    if (text) {
      const std::size_t length = bounded_length (text, limits::kTextBytes);
      if (text[length] != '\0')
        budget.warnings.push_back ("cue " + std::to_string (index) + ": text longer than "
            + std::to_string (limits::kTextBytes) + " bytes, the rest not shown");
      gchar *valid = g_utf8_make_valid (text, length);
      cue.text = valid;
      g_free (valid);
    }
    read_css_styles (a, cue.spans, budget);
  }
  if (GstStructure *a = attribute (set, GST_SUB_ATTRI_TYPE_WEBVTTCUE)) {
    Settings &s = cue.settings;
    gst_sub_attributes_webvttcue_parse (a, &s.line, &s.linenum, &s.linealign,
        &s.align, &s.size, &s.position, &s.positionalign, &s.vertical);
    /* Integers outside the encodings are the VTTCue defaults; an unknown
     * line mode is auto. */
    const Settings defaults;
    auto within = [] (int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (!within (s.linenum, 0, 2))
      s.linenum = defaults.linenum;
    if (!within (s.linealign, LINE_START, LINE_END))
      s.linealign = defaults.linealign;
    if (!within (s.align, ALIGN_START, ALIGN_RIGHT))
      s.align = defaults.align;
    if (!within (s.positionalign, POS_LINE_LEFT, POS_AUTO))
      s.positionalign = defaults.positionalign;
    if (!within (s.vertical, HORIZONTAL, VERTICAL_LR))
      s.vertical = defaults.vertical;
    if (s.linenum == int (LineMode::Percent))
      s.line = std::isfinite (s.line) && s.line >= 0 && s.line <= 100 ? s.line : 100.0f;
    else if (s.linenum == int (LineMode::Number) && std::isfinite (s.line))
      s.line = std::clamp (s.line, -10000.0f, 10000.0f);
    else
      s.linenum = int (LineMode::Auto), s.line = 0;
    s.size = clamped (s.size, 0, 100, 100);
    if (!(s.position >= 0 && s.position <= 100))
      s.position = -1;
  }
  if (GstStructure *a = attribute (set, GST_SUB_ATTRI_TYPE_REGION)) {
    /* A region whose box is empty or not a number holds the cue with no
     * room to show it (the mapping stores a zero extent as the negative
     * float closest to 0). */
    RegionBox r;
    gst_sub_attributes_region_parse (a, &r.x, &r.y, &r.width, &r.height);
    r.width = clamped (r.width, 0, 1000, 0);
    r.height = clamped (r.height, 0, 1000, 0);
    if (!std::isfinite (r.x) || !std::isfinite (r.y))
      r.x = r.y = r.width = r.height = 0;
    r.x = clamped (r.x, -1000, 1000, 0);
    r.y = clamped (r.y, -1000, 1000, 0);
    const GValue *style = gst_structure_get_value (a, "webvtt-css-style");
    if (style && GST_VALUE_HOLDS_STRUCTURE (style)) {
      const GstStructure *st = gst_value_get_structure (style);
      static thread_local LastParsed<uint32_t> backgrounds, colors;
      if (const gchar *bg = string_field (st, css_fields ().background_color))
        if (auto argb = backgrounds (bg, webvtt::css::parse_color))
          r.background = *argb;
      if (const gchar *c = string_field (st, css_fields ().color))
        if (auto argb = colors (c, webvtt::css::parse_color))
          r.color = *argb;
      guint lines = 0;
      const CssStyle css = read_css_style (st, lines);
      r.opacity = css.opacity.value_or (1.0);
      r.hidden = css.hidden.value_or (false);
      r.outline = css.outline;
    }
    cue.region = r;
  }
  if (GstStructure *a = attribute (set, GST_SUB_ATTRI_TYPE_WINDOW)) {
    Window w;
    gst_sub_attributes_window_parse (a, &w.x_padding, &w.y_padding, &w.l_margin,
        &w.r_margin, &w.t_margin, &w.b_margin, &w.bg_color, &w.opacity, &w.show_bg);
    w.x_padding = clamped (w.x_padding, 0, 4096, 0);
    w.y_padding = clamped (w.y_padding, 0, 4096, 0);
    for (int *margin : {&w.l_margin, &w.r_margin, &w.t_margin, &w.b_margin})
      *margin = std::clamp (*margin, 0, 32768);
    w.opacity = clamped (w.opacity, 0, 1, 0);
    cue.window = w;
  }
  const std::size_t before = budget.font_links_read;
  if (!read_fonts (set, cue.spans, budget))
    budget.warnings.push_back ("cue " + std::to_string (index) + ": font links past the "
        + std::to_string (limits::kFontLinks) + "th of this frame not read, "
        + std::to_string (budget.font_links_read - before) + " read (the newest)");
  /* After the fonts: a state's styles lie above them. */
  if (GstStructure *a = attribute (set, GST_SUB_ATTRI_TYPE_RAW_DATA))
    read_timed_styles (a, cue, budget);
  collapse_white_space (cue);
  if (GstStructure *a = attribute (set, GST_SUB_ATTRI_TYPE_RAW_DATA))
    extract_ruby (a, cue, budget);
  return cue;
}

/* ---- Styles over the text --------------------------------------------- */

/* Moves a byte offset forward to the start of a character. */
guint
snap_to_char (const std::string &text, guint i)
{
  i = std::min<guint> (i, text.size ());
  while (i < text.size () && (static_cast<unsigned char> (text[i]) & 0xc0) == 0x80)
    i++;
  return i;
}

/* The 'white-space' of every byte of the text: the newest span that sets
 * it over the byte, pre-line (the standard's) elsewhere. Spans are taken
 * newest first and fill only the bytes still open, found by a
 * next-open-byte table with path halving: O(n α(n)) whatever the spans. */
std::vector<uint8_t>
white_space_of_bytes (const Cue &cue)
{
  const std::size_t len = cue.text.size ();
  std::vector<uint8_t> ws (len, WS_PRE_LINE);
  std::vector<guint> next_open (len + 1);
  for (std::size_t i = 0; i <= len; i++)
    next_open[i] = i;
  auto find = [&] (guint i) {
    while (next_open[i] != i) {
      next_open[i] = next_open[next_open[i]];
      i = next_open[i];
    }
    return i;
  };
  for (auto s = cue.spans.rbegin (); s != cue.spans.rend (); ++s) {
    if (!s->css.white_space)
      continue;
    const guint stop = std::min<std::size_t> (s->stop, len);
    for (guint i = find (std::min<guint> (s->start, len)); i < stop; i = find (i)) {
      ws[i] = uint8_t (*s->css.white_space);
      next_open[i] = i + 1;
    }
  }
  return ws;
}

/* CSS white-space (CSS Text 3, "White Space Processing"), per byte as the
 * spans set it, pre-line (the standard's) where none does: in normal,
 * nowrap and pre-line runs of spaces and tabs collapse to one space and
 * those at the start and end of a line go; pre, pre-wrap and pre-line
 * keep line breaks, the others make them spaces. The byte ranges of the
 * spans follow. */
void
collapse_white_space (Cue &cue)
{
  const std::string &in = cue.text;
  bool any_css = false;
  for (const Span &s : cue.spans)
    any_css |= bool (s.css.white_space);
  const std::vector<uint8_t> ws = any_css ? white_space_of_bytes (cue) : std::vector<uint8_t> ();
  std::string out;
  out.reserve (in.size ());
  std::vector<guint> map (in.size () + 1, 0);
  bool pending_space = false;
  for (size_t i = 0; i < in.size (); i++) {
    map[i] = out.size ();
    const int mode = any_css ? int (ws[i]) : int (WS_PRE_LINE);
    char c = in[i];
    if (c == '\n' && !keeps_line_breaks (mode))
      c = ' ';
    if ((c == ' ' || c == '\t') && collapses_spaces (mode)) {
      pending_space = !out.empty () && out.back () != '\n';
      continue;
    }
    if (c == '\n') {
      pending_space = false;
      out.push_back ('\n');
      continue;
    }
    if (pending_space) {
      out.push_back (' ');
      map[i] = out.size ();
      pending_space = false;
    }
    out.push_back (c);
  }
  map[in.size ()] = out.size ();
  if (out == in)
    return;
  for (Span &s : cue.spans) {
    s.start = map[std::min<size_t> (s.start, in.size ())];
    s.stop = map[std::min<size_t> (s.stop, in.size ())];
  }
  cue.text = std::move (out);
}

/* The style of every run between two cuts (the spans' snapped ends)
 * that begins before @limit: for each property, the newest span over
 * the run that sets it. One sweep over the cuts with, per property, a
 * heap of the spans begun so far (newest on top; spans that have ended
 * are dropped when they come to the top): O(n log n) in the spans that
 * begin before @limit, and linear in the others and in the text. */
std::vector<Segment>
resolve_styles (const Cue &cue, const Style &base, guint limit)
{
  const guint len = cue.text.size ();
  struct Range { guint start, stop; };
  std::vector<Range> at;
  at.reserve (cue.spans.size ());
  /* The cuts and the spans by start are sorted by counting: offsets lie
   * in the text, which is at most limits::kTextBytes long. */
  std::vector<std::size_t> starting (len + 2, 0);
  std::vector<bool> is_cut (len + 1, false);
  is_cut[0] = is_cut[len] = true;
  for (const Span &s : cue.spans) {
    /* A span of another state of the position covers nothing. */
    if (s.state >= 0 && s.state != cue.state) {
      at.push_back ({G_MAXUINT, G_MAXUINT});    /* past any limit: never starts */
      continue;
    }
    at.push_back ({snap_to_char (cue.text, s.start), snap_to_char (cue.text, s.stop)});
    is_cut[at.back ().start] = is_cut[at.back ().stop] = true;
    if (at.back ().start < limit)
      starting[at.back ().start + 1]++;
  }
  std::vector<guint> cuts;
  for (guint i = 0; i <= len; i++)
    if (is_cut[i])
      cuts.push_back (i);
  for (guint i = 0; i <= len; i++)
    starting[i + 1] += starting[i];
  std::vector<std::size_t> by_start (starting[len + 1]);   /* stable: in span order at one start */
  for (std::size_t i = 0; i < at.size (); i++)
    if (at[i].start < limit)
      by_start[starting[at[i].start]++] = i;

  /* Each property: whether a span sets it, and how it changes a style. */
  struct Property {
    bool (*set) (const Span &);
    void (*apply) (const Span &, Style &, const Style &base);
  };
  static const Property properties[] = {
    {[] (const Span &s) { return bool (s.family); },
     [] (const Span &s, Style &st, const Style &) { st.family = *s.family; }},
    {[] (const Span &s) { return bool (s.size) || bool (s.css.font_size); },
     [] (const Span &s, Style &st, const Style &b) {
       if (s.css.font_size) {
         /* px, pt, vw: Options::font_scale multiplies them too. */
         const double scale = b.frame_h > 0 ? b.size_px / (kFontVh * b.frame_h / 100) : 1.0;
         st.size_px = std::clamp (s.css.font_size->px (b.size_px, b.frame_w, b.frame_h) * scale,
             limits::kMinFontPx, 4096.0);
       } else {
         st.size_px = std::max (limits::kMinFontPx, *s.size * b.size_px / kFontVh);
       } }},
    {[] (const Span &s) { return bool (s.weight); },
     [] (const Span &s, Style &st, const Style &) { st.weight = std::clamp (*s.weight, 100, 1000); }},
    {[] (const Span &s) { return bool (s.style); },
     [] (const Span &s, Style &st, const Style &) { st.style = std::clamp (*s.style, 0, 2); }},
    {[] (const Span &s) { return bool (s.color); },
     [] (const Span &s, Style &st, const Style &) { st.color = *s.color; }},
    {[] (const Span &s) { return bool (s.opacity); },
     [] (const Span &s, Style &st, const Style &) { st.opacity = *s.opacity; }},
    {[] (const Span &s) { return bool (s.bg_color); },
     [] (const Span &s, Style &st, const Style &) { st.bg_color = *s.bg_color; }},
    {[] (const Span &s) { return bool (s.bg_opacity); },
     [] (const Span &s, Style &st, const Style &) { st.bg_opacity = *s.bg_opacity; }},
    {[] (const Span &s) { return bool (s.outline_color); },
     [] (const Span &s, Style &st, const Style &) { st.outline_color = *s.outline_color; }},
    {[] (const Span &s) { return bool (s.outline); },
     [] (const Span &s, Style &st, const Style &) { st.outline = std::min<guint> (*s.outline, 64); }},
    /* CSS properties of "webvtt-css-styles"; after the size, which the
     * lengths in em follow. */
    {[] (const Span &s) { return bool (s.css.hidden); },
     [] (const Span &s, Style &st, const Style &) { st.hidden = *s.css.hidden; }},
    {[] (const Span &s) { return bool (s.css.line_height); },
     [] (const Span &s, Style &st, const Style &) {
       st.line_height_px = *s.css.line_height
           ? std::optional<double> (std::max (0.0, (*s.css.line_height)->px (st.size_px, st.frame_w, st.frame_h)))
           : std::nullopt; }},
    {[] (const Span &s) { return bool (s.css.white_space); },
     [] (const Span &s, Style &st, const Style &) { st.no_wrap = !wraps (*s.css.white_space); }},
    {[] (const Span &s) { return s.css.decoration_color || s.css.decoration_style || s.css.decoration_thickness; },
     [] (const Span &s, Style &st, const Style &) {
       st.decoration_color = s.css.decoration_color.value_or (kCurrentColor);
       st.decoration_style = s.css.decoration_style.value_or (LINE_SOLID);
       const std::optional<Length> thickness = s.css.decoration_thickness.value_or (std::nullopt);
       st.decoration_thickness_px = thickness ? std::optional<double> (std::clamp (
           thickness->px (st.size_px, st.frame_w, st.frame_h), 1.0, std::max (1.0, st.size_px)))
           : std::nullopt; }},
    {[] (const Span &s) { return bool (s.css.shadows); },
     [] (const Span &s, Style &st, const Style &) { st.shadows = *s.css.shadows; }},
    {[] (const Span &s) { return bool (s.css.combine); },
     [] (const Span &s, Style &st, const Style &) { st.combine = *s.css.combine; }},
    /* A state's opacity and decoration lines are the run's in that state
     * (docs/webvtt-mapping.md "Styles in time"): they replace what the
     * spans without a position give; last, over those. */
    {[] (const Span &s) { return s.state >= 0 && bool (s.css.opacity); },
     [] (const Span &s, Style &st, const Style &) { st.group_opacity = *s.css.opacity; }},
    {[] (const Span &s) { return s.sets_decoration; },
     [] (const Span &s, Style &st, const Style &) { st.decoration = s.decoration; }},
  };
  constexpr std::size_t kProperties = sizeof properties / sizeof properties[0];
  std::priority_queue<std::size_t> active[kProperties];

  /* Decorations add up, and opacities multiply (CSS Color 4 'opacity'
   * composites each element's group): a count of the covering spans per
   * line, the sum of the logarithms of the covering opacities and a count
   * of those that are 0; the spans that end leave a heap ordered by their
   * end. */
  constexpr guint kLines[] = {kUnderline, kOverline, kLineThrough};
  std::size_t covering[3] = {0, 0, 0};
  double log_opacity = 0;
  std::size_t transparent = 0;
  using Ending = std::pair<guint, std::size_t>;   // stop, span
  std::priority_queue<Ending, std::vector<Ending>, std::greater<Ending>> decorations;
  auto cover = [&] (const Span &s, int by) {
    for (std::size_t l = 0; l < 3; l++)
      if ((s.decoration & kLines[l]) && !s.sets_decoration)
        covering[l] += by;
    /* The cue's own opacity (spans over all of it) composites the
     * whole cue instead (Placed::cue_opacity). */
    if (!s.css.opacity || s.state >= 0 || (s.start == 0 && s.stop >= len))
      return;
    if (*s.css.opacity > 0)
      log_opacity += by * std::log (*s.css.opacity);
    else
      transparent += by;
  };

  std::vector<Segment> segments;
  std::size_t next = 0;
  for (std::size_t i = 0; i + 1 < cuts.size () && cuts[i] < limit; i++) {
    Segment seg {cuts[i], cuts[i + 1], base};
    while (!decorations.empty () && decorations.top ().first <= seg.start) {
      cover (cue.spans[decorations.top ().second], -1);
      decorations.pop ();
    }
    for (; next < by_start.size () && at[by_start[next]].start <= seg.start; next++) {
      const std::size_t span = by_start[next];
      for (std::size_t k = 0; k < kProperties; k++)
        if (properties[k].set (cue.spans[span]))
          active[k].push (span);
      if ((cue.spans[span].decoration || cue.spans[span].css.opacity) && at[span].stop > seg.start) {
        decorations.push ({at[span].stop, span});
        cover (cue.spans[span], +1);
      }
    }
    for (std::size_t l = 0; l < 3; l++)
      if (covering[l])
        seg.style.decoration |= kLines[l];
    /* Rounded, so that runs under the same spans compare equal. */
    seg.style.group_opacity = transparent ? 0.0 : std::round (std::exp (log_opacity) * 1e6) / 1e6;
    for (std::size_t k = 0; k < kProperties; k++) {
      while (!active[k].empty () && at[active[k].top ()].stop < seg.stop)
        active[k].pop ();
      if (!active[k].empty ())
        properties[k].apply (cue.spans[active[k].top ()], seg.style, base);
    }
    /* Runs of one style are one segment. */
    if (!segments.empty () && segments.back ().style == seg.style)
      segments.back ().stop = seg.stop;
    else
      segments.push_back (std::move (seg));
  }
  return segments;
}

guint16
channel16 (uint32_t argb, int shift)
{
  return ((argb >> shift) & 0xff) * 257;
}

/* Pango reads an alpha of 0 as "unset"; keep it nearly invisible. */
guint16
alpha16 (uint32_t argb, double opacity)
{
  double a = ((argb >> 24) & 0xff) / 255.0 * opacity;
  return std::max<guint16> (1, static_cast<guint16> (std::lround (a * 65535)));
}

/* The Pango attributes of a style, one per property: whether a style
 * has the property, whether two styles give it the same value, and the
 * attribute. */
guint16
foreground_alpha (const Style &s)
{
  return s.hidden ? 1 : alpha16 (s.color, s.opacity * s.group_opacity);
}

guint16
background_alpha (const Style &s)
{
  return alpha16 (*s.bg_color, s.bg_opacity * s.group_opacity);
}

struct PangoProperty {
  bool (*present) (const Style &);
  bool (*same) (const Style &, const Style &);
  PangoAttribute *(*make) (const Style &);
};

bool always (const Style &) { return true; }

const PangoProperty kPangoProperties[] = {
  {always, [] (const Style &a, const Style &b) { return a.family == b.family; },
   [] (const Style &s) { return pango_attr_family_new (s.family.c_str ()); }},
  {always, [] (const Style &a, const Style &b) { return to_pango (a.size_px) == to_pango (b.size_px); },
   [] (const Style &s) { return pango_attr_size_new_absolute (to_pango (s.size_px)); }},
  {always, [] (const Style &a, const Style &b) { return a.weight == b.weight; },
   [] (const Style &s) { return pango_attr_weight_new (static_cast<PangoWeight> (s.weight)); }},
  {always, [] (const Style &a, const Style &b) { return a.style == b.style; },
   [] (const Style &s) { return pango_attr_style_new (static_cast<PangoStyle> (s.style)); }},
  /* Outlines are drawn run by run, after Pango: where one changes, the
   * foreground breaks the run too. */
  {always,
   [] (const Style &a, const Style &b) {
     return (a.color & 0xffffffu) == (b.color & 0xffffffu) && a.outline == b.outline
         && a.outline_color == b.outline_color;
   },
   [] (const Style &s) {
     return pango_attr_foreground_new (channel16 (s.color, 16), channel16 (s.color, 8),
         channel16 (s.color, 0));
   }},
  /* visibility: hidden keeps the glyphs' room and draws nothing. The
   * decoration lines are drawn by draw_decorations(). */
  {always,
   [] (const Style &a, const Style &b) { return foreground_alpha (a) == foreground_alpha (b); },
   [] (const Style &s) { return pango_attr_foreground_alpha_new (foreground_alpha (s)); }},
  {[] (const Style &s) { return bool (s.line_height_px); },
   [] (const Style &a, const Style &b) { return to_pango (*a.line_height_px) == to_pango (*b.line_height_px); },
   [] (const Style &s) { return pango_attr_line_height_new_absolute (to_pango (*s.line_height_px)); }},
  {[] (const Style &s) { return s.no_wrap; },
   [] (const Style &, const Style &) { return true; },
   [] (const Style &) { return pango_attr_allow_breaks_new (FALSE); }},
  {[] (const Style &s) { return s.bg_color && !s.hidden; },
   [] (const Style &a, const Style &b) { return (*a.bg_color & 0xffffffu) == (*b.bg_color & 0xffffffu); },
   [] (const Style &s) {
     return pango_attr_background_new (channel16 (*s.bg_color, 16), channel16 (*s.bg_color, 8),
         channel16 (*s.bg_color, 0));
   }},
  {[] (const Style &s) { return s.bg_color && !s.hidden; },
   [] (const Style &a, const Style &b) { return background_alpha (a) == background_alpha (b); },
   [] (const Style &s) { return pango_attr_background_alpha_new (background_alpha (s)); }},
};

/* The attributes of the segments that begin in the first @length bytes,
 * one per run of segments that give a property the same value: Pango's
 * work grows with the attributes it is given, not only with the text it
 * lays out, and a chain that changes one property at every byte leaves
 * the others alike. */
PangoAttrList *
pango_attributes (const std::vector<Segment> &segments, guint length)
{
  constexpr std::size_t kCount = G_N_ELEMENTS (kPangoProperties);
  std::vector<PangoAttribute *> made;
  /* The standard's 'overflow-wrap: break-word' breaks a word too long for
   * its line anywhere, without the hyphen Pango adds by default. */
  PangoAttribute *no_hyphens = pango_attr_insert_hyphens_new (FALSE);
  no_hyphens->start_index = 0;
  no_hyphens->end_index = G_MAXUINT;
  made.push_back (no_hyphens);
  PangoAttribute *open[kCount] = {};
  const Style *open_style[kCount] = {};
  for (const Segment &seg : segments) {
    if (seg.start >= length)
      break;
    for (std::size_t k = 0; k < kCount; k++) {
      const PangoProperty &property = kPangoProperties[k];
      if (!property.present (seg.style)) {
        open[k] = nullptr;
        continue;
      }
      if (open[k] && open[k]->end_index == seg.start && property.same (*open_style[k], seg.style)) {
        open[k]->end_index = seg.stop;
        continue;
      }
      open[k] = property.make (seg.style);
      open[k]->start_index = seg.start;
      open[k]->end_index = seg.stop;
      open_style[k] = &seg.style;
      made.push_back (open[k]);
    }
  }
  /* Made in the order of their starts: each insert is an append. */
  PangoAttrList *list = pango_attr_list_new ();
  for (PangoAttribute *attr : made)
    pango_attr_list_insert (list, attr);
  return list;
}

/* ---- Geometry --------------------------------------------------------- */

constexpr double kEpsilon = 1e-6;

bool
overlaps (const Rect &a, const Rect &b)
{
  return a.x < b.right () - kEpsilon && b.x < a.right () - kEpsilon
      && a.y < b.bottom () - kEpsilon && b.y < a.bottom () - kEpsilon;
}

bool
inside (const Rect &a, const Rect &area)
{
  return a.x >= area.x - kEpsilon && a.y >= area.y - kEpsilon
      && a.right () <= area.right () + kEpsilon && a.bottom () <= area.bottom () + kEpsilon;
}

Rect
unite (const Rect &a, const Rect &b)
{
  if (a.width <= 0 && a.height <= 0)
    return b;
  double x = std::min (a.x, b.x), y = std::min (a.y, b.y);
  return {x, y, std::max (a.right (), b.right ()) - x, std::max (a.bottom (), b.bottom ()) - y};
}

Rect
intersect (const Rect &a, const Rect &b)
{
  double x = std::max (a.x, b.x), y = std::max (a.y, b.y);
  double r = std::min (a.right (), b.right ()), bo = std::min (a.bottom (), b.bottom ());
  return {x, y, std::max (0.0, r - x), std::max (0.0, bo - y)};
}

/* One line of a shaped cue, in the layout's own (horizontal) space:
 * inline offset and length, block offset and thickness, baseline. */
struct LineBox {
  double inline_start, inline_length, block_start, block_length, baseline;
  /* Where Pango's line begins (its trailing space may lie outside the
   * box). */
  double origin;
  /* The glyphs' ink, in the same terms. */
  double ink_inline_start, ink_inline_length, ink_block_start, ink_block_length;
  /* The fonts' ascent and descent around the baseline (CSS's content
   * area, which an inline box's background covers): the line box less
   * the leading that 'line-height' or ruby adds. */
  double content_block_start, content_block_length;
};

struct GObjectDeleter {
  void operator() (gpointer p) const { g_object_unref (p); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

/* A cue laid out: its text shaped, and where its boxes are on the frame. */
struct Placed {
  Cue cue;
  LayoutPtr layout;
  std::vector<Segment> segments;
  std::vector<LineBox> lines;
  double padding_inline = 0, padding_block = 0;
  bool show_default_background = true;
  /* 'opacity' of the spans over the whole cue: the cue drawn as one
   * group, then composited with it (CSS Color 4). */
  double cue_opacity = 1.0;
  /* CSS 'outline' (CSS UI 4) of the cue and its elements, around each
   * line's part of their box. */
  struct Outlined { guint start, stop; Outline outline; bool state_run; };
  std::vector<Outlined> outlines;
  std::optional<uint32_t> window_background;   /* premultiplied later */
  CueBox box;
  std::optional<Rect> clip;                    /* the region's box */
  Rect ink;                                    /* the glyphs' ink on the frame */
  int bitmap = -1;                             /* index in the last bitmaps */
  Rect drawn_at;
  std::size_t shaped_bytes = 0;                /* the text's bytes laid out */
  /* While the cue is laid out: the cue as read, whose spans become
   * segments as far as the text is given to Pango (segments past the
   * text that fills the frame would never be seen), and the style
   * beneath them. */
  const Cue *read = nullptr;
  Style base;
  std::size_t styled = 0;                      /* bytes the segments cover */
  bool cut = false;                            /* lines past the frame left out */
};


/* Where Pango puts a line in the space its layout width leaves: 0 at
 * the left, 0.5 centred, 1 at the right (LEFT and RIGHT mirror in a
 * right-to-left paragraph). */
double
alignment_fraction (PangoLayout *layout, PangoLayoutLine *line)
{
  const bool rtl = pango_layout_line_get_resolved_direction (line) == PANGO_DIRECTION_RTL;
  switch (pango_layout_get_alignment (layout)) {
    case PANGO_ALIGN_CENTER: return 0.5;
    case PANGO_ALIGN_RIGHT: return rtl ? 0.0 : 1.0;
    default: return rtl ? 1.0 : 0.0;
  }
}

/* Pango gives its missing-glyph boxes no vertical origin, so in east
 * gravity HarfBuzz's fallback offsets each one about two em along the
 * line, past its advance and out of the line box. Pango draws the box
 * upright in the line's space from the glyph's origin over its advance,
 * as in a horizontal line: without an offset it fills its own cell.
 * The lines are taken writable, so Pango measures their ink again. */
void
settle_missing_glyphs (PangoLayout *layout)
{
  if (!PANGO_GRAVITY_IS_VERTICAL (pango_context_get_base_gravity (pango_layout_get_context (layout))))
    return;
  for (GSList *l = pango_layout_get_lines (layout); l; l = l->next)
    for (GSList *run = static_cast<PangoLayoutLine *> (l->data)->runs; run; run = run->next) {
      PangoGlyphItem *item = static_cast<PangoGlyphItem *> (run->data);
      if (!PANGO_GRAVITY_IS_VERTICAL (item->item->analysis.gravity))
        continue;
      for (int i = 0; i < item->glyphs->num_glyphs; i++) {
        PangoGlyphInfo &glyph = item->glyphs->glyphs[i];
        if (glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG)
          glyph.geometry.x_offset = glyph.geometry.y_offset = 0;
      }
    }
}

/* Ruby text is half the size of its base (the standard's 'ruby-text'
 * font size); a line with ruby is this many times as tall, so that the
 * half-leading over it holds the annotation. */
constexpr double kRubySize = 0.5, kRubyLineHeight = 2.2;

/* CSS Writing Modes 3 'text-orientation: mixed' (the initial value): in
 * vertical lines the characters whose Unicode Vertical_Orientation
 * (UAX #50, from ICU) is U, Tu or Tr stand upright (east gravity, turned
 * back against the line's turn; Tr takes the font's vertical forms), the
 * others (R) lie along the line. Pango's own choice goes by script, and
 * leaves emoji, symbols and ruby after Latin text lying. One attribute
 * per run of one orientation. */
void
set_vertical_orientation (PangoAttrList *attrs, const std::string &text, std::size_t length)
{
  std::size_t run_start = 0;
  bool run_upright = false;
  auto close = [&] (std::size_t end) {
    if (end > run_start) {
      /* The strong hint keeps the gravity whatever the script. */
      for (PangoAttribute *a : {pango_attr_gravity_new (run_upright ? PANGO_GRAVITY_EAST : PANGO_GRAVITY_SOUTH),
               pango_attr_gravity_hint_new (PANGO_GRAVITY_HINT_STRONG)}) {
        a->start_index = run_start;
        a->end_index = end;
        pango_attr_list_insert (attrs, a);
      }
    }
  };
  for (const gchar *c = text.data (), *end = text.data () + length; c < end;
       c = g_utf8_next_char (c)) {
    const UChar32 u = UChar32 (g_utf8_get_char (c));
    const int vo = u_getIntPropertyValue (u, UCHAR_VERTICAL_ORIENTATION);
    /* Marks, joiners and variation selectors go with the character
     * before them. */
    const bool joins = u_getIntPropertyValue (u, UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_OTHER
        && c != text.data ();
    const bool upright = joins ? run_upright : vo != U_VO_ROTATED;
    const std::size_t at = c - text.data ();
    if (at == 0) {
      run_upright = upright;
    } else if (upright != run_upright) {
      close (at);
      run_start = at;
      run_upright = upright;
    }
  }
  close (length);
}

/* CSS Writing Modes 3 'text-combine-upright: all': a run of vertical text
 * drawn across the line in the room of one em (draw_combined()). Its
 * first character is made an em-wide shape, the others empty ones. */
void
set_combined_room (PangoAttrList *attrs, const Placed &p, std::size_t length)
{
  for (const Segment &seg : p.segments) {
    if (seg.start >= length)
      break;
    if (!seg.style.combine)
      continue;
    const int em = to_pango (seg.style.size_px);
    const std::size_t stop = std::min<std::size_t> (seg.stop, length);
    for (const gchar *c = p.cue.text.data () + seg.start, *end = p.cue.text.data () + stop; c < end;
         c = g_utf8_next_char (c)) {
      const bool first = c == p.cue.text.data () + seg.start;
      /* Centred on the baseline, as Pango centres upright glyphs. */
      PangoRectangle room {0, -em / 2, first ? em : 0, em};
      PangoAttribute *a = pango_attr_shape_new (&room, &room);
      a->start_index = c - p.cue.text.data ();
      a->end_index = g_utf8_next_char (c) - p.cue.text.data ();
      pango_attr_list_insert (attrs, a);
    }
  }
}

/* Gives the layout the first @length bytes of the text and their
 * styles. */
void
set_text (Placed &p, std::size_t length)
{
  if (p.read && length > p.styled) {
    p.segments = resolve_styles (*p.read, p.base, guint (length));
    p.styled = length;
  }
  PangoAttrList *attrs = pango_attributes (p.segments, length);
  /* Room over a line with ruby: its half-leading holds the annotation. */
  for (const Cue::Ruby &r : p.cue.rubies) {
    PangoAttribute *tall = pango_attr_line_height_new (kRubyLineHeight);
    tall->start_index = r.base_start;
    tall->end_index = r.base_stop;
    pango_attr_list_insert (attrs, tall);
  }
  if (PANGO_GRAVITY_IS_VERTICAL (pango_context_get_base_gravity (pango_layout_get_context (p.layout.get ())))) {
    set_vertical_orientation (attrs, p.cue.text, length);
    set_combined_room (attrs, p, length);
  }
  pango_layout_set_attributes (p.layout.get (), attrs);
  pango_attr_list_unref (attrs);
  pango_layout_set_text (p.layout.get (), p.cue.text.data (), length);
}

/* Lays out as much of the text, wrapped at @full Pango units, as fills
 * @block_px: growing prefixes (1 KiB, then as much as the lines so far
 * say fills the box, at least 1.5 times as much, so the passes cost at
 * most three times the last one) until the lines past the prefix's last
 * one, which the prefix may have cut short, are taller than the box. Then keeps the whole lines that fit (one at least) and
 * lays out only their text. */
void
lay_out_to_fill (Placed &p, int full, double block_px, Stats &stats)
{
  PangoLayout *layout = p.layout.get ();
  const std::string &text = p.cue.text;
  pango_layout_set_width (layout, full);
  const int limit = to_pango (block_px);
  std::size_t n = std::min<std::size_t> (text.size (), 1024);
  for (;;) {
    n = snap_to_char (text, n);
    set_text (p, n);
    stats.pango_passes++;
    stats.text_bytes_shaped += n;
    if (n == text.size ())
      break;
    PangoLayoutLine *last = pango_layout_get_line_readonly (layout,
        pango_layout_get_line_count (layout) - 1);
    PangoRectangle logical;
    pango_layout_get_extents (layout, nullptr, &logical);
    PangoRectangle last_logical;
    pango_layout_line_get_extents (last, nullptr, &last_logical);
    if (logical.height - last_logical.height > limit)
      break;
    /* Enough for the box at this prefix's bytes per height, and a
     * quarter more; between 1.5 and 16 times as much. */
    const double fill = double (limit) / std::max (1, logical.height - last_logical.height);
    n = std::size_t (double (n) * std::clamp (fill * 1.25, 1.5, 16.0));
  }
  p.shaped_bytes = n;
  p.cut = false;
  PangoRectangle logical;
  pango_layout_get_extents (layout, nullptr, &logical);
  if (logical.height <= limit && n == text.size ())
    return;
  /* Whole lines that fit; the text after them is not laid out. */
  std::size_t end = 0;
  PangoLayoutIter *it = pango_layout_get_iter (layout);
  bool first = true;
  do {
    PangoRectangle line;
    pango_layout_iter_get_line_extents (it, nullptr, &line);
    if (!first && line.y + line.height > limit)
      break;
    PangoLayoutLine *l = pango_layout_iter_get_line_readonly (it);
    end = l->start_index + l->length;
    first = false;
  } while (pango_layout_iter_next_line (it));
  pango_layout_iter_free (it);
  if (end < text.size ()) {
    p.cut = true;
    p.shaped_bytes = end;
    set_text (p, end);
    stats.pango_passes++;
    stats.text_bytes_shaped += end;
  }
}

/* False when a run of @line may not break (white-space: pre, nowrap). */
bool
wraps_anywhere (const Placed &p, PangoLayoutLine *line)
{
  for (const Segment &seg : p.segments)
    if (seg.style.no_wrap && seg.stop > guint (line->start_index)
        && seg.start < guint (line->start_index + line->length))
      return false;
  return true;
}

/* Wraps the shaped text at @inline_px, as far as it fills @block_px,
 * and reads back its line boxes.
 * Lines are balanced (CSS text-wrap: balance, which the standard sets):
 * when the text wraps, it is wrapped at the narrowest width that gives
 * no more lines, and the lines are then aligned in the full width. */
void
set_inline_length (Placed &p, double inline_px, double block_px, Stats &stats)
{
  p.lines.clear ();
  if (!p.layout)
    return;
  PangoLayout *layout = p.layout.get ();
  const int full = to_pango (std::max (1.0, inline_px - 2 * p.padding_inline));
  lay_out_to_fill (p, full, std::max (1.0, block_px - 2 * p.padding_block), stats);
  const int count = pango_layout_get_line_count (layout);
  const int paragraphs = 1 + std::count (p.cue.text.begin (), p.cue.text.begin () + p.shaped_bytes, '\n');
  int width = full;
  /* CSS Text 4 (text-wrap-style: balance) lets balancing stop past a
   * number of lines, at least 4: past 10 lines the text wraps greedily,
   * and a cue cut to fill the box is left as it fills it. */
  constexpr int kBalancedLines = 10;
  if (count > paragraphs && count <= kBalancedLines && !p.cut) {
    /* The balanced width lies between the lines' mean width and the
     * full width; a sixty-fourth of the box is close enough. */
    long total = 0;
    for (GSList *l = pango_layout_get_lines_readonly (layout); l; l = l->next) {
      PangoRectangle logical;
      pango_layout_line_get_extents (static_cast<PangoLayoutLine *> (l->data), nullptr, &logical);
      total += logical.width;
    }
    int narrow = std::max<long> (1, total / count - 1), wide = full;
    const int precision = std::max (PANGO_SCALE, full / 64);
    while (wide - narrow > precision) {
      const int mid = narrow + (wide - narrow) / 2;
      pango_layout_set_width (layout, mid);
      stats.pango_passes++;
      stats.text_bytes_shaped += p.shaped_bytes;
      if (pango_layout_get_line_count (layout) <= count)
        wide = mid;
      else
        narrow = mid;
    }
    width = wide;
    pango_layout_set_width (layout, width);
  }
  settle_missing_glyphs (layout);
  const double spare = double (full - width) / PANGO_SCALE;
  PangoLayoutIter *it = pango_layout_get_iter (layout);
  do {
    PangoRectangle ink, logical;
    pango_layout_iter_get_line_extents (it, &ink, &logical);
    const double shift = spare * alignment_fraction (layout, pango_layout_iter_get_line_readonly (it));
    /* A line broken at a space ends in it, past the width when the line
     * is full; CSS's pre-line hangs (removes) that space. */
    int start = logical.x, end = logical.x + logical.width;
    PangoLayoutLine *pango_line = pango_layout_iter_get_line_readonly (it);
    int trimmed = pango_line->start_index + pango_line->length;
    while (trimmed > pango_line->start_index && p.cue.text[trimmed - 1] == ' ')
      trimmed--;
    if (trimmed < pango_line->start_index + pango_line->length && trimmed > pango_line->start_index) {
      /* Where the first trailing space begins: its leading edge, the
       * right one in a right-to-left line. */
      int x = 0;
      pango_layout_line_index_to_x (pango_line, trimmed, FALSE, &x);
      if (pango_layout_line_get_resolved_direction (pango_line) == PANGO_DIRECTION_RTL)
        start = logical.x + x;
      else
        end = logical.x + x;
    }
    /* A full line centred or at the end with its space: back inside. */
    int fix = 0;
    if (end - start <= width)
      fix = start < 0 ? -start : end > width ? width - end : 0;
    else if (!wraps_anywhere (p, pango_line))
      /* A line too long for its box (white-space: pre, nowrap) is
       * start-aligned and overflows the end edge (CSS Text 3 'text-align'). */
      fix = pango_layout_line_get_resolved_direction (pango_line) == PANGO_DIRECTION_RTL
          ? width - end : -start;
    LineBox line;
    line.origin = double (logical.x + fix) / PANGO_SCALE + p.padding_inline + shift;
    line.inline_start = double (start + fix) / PANGO_SCALE + p.padding_inline + shift;
    line.inline_length = double (std::max (0, end - start)) / PANGO_SCALE;
    line.block_start = double (logical.y) / PANGO_SCALE + p.padding_block;
    line.block_length = double (logical.height) / PANGO_SCALE;
    line.baseline = double (pango_layout_iter_get_baseline (it)) / PANGO_SCALE + p.padding_block;
    line.ink_inline_start = double (ink.x + fix) / PANGO_SCALE + p.padding_inline + shift;
    line.ink_inline_length = double (ink.width) / PANGO_SCALE;
    line.ink_block_start = double (ink.y) / PANGO_SCALE + p.padding_block;
    line.ink_block_length = double (ink.height) / PANGO_SCALE;
    line.content_block_start = line.block_start;
    line.content_block_length = line.block_length;
    int top = G_MAXINT, bottom = G_MININT;
    for (GSList *run = pango_line->runs; run; run = run->next) {
      PangoGlyphItem *item = static_cast<PangoGlyphItem *> (run->data);
      PangoRectangle font_box;
      pango_glyph_string_extents (item->glyphs, item->item->analysis.font, nullptr, &font_box);
      top = std::min (top, font_box.y);
      bottom = std::max (bottom, font_box.y + font_box.height);
    }
    if (top < bottom) {
      const double content_start = line.baseline + double (top) / PANGO_SCALE;
      const double content_length = double (bottom - top) / PANGO_SCALE;
      if (content_start > line.block_start + 0.5 || content_length < line.block_length - 1.0) {
        line.content_block_start = content_start;
        line.content_block_length = content_length;
      }
    }
    p.lines.push_back (line);
  } while (pango_layout_iter_next_line (it));
  pango_layout_iter_free (it);
}

/* The base direction of the cue text: its first strong character's, as
 * the Unicode bidirectional algorithm (rule P2) finds it. */
bool
right_to_left (const std::string &text)
{
  for (const gchar *c = text.c_str (); *c; c = g_utf8_next_char (c)) {
    FriBidiCharType type = fribidi_get_bidi_type (g_utf8_get_char (c));
    if (FRIBIDI_IS_STRONG (type) && FRIBIDI_IS_LETTER (type))
      return FRIBIDI_IS_RTL (type);
  }
  return false;
}

bool
right_to_left (const Placed &p)
{
  return right_to_left (p.cue.text);
}

/* The standard's "computed position alignment". */
int
computed_position_alignment (const Settings &s, bool rtl)
{
  if (s.positionalign >= POS_LINE_LEFT && s.positionalign <= POS_LINE_RIGHT)
    return s.positionalign;
  switch (s.align) {
    case ALIGN_LEFT: return POS_LINE_LEFT;
    case ALIGN_RIGHT: return POS_LINE_RIGHT;
    case ALIGN_START: return rtl ? POS_LINE_RIGHT : POS_LINE_LEFT;
    case ALIGN_END: return rtl ? POS_LINE_LEFT : POS_LINE_RIGHT;
    default: return POS_CENTER;
  }
}

/* The standard's "computed position". */
double
computed_position (const Settings &s)
{
  if (s.position >= 0 && s.position <= 100)
    return s.position;
  if (s.align == ALIGN_LEFT)
    return 0;
  if (s.align == ALIGN_RIGHT)
    return 100;
  return 50;
}

bool
snap_to_lines (const Settings &s)
{
  return s.linenum != static_cast<int> (LineMode::Percent);
}

/* The standard's "computed line"; one text track is shown, so auto is -1. */
double
computed_line (const Settings &s)
{
  if (s.linenum == static_cast<int> (LineMode::Percent)) {
    if (!std::isfinite (s.line) || s.line < 0 || s.line > 100)
      return 100;
    return s.line;
  }
  if (s.linenum == static_cast<int> (LineMode::Number) && std::isfinite (s.line))
    return s.line;
  return -1;
}

PangoAlignment
text_align (int align, bool rtl)
{
  /* Pango mirrors LEFT and RIGHT in right-to-left paragraphs (auto_dir),
   * which is what start and end mean; left and right are absolute. */
  switch (align) {
    case ALIGN_START: return PANGO_ALIGN_LEFT;
    case ALIGN_END: return PANGO_ALIGN_RIGHT;
    case ALIGN_LEFT: return rtl ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
    case ALIGN_RIGHT: return rtl ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT;
    default: return PANGO_ALIGN_CENTER;
  }
}

uint32_t
premultiply (uint32_t argb, double opacity)
{
  double a = ((argb >> 24) & 0xff) / 255.0 * opacity;
  auto c = [&] (int shift) {
    return static_cast<uint32_t> (std::lround (((argb >> shift) & 0xff) * a));
  };
  return (static_cast<uint32_t> (std::lround (a * 255)) << 24) | (c (16) << 16) | (c (8) << 8) | c (0);
}

void
set_source_argb (cairo_t *cr, uint32_t argb, double opacity = 1.0)
{
  cairo_set_source_rgba (cr, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
      (argb & 0xff) / 255.0, ((argb >> 24) & 0xff) / 255.0 * opacity);
}

}  // namespace

/* ---- The renderer ----------------------------------------------------- */

struct Renderer::Impl {
  Options options;
  PangoFontMap *fontmap = nullptr;
  PangoContext *horizontal = nullptr, *vertical = nullptr;

  /* The previous layout: its cues as read (the first limits::kCues of
   * given), frame and result. */
  std::vector<Cue> cues;
  std::size_t given = 0;
  int width = 0, height = 0;
  bool have_result = false;
  std::vector<std::unique_ptr<Placed>> placed;   /* one per cue, in order */
  std::vector<Bitmap> bitmaps;
  bool bitmaps_valid = false;
  bool reused = false;
  uint64_t generation = 0;

  Impl (const Options &o) : options (o)
  {
    fontmap = pango_cairo_font_map_new ();
    cairo_font_options_t *fo = cairo_font_options_create ();
    /* Unhinted metrics: positions scale with the frame and match the
     * layout's fractional boxes. */
    cairo_font_options_set_hint_metrics (fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias (fo, CAIRO_ANTIALIAS_GRAY);
    horizontal = pango_font_map_create_context (fontmap);
    vertical = pango_font_map_create_context (fontmap);
    pango_cairo_context_set_font_options (horizontal, fo);
    pango_cairo_context_set_font_options (vertical, fo);
    cairo_font_options_destroy (fo);
    /* Vertical lines are laid out as horizontal ones and drawn turned a
     * quarter clockwise. Gravity east with the natural hint turns the
     * glyphs of upright scripts (CJK) back against that turn and leaves
     * the others lying along the line, as CSS's text-orientation: mixed
     * does. */
    pango_context_set_base_gravity (vertical, PANGO_GRAVITY_EAST);
    pango_context_set_gravity_hint (vertical, PANGO_GRAVITY_HINT_NATURAL);
  }

  ~Impl ()
  {
    forget ();
    g_object_unref (horizontal);
    g_object_unref (vertical);
    g_object_unref (fontmap);
  }

  void forget ()
  {
    cues.clear ();
    placed.clear ();
    have_result = false;
    bitmaps_valid = false;
  }

  /* The first limits::kCues cues of @in, read link by link. */
  static std::vector<Cue> read_all (const std::vector<const GstStructure *> &in, ReadBudget &budget)
  {
    std::vector<Cue> out;
    const std::size_t n = std::min (in.size (), limits::kCues);
    out.reserve (n);
    for (std::size_t i = 0; i < n; i++)
      out.push_back (in[i] ? read_cue (in[i], i, budget) : Cue ());
    if (in.size () > n)
      budget.warnings.push_back (std::to_string (in.size () - n) + " of "
          + std::to_string (in.size ()) + " cues not shown: at most "
          + std::to_string (limits::kCues) + " are laid out at once");
    return out;
  }

  bool same_input (const std::vector<Cue> &in, std::size_t n, int w, int h) const
  {
    if (!(have_result && w == width && h == height && n == given && in == cues))
      return false;
    for (std::size_t i = 0; i < in.size (); i++)
      if (in[i].state != cues[i].state)
        return false;
    return true;
  }

  /* Reads @in and lays it out unless it is what the last layout had;
   * returns true when it laid out. */
  bool lay_out (const std::vector<const GstStructure *> &in, int w, int h, double position)
  {
    ReadBudget budget;
    std::vector<Cue> now = read_all (in, budget);
    timed = false;
    for (Cue &cue : now) {
      cue.state = state_at (cue, position);
      timed = timed || !cue.states.empty ();
    }
    if (same_input (now, in.size (), w, h))
      return false;
    stats = Stats ();
    stats.cues_given = in.size ();
    stats.cues_read = now.size ();
    stats.font_links_read = budget.font_links_read;
    warnings = std::move (budget.warnings);
    given = in.size ();
    update (std::move (now), w, h);
    return true;
  }

  void update (std::vector<Cue> in, int w, int h);
  std::unique_ptr<Placed> shape (const Cue &cue, int w, int h);
  void restyle (Placed &p, const Cue &cue, int w, int h);
  bool timed = false;   /* a cue of the last call has states of the position */
  void place_in_regions (std::vector<Placed *> &cues, std::vector<Rect> &output, int w, int h);
  void place (Placed &p, std::vector<Rect> &output, int w, int h);
  Stats stats;
  std::vector<std::string> warnings;
  void rasterize ();
  Bitmap draw (const Placed &p, int w, int h, bool region_grouped = false) const;
  Bitmap draw_region (const Rect &region, const RegionBox &style, int w, int h) const;

  Rect title_area (int w, int h, const Cue &cue) const
  {
    double sa = std::clamp (options.safe_area, 0.0, 0.25);
    Rect a {sa * w, sa * h, w * (1 - 2 * sa), h * (1 - 2 * sa)};
    if (cue.window) {
      const Window &win = *cue.window;
      double l = std::max (0, win.l_margin), r = std::max (0, win.r_margin);
      double t = std::max (0, win.t_margin), b = std::max (0, win.b_margin);
      a = {a.x + l, a.y + t, std::max (1.0, a.width - l - r), std::max (1.0, a.height - t - b)};
    }
    return a;
  }

  Style base_style (int w, int h) const
  {
    Style base;
    base.family = options.default_family;
    base.size_px = font_px (h);
    base.frame_w = w;
    base.frame_h = h;
    return base;
  }

  double font_px (int h) const
  {
    double scale = options.font_scale > 0 ? clamped (options.font_scale, 0.01, 100, 1.0) : 1.0;
    return std::max (limits::kMinFontPx, kFontVh * h / 100.0 * scale);
  }
};

/* Reads a cue and shapes its text ("Obtaining CSS boxes": overflow-wrap
 * break-word); set_inline_length() then wraps it. */
/* The cue's own box in @read's state of the position: the properties of
 * the spans over all its text, and the outlined boxes. A state's spans
 * over all of it replace the opacity of those without a position (it
 * applies run by run, see resolve_styles()). */
void
box_styles (Placed &p, const Cue &read)
{
  p.cue_opacity = 1.0;
  p.outlines.clear ();
  p.show_default_background = !p.cue.window;
  std::optional<bool> hidden;
  for (const Span &s : read.spans) {
    if (s.state >= 0 && s.state != read.state)
      continue;
    if (s.start == 0 && s.stop >= read.text.size ()) {
      if (s.css.hidden)
        hidden = s.css.hidden;
      if (s.css.opacity)
        p.cue_opacity = s.state >= 0 ? 1.0 : p.cue_opacity * *s.css.opacity;
    }
    if (s.css.outline && p.outlines.size () < 256)
      p.outlines.push_back ({s.start, s.stop, *s.css.outline, s.state >= 0});
  }
  /* A state outlines runs: those next to each other with one outline
   * are one element's box, and an element whose every run the state
   * outlines (with none too) has the state's outline only. */
  std::vector<std::pair<guint, guint>> restyled;
  for (const Placed::Outlined &o : p.outlines)
    if (o.state_run && !restyled.empty () && restyled.back ().second == o.start)
      restyled.back ().second = o.stop;
    else if (o.state_run)
      restyled.push_back ({o.start, o.stop});
  for (std::size_t i = 0; i < p.outlines.size (); i++) {
    const Placed::Outlined &o = p.outlines[i];
    bool replaced = !o.state_run && std::any_of (restyled.begin (), restyled.end (),
        [&o] (const std::pair<guint, guint> &r) { return r.first <= o.start && r.second >= o.stop; });
    if (i > 0) {
      Placed::Outlined &a = p.outlines[i - 1];
      if (a.state_run && o.state_run && a.stop == o.start && a.outline == o.outline) {
        a.stop = o.stop;
        replaced = true;
      }
    }
    if (replaced)
      p.outlines.erase (p.outlines.begin () + i--);
  }
  if (hidden.value_or (false))
    p.show_default_background = false;
}

std::unique_ptr<Placed>
Renderer::Impl::shape (const Cue &read, int w, int h)
{
  auto p = std::make_unique<Placed> ();
  /* The spans become segments as the text is given to Pango (set_text);
   * the placed cue keeps no copy. */
  p->cue.text = read.text;
  p->cue.settings = read.settings;
  p->cue.region = read.region;
  p->cue.window = read.window;
  p->cue.rubies = read.rubies;
  const Cue &cue = p->cue;
  const bool vertical_text = cue.settings.vertical == VERTICAL_RL || cue.settings.vertical == VERTICAL_LR;

  if (cue.window) {
    double xp = std::isfinite (cue.window->x_padding) ? std::max (0.0f, cue.window->x_padding) : 0;
    double yp = std::isfinite (cue.window->y_padding) ? std::max (0.0f, cue.window->y_padding) : 0;
    p->padding_inline = vertical_text ? yp : xp;
    p->padding_block = vertical_text ? xp : yp;
    p->show_default_background = false;
    if (cue.window->show_bg)
      p->window_background = premultiply (cue.window->bg_color,
          cue.window->opacity != 0 && std::isfinite (cue.window->opacity)
              ? std::clamp (double (cue.window->opacity), 0.0, 1.0) : 1.0);
  }

  const Style base = base_style (w, h);
  p->read = &read;
  p->base = base;
  box_styles (*p, read);

  if (cue.text.empty ())
    return p;

  PangoLayout *layout = pango_layout_new (vertical_text ? vertical : horizontal);
  p->layout.reset (layout);
  PangoFontDescription *desc = pango_font_description_new ();
  pango_font_description_set_family (desc, base.family.c_str ());
  pango_font_description_set_absolute_size (desc, to_pango (base.size_px));
  pango_layout_set_font_description (layout, desc);
  pango_font_description_free (desc);

  const bool rtl = right_to_left (cue.text);
  pango_layout_set_wrap (layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment (layout, text_align (cue.settings.align, rtl));
  return p;
}

/* A cue whose state of the position changed: nothing a state styles
 * lays text out otherwise (colours, opacity, visibility, decorations,
 * shadows, backgrounds, outlines), so the cue keeps its lines and place
 * and is drawn again. */
void
Renderer::Impl::restyle (Placed &p, const Cue &cue, int w, int h)
{
  p.segments = resolve_styles (cue, base_style (w, h), guint (p.styled));
  box_styles (p, cue);
  if (p.layout)
    set_text (p, p.shaped_bytes);
  const double nan = std::numeric_limits<double>::quiet_NaN ();
  p.drawn_at = Rect {nan, nan, nan, nan};
  stats.cues_restyled++;
}

namespace {

/* The box's block length: the lines and the block paddings. */
double
block_length (const Placed &p)
{
  if (p.lines.empty ())
    return 0;
  const LineBox &last = p.lines.back ();
  return last.block_start + last.block_length + p.padding_block;
}

/* A rectangle of line @l in layout terms (inline, block) on the frame. */
Rect
on_frame (const Rect &box, int vertical, const LineBox &l, double inline_start,
    double inline_length, double block_start, double block_length)
{
  if (vertical == HORIZONTAL)
    return {box.x + inline_start, box.y + block_start, inline_length, block_length};
  /* Vertical lines are turned a quarter clockwise: the block offset
   * within the line counts leftwards from its slot's right edge. */
  double slot_right = vertical == VERTICAL_RL ? box.right () - l.block_start
      : box.x + l.block_start + l.block_length;
  double right = slot_right - (block_start - l.block_start);
  return {right - block_length, box.y + inline_start, block_length, inline_length};
}

/* Fills box.lines and box.bounds from box.box and the shaped lines. */
void
map_lines (Placed &p)
{
  CueBox &b = p.box;
  b.lines.clear ();
  b.bounds = {};
  p.ink = {};
  const int vertical = p.cue.region ? HORIZONTAL : p.cue.settings.vertical;
  for (const LineBox &l : p.lines) {
    Rect r = on_frame (b.box, vertical, l, l.inline_start, l.inline_length, l.block_start, l.block_length);
    b.lines.push_back (r);
    b.bounds = unite (b.bounds, r);
    if (l.ink_inline_length > 0 && l.ink_block_length > 0)
      p.ink = unite (p.ink, on_frame (b.box, vertical, l, l.ink_inline_start,
          l.ink_inline_length, l.ink_block_start, l.ink_block_length));
  }
  if (p.window_background || p.padding_inline > 0 || p.padding_block > 0) {
    double px = vertical == HORIZONTAL ? p.padding_inline : p.padding_block;
    double py = vertical == HORIZONTAL ? p.padding_block : p.padding_inline;
    b.bounds = {b.bounds.x - px, b.bounds.y - py, b.bounds.width + 2 * px, b.bounds.height + 2 * py};
  }
  if (p.clip)
    b.bounds = intersect (b.bounds, *p.clip);
}

void
move (Placed &p, double dx, double dy)
{
  p.box.box.x += dx;
  p.box.box.y += dy;
  map_lines (p);
}

/* The boxes the overlap rule compares: the painted lines, or the window
 * (or the whole painted box of a cue of many lines). */
std::vector<Rect>
painted (const Placed &p)
{
  if (p.window_background || p.padding_inline > 0 || p.padding_block > 0
      || p.box.lines.size () > limits::kBoxesPerCue)
    return {p.box.bounds};
  return p.box.lines;
}

bool
free_of (const std::vector<Rect> &boxes, const std::vector<Rect> &output)
{
  for (const Rect &a : boxes)
    for (const Rect &b : output)
      if (overlaps (a, b))
        return false;
  return true;
}

bool
all_inside (const std::vector<Rect> &boxes, const Rect &area)
{
  for (const Rect &a : boxes)
    if (!inside (a, area))
      return false;
  return true;
}

}  // namespace

/* "Processing cue settings" for a cue outside any region. */
void
Renderer::Impl::place (Placed &p, std::vector<Rect> &output, int w, int h)
{
  const Settings &s = p.cue.settings;
  const bool horizontal_text = s.vertical != VERTICAL_RL && s.vertical != VERTICAL_LR;
  const Rect area = title_area (w, h, p.cue);
  const double vw = w / 100.0, vh = h / 100.0;
  const bool rtl = right_to_left (p);

  /* Steps 2 to 7: size and the temporary position. */
  const double position = computed_position (s);
  const int pos_align = computed_position_alignment (s, rtl);
  double maximum;
  if (pos_align == POS_LINE_LEFT)
    maximum = 100 - position;
  else if (pos_align == POS_LINE_RIGHT)
    maximum = position;
  else
    maximum = position <= 50 ? position * 2 : (100 - position) * 2;
  double size = std::isfinite (s.size) ? std::clamp (double (s.size), 0.0, 100.0) : 100.0;
  size = std::min (size, maximum);
  double along = pos_align == POS_LINE_LEFT ? position
      : pos_align == POS_CENTER ? position - size / 2 : position - size;
  const bool snap = snap_to_lines (s);
  const double line = computed_line (s);

  /* The inline extent, kept inside the title area. */
  const double unit = horizontal_text ? vw : vh;
  const double area_start = horizontal_text ? area.x : area.y;
  const double area_length = horizontal_text ? area.width : area.height;
  double inline_len = std::min (size * unit, area_length);
  double inline_start = std::clamp (along * unit, area_start, area_start + area_length - inline_len);

  /* "Obtaining CSS boxes", as far as the title area holds the lines. */
  set_inline_length (p, inline_len, horizontal_text ? area.height : area.width, stats);

  CueBox &b = p.box;
  const double block = block_length (p);
  if (horizontal_text)
    b.box = {inline_start, snap ? 0.0 : line * vh, inline_len, block};
  else
    b.box = {snap ? 0.0 : line * vw, inline_start, block, inline_len};
  map_lines (p);

  /* Step 9: no line boxes, no cue. */
  if (p.lines.empty () || p.cue.text.empty ()) {
    b.shown = false;
    return;
  }
  b.shown = true;
  /* A snap-to-lines cue taller than the title area fits at no line: the
   * standard's step loop removes it once it has tried both directions,
   * which is known here without laying out all its lines. */
  if (snap && p.cut) {
    b.shown = false;
    return;
  }

  if (snap) {
    const double full = horizontal_text ? h : w;
    double step = horizontal_text ? p.box.lines[0].height : p.box.lines[0].width;
    if (step > 0) {
      double n = std::floor (line + 0.5);
      if (s.vertical == VERTICAL_RL)
        n = -(n + 1);
      double pos = step * n;
      if (s.vertical == VERTICAL_RL)
        pos = pos - b.bounds.width + step;
      if (n < 0) {
        pos += full;
        step = -step;
      }
      if (horizontal_text)
        move (p, 0, pos);
      else
        move (p, pos, 0);
      const Rect specified = b.box;
      bool switched = false;
      for (;;) {
        std::vector<Rect> mine = painted (p);
        if (free_of (mine, output) && all_inside (mine, area))
          break;
        const Rect &first = b.lines[0];
        bool out;
        if (horizontal_text)
          out = (step < 0 && first.y < area.y) || (step > 0 && first.bottom () > area.bottom ());
        else
          out = (step < 0 && first.x < area.x) || (step > 0 && first.right () > area.right ());
        if (!out) {
          /* Steps that leave the boxes outside the title area cannot end
           * the loop: take them at once (a line number far out would
           * otherwise take as many steps). */
          double k = 1;
          Rect u;
          for (const Rect &r : mine)
            u = unite (u, r);
          const double lo = horizontal_text ? u.y : u.x, hi = horizontal_text ? u.bottom () : u.right ();
          const double a_lo = horizontal_text ? area.y : area.x;
          const double a_hi = horizontal_text ? area.bottom () : area.right ();
          const double f_lo = horizontal_text ? first.y : first.x;
          const double f_hi = horizontal_text ? first.bottom () : first.right ();
          const double s_abs = std::fabs (step);
          if (step < 0 && hi > a_hi)
            k = std::min (std::ceil ((hi - a_hi) / s_abs) - 1, std::floor ((f_lo - a_lo) / s_abs));
          else if (step > 0 && lo < a_lo)
            k = std::min (std::ceil ((a_lo - lo) / s_abs) - 1, std::floor ((a_hi - f_hi) / s_abs));
          k = std::max (1.0, k);
          if (horizontal_text)
            move (p, 0, step * k);
          else
            move (p, step * k, 0);
          continue;
        }
        /* Switch direction. */
        if (switched) {
          b.shown = false;
          break;
        }
        move (p, specified.x - b.box.x, specified.y - b.box.y);
        step = -step;
        switched = true;
      }
    }
  } else {
    const Rect bound = b.bounds;
    if (horizontal_text) {
      if (s.linealign == LINE_CENTER)
        move (p, 0, -bound.height / 2);
      else if (s.linealign == LINE_END)
        move (p, 0, -bound.height);
    } else {
      if (s.linealign == LINE_CENTER)
        move (p, -bound.width / 2, 0);
      else if (s.linealign == LINE_END)
        move (p, -bound.width, 0);
    }
    std::vector<Rect> mine = painted (p);
    if (!(free_of (mine, output) && all_inside (mine, area))) {
      /* The closest position (Euclidean) where the boxes, moved
       * together, overlap nothing and lie inside the area; ties go to
       * the highest, then the leftmost. The optimum has each coordinate
       * of the move either 0 or at an edge of the area or of a box; of
       * those, the limits::kAxisOffsets closest along each axis are
       * paired and tried nearest first, so a cue tries at most
       * limits::kPositions positions against the boxes placed so far. */
      const Rect bb = [&] { Rect u; for (const Rect &r : mine) u = unite (u, r); return u; } ();
      std::vector<double> xs = {0, area.x - bb.x, area.right () - bb.right ()};
      std::vector<double> ys = {0, area.y - bb.y, area.bottom () - bb.bottom ()};
      for (const Rect &o : output) {
        for (const Rect &r : mine) {
          xs.push_back (o.x - r.right ());
          xs.push_back (o.right () - r.x);
          ys.push_back (o.y - r.bottom ());
          ys.push_back (o.bottom () - r.y);
        }
      }
      auto closest = [] (std::vector<double> &v) {
        auto nearer = [] (double a, double b) {
          return std::fabs (a) < std::fabs (b) || (std::fabs (a) == std::fabs (b) && a < b);
        };
        std::sort (v.begin (), v.end (), nearer);
        v.erase (std::unique (v.begin (), v.end (),
            [] (double a, double b) { return std::fabs (a - b) <= kEpsilon; }), v.end ());
        if (v.size () > limits::kAxisOffsets)
          v.resize (limits::kAxisOffsets);
      };
      closest (xs);
      closest (ys);
      struct Move { double d, dx, dy; };
      std::vector<Move> moves;
      moves.reserve (xs.size () * ys.size ());
      for (double dx : xs)
        for (double dy : ys)
          moves.push_back ({std::hypot (dx, dy), dx, dy});
      /* Distances equal to a millionth of a pixel tie. */
      std::sort (moves.begin (), moves.end (), [] (const Move &a, const Move &b) {
        const double da = std::round (a.d / kEpsilon), db = std::round (b.d / kEpsilon);
        return da != db ? da < db : a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx;
      });
      bool found = false;
      double best_dx = 0, best_dy = 0;
      std::size_t tried = 0;
      std::vector<Rect> moved;
      for (const Move &m : moves) {
        tried++;
        moved = mine;
        for (Rect &r : moved) {
          r.x += m.dx;
          r.y += m.dy;
        }
        if (free_of (moved, output) && all_inside (moved, area)) {
          found = true;
          best_dx = m.dx;
          best_dy = m.dy;
          break;
        }
      }
      stats.positions_tried += tried;
      stats.max_positions_per_cue = std::max (stats.max_positions_per_cue, tried);
      if (found)
        move (p, best_dx, best_dy);
    }
  }

  if (b.shown)
    for (const Rect &r : painted (p))
      output.push_back (r);
}

/* Regions: "Processing model", the region's box and its cues. A region's
 * painted box grows up from its bottom edge as lines are added (its
 * justify-content is flex-end); lines beyond its height are hidden at
 * its top (overflow hidden). */
void
Renderer::Impl::place_in_regions (std::vector<Placed *> &in_regions, std::vector<Rect> &output, int w, int h)
{
  const double vw = w / 100.0, vh = h / 100.0;
  std::vector<bool> done (in_regions.size (), false);
  for (size_t i = 0; i < in_regions.size (); i++) {
    if (done[i])
      continue;
    const RegionBox rb = *in_regions[i]->cue.region;
    const Rect region {rb.x * vw, rb.y * vh, rb.width * vw, rb.height * vh};
    std::vector<Placed *> members = {in_regions[i]};
    done[i] = true;
    /* Cues share a region when its box is the same. */
    for (size_t j = i + 1; j < in_regions.size (); j++)
      if (!done[j] && *in_regions[j]->cue.region == rb) {
        members.push_back (in_regions[j]);
        done[j] = true;
      }
    double content = 0;
    for (Placed *p : members)
      content += block_length (*p);
    double bottom = region.bottom ();
    double top = bottom - content;
    for (Placed *p : members) {
      const Settings &s = p->cue.settings;
      const bool rtl = right_to_left (*p);
      double offset = computed_position (s) * rb.width / 100.0;
      int pa = computed_position_alignment (s, rtl);
      if (pa == POS_CENTER)
        offset -= rb.width / 2;
      else if (pa == POS_LINE_RIGHT)
        offset -= rb.width;
      double len = block_length (*p);
      p->clip = intersect (region, Rect {0, 0, double (w), double (h)});
      p->box.in_region = true;
      p->box.box = {region.x + offset / 100.0 * region.width, top, region.width, len};
      map_lines (*p);
      p->box.shown = !p->lines.empty () && !p->cue.text.empty ()
          && p->box.bounds.width > 0 && p->box.bounds.height > 0;
      top += len;
    }
    double painted_height = std::min (content, region.height);
    Rect shown = intersect ({region.x, bottom - painted_height, region.width, painted_height},
        Rect {0, 0, double (w), double (h)});
    for (Placed *p : members)
      p->box.region = shown;
    if (shown.width > 0 && shown.height > 0)
      output.push_back (shown);
  }
}

void
Renderer::Impl::update (std::vector<Cue> in, int w, int h)
{
  const bool same_frame = have_result && w == width && h == height;
  /* Cues still active keep their display state; in cue order, the
   * others are placed around them. */
  std::vector<std::unique_ptr<Placed>> old = std::move (placed);
  std::vector<Cue> old_cues = std::move (cues);
  cues = std::move (in);
  placed.clear ();
  std::vector<bool> taken (old.size (), false);
  placed.resize (cues.size ());
  for (size_t i = 0; i < cues.size () && same_frame; i++) {
    for (size_t j = 0; j < old.size (); j++) {
      if (!taken[j] && old[j] && cues[i] == old_cues[j]) {
        taken[j] = true;
        placed[i] = std::move (old[j]);
        if (cues[i].state != old_cues[j].state)
          restyle (*placed[i], cues[i], w, h);
        break;
      }
    }
  }
  width = w;
  height = h;

  std::vector<Rect> output;
  std::vector<Placed *> in_regions;
  std::vector<bool> fresh (cues.size (), false);
  for (size_t i = 0; i < cues.size (); i++) {
    if (!placed[i]) {
      placed[i] = shape (cues[i], w, h);
      fresh[i] = true;
      stats.cues_shaped++;
    }
    placed[i]->box.cue = i;
    if (placed[i]->cue.region && placed[i]->cue.settings.vertical == HORIZONTAL) {
      /* Lines of a region cue wrap at the region's width. */
      if (fresh[i])
        set_inline_length (*placed[i], placed[i]->cue.region->width * w / 100.0, h, stats);
      in_regions.push_back (placed[i].get ());
    } else {
      placed[i]->cue.region.reset ();
    }
  }
  place_in_regions (in_regions, output, w, h);
  /* Cues with a display state go into the output first. */
  for (size_t i = 0; i < cues.size (); i++)
    if (!fresh[i] && !placed[i]->box.in_region && placed[i]->box.shown)
      for (const Rect &r : painted (*placed[i]))
        output.push_back (r);
  for (size_t i = 0; i < cues.size (); i++)
    if (fresh[i] && !placed[i]->box.in_region)
      place (*placed[i], output, w, h);
  for (size_t i = 0; i < cues.size (); i++) {
    Placed &p = *placed[i];
    p.read = nullptr;   /* laid out: its segments are final */
    if (p.box.shown)
      stats.cues_shown++;
    stats.segments += p.segments.size ();
    if (p.cut && !p.box.shown && fresh[i])
      warnings.push_back ("cue " + std::to_string (i) + ": taller than the frame, not shown");
    /* Characters no installed font has (fontconfig fallback included)
     * are drawn as boxes: say so, so that a missing font is found. */
    if (p.layout && p.box.shown)
      if (const int unknown = pango_layout_get_unknown_glyphs_count (p.layout.get ()))
        warnings.push_back ("cue " + std::to_string (i) + ": " + std::to_string (unknown)
            + " characters have no glyph in the installed fonts, drawn as boxes");
    if (p.cut && p.box.shown)
      warnings.push_back ("cue " + std::to_string (i) + ": " + std::to_string (p.shaped_bytes)
          + " of " + std::to_string (p.cue.text.size ()) + " bytes of text fill the frame, the rest not shown");
  }
  have_result = true;
  bitmaps_valid = false;
}

namespace {

/* Draws the lines of a placed cue on @cr, whose origin is the frame's. */
/* The annotations whose base begins on @line, centred over the base, at
 * half its size, their bottom on the top of the base's glyphs; the cairo
 * origin is the line's baseline (turned for vertical text, where "over"
 * is beside the base, on the side the glyphs' tops face). */
void
draw_rubies (cairo_t *cr, const Placed &p, PangoLayoutLine *line, const LineBox &l)
{
  for (const Cue::Ruby &r : p.cue.rubies) {
    if (r.base_start < guint (line->start_index) || r.base_start >= guint (line->start_index + line->length))
      continue;
    int x0 = 0, x1 = 0;
    pango_layout_line_index_to_x (line, r.base_start, FALSE, &x0);
    pango_layout_line_index_to_x (line, std::min<guint> (r.base_stop, line->start_index + line->length), FALSE, &x1);
    auto after = std::upper_bound (p.segments.begin (), p.segments.end (), r.base_start,
        [] (guint o, const Segment &s) { return o < s.start; });
    if (after == p.segments.begin ())
      continue;
    const Style &style = std::prev (after)->style;
    if (style.hidden)
      continue;
    PangoLayout *annotation = pango_layout_new (pango_layout_get_context (p.layout.get ()));
    PangoFontDescription *font = pango_font_description_from_string (style.family.c_str ());
    pango_font_description_set_absolute_size (font, to_pango (style.size_px * kRubySize));
    pango_font_description_set_weight (font, static_cast<PangoWeight> (style.weight));
    pango_font_description_set_style (font, static_cast<PangoStyle> (style.style));
    pango_layout_set_font_description (annotation, font);
    pango_font_description_free (font);
    pango_layout_set_text (annotation, r.text.data (), int (r.text.size ()));
    PangoRectangle ink, logical, base_ink;
    pango_layout_get_pixel_extents (annotation, &ink, &logical);
    pango_layout_line_get_pixel_extents (line, &base_ink, nullptr);
    const double centre = (std::min (x0, x1) + std::max (x0, x1)) / 2.0 / PANGO_SCALE;
    set_source_argb (cr, style.color, style.opacity * style.group_opacity);
    /* ruby-position: over (the initial value) or under the base; in the
     * leading the ruby adds to the line box. */
    const double line_top = l.block_start - l.baseline, line_bottom = line_top + l.block_length;
    const double top = r.under
        ? std::min (line_bottom - logical.height, std::max (style.size_px * 0.25, double (base_ink.y + base_ink.height)))
        : std::max (line_top, std::min (-style.size_px * 0.8, double (base_ink.y)) - logical.height);
    cairo_move_to (cr, centre - logical.width / 2.0, top);
    pango_cairo_show_layout (cr, annotation);
    g_object_unref (annotation);
  }
}

/* The segment that holds byte @offset (the segments are in order and
 * cover the text). */
const Segment *
segment_at (const Placed &p, guint offset)
{
  auto after = std::upper_bound (p.segments.begin (), p.segments.end (), offset,
      [] (guint o, const Segment &s) { return o < s.start; });
  return after != p.segments.begin () && offset < std::prev (after)->stop ? &*std::prev (after) : nullptr;
}

/* A colour of a CSS property, currentcolor being the text's. */
void
set_source_css (cairo_t *cr, CssColor colour, const Style &style)
{
  if (colour == kCurrentColor)
    set_source_argb (cr, style.color, style.opacity * style.group_opacity);
  else
    set_source_argb (cr, uint32_t (colour), style.group_opacity);
}

/* A line from @x0 to @x1 at @y, @t thick, in a 'text-decoration-style'
 * or 'outline-style'. */
void
stroke_styled (cairo_t *cr, double x0, double x1, double y, double t, int style)
{
  cairo_save (cr);
  cairo_set_line_width (cr, t);
  switch (style) {
    case LINE_DOUBLE:
      for (double at : {y - t, y + t}) {
        cairo_move_to (cr, x0, at);
        cairo_line_to (cr, x1, at);
      }
      break;
    case LINE_DOTTED: {
      const double dots[] = {0, 2 * t};
      cairo_set_dash (cr, dots, 2, 0);
      cairo_set_line_cap (cr, CAIRO_LINE_CAP_ROUND);
      cairo_move_to (cr, x0 + t / 2, y);
      cairo_line_to (cr, x1, y);
      break;
    }
    case LINE_DASHED: {
      const double dashes[] = {3 * t, 2 * t};
      cairo_set_dash (cr, dashes, 2, 0);
      cairo_move_to (cr, x0, y);
      cairo_line_to (cr, x1, y);
      break;
    }
    case LINE_WAVY: {
      /* Half waves of 3t, swinging t either side. */
      const double half = 3 * t;
      cairo_move_to (cr, x0, y);
      int n = 0;
      for (double x = x0; x < x1 && n < 4096; x += half, n++) {
        const double swing = n % 2 ? t : -t;
        cairo_curve_to (cr, x + half / 3, y + 2 * swing, x + 2 * half / 3, y + 2 * swing, x + half, y);
      }
      break;
    }
    default:
      cairo_move_to (cr, x0, y);
      cairo_line_to (cr, x1, y);
  }
  cairo_stroke (cr);
  cairo_restore (cr);
}

/* CSS Text Decoration 3 lines of the runs of @line (origin at its
 * baseline) that have one of @which: underline and overline before the
 * text, line-through after it. Position and thickness are the font's. */
void
draw_decorations (cairo_t *cr, const Placed &p, PangoLayoutLine *line, guint which)
{
  double x = 0;
  for (GSList *run = line->runs; run; run = run->next) {
    PangoGlyphItem *item = static_cast<PangoGlyphItem *> (run->data);
    const double advance = double (pango_glyph_string_get_width (item->glyphs)) / PANGO_SCALE;
    const Segment *seg = segment_at (p, item->item->offset);
    if (seg && (seg->style.decoration & which) && !seg->style.hidden) {
      PangoFontMetrics *m = pango_font_get_metrics (item->item->analysis.font, nullptr);
      const double scale = 1.0 / PANGO_SCALE;
      const double font_ut = std::max (1.0, pango_font_metrics_get_underline_thickness (m) * scale);
      const double font_st = std::max (1.0, pango_font_metrics_get_strikethrough_thickness (m) * scale);
      /* A thickness of the style's: under- and overlines grow down from
       * the font's top edge, line-through about the font's centre. */
      const double ut = seg->style.decoration_thickness_px.value_or (font_ut);
      const double st = seg->style.decoration_thickness_px.value_or (font_st);
      const struct { guint flag; double y, t; } kLinesAt[] = {
        {kUnderline, -pango_font_metrics_get_underline_position (m) * scale + ut / 2, ut},
        {kOverline, -pango_font_metrics_get_ascent (m) * scale + ut / 2, ut},
        {kLineThrough, -pango_font_metrics_get_strikethrough_position (m) * scale + font_st / 2, st},
      };
      pango_font_metrics_unref (m);
      set_source_css (cr, seg->style.decoration_color, seg->style);
      for (const auto &l : kLinesAt)
        if (seg->style.decoration & which & l.flag)
          stroke_styled (cr, x, x + advance, l.y, l.t, seg->style.decoration_style);
    }
    x += advance;
  }
}

/* Blurs an A8 image by three box blurs in each direction, close to the
 * Gaussian of standard deviation @sigma (CSS's shadow blur radius is
 * twice it). */
void
box_blur (unsigned char *data, int width, int height, int stride, double sigma)
{
  const int radius = std::clamp (int (std::lround ((std::sqrt (4 * sigma * sigma + 1) - 1) / 2)), 1, 256);
  std::vector<int> line (std::max (width, height));
  auto pass = [&] (int count, int length, auto at) {
    for (int i = 0; i < count; i++) {
      for (int k = 0; k < 3; k++) {
        for (int j = 0; j < length; j++)
          line[j] = *at (i, j);
        int sum = 0;
        for (int j = -radius; j <= radius; j++)
          sum += j >= 0 && j < length ? line[j] : 0;
        for (int j = 0; j < length; j++) {
          *at (i, j) = static_cast<unsigned char> (sum / (2 * radius + 1));
          const int out = j - radius, in = j + radius + 1;
          sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
        }
      }
    }
  };
  pass (height, width, [&] (int y, int x) { return data + size_t (y) * stride + x; });
  pass (width, height, [&] (int x, int y) { return data + size_t (y) * stride + x; });
}

/* The pixels one cue's shadows may blur: twenty 1080p frames' worth.
 * Past it, shadows are drawn sharp, so that a producer's thousands of
 * blurred runs cost no more than this. */
constexpr double kBlurredPixels = 20.0 * 1920 * 1080;

/* CSS 'text-shadow': each shadow of a run, the last one lowest, its
 * glyphs moved by the offset (in frame terms, also in vertical text)
 * and blurred by the radius, within @blur_budget pixels. */
void
draw_shadows (cairo_t *cr, const Placed &p, PangoLayoutLine *line, double &blur_budget)
{
  double x = 0;
  for (GSList *run = line->runs; run; run = run->next) {
    PangoGlyphItem *item = static_cast<PangoGlyphItem *> (run->data);
    const double advance = double (pango_glyph_string_get_width (item->glyphs)) / PANGO_SCALE;
    const Segment *seg = segment_at (p, item->item->offset);
    if (!seg || seg->style.shadows.empty () || seg->style.hidden) {
      x += advance;
      continue;
    }
    const Style &style = seg->style;
    PangoRectangle ink;
    pango_glyph_string_extents (item->glyphs, item->item->analysis.font, &ink, nullptr);
    for (auto sh = style.shadows.rbegin (); sh != style.shadows.rend (); ++sh) {
      double dx = sh->dx.px (style.size_px, style.frame_w, style.frame_h);
      double dy = sh->dy.px (style.size_px, style.frame_w, style.frame_h);
      const double blur = std::clamp (sh->blur.px (style.size_px, style.frame_w, style.frame_h), 0.0, 256.0);
      cairo_device_to_user_distance (cr, &dx, &dy);
      auto glyph_path = [&] (cairo_t *c) {
        cairo_new_path (c);
        cairo_move_to (c, x + dx, dy);
        pango_cairo_glyph_string_path (c, item->item->analysis.font, item->glyphs);
      };
      cairo_save (cr);
      set_source_css (cr, sh->color, style);
      if (blur < 0.5 || blur_budget <= 0) {
        glyph_path (cr);
        cairo_fill (cr);
        cairo_restore (cr);
        continue;
      }
      /* The run's ink moved and grown by three deviations, in the
       * bitmap's pixels. */
      const double grow = 1.5 * blur + 1;
      double xs[] = {x + dx + ink.x / double (PANGO_SCALE), x + dx + (ink.x + ink.width) / double (PANGO_SCALE)};
      double ys[] = {dy + ink.y / double (PANGO_SCALE), dy + (ink.y + ink.height) / double (PANGO_SCALE)};
      double x0 = G_MAXDOUBLE, y0 = G_MAXDOUBLE, x1 = -G_MAXDOUBLE, y1 = -G_MAXDOUBLE;
      for (double ux : xs)
        for (double uy : ys) {
          double devx = ux, devy = uy;
          cairo_user_to_device (cr, &devx, &devy);
          x0 = std::min (x0, devx), x1 = std::max (x1, devx);
          y0 = std::min (y0, devy), y1 = std::max (y1, devy);
        }
      const int bx = int (std::floor (x0 - grow)), by = int (std::floor (y0 - grow));
      const int bw = std::clamp (int (std::ceil (x1 + grow)) - bx, 1, 4096);
      const int bh = std::clamp (int (std::ceil (y1 + grow)) - by, 1, 4096);
      blur_budget -= double (bw) * bh;
      cairo_surface_t *mask = cairo_image_surface_create (CAIRO_FORMAT_A8, bw, bh);
      cairo_t *mc = cairo_create (mask);
      cairo_matrix_t m;
      cairo_get_matrix (cr, &m);
      m.x0 -= bx;
      m.y0 -= by;
      cairo_set_matrix (mc, &m);
      glyph_path (mc);
      cairo_fill (mc);
      cairo_destroy (mc);
      cairo_surface_flush (mask);
      box_blur (cairo_image_surface_get_data (mask), bw, bh, cairo_image_surface_get_stride (mask), blur / 2);
      cairo_surface_mark_dirty (mask);
      cairo_identity_matrix (cr);
      cairo_mask_surface (cr, mask, bx, by);
      cairo_surface_destroy (mask);
      cairo_restore (cr);
    }
    x += advance;
  }
}

/* An outline @w wide and in @style drawn outside the rectangle from
 * (x0, top) to (x1, bottom): four sides, each a styled line. */
void
stroke_outline (cairo_t *cr, double x0, double top, double x1, double bottom, double w, int style)
{
  const double h = w / 2;
  if (style == LINE_SOLID) {
    cairo_rectangle (cr, x0 - h, top - h, x1 - x0 + w, bottom - top + w);
    cairo_set_line_width (cr, w);
    cairo_stroke (cr);
    return;
  }
  /* double: two lines of a third of the width, a third apart. */
  const double t = style == LINE_DOUBLE ? w / 3 : w;
  stroke_styled (cr, x0 - w, x1 + w, top - h, t, style);
  stroke_styled (cr, x0 - w, x1 + w, bottom + h, t, style);
  for (double at : {x0 - h, x1 + h}) {
    cairo_save (cr);
    cairo_translate (cr, at, 0);
    cairo_rotate (cr, G_PI / 2);
    stroke_styled (cr, top - w, bottom + w, 0, t, style);
    cairo_restore (cr);
  }
}

/* CSS 'outline' around the part of each outlined box on @line: the
 * line's block extent, the box's inline extent within the line box,
 * drawn outside them. */
void
draw_outlines (cairo_t *cr, const Placed &p, PangoLayoutLine *line, const LineBox &l)
{
  const guint line_start = line->start_index, line_stop = line->start_index + line->length;
  for (const Placed::Outlined &o : p.outlines) {
    if (o.stop <= line_start || o.start >= line_stop)
      continue;
    const Segment *seg = segment_at (p, std::max (o.start, line_start));
    if (!seg || seg->style.hidden)
      continue;
    int a = 0, b = 0;
    pango_layout_line_index_to_x (line, std::max (o.start, line_start), FALSE, &a);
    pango_layout_line_index_to_x (line, std::min (o.stop, line_stop), FALSE, &b);
    const double box0 = l.inline_start - l.origin, box1 = box0 + l.inline_length;
    const double x0 = std::max (box0, std::min (a, b) / double (PANGO_SCALE));
    const double x1 = std::min (box1, std::max (a, b) / double (PANGO_SCALE));
    const double top = l.block_start - l.baseline, bottom = top + l.block_length;
    const Style &style = seg->style;
    const double w = std::clamp (o.outline.width.px (style.size_px, style.frame_w, style.frame_h), 0.0, 64.0);
    if (w <= 0 || x1 <= x0)
      continue;
    cairo_save (cr);
    set_source_css (cr, o.outline.color, style);
    stroke_outline (cr, x0, top, x1, bottom, w, o.outline.style);
    cairo_restore (cr);
  }
}

/* The combined runs of @line (set_combined_room()), each laid out across
 * the line, narrowed to fit its em, and turned upright at the centre of
 * its room, midway across the line box; the origin is the line's
 * baseline in the turned space. */
void
draw_combined (cairo_t *cr, const Placed &p, PangoLayoutLine *line, const LineBox &l, PangoContext *across)
{
  const guint line_start = line->start_index, line_stop = line->start_index + line->length;
  for (const Segment &seg : p.segments) {
    if (!seg.style.combine || seg.stop <= line_start || seg.start >= line_stop || seg.style.hidden)
      continue;
    int x = 0;
    pango_layout_line_index_to_x (line, std::max (seg.start, line_start), FALSE, &x);
    const double em = seg.style.size_px;
    PangoLayout *combined = pango_layout_new (across);
    PangoFontDescription *font = pango_font_description_from_string (seg.style.family.c_str ());
    pango_font_description_set_absolute_size (font, to_pango (em));
    pango_font_description_set_weight (font, static_cast<PangoWeight> (seg.style.weight));
    pango_font_description_set_style (font, static_cast<PangoStyle> (seg.style.style));
    pango_layout_set_font_description (combined, font);
    pango_font_description_free (font);
    const guint stop = std::min (seg.stop, line_stop), start = std::max (seg.start, line_start);
    pango_layout_set_text (combined, p.cue.text.data () + start, int (stop - start));
    PangoRectangle logical;
    pango_layout_get_extents (combined, nullptr, &logical);
    const double width = double (logical.width) / PANGO_SCALE, height = double (logical.height) / PANGO_SCALE;
    cairo_save (cr);
    cairo_translate (cr, x / double (PANGO_SCALE) + em / 2, l.block_start - l.baseline + l.block_length / 2);
    cairo_rotate (cr, -G_PI / 2);
    if (width > em)
      cairo_scale (cr, em / width, 1);
    set_source_argb (cr, seg.style.color, seg.style.opacity * seg.style.group_opacity);
    cairo_move_to (cr, -width / 2, -height / 2);
    pango_cairo_show_layout (cr, combined);
    cairo_restore (cr);
    g_object_unref (combined);
  }
}

void
draw_cue (cairo_t *cr, const Placed &p, PangoContext *across)
{
  const int vertical = p.box.in_region ? HORIZONTAL : p.cue.settings.vertical;
  if (p.clip) {
    cairo_save (cr);
    cairo_rectangle (cr, p.clip->x, p.clip->y, p.clip->width, p.clip->height);
    cairo_clip (cr);
  }
  if (p.window_background) {
    uint32_t c = *p.window_background;   /* premultiplied */
    double a = (c >> 24) / 255.0;
    if (a > 0)
      cairo_set_source_rgba (cr, ((c >> 16) & 0xff) / 255.0 / a, ((c >> 8) & 0xff) / 255.0 / a,
          (c & 0xff) / 255.0 / a, a);
    else
      cairo_set_source_rgba (cr, 0, 0, 0, 0);
    const Rect &r = p.box.bounds;
    cairo_rectangle (cr, r.x, r.y, r.width, r.height);
    cairo_fill (cr);
  }
  if (p.show_default_background) {
    set_source_argb (cr, kBackground);
    for (std::size_t i = 0; i < p.lines.size () && i < p.box.lines.size (); i++) {
      const LineBox &l = p.lines[i];
      const Rect r = on_frame (p.box.box, vertical, l, l.inline_start, l.inline_length,
          l.content_block_start, l.content_block_length);
      cairo_rectangle (cr, r.x, r.y, r.width, r.height);
    }
    cairo_fill (cr);
  }

  double blur_budget = kBlurredPixels;
  PangoLayoutIter *it = pango_layout_get_iter (p.layout.get ());
  size_t index = 0;
  do {
    PangoLayoutLine *line = pango_layout_iter_get_line_readonly (it);
    const LineBox &l = p.lines[index];
    const Rect &r = p.box.lines[index];
    index++;
    cairo_save (cr);
    const double origin = l.origin - l.inline_start;
    if (vertical == HORIZONTAL) {
      cairo_translate (cr, r.x + origin, r.y + (l.baseline - l.block_start));
    } else {
      /* A quarter turn clockwise: the inline axis points down and the
       * glyphs' tops face right, in both vertical modes. */
      cairo_translate (cr, r.right () - (l.baseline - l.block_start), r.y + origin);
      cairo_rotate (cr, G_PI / 2);
    }
    draw_shadows (cr, p, line, blur_budget);
    draw_decorations (cr, p, line, kUnderline | kOverline);
    cairo_move_to (cr, 0, 0);
    pango_cairo_show_layout_line (cr, line);
    draw_rubies (cr, p, line, l);
    if (vertical != HORIZONTAL)
      draw_combined (cr, p, line, l, across);

    /* Outlines: the glyphs' path stroked, then filled again so that the
     * outline lies outside the glyph. */
    double x = 0;
    for (GSList *run = line->runs; run; run = run->next) {
      PangoGlyphItem *item = static_cast<PangoGlyphItem *> (run->data);
      const double advance = double (pango_glyph_string_get_width (item->glyphs)) / PANGO_SCALE;
      const guint offset = item->item->offset;
      /* The segments are in order and cover the text. */
      auto after = std::upper_bound (p.segments.begin (), p.segments.end (), offset,
          [] (guint o, const Segment &s) { return o < s.start; });
      const Segment *seg = after != p.segments.begin () && offset < std::prev (after)->stop
          ? &*std::prev (after) : nullptr;
      if (seg && seg->style.outline > 0) {
        cairo_new_path (cr);
        cairo_move_to (cr, x, 0);
        pango_cairo_glyph_string_path (cr, item->item->analysis.font, item->glyphs);
        set_source_argb (cr, seg->style.outline_color);
        cairo_set_line_width (cr, 2.0 * seg->style.outline);
        cairo_set_line_join (cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke_preserve (cr);
        set_source_argb (cr, seg->style.color, seg->style.opacity);
        cairo_fill (cr);
      }
      x += advance;
    }
    draw_decorations (cr, p, line, kLineThrough);
    draw_outlines (cr, p, line, l);
    cairo_restore (cr);
  } while (pango_layout_iter_next_line (it));
  pango_layout_iter_free (it);
  if (p.clip)
    cairo_restore (cr);
}

Bitmap
new_bitmap (const Rect &area, double margin, int w, int h)
{
  Bitmap b;
  int x0 = to_pixel (std::floor (area.x - margin), 0, w);
  int y0 = to_pixel (std::floor (area.y - margin), 0, h);
  int x1 = to_pixel (std::ceil (area.right () + margin), 0, w);
  int y1 = to_pixel (std::ceil (area.bottom () + margin), 0, h);
  b.x = x0;
  b.y = y0;
  b.width = std::max (0, x1 - x0);
  b.height = std::max (0, y1 - y0);
  b.pixels.assign (size_t (b.width) * b.height, 0);
  return b;
}

cairo_t *
bitmap_context (Bitmap &b, cairo_surface_t **surface)
{
  *surface = cairo_image_surface_create_for_data (reinterpret_cast<unsigned char *> (b.pixels.data ()),
      CAIRO_FORMAT_ARGB32, b.width, b.height, b.width * 4);
  cairo_t *cr = cairo_create (*surface);
  cairo_translate (cr, -b.x, -b.y);
  return cr;
}

}  // namespace

Bitmap
Renderer::Impl::draw (const Placed &p, int w, int h, bool region_grouped) const
{
  double outline = 0;
  for (const Segment &s : p.segments) {
    outline = std::max<double> (outline, s.style.outline);
    if (s.style.decoration_thickness_px)
      outline = std::max (outline, *s.style.decoration_thickness_px);
    /* A shadow reaches its offset and its blur's three deviations. */
    for (const Shadow &sh : s.style.shadows)
      outline = std::max (outline, std::max (std::abs (sh.dx.px (s.style.size_px, w, h)),
          std::abs (sh.dy.px (s.style.size_px, w, h))) + 1.5 * std::max (0.0, sh.blur.px (s.style.size_px, w, h)) + 1);
  }
  /* Ruby annotations lie over or under the line's ink, at half the size. */
  if (!p.cue.rubies.empty ())
    for (const Segment &s : p.segments)
      outline = std::max (outline, s.style.size_px * 0.7);
  /* CSS outlines lie outside the boxes, 64 px at most. */
  double box_outline = 0;
  for (const Placed::Outlined &o : p.outlines)
    box_outline = std::max (box_outline, std::clamp (o.outline.width.px (kFontVh * h / 100, w, h), 0.0, 64.0));
  /* The backgrounds and the glyphs' ink with their outlines and shadows,
   * and a pixel for antialiasing. */
  const double margin = std::min (outline, 4096.0) + 1.0;
  Rect ink = p.ink;
  ink = {ink.x - margin, ink.y - margin, ink.width + 2 * margin, ink.height + 2 * margin};
  Rect bounds = p.box.bounds;
  if (box_outline > 0)
    bounds = {bounds.x - box_outline - 1, bounds.y - box_outline - 1, bounds.width + 2 * box_outline + 2,
        bounds.height + 2 * box_outline + 2};
  Rect area = unite (bounds, ink);
  if (p.clip)
    area = intersect (area, *p.clip);
  Bitmap b = new_bitmap (area, 0, w, h);
  if (b.width == 0 || b.height == 0)
    return b;
  cairo_surface_t *surface;
  cairo_t *cr = bitmap_context (b, &surface);
  /* A cue's 'opacity' composites it as a group; its region's opacity
   * is applied to the region's group as a whole (see rasterize). */
  const double opacity = p.cue_opacity
      * (p.cue.region && !region_grouped ? p.cue.region->opacity : 1.0);
  if (opacity < 1)
    cairo_push_group (cr);
  draw_cue (cr, p, horizontal);
  if (opacity < 1) {
    cairo_pop_group_to_source (cr);
    cairo_paint_with_alpha (cr, opacity);
  }
  cairo_destroy (cr);
  cairo_surface_destroy (surface);
  return b;
}

Bitmap
Renderer::Impl::draw_region (const Rect &region, const RegionBox &style, int w, int h) const
{
  const double outline = style.outline
      ? std::clamp (style.outline->width.px (kFontVh * h / 100, w, h), 0.0, 64.0) : 0.0;
  const Rect area = outline > 0 ? Rect {region.x - outline - 1, region.y - outline - 1,
      region.width + 2 * outline + 2, region.height + 2 * outline + 2} : region;
  Bitmap b = new_bitmap (area, 0, w, h);
  if (b.width == 0 || b.height == 0 || style.hidden || style.opacity <= 0
      || ((style.background >> 24) == 0 && outline <= 0))
    return b;
  cairo_surface_t *surface;
  cairo_t *cr = bitmap_context (b, &surface);
  set_source_argb (cr, style.background, style.opacity);
  cairo_rectangle (cr, region.x, region.y, region.width, region.height);
  cairo_fill (cr);
  if (outline > 0) {
    const CssColor c = style.outline->color;
    set_source_argb (cr, c == kCurrentColor ? style.color : uint32_t (c), style.opacity);
    stroke_outline (cr, region.x, region.y, region.right (), region.bottom (), outline, style.outline->style);
  }
  cairo_destroy (cr);
  cairo_surface_destroy (surface);
  return b;
}

namespace {

bool
same_rect (const Rect &a, const Rect &b)
{
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

/* `parts` composited in order into one bitmap, then every pixel scaled
 * by `opacity` (premultiplied): CSS Color 4's 'opacity' applies to an
 * element and its contents as one group. */
Bitmap
composite_group (std::vector<Bitmap> &parts, double opacity, int w, int h)
{
  Rect area;
  bool any = false;
  for (const Bitmap &b : parts) {
    if (b.width <= 0 || b.height <= 0)
      continue;
    const Rect r {double (b.x), double (b.y), double (b.width), double (b.height)};
    area = any ? Rect {std::min (area.x, r.x), std::min (area.y, r.y),
        std::max (area.right (), r.right ()) - std::min (area.x, r.x),
        std::max (area.bottom (), r.bottom ()) - std::min (area.y, r.y)} : r;
    any = true;
  }
  Bitmap group = any ? new_bitmap (area, 0, w, h) : Bitmap ();
  if (group.width == 0 || group.height == 0)
    return group;
  cairo_surface_t *surface;
  cairo_t *cr = bitmap_context (group, &surface);
  cairo_push_group (cr);
  for (Bitmap &b : parts) {
    if (b.width <= 0 || b.height <= 0)
      continue;
    cairo_surface_t *part = cairo_image_surface_create_for_data (
        reinterpret_cast<unsigned char *> (b.pixels.data ()), CAIRO_FORMAT_ARGB32,
        b.width, b.height, b.width * 4);
    cairo_set_source_surface (cr, part, b.x, b.y);
    cairo_paint (cr);
    cairo_surface_destroy (part);
  }
  cairo_pop_group_to_source (cr);
  cairo_paint_with_alpha (cr, opacity);
  cairo_destroy (cr);
  cairo_surface_destroy (surface);
  return group;
}

}  // namespace

/* One bitmap per region (its background) and per shown cue, in cue
 * order after the regions; a cue that kept its place keeps its bitmap.
 * A region with an opacity below 1 is one bitmap with its cues: box and
 * cues composited first, the region's alpha applied to the result, so
 * that a cue's background over the box is not seen through twice. */
void
Renderer::Impl::rasterize ()
{
  std::vector<Bitmap> old = std::move (bitmaps);
  bitmaps.clear ();
  std::vector<Rect> regions;
  std::vector<const Placed *> grouped;
  for (const auto &p : placed) {
    if (!p->box.in_region || !p->box.shown || p->box.region.height <= 0)
      continue;
    bool seen = false;
    for (const Rect &r : regions)
      seen = seen || same_rect (r, p->box.region);
    if (seen)
      continue;
    regions.push_back (p->box.region);
    RegionBox style = p->cue.region ? *p->cue.region : RegionBox ();
    if (style.opacity >= 1 || style.opacity <= 0) {
      Bitmap b = draw_region (p->box.region, style, width, height);
      if (b.width > 0 && b.height > 0)
        bitmaps.push_back (std::move (b));
      continue;
    }
    const double opacity = style.opacity;
    style.opacity = 1;
    std::vector<Bitmap> parts;
    parts.push_back (draw_region (p->box.region, style, width, height));
    for (const auto &q : placed)
      if (q->box.in_region && q->box.shown && q->layout && same_rect (q->box.region, p->box.region)) {
        parts.push_back (draw (*q, width, height, true));
        grouped.push_back (q.get ());
      }
    Bitmap b = composite_group (parts, opacity, width, height);
    if (b.width > 0 && b.height > 0)
      bitmaps.push_back (std::move (b));
  }
  for (auto &p : placed) {
    const int previous = p->bitmap;
    p->bitmap = -1;
    if (!p->box.shown || !p->layout
        || std::find (grouped.begin (), grouped.end (), p.get ()) != grouped.end ())
      continue;
    const Rect &at = p->box.box;
    Bitmap b;
    if (previous >= 0 && size_t (previous) < old.size () && p->drawn_at.x == at.x
        && p->drawn_at.y == at.y && p->drawn_at.width == at.width && p->drawn_at.height == at.height)
      b = std::move (old[previous]);
    else
      b = draw (*p, width, height);
    p->drawn_at = at;
    if (b.width > 0 && b.height > 0) {
      p->bitmap = bitmaps.size ();
      bitmaps.push_back (std::move (b));
    }
  }
  bitmaps_valid = true;
}

Renderer::Renderer (Options options) : impl_ (new Impl (options)) {}

Renderer::~Renderer () = default;

void
Renderer::set_options (const Options &options)
{
  impl_->options = options;
  impl_->forget ();
}

const Options &
Renderer::options () const
{
  return impl_->options;
}

const std::vector<Bitmap> &
Renderer::render (const std::vector<const GstStructure *> &cues, int width, int height,
    double position)
{
  Impl &d = *impl_;
  if (width <= 0 || height <= 0) {
    d.forget ();
    d.bitmaps.clear ();
    d.reused = false;
    d.generation++;
    return d.bitmaps;
  }
  if (!d.lay_out (cues, width, height, position) && d.bitmaps_valid) {
    d.reused = true;
    return d.bitmaps;
  }
  d.rasterize ();
  d.reused = false;
  d.generation++;
  return d.bitmaps;
}

bool
Renderer::last_render_reused_layout () const
{
  return impl_->reused;
}

uint64_t
Renderer::generation () const
{
  return impl_->generation;
}

bool
Renderer::depends_on_position () const
{
  return impl_->timed;
}

std::vector<CueBox>
Renderer::layout (const std::vector<const GstStructure *> &cues, int width, int height,
    double position)
{
  Impl &d = *impl_;
  std::vector<CueBox> boxes;
  if (width <= 0 || height <= 0)
    return boxes;
  d.lay_out (cues, width, height, position);
  for (const auto &p : d.placed)
    boxes.push_back (p->box);
  /* Cues past limits::kCues: not shown. */
  for (std::size_t i = boxes.size (); i < cues.size (); i++)
    boxes.push_back (CueBox {i, false, {}, {}, {}, false, {}});
  return boxes;
}

const Stats &
Renderer::stats () const
{
  return impl_->stats;
}

const std::vector<std::string> &
Renderer::warnings () const
{
  return impl_->warnings;
}

void
Renderer::reset ()
{
  impl_->forget ();
}

}  // namespace subrender
