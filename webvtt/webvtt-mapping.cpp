/* WebVTT cues as attribute sets, and back (docs/webvtt-mapping.md).
 *
 * The mapping is two tables: kFields, one row per attribute field that a
 * cue fills (the webvttcue and region kinds' own fields and the
 * "webvtt-..." extension fields), each with how it is written from the
 * parser's cue and read back into a CueView; and kSpanStyles, which
 * element or default class of the cue text becomes which font shortcut.
 * Everything else here is the frame that runs them. */

#include "webvtt-mapping.h"
#include "webvtt-css.h"
#include "webvtt-parser-private.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

namespace webvtt {

float
attribute_float(double value)
{
  if (std::isnan(value))
    return NAN;
  if (value > FLT_MAX)
    return INFINITY;
  if (value < -FLT_MAX)
    return -INFINITY;
  return static_cast<float>(value);
}

/* ---------------------------------------------------------------------
 * Style sheets
 * ------------------------------------------------------------------- */

std::uint64_t
StyleSheets::digest(const char *data, std::size_t size)
{
  std::uint64_t hash = 0xcbf29ce484222325u;   // FNV-1a offset basis
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 0x100000001b3u;                   // FNV prime
  }
  return hash;
}

StyleSheets::StyleSheets(const std::vector<std::string> &texts)
{
  if (texts.empty())
    return;
  std::size_t size = 0;
  for (const std::string &text : texts)
    size += text.size() + 1;
  std::string joined;
  joined.reserve(size);
  for (const std::string &text : texts) {
    joined += text;
    joined += '\0';
  }
  id_ = digest(joined.data(), joined.size());
  buffer_ = gst_buffer_new_memdup(joined.data(), joined.size());
}

StyleSheets
StyleSheets::from_buffer(GstBuffer *buffer, std::uint64_t id)
{
  StyleSheets sheets;
  if (buffer) {
    sheets.buffer_ = gst_buffer_ref(buffer);
    sheets.id_ = id;
  }
  return sheets;
}

StyleSheets::StyleSheets(const StyleSheets &other)
    : buffer_(other.buffer_ ? gst_buffer_ref(other.buffer_) : nullptr), id_(other.id_)
{
}

StyleSheets::StyleSheets(StyleSheets &&other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)), id_(std::exchange(other.id_, 0))
{
}

StyleSheets &
StyleSheets::operator=(StyleSheets other) noexcept
{
  std::swap(buffer_, other.buffer_);
  std::swap(id_, other.id_);
  return *this;
}

StyleSheets::~StyleSheets()
{
  if (buffer_)
    gst_buffer_unref(buffer_);
}

std::vector<std::string>
StyleSheets::texts() const
{
  std::vector<std::string> texts;
  GstMapInfo map;
  if (buffer_ == nullptr || !gst_buffer_map(buffer_, &map, GST_MAP_READ))
    return texts;
  const char *at = reinterpret_cast<const char *>(map.data);
  const char *end = at + map.size;
  while (at < end) {
    const char *nul = static_cast<const char *>(std::memchr(at, '\0', end - at));
    const char *stop = nul ? nul : end;   // a foreign buffer may lack the last NUL
    texts.emplace_back(at, stop);
    at = nul ? nul + 1 : end;
  }
  gst_buffer_unmap(buffer_, &map);
  return texts;
}

bool
StyleSheets::operator==(const StyleSheets &other) const
{
  if (buffer_ == other.buffer_)
    return true;
  if (buffer_ == nullptr || other.buffer_ == nullptr)
    return false;
  return texts() == other.texts();
}

void
StyleSheetsCollector::add(const std::string &sheet)
{
  texts_.push_back(sheet);
  changed_ = true;
}

const StyleSheets &
StyleSheetsCollector::current()
{
  if (changed_) {
    current_ = StyleSheets(texts_);
    changed_ = false;
  }
  return current_;
}

void
StyleSheetsCollector::clear()
{
  texts_.clear();
  current_ = StyleSheets();
  changed_ = false;
}

namespace {

/* ---------------------------------------------------------------------
 * The field table
 * ------------------------------------------------------------------- */

/* The kind fields of one attribute, in the order of its builder's
 * parameters (and of its reader's outputs). */
union Number {
  gfloat f;
  gint i;
  guint u;
};
constexpr std::size_t kMaxSlots = 8;
using Slots = std::array<Number, kMaxSlots>;

/* What a row writes from: the cue (region rows run only when it has a
 * region) and the style sheets to carry. */
struct Source {
  const Cue &cue;
  const StyleSheets &style_sheets;
};

/* A row either fills kind-field slots (slot >= 0; the builder takes them)
 * or sets an extension field (slot < 0) on the structure the builder made.
 * write() for an extension row leaves the GValue unset when the field is
 * to be left out. read() gets the slots as the library's reader filled
 * them and the extension field's value if present with the row's type
 * (nullptr otherwise). */
struct FieldRow {
  const char *property;        // VTTCue / VTTRegion attribute(s)
  GstSubAttriType kind;
  const char *field;
  GType (*type)();
  int slot;
  void (*write)(const Source &, Slots &, GValue *);
  void (*read)(const Slots &, const GValue *, CueView &);
};

constexpr int kExtension = -1;

GType type_float() { return G_TYPE_FLOAT; }
GType type_int() { return G_TYPE_INT; }
GType type_uint() { return G_TYPE_UINT; }
GType type_string() { return G_TYPE_STRING; }
GType type_uint64() { return G_TYPE_UINT64; }
GType type_array() { return GST_TYPE_ARRAY; }
GType type_buffer() { return GST_TYPE_BUFFER; }

/* The builder refuses a zero width or height; a WebVTT region may have
 * width 0% or lines 0. Such a box is carried with this extent, which no
 * WebVTT percentage can have (they are never negative), and read back as
 * 0. */
constexpr float kZeroExtent = -FLT_TRUE_MIN;

float
box_extent(double value)
{
  float f = attribute_float(value);
  return f == 0.0f ? kZeroExtent : f;
}

float
extent_value(float stored)
{
  return stored == kZeroExtent ? 0.0f : stored;
}

const Region &
region_of(const Source &s)
{
  return *s.cue.region;
}

RegionView &
region_view(CueView &v)
{
  if (!v.region)
    v.region.emplace();
  return *v.region;
}

void
set_string(GValue *value, const std::string &text)
{
  g_value_init(value, G_TYPE_STRING);
  g_value_take_string(value, g_strndup(text.data(), text.size()));
}

void
set_float(GValue *value, double number)
{
  g_value_init(value, G_TYPE_FLOAT);
  g_value_set_float(value, attribute_float(number));
}

std::string
get_string(const GValue *value)
{
  const char *text = value ? g_value_get_string(value) : nullptr;
  return text ? text : "";
}

template <typename Enum>
Enum
enum_or(int value, int count, Enum fallback)
{
  return value >= 0 && value < count ? static_cast<Enum>(value) : fallback;
}

/* linenum: 0 auto, 1 a line number (snap-to-lines), 2 a percentage. */
enum LineMode : int { kLineAuto = 0, kLineNumber = 1, kLinePercentage = 2 };

constexpr const char *kScrollUp = "up";

/* A region number carried in a float extension field. */
template <double Region::*from>
void
write_region_float(const Source &s, Slots &, GValue *x)
{
  set_float(x, region_of(s).*from);
}

template <float RegionView::*to>
void
read_region_float(const Slots &, const GValue *x, CueView &v)
{
  if (x)
    region_view(v).*to = g_value_get_float(x);
}

/* The webvttcue builder's slots: line, linenum, linealign, align, size,
 * positon, positionalign, vertical. The region builder's: x-pos, y-pos,
 * width, height. */
const FieldRow kFields[] = {
  /* webvttcue: the cue settings */
  {"line, snapToLines", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "line", type_float, 0,
   [](const Source &s, Slots &n, GValue *) {
     n[0].f = s.cue.line ? attribute_float(*s.cue.line) : 0.0f;
     n[1].i = !s.cue.line ? kLineAuto
            : s.cue.snap_to_lines ? kLineNumber : kLinePercentage;
   },
   [](const Slots &n, const GValue *, CueView &v) {
     v.snap_to_lines = n[1].i != kLinePercentage;
     if (n[1].i == kLineNumber || n[1].i == kLinePercentage)
       v.line = n[0].f;
   }},
  {"line, snapToLines", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "linenum", type_int, 1,
   nullptr, nullptr},   // written and read with "line"
  {"lineAlign", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "linealign", type_int, 2,
   [](const Source &s, Slots &n, GValue *) { n[2].i = static_cast<int>(s.cue.line_align); },
   [](const Slots &n, const GValue *, CueView &v) {
     v.line_align = enum_or(n[2].i, 3, LineAlign::Start);
   }},
  {"align", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "align", type_int, 3,
   [](const Source &s, Slots &n, GValue *) { n[3].i = static_cast<int>(s.cue.align); },
   [](const Slots &n, const GValue *, CueView &v) {
     v.align = enum_or(n[3].i, 5, Align::Center);
   }},
  {"size", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "size", type_float, 4,
   [](const Source &s, Slots &n, GValue *) { n[4].f = attribute_float(s.cue.size); },
   [](const Slots &n, const GValue *, CueView &v) { v.size = n[4].f; }},
  {"position", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "positon", type_float, 5,
   [](const Source &s, Slots &n, GValue *) {
     n[5].f = s.cue.position ? attribute_float(*s.cue.position) : -1.0f;
   },
   [](const Slots &n, const GValue *, CueView &v) {
     if (!(n[5].f < 0.0f))
       v.position = n[5].f;
   }},
  {"positionAlign", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "positionalign", type_int, 6,
   [](const Source &s, Slots &n, GValue *) { n[6].i = static_cast<int>(s.cue.position_align); },
   [](const Slots &n, const GValue *, CueView &v) {
     v.position_align = enum_or(n[6].i, 4, PositionAlign::Auto);
   }},
  {"vertical", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "vertical", type_int, 7,
   [](const Source &s, Slots &n, GValue *) { n[7].i = static_cast<int>(s.cue.vertical); },
   [](const Slots &n, const GValue *, CueView &v) {
     v.vertical = enum_or(n[7].i, 3, Vertical::Horizontal);
   }},
  /* webvttcue: extension fields */
  {"id", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "webvtt-id", type_string, kExtension,
   [](const Source &s, Slots &, GValue *x) { set_string(x, s.cue.id); },
   [](const Slots &, const GValue *x, CueView &v) { v.id = get_string(x); }},
  {"text", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "webvtt-text", type_string, kExtension,
   [](const Source &s, Slots &, GValue *x) { set_string(x, s.cue.text); },
   [](const Slots &, const GValue *x, CueView &v) { v.text = get_string(x); }},
  /* The stream's style sheets, shared by its cues: the row refs the
   * buffer, and so does every copy of the attribute. */
  {"(style sheets)", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "webvtt-style-sheets", type_buffer, kExtension,
   [](const Source &s, Slots &, GValue *x) {
     if (s.style_sheets.empty())
       return;
     /* A reference taken, not g_value_set_boxed: its g_boxed_copy takes
      * GLib's type lock, which every worker mapping a cue would share. */
     g_value_init(x, GST_TYPE_BUFFER);
     g_value_take_boxed(x, gst_buffer_ref(s.style_sheets.buffer()));
   },
   [](const Slots &, const GValue *x, CueView &v) {
     if (x)
       v.style_sheets = StyleSheets::from_buffer(GST_BUFFER(g_value_get_boxed(x)), 0);
   }},
  {"(style sheets)", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "webvtt-style-sheets-id", type_uint64, kExtension,
   [](const Source &s, Slots &, GValue *x) {
     if (s.style_sheets.empty())
       return;
     g_value_init(x, G_TYPE_UINT64);
     g_value_set_uint64(x, s.style_sheets.id());
   },
   [](const Slots &, const GValue *x, CueView &v) {   // read after the buffer
     if (x && !v.style_sheets.empty())
       v.style_sheets = StyleSheets::from_buffer(v.style_sheets.buffer(), g_value_get_uint64(x));
   }},
  /* raw-data: the cue text (written by map_cue itself) */
  {"(plain text)", GST_SUB_ATTRI_TYPE_RAW_DATA, "raw-subtitle", type_string, 0, nullptr, nullptr},
  {"(cue text elements)", GST_SUB_ATTRI_TYPE_RAW_DATA, "webvtt-spans", type_array, kExtension,
   nullptr, nullptr},
  {"(elements left out)", GST_SUB_ATTRI_TYPE_RAW_DATA, "webvtt-spans-left-out", type_uint, kExtension,
   nullptr, nullptr},
  /* region: the box in viewport percent, per the standard's region
   * rendering: left = viewportAnchorX - regionAnchorX * width / 100, top =
   * viewportAnchorY - regionAnchorY * (lines * 6) / 100 */
  {"(box left)", GST_SUB_ATTRI_TYPE_REGION, "x-pos", type_float, 0,
   [](const Source &s, Slots &n, GValue *) {
     const Region &r = region_of(s);
     n[0].f = attribute_float(r.viewport_anchor_x - r.region_anchor_x * r.width / 100.0);
   },
   [](const Slots &n, const GValue *, CueView &v) { region_view(v).x = n[0].f; }},
  {"(box top)", GST_SUB_ATTRI_TYPE_REGION, "y-pos", type_float, 1,
   [](const Source &s, Slots &n, GValue *) {
     const Region &r = region_of(s);
     n[1].f = attribute_float(r.viewport_anchor_y - r.region_anchor_y * (r.lines * 6.0) / 100.0);
   },
   [](const Slots &n, const GValue *, CueView &v) { region_view(v).y = n[1].f; }},
  {"width", GST_SUB_ATTRI_TYPE_REGION, "width", type_float, 2,
   [](const Source &s, Slots &n, GValue *) { n[2].f = box_extent(region_of(s).width); },
   [](const Slots &n, const GValue *, CueView &v) {
     region_view(v).box_width = n[2].f;
     region_view(v).width = extent_value(n[2].f);
   }},
  {"(box height, lines * 6)", GST_SUB_ATTRI_TYPE_REGION, "height", type_float, 3,
   [](const Source &s, Slots &n, GValue *) { n[3].f = box_extent(region_of(s).lines * 6.0); },
   [](const Slots &n, const GValue *, CueView &v) { region_view(v).box_height = n[3].f; }},
  /* region: extension fields */
  {"region.id", GST_SUB_ATTRI_TYPE_REGION, "webvtt-region-id", type_string, kExtension,
   [](const Source &s, Slots &, GValue *x) { set_string(x, region_of(s).id); },
   [](const Slots &, const GValue *x, CueView &v) { region_view(v).id = get_string(x); }},
  {"lines", GST_SUB_ATTRI_TYPE_REGION, "webvtt-lines", type_uint, kExtension,
   [](const Source &s, Slots &, GValue *x) {
     g_value_init(x, G_TYPE_UINT);
     g_value_set_uint(x, region_of(s).lines);
   },
   [](const Slots &, const GValue *x, CueView &v) {
     if (x)
       region_view(v).lines = g_value_get_uint(x);
   }},
  {"regionAnchorX", GST_SUB_ATTRI_TYPE_REGION, "webvtt-region-anchor-x", type_float, kExtension,
   write_region_float<&Region::region_anchor_x>, read_region_float<&RegionView::region_anchor_x>},
  {"regionAnchorY", GST_SUB_ATTRI_TYPE_REGION, "webvtt-region-anchor-y", type_float, kExtension,
   write_region_float<&Region::region_anchor_y>, read_region_float<&RegionView::region_anchor_y>},
  {"viewportAnchorX", GST_SUB_ATTRI_TYPE_REGION, "webvtt-viewport-anchor-x", type_float, kExtension,
   write_region_float<&Region::viewport_anchor_x>, read_region_float<&RegionView::viewport_anchor_x>},
  {"viewportAnchorY", GST_SUB_ATTRI_TYPE_REGION, "webvtt-viewport-anchor-y", type_float, kExtension,
   write_region_float<&Region::viewport_anchor_y>, read_region_float<&RegionView::viewport_anchor_y>},
  {"scroll", GST_SUB_ATTRI_TYPE_REGION, "webvtt-scroll", type_string, kExtension,
   [](const Source &s, Slots &, GValue *x) {
     set_string(x, region_of(s).scroll == Scroll::Up ? kScrollUp : "");
   },
   [](const Slots &, const GValue *x, CueView &v) {
     region_view(v).scroll = get_string(x) == kScrollUp ? Scroll::Up : Scroll::None;
   }},
};

/* ---------------------------------------------------------------------
 * The span table
 * ------------------------------------------------------------------- */

/* The tag names of the cue text's elements, as "webvtt-spans" names
 * them. */
struct TagName {
  Node::Type type;
  const char *name;
};
const TagName kTagNames[] = {
  {Node::Type::Class, "c"},       {Node::Type::Italic, "i"},
  {Node::Type::Bold, "b"},        {Node::Type::Underline, "u"},
  {Node::Type::Ruby, "ruby"},     {Node::Type::RubyText, "rt"},
  {Node::Type::Voice, "v"},       {Node::Type::Language, "lang"},
  {Node::Type::Timestamp, "timestamp"},
};

/* The most links a cue's shortcut chain gets, of each kind. Every link
 * copies the chain before it, and copying and freeing a chain recurse
 * once per link (GStreamer's structure copy), so a chain's cost grows
 * with the square of its length and its stack with its length; cue text
 * can hold any number of elements. Real cues have a handful; the elements
 * beyond the bound are still in "webvtt-spans" and "webvtt-text". */
constexpr std::size_t kMaxLinks = 256;

/* "scope" of a colors-and-opacities link: which of its properties it
 * sets (a bit set); the others are 0 and mean nothing. */
constexpr guint kScopeForeground = 1;   // color, opacity
constexpr guint kScopeBackground = 2;   // bg-color, bg-opacity

constexpr gint kWeightBold = 700;       // PANGO_WEIGHT_BOLD
constexpr gint kStyleItalic = 2;        // PANGO_STYLE_ITALIC

/* An element, or a class on any element (the standard's "Default
 * classes" match components of every kind), and the font shortcut it
 * becomes. Classes are tried in this order, so that of two colour classes
 * on one element the later row comes later in the chain and wins, as the
 * later rule of the standard's table does in CSS. */
struct SpanStyle {
  Node::Type element;     // Root: matches by class on any element
  const char *class_name;
  GstSubAttriType kind;
  guint value;            // weight, style or ARGB colour
};

#define FG(name, argb) {Node::Type::Root, name, GST_SUB_ATTRI_TYPE_FONT_SC_COLOR, argb}
#define BG(name, argb) \
  {Node::Type::Root, "bg_" name, GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES, argb}
constexpr SpanStyle kSpanStyles[] = {
  {Node::Type::Bold, nullptr, GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT, kWeightBold},
  {Node::Type::Italic, nullptr, GST_SUB_ATTRI_TYPE_FONT_SC_STYLE, kStyleItalic},
  FG("white", 0xffffffff), FG("lime", 0xff00ff00), FG("cyan", 0xff00ffff),
  FG("red", 0xffff0000), FG("yellow", 0xffffff00), FG("magenta", 0xffff00ff),
  FG("blue", 0xff0000ff), FG("black", 0xff000000),
  BG("white", 0xffffffff), BG("lime", 0xff00ff00), BG("cyan", 0xff00ffff),
  BG("red", 0xffff0000), BG("yellow", 0xffffff00), BG("magenta", 0xffff00ff),
  BG("blue", 0xff0000ff), BG("black", 0xff000000),
};
#undef FG
#undef BG

constexpr bool span_kinds_fit() {
  for (const SpanStyle &style : kSpanStyles)
    if (static_cast<std::size_t>(style.kind) >= AttributeSet::kKindCount)
      return false;
  return true;
}
static_assert(span_kinds_fit(), "every span style builds a kind the attribute set holds");

/* ---------------------------------------------------------------------
 * Quarks of the field names the mapping sets and reads itself
 * ------------------------------------------------------------------- */

constexpr std::size_t kFieldCount = G_N_ELEMENTS(kFields);
constexpr std::size_t kNodeTypeCount = static_cast<std::size_t>(Node::Type::Timestamp) + 1;

/* The rows of kFields that one kind's attribute takes, split as build_kind
 * uses them, so that building does not walk the whole table. */
struct KindRows {
  std::size_t slot_rows[kFieldCount];
  std::size_t slot_count = 0;
  std::size_t extension_rows[kFieldCount];
  std::size_t extension_count = 0;
};

struct Quarks {
  GQuark spans, start, stop, classes, annotation, timestamp;
  GQuark fields[kFieldCount];
  GQuark kinds[AttributeSet::kKindCount];
  GQuark tags[G_N_ELEMENTS(kTagNames)];
  GQuark tag_of_type[kNodeTypeCount];   // 0 for Root and Text
  KindRows webvttcue_rows, region_rows;
};

const Quarks &
quarks()
{
  static const Quarks q = [] {
    Quarks r{};
    r.spans = g_quark_from_static_string("webvtt-spans");
    r.start = g_quark_from_static_string("start-index");
    r.stop = g_quark_from_static_string("stop-index");
    r.classes = g_quark_from_static_string("classes");
    r.annotation = g_quark_from_static_string("annotation");
    r.timestamp = g_quark_from_static_string("timestamp");
    for (std::size_t i = 0; i < G_N_ELEMENTS(kFields); ++i)
      r.fields[i] = g_quark_from_static_string(kFields[i].field);
    for (std::size_t k = 0; k < AttributeSet::kKindCount; ++k)
      r.kinds[k] = g_quark_from_static_string(
          gst_sub_attributes_type_to_name(static_cast<GstSubAttriType>(k)));
    for (std::size_t i = 0; i < G_N_ELEMENTS(kTagNames); ++i) {
      r.tags[i] = g_quark_from_static_string(kTagNames[i].name);
      r.tag_of_type[static_cast<std::size_t>(kTagNames[i].type)] = r.tags[i];
    }
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      const FieldRow &row = kFields[i];
      KindRows *rows = row.kind == GST_SUB_ATTRI_TYPE_WEBVTTCUE ? &r.webvttcue_rows
                     : row.kind == GST_SUB_ATTRI_TYPE_REGION    ? &r.region_rows
                                                                : nullptr;
      if (rows == nullptr || row.write == nullptr)
        continue;
      if (row.slot >= 0)
        rows->slot_rows[rows->slot_count++] = i;
      else
        rows->extension_rows[rows->extension_count++] = i;
    }
    return r;
  }();
  return q;
}

/* ---------------------------------------------------------------------
 * Cue text: plain text and spans
 * ------------------------------------------------------------------- */

/* Ruby text follows its base in parentheses, as HTML's <rp> fallback
 * shows it where ruby cannot be laid out; the parentheses lie outside the
 * rt span. */
constexpr const char *kRubyOpen = "(";
constexpr const char *kRubyClose = ")";

/* An element or timestamp of the cue text and its byte range in the
 * plain text. Its classes (joined by single spaces, as "webvtt-spans"
 * carries them) and annotation are ranges of the cue's arena: a span is
 * a few words whatever the cue holds, so tag bombs stay small. */
struct FlatSpan {
  Node::Type type;
  std::uint32_t start, stop;
  std::uint32_t classes_at, classes_size;
  std::uint32_t annotation_at, annotation_size;
  std::uint32_t parent;   // the enclosing element's index + 1, 0: the root
  double timestamp;
};

/* The elements and timestamps a cue's spans hold, the first in document
 * order: each costs a GstStructure (GStreamer allocates one with room for
 * eight fields, about 300 bytes) for as little as the 3 bytes of a <b>.
 * As many as the CSS cascade styles (kMaxStyledElements) and the
 * inspector maps (its highest --max-depth); the others are counted in
 * "webvtt-spans-left-out", their text kept. */
constexpr std::size_t kMaxSpans = 4096;

/* The plain text and the spans of one cue. Kept per thread and reused. */
struct Flattened {
  std::string text;
  std::string arena;             // the spans' classes and annotations
  std::vector<FlatSpan> spans;   // [0, count) are this cue's
  std::size_t count = 0;
  std::size_t left_out = 0;      // elements and timestamps past kMaxSpans

  void clear()
  {
    text.clear();
    arena.clear();
    count = 0;
    left_out = 0;
  }
  std::uint32_t at() const { return static_cast<std::uint32_t>(text.size()); }
  /* A new span, or nullptr past kMaxSpans (counted). */
  FlatSpan *add(Node::Type type, std::uint32_t start, std::uint32_t stop, std::uint32_t parent)
  {
    if (count == kMaxSpans) {
      ++left_out;
      return nullptr;
    }
    if (count == spans.size())
      spans.emplace_back();
    FlatSpan &span = spans[count++];
    span = FlatSpan{type, start, stop, 0, 0, 0, 0, parent, 0.0};
    return &span;
  }
  /* The non-empty classes, joined by single spaces. */
  void set_classes(FlatSpan &span, const std::vector<std::string> &classes)
  {
    span.classes_at = static_cast<std::uint32_t>(arena.size());
    for (const std::string &c : classes)
      add_class(span, c);
    span.classes_size = static_cast<std::uint32_t>(arena.size() - span.classes_at);
  }
  /* The same from the tokenizer's classes, each after a '.'. */
  void set_classes(FlatSpan &span, std::string_view dotted)
  {
    span.classes_at = static_cast<std::uint32_t>(arena.size());
    detail::for_each_class(dotted, '.', [&](std::string_view c) { add_class(span, c); });
    span.classes_size = static_cast<std::uint32_t>(arena.size() - span.classes_at);
  }
  void add_class(const FlatSpan &span, std::string_view c)
  {
    if (c.empty())
      return;
    if (arena.size() > span.classes_at)
      arena += ' ';
    arena += c;
  }
  void set_annotation(FlatSpan &span, const std::string &annotation)
  {
    span.annotation_at = static_cast<std::uint32_t>(arena.size());
    span.annotation_size = static_cast<std::uint32_t>(annotation.size());
    arena += annotation;
  }
  std::string_view classes(const FlatSpan &span) const
  {
    return std::string_view(arena).substr(span.classes_at, span.classes_size);
  }
  std::string_view annotation(const FlatSpan &span) const
  {
    return std::string_view(arena).substr(span.annotation_at, span.annotation_size);
  }
};

/* Depth first, in document order, with a stack of its own: a cue text
 * may nest elements as deep as its length allows. */
void
flatten(const Node &root, Flattened &out)
{
  struct Open {
    const Node *node;
    std::size_t next_child;
    std::size_t span;   // index in out.spans, or npos for the root
  };
  constexpr std::size_t kNoSpan = static_cast<std::size_t>(-1);
  static thread_local std::vector<Open> stack;   // empty between calls
  stack.clear();
  auto parent = [&] {
    const std::size_t open = stack.empty() ? kNoSpan : stack.back().span;
    return open == kNoSpan ? 0u : static_cast<std::uint32_t>(open + 1);
  };
  auto enter = [&](const Node &node) {
    switch (node.type) {
      case Node::Type::Text:
        out.text += node.text;
        return;
      case Node::Type::Timestamp: {
        if (FlatSpan *span = out.add(node.type, out.at(), out.at(), parent())) {
          out.set_classes(*span, node.classes);
          span->timestamp = node.timestamp;
        }
        return;
      }
      case Node::Type::Root:
        stack.push_back({&node, 0, kNoSpan});
        return;
      default: {
        if (node.type == Node::Type::RubyText)
          out.text += kRubyOpen;
        const std::uint32_t enclosing = parent();
        FlatSpan *span = out.add(node.type, out.at(), 0, enclosing);
        stack.push_back({&node, 0, span ? out.count - 1 : kNoSpan});
        if (span == nullptr)
          return;
        out.set_classes(*span, node.classes);
        if (node.type == Node::Type::Voice || node.type == Node::Type::Language)
          out.set_annotation(*span, node.annotation);
        return;
      }
    }
  };
  enter(root);
  while (!stack.empty()) {
    Open &top = stack.back();
    if (top.next_child < top.node->children.size()) {
      enter(top.node->children[top.next_child++]);   // may grow the stack
      continue;
    }
    if (top.span != kNoSpan)
      out.spans[top.span].stop = out.at();
    if (top.node->type == Node::Type::RubyText)
      out.text += kRubyClose;
    stack.pop_back();
  }
}

/* The same straight from the cue text parsing rules, without a tree: the
 * events come in the order in which flatten() visits the nodes. */
class FlatSink final : public detail::CueTextSink {
 public:
  explicit FlatSink(Flattened &out) : out_(out) { open_.clear(); }

  void text(std::string &text) override { out_.text += text; }

  void open(Node::Type type, std::string_view classes, std::string &annotation) override
  {
    if (type == Node::Type::RubyText)
      out_.text += kRubyOpen;
    const std::uint32_t enclosing = parent();
    FlatSpan *span = out_.add(type, out_.at(), 0, enclosing);
    if (span == nullptr) {
      /* Opened after every kept one, so closed before them. */
      left_open_.push_back(type == Node::Type::RubyText);
      return;
    }
    open_.push_back(out_.count - 1);
    out_.set_classes(*span, classes);
    if (type == Node::Type::Voice || type == Node::Type::Language)
      out_.set_annotation(*span, annotation);   // what the tree's node holds
  }

  void close() override
  {
    if (!left_open_.empty()) {
      if (left_open_.back())
        out_.text += kRubyClose;
      left_open_.pop_back();
      return;
    }
    FlatSpan &span = out_.spans[open_.back()];
    open_.pop_back();
    span.stop = out_.at();
    if (span.type == Node::Type::RubyText)
      out_.text += kRubyClose;
  }

  void timestamp(double seconds) override
  {
    if (FlatSpan *span = out_.add(Node::Type::Timestamp, out_.at(), out_.at(), parent()))
      span->timestamp = seconds;
  }

  /* Elements still open at the end close there, innermost first, as
   * flatten() leaves them. */
  void finish()
  {
    while (!open_.empty() || !left_open_.empty())
      close();
  }

 private:
  std::uint32_t parent() const
  {
    return open_.empty() ? 0u : static_cast<std::uint32_t>(open_.back() + 1);
  }

  Flattened &out_;
  static thread_local std::vector<std::size_t> open_;   // spans of the open elements
  std::vector<bool> left_open_;   // open elements without a span: whether each is an rt
};

thread_local std::vector<std::size_t> FlatSink::open_;

/* Appends @s to the GstValueArray @array, which takes it. */
void
append_structure(GValue *array, GstStructure *s)
{
  GValue item = G_VALUE_INIT;
  g_value_init(&item, GST_TYPE_STRUCTURE);
  g_value_take_boxed(&item, s);
  gst_value_array_append_and_take_value(array, &item);
}

void
take_string(GstStructure *s, GQuark field, gchar *text)
{
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  g_value_take_string(&value, text);
  gst_structure_id_take_value(s, field, &value);
}

void
take_uint(GstStructure *s, GQuark field, guint number)
{
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_UINT);
  g_value_set_uint(&value, number);
  gst_structure_id_take_value(s, field, &value);
}

/* "webvtt-spans": every element and timestamp of the cue text, in
 * document order, as structures named by the tag. */
void
set_spans(GstStructure *raw_data, const Flattened &flat)
{
  if (flat.count == 0)
    return;
  const Quarks &q = quarks();
  GValue array = G_VALUE_INIT;
  /* Sized at once: growing by doubling would hold up to three times the
   * array at its peak. */
  gst_value_array_init(&array, static_cast<guint>(std::min<std::size_t>(flat.count, G_MAXUINT)));
  for (std::size_t i = 0; i < flat.count; ++i) {
    const FlatSpan &span = flat.spans[i];
    const GQuark tag = q.tag_of_type[static_cast<std::size_t>(span.type)];
    /* Field by field rather than through varargs: this runs for every
     * element of every cue. */
    GstStructure *s = gst_structure_new_id_empty(tag);
    take_uint(s, q.start, span.start);
    take_uint(s, q.stop, span.stop);
    if (span.type == Node::Type::Timestamp) {
      GValue value = G_VALUE_INIT;
      g_value_init(&value, G_TYPE_DOUBLE);
      g_value_set_double(&value, span.timestamp);
      gst_structure_id_take_value(s, q.timestamp, &value);
    } else {
      const std::string_view classes = flat.classes(span), annotation = flat.annotation(span);
      if (!classes.empty())
        take_string(s, q.classes, g_strndup(classes.data(), classes.size()));
      if (!annotation.empty())
        take_string(s, q.annotation, g_strndup(annotation.data(), annotation.size()));
    }
    append_structure(&array, s);
  }
  gst_structure_id_take_value(raw_data, q.spans, &array);
}

/* The rows of kSpanStyles that match a node, as a bit set (bit i: row
 * i), so that the rows are applied in table order whatever the order of
 * the node's classes. */
constexpr std::size_t kSpanStyleCount = G_N_ELEMENTS(kSpanStyles);
using SpanStyleSet = std::uint32_t;
static_assert(kSpanStyleCount <= 32, "a SpanStyleSet holds every row");

SpanStyleSet
span_styles(const Flattened &flat, const FlatSpan &node)
{
  SpanStyleSet set = 0;
  for (std::size_t i = 0; i < kSpanStyleCount; ++i)
    if (kSpanStyles[i].class_name == nullptr && kSpanStyles[i].element == node.type)
      set |= SpanStyleSet{1} << i;
  detail::for_each_class(flat.classes(node), ' ', [&](std::string_view c) {
    for (std::size_t i = 0; i < kSpanStyleCount; ++i)
      if (kSpanStyles[i].class_name && c == std::string_view(kSpanStyles[i].class_name))
        set |= SpanStyleSet{1} << i;
  });
  return set;
}

GstStructure *
build_span_link(GstStructure *sibling, const SpanStyle &style, guint start, guint stop)
{
  switch (style.kind) {
    case GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT:
      return gst_sub_attributes_font_sc_weight_add(sibling, start, stop,
                                                   static_cast<gint>(style.value));
    case GST_SUB_ATTRI_TYPE_FONT_SC_STYLE:
      return gst_sub_attributes_font_sc_style_add(sibling, start, stop,
                                                  static_cast<gint>(style.value));
    case GST_SUB_ATTRI_TYPE_FONT_SC_COLOR:
      return gst_sub_attributes_font_sc_color_add(sibling, start, stop, style.value);
    case GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES:
      return gst_sub_attributes_font_sc_colors_and_opacities_add(
          sibling, kScopeBackground, start, stop, 0, style.value, 0.0f, 1.0f, 0);
    default:
      return nullptr;
  }
}

/* Puts the link @build makes (given the sibling to pass the library's
 * builder) on top of @kind's chain. A builder copies the sibling it is
 * given, so each link would copy the whole chain before it: the link is
 * built over an empty stub of its kind instead, and the chain moves into
 * its "sibling" field as it is (docs/buffer-meta.md), which makes the
 * same structure. */
template <typename Build>
void
add_link(AttributeSet &set, GstSubAttriType kind, Build build)
{
  static const GQuark kSibling = g_quark_from_static_string("sibling");
  static const auto kStubs = [] {
    std::array<GstStructure *, AttributeSet::kKindCount> stubs{};
    for (std::size_t k = 0; k < stubs.size(); ++k)
      stubs[k] = gst_structure_new_id_empty(quarks().kinds[k]);
    return stubs;
  }();
  const auto k = static_cast<std::size_t>(kind);
  GstStructure *older = set.take_chain(kind);
  if (older == nullptr || k >= kStubs.size() ||
      gst_structure_get_name_id(older) != gst_structure_get_name_id(kStubs[k])) {
    if (GstStructure *newer = build(older))
      set.set_chain(kind, newer);
    else if (older)
      set.set_chain(kind, older);
    if (older && set.chain(kind) != older)
      gst_structure_free(older);
    return;
  }
  GstStructure *newer = build(kStubs[k]);
  if (newer == nullptr) {
    set.set_chain(kind, older);
    return;
  }
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GST_TYPE_STRUCTURE);
  g_value_take_boxed(&value, older);
  gst_structure_id_take_value(newer, kSibling, &value);
  set.set_chain(kind, newer);
}

/* ---------------------------------------------------------------------
 * Reading helpers
 * ------------------------------------------------------------------- */

const GValue *
typed_field(const GstStructure *s, GQuark field, GType type)
{
  const GValue *value = gst_structure_id_get_value(s, field);
  return value && G_VALUE_HOLDS(value, type) ? value : nullptr;
}

std::vector<std::string>
split_classes(const char *joined)
{
  /* Split in place: no list of pieces beside the result. */
  std::vector<std::string> classes;
  if (joined == nullptr)
    return classes;
  const std::string_view all(joined);
  classes.reserve(std::count(all.begin(), all.end(), ' ') + 1);
  detail::for_each_class(all, ' ', [&](std::string_view c) { classes.emplace_back(c); });
  return classes;
}

std::vector<SpanView>
read_spans(const GstStructure *raw_data)
{
  std::vector<SpanView> spans;
  const Quarks &q = quarks();
  const GValue *array = typed_field(raw_data, q.spans, GST_TYPE_ARRAY);
  if (array == nullptr)
    return spans;
  for (guint i = 0, n = gst_value_array_get_size(array); i < n; ++i) {
    const GValue *item = gst_value_array_get_value(array, i);
    if (!GST_VALUE_HOLDS_STRUCTURE(item))
      continue;
    const GstStructure *s = gst_value_get_structure(item);
    if (s == nullptr)
      continue;
    GQuark name = gst_structure_get_name_id(s);
    std::size_t t = 0;
    while (t < G_N_ELEMENTS(kTagNames) && q.tags[t] != name)
      ++t;
    if (t == G_N_ELEMENTS(kTagNames))
      continue;
    SpanView span;
    span.type = kTagNames[t].type;
    if (const GValue *v = typed_field(s, q.start, G_TYPE_UINT))
      span.start = g_value_get_uint(v);
    if (const GValue *v = typed_field(s, q.stop, G_TYPE_UINT))
      span.stop = g_value_get_uint(v);
    if (const GValue *v = typed_field(s, q.classes, G_TYPE_STRING))
      span.classes = split_classes(g_value_get_string(v));
    if (const GValue *v = typed_field(s, q.annotation, G_TYPE_STRING))
      span.annotation = get_string(v);
    if (const GValue *v = typed_field(s, q.timestamp, G_TYPE_DOUBLE))
      span.timestamp = g_value_get_double(v);
    spans.push_back(std::move(span));
  }
  return spans;
}

}  // namespace

namespace {

/* The chain a meta structure holds for @kind, borrowed: the field named
 * after the kind, when it holds an attribute of that kind (a reader would
 * refuse, and some print about, any other). Readers take a non-const
 * attribute but do not change it. */
GstStructure *
held_chain(const GstStructure *meta, GstSubAttriType kind)
{
  const GValue *value = gst_structure_id_get_value(meta, quarks().kinds[kind]);
  if (value == nullptr || !GST_VALUE_HOLDS_STRUCTURE(value))
    return nullptr;
  const GstStructure *held = gst_value_get_structure(value);
  if (held == nullptr || gst_structure_get_name_id(held) != quarks().kinds[kind])
    return nullptr;
  return const_cast<GstStructure *>(held);
}

}  // namespace

/* ---------------------------------------------------------------------
 * AttributeSet
 * ------------------------------------------------------------------- */

AttributeSet::~AttributeSet()
{
  for (GstStructure *s : chains_)
    if (s)
      gst_structure_free(s);
}

AttributeSet::AttributeSet(AttributeSet &&other) noexcept : chains_(other.chains_)
{
  other.chains_.fill(nullptr);
}

AttributeSet &
AttributeSet::operator=(AttributeSet &&other) noexcept
{
  if (this != &other) {
    for (std::size_t k = 0; k < kKindCount; ++k)
      set_chain(static_cast<GstSubAttriType>(k), other.take_chain(static_cast<GstSubAttriType>(k)));
  }
  return *this;
}

GstStructure *
AttributeSet::chain(GstSubAttriType kind) const
{
  auto k = static_cast<std::size_t>(kind);
  return k < kKindCount ? chains_[k] : nullptr;
}

void
AttributeSet::set_chain(GstSubAttriType kind, GstStructure *chain)
{
  auto k = static_cast<std::size_t>(kind);
  if (k >= kKindCount) {
    if (chain)
      gst_structure_free(chain);
    return;
  }
  if (chains_[k] && chains_[k] != chain)
    gst_structure_free(chains_[k]);
  chains_[k] = chain;
}

GstStructure *
AttributeSet::take_chain(GstSubAttriType kind)
{
  auto k = static_cast<std::size_t>(kind);
  if (k >= kKindCount)
    return nullptr;
  return std::exchange(chains_[k], nullptr);
}

bool
AttributeSet::empty() const
{
  return std::all_of(chains_.begin(), chains_.end(), [](GstStructure *s) { return s == nullptr; });
}

void
AttributeSet::set_fields(GstStructure *target) const
{
  const Quarks &q = quarks();
  for (std::size_t k = 0; k < kKindCount; ++k) {
    if (chains_[k] == nullptr)
      continue;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GST_TYPE_STRUCTURE);
    g_value_set_boxed(&value, chains_[k]);
    gst_structure_id_take_value(target, q.kinds[k], &value);
  }
}

GstStructure *
AttributeSet::to_structure(const char *name) const
{
  GstStructure *s = gst_structure_new_empty(name);
  set_fields(s);
  return s;
}

AttributeSet
AttributeSet::from_structure(const GstStructure *structure)
{
  AttributeSet set;
  if (structure == nullptr)
    return set;
  for (std::size_t k = 0; k < kKindCount; ++k)
    if (GstStructure *held = held_chain(structure, static_cast<GstSubAttriType>(k)))
      set.chains_[k] = gst_structure_copy(held);
  return set;
}

/* ---------------------------------------------------------------------
 * Mapping
 * ------------------------------------------------------------------- */

namespace {

/* Fills the slots of @kind from the table, builds the attribute with the
 * library's builder, then sets the kind's extension fields on it. */
GstStructure *
build_kind(GstSubAttriType kind, const Source &source)
{
  const Quarks &q = quarks();
  const KindRows &rows = kind == GST_SUB_ATTRI_TYPE_WEBVTTCUE ? q.webvttcue_rows : q.region_rows;
  Slots slots{};
  for (std::size_t r = 0; r < rows.slot_count; ++r)
    kFields[rows.slot_rows[r]].write(source, slots, nullptr);
  const Slots &n = slots;
  GstStructure *s = kind == GST_SUB_ATTRI_TYPE_WEBVTTCUE
      ? gst_sub_attributes_webvttcue_add(nullptr, n[0].f, n[1].i, n[2].i, n[3].i, n[4].f,
                                         n[5].f, n[6].i, n[7].i)
      : gst_sub_attributes_region_add(nullptr, n[0].f, n[1].f, n[2].f, n[3].f);
  if (s == nullptr)
    return nullptr;
  for (std::size_t r = 0; r < rows.extension_count; ++r) {
    const std::size_t i = rows.extension_rows[r];
    GValue value = G_VALUE_INIT;
    kFields[i].write(source, slots, &value);
    /* Not G_IS_VALUE: GLib's type check takes its global type lock,
     * which threads mapping at once contend for. */
    if (G_VALUE_TYPE(&value) != G_TYPE_INVALID)
      gst_structure_id_take_value(s, q.fields[i], &value);
  }
  return s;
}

}  // namespace

std::vector<MappedField>
mapped_fields()
{
  std::vector<MappedField> rows;
  for (const FieldRow &row : kFields)
    rows.push_back({row.property, row.kind, row.field, row.type(), row.slot == kExtension});
  return rows;
}

namespace {

/* Scratch space kept per thread between cues, so that a cue's text and
 * spans need no allocation of their own; what one very long cue made it
 * grow to is given back when that cue is done. */
Flattened &
scratch()
{
  static thread_local Flattened flat;
  flat.clear();
  return flat;
}

void
trim(Flattened &flat)
{
  constexpr std::size_t kKeptText = 64 * 1024, kKeptSpans = 256;
  if (flat.text.capacity() > kKeptText)
    std::string().swap(flat.text);
  if (flat.arena.capacity() > kKeptText)
    std::string().swap(flat.arena);
  if (flat.spans.capacity() > kKeptSpans) {
    flat.spans.resize(std::min(flat.spans.size(), kKeptSpans));
    flat.spans.shrink_to_fit();
  }
  flat.clear();
}

/* STYLE blocks (docs/webvtt-mapping.md "Style sheets applied"): the
 * cascade of the W3C WebVTT standard's "Applying CSS properties to WebVTT
 * Node Objects" over the cue's root and elements. What a font shortcut
 * carries becomes one, in document order after the default classes' (an
 * author rule wins over them); the rest goes into "webvtt-css-styles".
 * The parsed rules are shared per "webvtt-style-sheets-id". */
constexpr std::size_t kMaxStyledElements = 4096;

std::shared_ptr<const css::StyleSheet>
parsed_sheets(const StyleSheets &sheets)
{
  static thread_local std::uint64_t last_id = 0;
  static thread_local std::shared_ptr<const css::StyleSheet> last;
  if (!last || last_id != sheets.id()) {
    last = css::cached_style_sheet(sheets.id(), [&] { return sheets.texts(); });
    last_id = sheets.id();
  }
  return last;
}

/* The properties no kind carries, written as computed values. */
constexpr const char *kExtensionProperties[] = {
  "opacity", "visibility", "text-decoration-line", "text-decoration-color",
  "text-decoration-style", "text-decoration-thickness", "text-shadow",
  "outline-color", "outline-style", "outline-width",
  "font-variant", "font-stretch", "line-height", "white-space",
  "text-combine-upright", "ruby-position",
};

/* ":past" and ":future" (docs/webvtt-mapping.md "Styles in time"): the
 * standard matches them against the current playback position, which
 * the attributes do not carry. A cue's timestamps split the positions
 * into states (before the first, at it, between it and the next, ...);
 * "webvtt-timed-styles" holds, for each state that styles the text
 * otherwise than the one before it, the runs of text whose properties
 * differ from those without a position (the font shortcuts and
 * "webvtt-css-styles"), with those properties as computed values. Only
 * the properties that apply under :past / :future can differ, and none
 * of them changes the layout.
 *
 * The work is bounded per cue, not by a count of timestamps: each state
 * costs a cascade of every element of the cue, and a sung cue restyles
 * in its k-th state the k words sung before it, so the runs grow with
 * the square of its timestamps. At most kMaxTimedCascades element
 * cascades (the first timestamps in time order that many allow) and
 * kMaxTimedRuns runs over all states (as many as a renderer reads,
 * subrender::limits::kFontLinks); the position after the last state
 * written stays in it. A karaoke cue of 127 words gets all its
 * timestamps (255 states of 128 elements); a cue of 4,096 elements gets
 * 3, and costs milliseconds instead of most of a second and 100 MB. */
constexpr std::size_t kMaxTimedCascades = 32768;
constexpr std::size_t kMaxTimedRuns = 16384;
constexpr const char *kTimedProperties[] = {
  "color", "opacity", "visibility", "text-decoration-line", "text-decoration-color",
  "text-decoration-style", "text-decoration-thickness", "text-shadow", "background-color",
  "outline-color", "outline-style", "outline-width",
};
constexpr std::size_t kTimedCount = G_N_ELEMENTS(kTimedProperties);

void
add_timed_styles(const Flattened &flat, std::size_t count, const css::StyleSheet &sheet,
                 std::vector<css::Element> &elements, const std::vector<bool> &is_element,
                 const css::ComputedStyle *region, GstStructure *raw)
{
  /* Node e (0: the root, e: span e - 1); the timestamps in document order. */
  std::vector<double> times;
  for (std::size_t s = 0; s < count; ++s)
    if (!is_element[s + 1] && std::isfinite(flat.spans[s].timestamp))
      times.push_back(flat.spans[s].timestamp);
  if (times.empty())
    return;
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  std::size_t element_count = 0;
  for (std::size_t e = 0; e <= count; ++e)
    element_count += is_element[e];
  /* 2n + 1 states of n timestamps, each a cascade of every element. */
  const std::size_t state_count = kMaxTimedCascades / std::max<std::size_t>(element_count, 1);
  times.resize(std::min(times.size(), state_count > 1 ? (state_count - 1) / 2 : 0));
  if (times.empty())
    return;

  /* In the standard's pre-order traversal a timestamp is entirely before
   * node e when it comes before e, entirely after when it comes after
   * e's last descendant: the latest timestamp before each node, the
   * earliest after its subtree. */
  const double kInf = std::numeric_limits<double>::infinity();
  std::vector<std::size_t> last(count + 1);
  for (std::size_t e = 0; e <= count; ++e)
    last[e] = e == 0 ? count : e;
  for (std::size_t e = count; e >= 1; --e) {
    const std::size_t p = flat.spans[e - 1].parent;
    if (p != 0)
      last[p] = std::max(last[p], last[e]);
  }
  std::vector<double> latest_before(count + 2, -kInf), earliest_after(count + 2, kInf);
  for (std::size_t e = 1; e <= count; ++e)
    latest_before[e + 1] = std::max(latest_before[e],
                                    is_element[e] ? -kInf : flat.spans[e - 1].timestamp);
  for (std::size_t e = count; e >= 1; --e)
    earliest_after[e] = std::min(earliest_after[e + 1],
                                 is_element[e] ? kInf : flat.spans[e - 1].timestamp);

  static const auto kIndices = [] {
    std::array<std::size_t, kTimedCount> indices{};
    for (std::size_t i = 0; i < kTimedCount; ++i)
      indices[i] = static_cast<std::size_t>(css::property_index(kTimedProperties[i]));
    return indices;
  }();
  /* The runs of text between element boundaries, each with its innermost
   * element. */
  struct Run { std::uint32_t start, stop; std::size_t node; };
  std::vector<Run> runs;
  {
    std::vector<std::size_t> open{0};
    std::uint32_t at = 0;
    auto close_to = [&](std::size_t parent) {
      while (open.back() != parent && open.size() > 1) {
        const std::uint32_t stop = open.back() == 0 ? flat.at() : flat.spans[open.back() - 1].stop;
        if (stop > at)
          runs.push_back({at, stop, open.back()});
        at = std::max(at, stop);
        open.pop_back();
      }
    };
    for (std::size_t e = 1; e <= count; ++e) {
      if (!is_element[e])
        continue;
      const FlatSpan &span = flat.spans[e - 1];
      close_to(span.parent);
      if (span.start > at)
        runs.push_back({at, span.start, open.back()});
      at = std::max(at, span.start);
      open.push_back(e);
    }
    close_to(0);
    if (flat.at() > at)
      runs.push_back({at, flat.at(), 0});
  }

  /* The values of each run at one position (nullptr: none). Inherited
   * properties from the innermost element's computed style, the others
   * from the innermost element that declares them. */
  using Values = std::vector<std::array<const css::Declaration *, kTimedCount>>;
  std::vector<css::ComputedStyle> own(count + 1), computed(count + 1);
  auto values_at = [&](double position, bool known) {
    for (std::size_t e = 0; e <= count; ++e) {
      if (!is_element[e])
        continue;
      elements[e].past = known && earliest_after[last[e] + 1] < position;
      elements[e].future = known && latest_before[e] > position;
      own[e] = css::cascaded_declarations(sheet, elements[e]);
      computed[e] = css::computed_style(own[e], e == 0 ? region : &computed[flat.spans[e - 1].parent]);
    }
    Values out(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r)
      for (std::size_t p = 0; p < kTimedCount; ++p) {
        const std::size_t index = kIndices[p];
        if (css::inherited(kTimedProperties[p])) {
          out[r][p] = computed[runs[r].node].values[index];
          continue;
        }
        for (std::size_t e = runs[r].node;; e = flat.spans[e - 1].parent) {
          if ((out[r][p] = own[e].values[index] ? computed[e].values[index] : nullptr) || e == 0)
            break;
        }
      }
    return out;
  };
  const Values base = values_at(0, false);

  GValue states = G_VALUE_INIT;
  gst_value_array_init(&states, 0);
  Values previous = base;
  std::size_t runs_written = 0;
  /* State 2k: between times[k - 1] and times[k]; 2k + 1: at times[k]. */
  for (std::size_t state = 0; state <= 2 * times.size(); ++state) {
    const std::size_t k = state / 2;
    const bool at_time = state % 2 == 1;
    const double position = at_time ? times[k]
                            : k == 0 ? times[0] - 1
                            : k == times.size() ? times[k - 1] + 1
                            : times[k - 1] + (times[k] - times[k - 1]) / 2;
    Values now = values_at(position, true);
    auto same = [](const css::Declaration *a, const css::Declaration *b) {
      return a == b || (a && b && a->value == b->value);
    };
    bool changed = false;
    for (std::size_t r = 0; r < runs.size() && !changed; ++r)
      for (std::size_t p = 0; p < kTimedCount && !changed; ++p)
        changed = !same(now[r][p], previous[r][p]);
    if (!changed)
      continue;
    std::vector<bool> differs(runs.size(), false);
    std::size_t differing = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      for (std::size_t p = 0; p < kTimedCount && !differs[r]; ++p)
        differs[r] = !same(now[r][p], base[r][p]);
      differing += differs[r];
    }
    if (runs_written + differing > kMaxTimedRuns)
      break;
    runs_written += differing;
    GValue styles = G_VALUE_INIT;
    gst_value_array_init(&styles, 0);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      GstStructure *entry = nullptr;
      for (std::size_t p = 0; p < kTimedCount && differs[r]; ++p) {
        if (same(now[r][p], base[r][p]))
          continue;
        if (!entry)
          entry = gst_structure_new("webvtt-css-style", "start-index", G_TYPE_UINT, runs[r].start,
                                    "stop-index", G_TYPE_UINT, runs[r].stop, nullptr);
        gst_structure_set(entry, kTimedProperties[p], G_TYPE_STRING,
                          now[r][p] ? now[r][p]->value.c_str() : "initial", nullptr);
      }
      if (entry) {
        append_structure(&styles, entry);
      }
    }
    GstStructure *segment = gst_structure_new_empty("webvtt-timed-style");
    if (state > 0)
      gst_structure_set(segment, "from", G_TYPE_DOUBLE, at_time ? times[k] : times[k - 1],
                        "from-included", G_TYPE_BOOLEAN, at_time, nullptr);
    gst_structure_take_value(segment, "styles", &styles);
    append_structure(&states, segment);
    previous = std::move(now);
  }
  for (css::Element &el : elements)
    el.past = el.future = false;
  if (gst_value_array_get_size(&states) > 0)
    gst_structure_take_value(raw, "webvtt-timed-styles", &states);
  else
    g_value_unset(&states);
}

std::string
unquoted_family(const std::string &family)
{
  std::string out;
  for (char c : family)
    if (c != '"' && c != '\'')
      out += c;
  return out;
}

/* css::parse_font_size() tokenizes the value each time; a stream's
 * sizes are a few values over a few parent sizes. */
std::optional<double>
font_size_in_vh(const std::string &value, double parent_size)
{
  struct Known {
    std::string value;
    double parent_size;
    std::optional<double> vh;
  };
  static thread_local std::array<Known, 8> known;
  static thread_local std::size_t next = 0;
  for (const Known &k : known)
    if (k.parent_size == parent_size && k.value == value && !k.value.empty())
      return k.vh;
  Known &slot = known[next++ % known.size()];
  slot = {value, parent_size, css::parse_font_size(value, parent_size)};
  return slot.vh;
}

void
apply_style_sheets(const Cue &cue, const Flattened &flat, const std::shared_ptr<const css::StyleSheet> &held,
                   AttributeSet &set, GstStructure *raw,
                   std::array<std::size_t, AttributeSet::kKindCount> &links)
{
  if (held->rules.empty())
    return;
  const std::size_t count = std::min(flat.count, kMaxStyledElements);
  /* Per node (0: the root, e: span e - 1), kept per thread and reused. */
  struct Scratch {
    std::vector<css::Element> elements;
    std::vector<std::uint32_t> start, stop;
    std::vector<std::size_t> last_child;   // 0: none
    std::vector<bool> is_element, default_styled;
    std::vector<css::ComputedStyle> computed;
    std::vector<double> size;
    std::vector<std::uint32_t> entry;   // in the cascade cache
  };
  static thread_local Scratch scratch;
  static thread_local css::CascadeCache cascades;
  const css::StyleSheet &sheet = *held;
  auto reset = [&](auto &v, auto value) { v.assign(count + 1, value); };
  reset(scratch.elements, css::Element());
  reset(scratch.start, 0u);
  reset(scratch.stop, 0u);
  reset(scratch.last_child, std::size_t{0});
  reset(scratch.is_element, true);
  reset(scratch.default_styled, false);
  scratch.computed.resize(count + 1);   // written for every element before it is read
  scratch.size.resize(count + 1);
  scratch.entry.resize(count + 1);
  auto &elements = scratch.elements;
  auto &start = scratch.start;
  auto &stop = scratch.stop;
  auto &last_child = scratch.last_child;
  auto &is_element = scratch.is_element;
  auto &computed = scratch.computed;
  auto &size = scratch.size;
  /* ::cue-region rules (docs/webvtt-mapping.md "Regions styled"). */
  css::ComputedStyle region_own;
  if (cue.region) {
    region_own = css::computed_style(css::cascaded_region_declarations(sheet, cue.region->id), nullptr);
    if (GstStructure *region = set.chain(GST_SUB_ATTRI_TYPE_REGION); region && !region_own.empty()) {
      static const GQuark kRegionStyle = g_quark_from_static_string("webvtt-css-style");
      GstStructure *style = gst_structure_new_id_empty(kRegionStyle);
      for (std::size_t i = 0; i < css::kPropertyCount; ++i)
        if (const css::Declaration *d = region_own.values[i])
          gst_structure_set(style, css::property_names()[i], G_TYPE_STRING, d->value.c_str(), nullptr);
      GValue value = G_VALUE_INIT;
      g_value_init(&value, GST_TYPE_STRUCTURE);
      g_value_take_boxed(&value, style);
      gst_structure_id_take_value(region, kRegionStyle, &value);
    }
  }
  elements[0].id = cue.id;
  start[0] = 0;
  stop[0] = static_cast<std::uint32_t>(flat.text.size());
  const Quarks &q = quarks();
  for (std::size_t s = 0; s < count; ++s) {
    const FlatSpan &span = flat.spans[s];
    const std::size_t e = s + 1;
    start[e] = span.start;
    stop[e] = span.stop;
    if (span.type == Node::Type::Timestamp) {
      is_element[e] = false;
      continue;
    }
    const std::size_t parent = span.parent;
    css::Element &el = elements[e];
    el.parent = &elements[parent];
    el.previous_sibling = last_child[parent] ? &elements[last_child[parent]] : nullptr;
    last_child[parent] = e;
    el.name = g_quark_to_string(q.tag_of_type[static_cast<std::size_t>(span.type)]);
    el.classes = flat.classes(span);
    el.lang = elements[parent].lang;
    if (span.type == Node::Type::Voice)
      el.voice = flat.annotation(span);
    if (span.type == Node::Type::Language) {
      el.lang = flat.annotation(span);
      el.has_lang_attribute = true;
    }
    scratch.default_styled[e] = span_styles(flat, span) != 0;
  }

  GValue array = G_VALUE_INIT;
  bool any_extension = false;
  static const int kColor = css::property_index("color"),
                   kBackground = css::property_index("background-color"),
                   kWeight = css::property_index("font-weight"),
                   kStyle = css::property_index("font-style"),
                   kFamily = css::property_index("font-family"),
                   kSize = css::property_index("font-size");
  for (std::size_t e = 0; e <= count; ++e) {
    if (!is_element[e])
      continue;
    const std::size_t parent = e == 0 ? 0 : static_cast<std::size_t>(elements[e].parent - elements.data());
    constexpr std::uint32_t kNone = css::CascadeCache::kNone;
    const css::Element *previous = elements[e].previous_sibling;
    scratch.entry[e] = cascades.lookup(
        held, elements[e], e == 0 ? kNone : scratch.entry[parent],
        previous ? scratch.entry[static_cast<std::size_t>(previous - elements.data())] : kNone);
    css::ComputedStyle own = cascades.styles(scratch.entry[e]).own;
    computed[e] = cascades.styles(scratch.entry[e]).computed;
    if (e == 0 && !region_own.empty()) {
      /* The region box is the cue's parent: its inherited properties
       * reach the cue unless the cue's own rules set them, and `inherit`
       * on the cue takes the region's value, written as if declared. */
      for (std::size_t i = 0; i < css::kPropertyCount; ++i)
        if (!own.values[i] && region_own.values[i] && css::inherited(css::property_names()[i]))
          own.values[i] = region_own.values[i];
      computed[0] = css::computed_style(own, &region_own);
      for (std::size_t i = 0; i < css::kPropertyCount; ++i)
        if (own.values[i] && computed[0].values[i])
          own.values[i] = computed[0].values[i];
    } else if (e != 0 && !region_own.empty()) {
      /* The cascade cache's entries know no region: the computed values
       * again from the parent's, which do. */
      computed[e] = css::computed_style(own, &computed[parent]);
    }
    size[e] = e == 0 ? 5.0 : size[parent];   // the standard's 5vh at the root
    if (own.empty())
      continue;
    const guint a = start[e], b = stop[e];
    auto link = [&](GstSubAttriType kind, auto build) {
      const auto k = static_cast<std::size_t>(kind);
      if (k >= links.size() || links[k] == kMaxLinks)
        return;
      ++links[k];
      add_link(set, kind, build);
    };
    /* A declared value, resolved (inherit: the parent's); nullptr when
     * it is what the node inherits anyway (a rule such as ::cue(*)
     * matches every node), unless a default class's link on the node
     * would otherwise win over the author's rule. */
    auto declared = [&](int index) -> const css::Declaration * {
      const auto i = static_cast<std::size_t>(index);
      const css::Declaration *d = own.values[i] ? computed[e].values[i] : nullptr;
      if (d && e != 0 && !scratch.default_styled[e] && computed[parent].values[i] &&
          computed[parent].values[i]->value == d->value)
        return nullptr;
      return d;
    };
    auto own_if_new = [&](int index) -> const css::Declaration * {
      const css::Declaration *d = declared(index);
      return d == own.values[static_cast<std::size_t>(index)] ? d : nullptr;
    };
    if (const css::Declaration *d = own_if_new(kColor); d && d->argb)
      link(GST_SUB_ATTRI_TYPE_FONT_SC_COLOR, [&](GstStructure *sib) {
        return gst_sub_attributes_font_sc_color_add(sib, a, b, *d->argb);
      });
    if (const css::Declaration *d = own.values[static_cast<std::size_t>(kBackground)]; d && d->argb)
      link(GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES, [&](GstStructure *sib) {
        return gst_sub_attributes_font_sc_colors_and_opacities_add(
            sib, kScopeBackground, a, b, 0, *d->argb | 0xff000000u, 0.0f,
            static_cast<float>((*d->argb >> 24) / 255.0), 0);
      });
    if (const css::Declaration *d = declared(kWeight); d && d->number)
      link(GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT, [&](GstStructure *sib) {
        return gst_sub_attributes_font_sc_weight_add(sib, a, b, *d->number);
      });
    if (const css::Declaration *d = declared(kStyle); d && d->number)
      link(GST_SUB_ATTRI_TYPE_FONT_SC_STYLE, [&](GstStructure *sib) {
        return gst_sub_attributes_font_sc_style_add(sib, a, b, *d->number);
      });
    if (const css::Declaration *d = declared(kFamily)) {
      const std::string family = unquoted_family(d->value);
      link(GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY, [&](GstStructure *sib) {
        return gst_sub_attributes_font_sc_family_add(sib, a, b, family.c_str());
      });
    }
    /* A size in px, pt or vw depends on the video's size, which the
     * mapping does not know: it goes into the extension field. */
    const std::string *frame_size = nullptr;
    if (const css::Declaration *d = declared(kSize)) {
      if (auto vh = font_size_in_vh(d->value, size[e])) {
        size[e] = *vh;
        link(GST_SUB_ATTRI_TYPE_FONT_SC_SIZE, [&](GstStructure *sib) {
          return gst_sub_attributes_font_sc_size_add(sib, a, b, attribute_float(*vh));
        });
      } else {
        frame_size = &d->value;
      }
    }
    GstStructure *entry = nullptr;
    static const GQuark kEntryName = g_quark_from_static_string("webvtt-css-style"),
                        kFontSize = g_quark_from_static_string("font-size");
    if (frame_size) {
      entry = gst_structure_new_id_empty(kEntryName);
      take_uint(entry, q.start, a);
      take_uint(entry, q.stop, b);
      take_string(entry, kFontSize, g_strdup(frame_size->c_str()));
    }
    /* Indices, quarks and inheritance of the properties, found once. */
    static const struct Extension {
      std::array<std::size_t, G_N_ELEMENTS(kExtensionProperties)> index{};
      std::array<GQuark, G_N_ELEMENTS(kExtensionProperties)> quark{};
      std::array<bool, G_N_ELEMENTS(kExtensionProperties)> inherited{};
      GQuark name = g_quark_from_static_string("webvtt-css-style");
    } kExtension = [] {
      Extension x;
      for (std::size_t i = 0; i < x.index.size(); ++i) {
        x.index[i] = static_cast<std::size_t>(css::property_index(kExtensionProperties[i]));
        x.quark[i] = g_quark_from_static_string(kExtensionProperties[i]);
        x.inherited[i] = css::inherited(kExtensionProperties[i]);
      }
      return x;
    }();
    for (std::size_t p = 0; p < kExtension.index.size(); ++p) {
      const std::size_t index = kExtension.index[p];
      if (!own.values[index])
        continue;
      const css::Declaration *d = computed[e].values[index];
      if (e != 0 && d && computed[parent].values[index] == d && kExtension.inherited[p])
        continue;   // inherited already
      if (!entry) {
        entry = gst_structure_new_id_empty(kExtension.name);
        take_uint(entry, q.start, a);
        take_uint(entry, q.stop, b);
      }
      take_string(entry, kExtension.quark[p], g_strdup(d ? d->value.c_str() : "initial"));
    }
    if (entry) {
      if (!any_extension)
        gst_value_array_init(&array, 0);
      append_structure(&array, entry);
      any_extension = true;
    }
  }
  if (any_extension && raw)
    gst_structure_take_value(raw, "webvtt-css-styles", &array);
  else if (any_extension)
    g_value_unset(&array);
  if (sheet.timed && raw)
    add_timed_styles(flat, count, sheet, elements, is_element, region_own.empty() ? nullptr : &region_own, raw);
}

AttributeSet
map_flat(const Cue &cue, const Flattened &flat, const StyleSheets &style_sheets)
{
  AttributeSet set;
  const Source source{cue, style_sheets};
  set.set_chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE, build_kind(GST_SUB_ATTRI_TYPE_WEBVTTCUE, source));
  if (cue.region)
    set.set_chain(GST_SUB_ATTRI_TYPE_REGION, build_kind(GST_SUB_ATTRI_TYPE_REGION, source));

  GstStructure *raw = gst_sub_attributes_rawdata_add(nullptr, flat.text.c_str());
  if (raw)
    set_spans(raw, flat);
  if (raw && flat.left_out > 0)
    take_uint(raw, g_quark_from_static_string("webvtt-spans-left-out"),
              static_cast<guint>(std::min<std::size_t>(flat.left_out, G_MAXUINT)));
  set.set_chain(GST_SUB_ATTRI_TYPE_RAW_DATA, raw);

  /* Font shortcuts in document order: the outer element's link before its
   * children's, so that a consumer applying a chain oldest first lets the
   * inner element win. Each chain is bounded (see kMaxLinks). */
  std::array<std::size_t, AttributeSet::kKindCount> links{};
  for (std::size_t s = 0; s < flat.count; ++s) {
    const FlatSpan &span = flat.spans[s];
    const SpanStyleSet styles = span_styles(flat, span);
    if (styles == 0)
      continue;
    for (std::size_t i = 0; i < kSpanStyleCount; ++i) {
      const SpanStyle &style = kSpanStyles[i];
      /* The kind is always below kKindCount (checked where kSpanStyles is
       * defined); testing it here also keeps GCC's -Warray-bounds from
       * guessing otherwise in sanitized builds. */
      const auto kind = static_cast<std::size_t>(style.kind);
      if (!(styles & (SpanStyleSet{1} << i)) || kind >= links.size() || links[kind] == kMaxLinks)
        continue;
      ++links[kind];
      add_link(set, style.kind, [&](GstStructure *sibling) {
        return build_span_link(sibling, style, span.start, span.stop);
      });
    }
  }
  if (!style_sheets.empty())
    apply_style_sheets(cue, flat, parsed_sheets(style_sheets), set,
                       set.chain(GST_SUB_ATTRI_TYPE_RAW_DATA), links);
  return set;
}

}  // namespace

/* The cue text goes straight from the parsing rules into the plain text
 * and spans: the same as flattening parse_cue_text()'s tree, without the
 * tree. */
AttributeSet
map_cue(const Cue &cue, const StyleSheets &style_sheets)
{
  Flattened &flat = scratch();
  FlatSink sink(flat);
  detail::parse_cue_text_events(cue.text, sink);
  sink.finish();
  AttributeSet set = map_flat(cue, flat, style_sheets);
  trim(flat);
  return set;
}

AttributeSet
map_cue(const Cue &cue, const Node &cue_text, const StyleSheets &style_sheets)
{
  Flattened &flat = scratch();
  flatten(cue_text, flat);
  AttributeSet set = map_flat(cue, flat, style_sheets);
  trim(flat);
  return set;
}

/* ---------------------------------------------------------------------
 * Reading back
 * ------------------------------------------------------------------- */

namespace {

void
read_kind(GstSubAttriType kind, GstStructure *attribute, CueView &view)
{
  /* The defaults are what an attribute without the field means; a reader
   * leaves the output of a missing field as it is. */
  Slots n{};
  if (kind == GST_SUB_ATTRI_TYPE_WEBVTTCUE) {
    n[0].f = 0.0f;
    n[1].i = kLineAuto;
    n[2].i = static_cast<int>(LineAlign::Start);
    n[3].i = static_cast<int>(Align::Center);
    n[4].f = 100.0f;
    n[5].f = -1.0f;
    n[6].i = static_cast<int>(PositionAlign::Auto);
    n[7].i = static_cast<int>(Vertical::Horizontal);
    gst_sub_attributes_webvttcue_parse(attribute, &n[0].f, &n[1].i, &n[2].i, &n[3].i, &n[4].f,
                                       &n[5].f, &n[6].i, &n[7].i);
  } else {
    region_view(view);
    n[2].f = 100.0f;
    gst_sub_attributes_region_parse(attribute, &n[0].f, &n[1].f, &n[2].f, &n[3].f);
  }
  const Quarks &q = quarks();
  for (std::size_t i = 0; i < G_N_ELEMENTS(kFields); ++i) {
    const FieldRow &row = kFields[i];
    if (row.kind != kind || row.read == nullptr)
      continue;
    const GValue *ext = row.slot == kExtension ? typed_field(attribute, q.fields[i], row.type())
                                               : nullptr;
    row.read(n, ext, view);
  }
}

}  // namespace

namespace {

std::optional<CueView>
read_chains(GstStructure *cue, GstStructure *region, GstStructure *raw)
{
  if (cue == nullptr)
    return std::nullopt;
  CueView view;
  read_kind(GST_SUB_ATTRI_TYPE_WEBVTTCUE, cue, view);
  if (region)
    read_kind(GST_SUB_ATTRI_TYPE_REGION, region, view);
  if (raw) {
    const gchar *text = nullptr;
    gst_sub_attributes_raw_data(raw, &text);
    view.plain_text = text ? text : "";
    view.spans = read_spans(raw);
    gst_structure_get_uint(raw, "webvtt-spans-left-out", &view.spans_left_out);
  }
  return view;
}

}  // namespace

std::optional<CueView>
read_cue(const AttributeSet &set)
{
  return read_chains(set.chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE), set.chain(GST_SUB_ATTRI_TYPE_REGION),
                     set.chain(GST_SUB_ATTRI_TYPE_RAW_DATA));
}

/* Reads the meta's chains where they are, without copying them. */
std::optional<CueView>
read_cue(const GstStructure *meta_structure)
{
  if (meta_structure == nullptr)
    return std::nullopt;
  return read_chains(held_chain(meta_structure, GST_SUB_ATTRI_TYPE_WEBVTTCUE),
                     held_chain(meta_structure, GST_SUB_ATTRI_TYPE_REGION),
                     held_chain(meta_structure, GST_SUB_ATTRI_TYPE_RAW_DATA));
}

std::string
plain_text(const AttributeSet &set)
{
  GstStructure *raw = set.chain(GST_SUB_ATTRI_TYPE_RAW_DATA);
  const gchar *text = nullptr;
  if (raw)
    gst_sub_attributes_raw_data(raw, &text);
  return text ? text : "";
}

/* ---------------------------------------------------------------------
 * Pango markup
 * ------------------------------------------------------------------- */

namespace {

/* One tag pair over a byte range. The opening tag is short (a span with
 * two colours at most) and kept in place: a cue's markup allocates only
 * its output. */
struct Markup {
  std::size_t start, stop;
  char open[72];
  std::size_t open_size;
  const char *close;
  std::size_t order;      // oldest link first, then kind order

  Markup &add(std::string_view part)
  {
    const std::size_t n = std::min(part.size(), sizeof open - open_size);
    std::memcpy(open + open_size, part.data(), n);
    open_size += n;
    return *this;
  }
  /* #RRGGBB, or #RRGGBBAA when not opaque. */
  Markup &add_colour(guint argb, double opacity)
  {
    double alpha = ((argb >> 24) & 0xff) * std::clamp(opacity, 0.0, 1.0);
    auto a = static_cast<guint>(std::lround(alpha));
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const guint rgba = a == 0xff ? argb & 0xffffff : ((argb & 0xffffff) << 8) | a;
    const int digits = a == 0xff ? 6 : 8;
    char text[9] = {'#'};
    for (int i = digits; i > 0; --i)
      text[i] = kDigits[(rgba >> (4 * (digits - i))) & 0xf];
    return add(std::string_view(text, static_cast<std::size_t>(digits) + 1));
  }
  std::string_view opening() const { return std::string_view(open, open_size); }
};

/* One link of a font shortcut chain read as the library's reader of its
 * kind reads it: a field only when it holds the kind's type (otherwise
 * the output keeps its default), the sibling only when it is a link of
 * the same kind. The reader also prints a line at every step, which the
 * markup, walking every link of every cue, would have formatted only for
 * a print handler to drop. Returns false, having read nothing, when the
 * link is not of @kind, its "sibling" is not a link of it, or the
 * library's DEBUG lines are taken: the caller hands such a link to the
 * library's reader, which reports and logs it as always. */
struct LinkField {
  GQuark name;
  GType type;
  void *out;
};

bool
read_plain_link(GstStructure *link, GstSubAttriType kind, std::initializer_list<LinkField> fields,
                GstStructure *&sibling)
{
  static const GQuark kSibling = g_quark_from_static_string("sibling");
  if (G_UNLIKELY(GST_LEVEL_DEBUG <= _gst_debug_min))
    return false;
  const GQuark name = gst_structure_get_name_id(link);
  if (name != quarks().kinds[static_cast<std::size_t>(kind)])
    return false;
  sibling = nullptr;
  if (const GValue *v = gst_structure_id_get_value(link, kSibling); v && G_VALUE_TYPE(v) == GST_TYPE_STRUCTURE) {
    auto *next = static_cast<GstStructure *>(g_value_get_boxed(v));
    if (next == nullptr || gst_structure_get_name_id(next) != name)
      return false;
    sibling = next;
  }
  for (const LinkField &f : fields) {
    const GValue *v = gst_structure_id_get_value(link, f.name);
    if (v == nullptr || G_VALUE_TYPE(v) != f.type)
      continue;
    if (f.type == G_TYPE_UINT)
      *static_cast<guint *>(f.out) = g_value_get_uint(v);
    else if (f.type == G_TYPE_INT)
      *static_cast<gint *>(f.out) = g_value_get_int(v);
    else if (f.type == G_TYPE_FLOAT)
      *static_cast<gfloat *>(f.out) = g_value_get_float(v);
  }
  return true;
}

struct ShortcutQuarks {
  GQuark scope, color, bg_color, opacity, bg_opacity, outline, weight, style;
};

const ShortcutQuarks &
shortcut_quarks()
{
  static const ShortcutQuarks q{
    g_quark_from_static_string("scope"),      g_quark_from_static_string("color"),
    g_quark_from_static_string("bg-color"),   g_quark_from_static_string("opacity"),
    g_quark_from_static_string("bg-opacity"), g_quark_from_static_string("text-outline-color"),
    g_quark_from_static_string("weight"),     g_quark_from_static_string("style"),
  };
  return q;
}

/* Walks a chain with @read (which returns the sibling and adds the link's
 * Markup, if it gives one), newest first and at most kMaxLinks links;
 * markup wants the links oldest first. */
template <typename Read>
void
collect_chain(GstStructure *link, Read read, std::vector<Markup> &out)
{
  static thread_local std::vector<Markup> links;
  links.clear();
  while (link && links.size() < kMaxLinks) {
    Markup m{};
    link = read(link, m, links);
  }
  std::reverse(links.begin(), links.end());
  for (Markup &m : links) {
    m.order = out.size();
    out.push_back(std::move(m));
  }
}

/* The underline spans of "webvtt-spans", at most kMaxLinks, read where
 * they are (a cue may have any number of other spans). */
void
collect_underlines(const GstStructure *raw_data, std::vector<Markup> &out)
{
  const Quarks &q = quarks();
  const GValue *array = typed_field(raw_data, q.spans, GST_TYPE_ARRAY);
  if (array == nullptr)
    return;
  const GQuark underline = q.tag_of_type[static_cast<std::size_t>(Node::Type::Underline)];
  std::size_t found = 0;
  for (guint i = 0, n = gst_value_array_get_size(array); i < n && found < kMaxLinks; ++i) {
    const GValue *item = gst_value_array_get_value(array, i);
    if (!GST_VALUE_HOLDS_STRUCTURE(item))
      continue;
    const GstStructure *s = gst_value_get_structure(item);
    if (s == nullptr || gst_structure_get_name_id(s) != underline)
      continue;
    Markup m{};
    if (const GValue *v = typed_field(s, q.start, G_TYPE_UINT))
      m.start = g_value_get_uint(v);
    if (const GValue *v = typed_field(s, q.stop, G_TYPE_UINT))
      m.stop = g_value_get_uint(v);
    m.add("<u>");
    m.close = "</u>";
    m.order = out.size();
    out.push_back(std::move(m));
    ++found;
  }
}

std::size_t
char_boundary(const std::string &text, std::size_t index)
{
  index = std::min(index, text.size());
  while (index > 0 && index < text.size() && (static_cast<unsigned char>(text[index]) & 0xc0) == 0x80)
    --index;
  return index;
}

/* As g_markup_escape_text() escapes, without its allocations: the five
 * markup characters, and the control characters (C0 but tab and line
 * breaks, DEL, C1 but NEL) as hexadecimal references. */
void
append_escaped(std::string &out, const std::string &text, std::size_t from, std::size_t to)
{
  auto reference = [&](unsigned code) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    for (unsigned c = code; c; c >>= 4)
      ++n;
    n = std::max(n, 1);
    for (int i = n - 1; i >= 0; --i, code >>= 4)
      buf[i] = kDigits[code & 0xf];
    out += "&#x";
    out.append(buf, static_cast<std::size_t>(n));
    out += ';';
  };
  std::size_t plain = from;
  for (std::size_t i = from; i < to; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char *entity = nullptr;
    switch (c) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '\'': entity = "&apos;"; break;
      case '"': entity = "&quot;"; break;
      default: break;
    }
    const bool control = (c >= 0x1 && c <= 0x8) || c == 0xb || c == 0xc || (c >= 0xe && c <= 0x1f) || c == 0x7f;
    const unsigned next = i + 1 < to ? static_cast<unsigned char>(text[i + 1]) : 0;
    const bool c1 = c == 0xc2 && next >= 0x80 && next <= 0x9f && next != 0x85;   // as GLib: NEL stays
    if (!entity && !control && !c1)
      continue;
    out.append(text, plain, i - plain);
    if (entity)
      out += entity;
    else if (control)
      reference(c);
    else
      reference(static_cast<unsigned char>(text[++i]));
    plain = i + 1;
  }
  out.append(text, plain, to - plain);
}

}  // namespace

std::string
pango_markup(const AttributeSet &set)
{
  const std::string text = plain_text(set);
  static thread_local std::vector<Markup> items;
  items.clear();

  /* In kind order: colors-and-opacities, weight, style, color. */
  collect_chain(set.chain(GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES),
                [](GstStructure *s, Markup &m, std::vector<Markup> &out) {
                  guint scope = 0, start = 0, stop = 0, color = 0, bg = 0, outline = 0;
                  gfloat opacity = 1.0f, bg_opacity = 1.0f;
                  const Quarks &q = quarks();
                  const ShortcutQuarks &f = shortcut_quarks();
                  GstStructure *next = nullptr;
                  if (!read_plain_link(s, GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES,
                                       {{f.scope, G_TYPE_UINT, &scope}, {q.start, G_TYPE_UINT, &start},
                                        {q.stop, G_TYPE_UINT, &stop}, {f.color, G_TYPE_UINT, &color},
                                        {f.bg_color, G_TYPE_UINT, &bg}, {f.opacity, G_TYPE_FLOAT, &opacity},
                                        {f.bg_opacity, G_TYPE_FLOAT, &bg_opacity},
                                        {f.outline, G_TYPE_UINT, &outline}},
                                       next))
                    next = gst_sub_attributes_font_sc_colors_and_opacities_parse(
                        s, &scope, &start, &stop, &color, &bg, &opacity, &bg_opacity, &outline);
                  if (scope & (kScopeForeground | kScopeBackground)) {
                    m.add("<span");
                    if (scope & kScopeForeground)
                      m.add(" foreground=\"").add_colour(color, opacity).add("\"");
                    if (scope & kScopeBackground)
                      m.add(" background=\"").add_colour(bg, bg_opacity).add("\"");
                    m.start = start, m.stop = stop;
                    m.add(">");
                    m.close = "</span>";
                    out.push_back(m);
                  }
                  return next;
                },
                items);
  collect_chain(set.chain(GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT),
                [](GstStructure *s, Markup &m, std::vector<Markup> &out) {
                  guint start = 0, stop = 0;
                  gint weight = 400;
                  const Quarks &q = quarks();
                  GstStructure *next = nullptr;
                  if (!read_plain_link(s, GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT,
                                       {{q.start, G_TYPE_UINT, &start}, {q.stop, G_TYPE_UINT, &stop},
                                        {shortcut_quarks().weight, G_TYPE_INT, &weight}},
                                       next))
                    next = gst_sub_attributes_font_sc_weight_parse(s, &start, &stop, &weight);
                  m.start = start, m.stop = stop;
                  if (weight == kWeightBold) {
                    m.add("<b>"), m.close = "</b>";
                  } else {
                    m.add("<span weight=\"").add(std::to_string(weight)).add("\">");
                    m.close = "</span>";
                  }
                  out.push_back(m);
                  return next;
                },
                items);
  collect_chain(set.chain(GST_SUB_ATTRI_TYPE_FONT_SC_STYLE),
                [](GstStructure *s, Markup &m, std::vector<Markup> &out) {
                  guint start = 0, stop = 0;
                  gint style = 0;
                  const Quarks &q = quarks();
                  GstStructure *next = nullptr;
                  if (!read_plain_link(s, GST_SUB_ATTRI_TYPE_FONT_SC_STYLE,
                                       {{q.start, G_TYPE_UINT, &start}, {q.stop, G_TYPE_UINT, &stop},
                                        {shortcut_quarks().style, G_TYPE_INT, &style}},
                                       next))
                    next = gst_sub_attributes_font_sc_style_parse(s, &start, &stop, &style);
                  static const char *const kStyles[] = {"normal", "oblique", "italic"};
                  m.start = start, m.stop = stop;
                  if (style == kStyleItalic) {
                    m.add("<i>"), m.close = "</i>";
                    out.push_back(m);
                  } else if (style >= 0 && style < 2) {
                    m.add("<span style=\"").add(kStyles[style]).add("\">");
                    m.close = "</span>";
                    out.push_back(m);
                  }
                  return next;
                },
                items);
  collect_chain(set.chain(GST_SUB_ATTRI_TYPE_FONT_SC_COLOR),
                [](GstStructure *s, Markup &m, std::vector<Markup> &out) {
                  guint start = 0, stop = 0, color = 0xff000000;
                  const Quarks &q = quarks();
                  GstStructure *next = nullptr;
                  if (!read_plain_link(s, GST_SUB_ATTRI_TYPE_FONT_SC_COLOR,
                                       {{q.start, G_TYPE_UINT, &start}, {q.stop, G_TYPE_UINT, &stop},
                                        {shortcut_quarks().color, G_TYPE_UINT, &color}},
                                       next))
                    next = gst_sub_attributes_font_sc_color_parse(s, &start, &stop, &color);
                  m.start = start, m.stop = stop;
                  m.add("<span foreground=\"").add_colour(color, 1.0).add("\">");
                  m.close = "</span>";
                  out.push_back(m);
                  return next;
                },
                items);
  if (GstStructure *raw = set.chain(GST_SUB_ATTRI_TYPE_RAW_DATA))
    collect_underlines(raw, items);

  for (Markup &m : items) {
    m.start = char_boundary(text, m.start);
    m.stop = char_boundary(text, m.stop);
  }
  items.erase(std::remove_if(items.begin(), items.end(),
                             [](const Markup &m) { return m.start >= m.stop; }),
              items.end());
  std::stable_sort(items.begin(), items.end(), [](const Markup &a, const Markup &b) {
    if (a.start != b.start)
      return a.start < b.start;
    if (a.stop != b.stop)
      return a.stop > b.stop;
    return a.order < b.order;
  });

  std::string out;
  out.reserve(text.size() + items.size() * 40);
  static thread_local std::vector<const Markup *> open, reopen;
  open.clear();
  std::size_t next_item = 0, pos = 0;
  for (;;) {
    /* Close what ends here; what crosses it is closed and reopened so
     * that the tags stay nested. */
    std::size_t deepest = open.size();
    for (std::size_t i = 0; i < open.size(); ++i)
      if (open[i]->stop <= pos) {
        deepest = i;
        break;
      }
    if (deepest < open.size()) {
      reopen.clear();
      while (open.size() > deepest) {
        out += open.back()->close;
        if (open.back()->stop > pos)
          reopen.push_back(open.back());
        open.pop_back();
      }
      for (auto it = reopen.rbegin(); it != reopen.rend(); ++it) {
        out += (*it)->opening();
        open.push_back(*it);
      }
    }
    if (pos >= text.size())
      break;
    while (next_item < items.size() && items[next_item].start == pos) {
      out += items[next_item].opening();
      open.push_back(&items[next_item]);
      ++next_item;
    }
    std::size_t next = text.size();
    if (next_item < items.size())
      next = std::min(next, items[next_item].start);
    for (const Markup *m : open)
      next = std::min(next, m->stop);
    append_escaped(out, text, pos, next);
    pos = next;
  }
  return out;
}

}  // namespace webvtt
