/* SubRip cues as attribute sets, and back (docs/subrip-mapping.md).
 *
 * The mapping is two tables: kPlacements, the webvttcue fields of each
 * {\an} position, and kElementStyles, which element becomes which font
 * shortcut. The rest is the tag reader and the frame that runs them. */

#include "subrip-mapping.h"

#include "css-colours.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace subrip {

namespace {

/* ---------------------------------------------------------------------
 * Placement: {\an} and {\pos} as webvttcue fields
 * ------------------------------------------------------------------- */

/* The encodings of docs/webvtt-mapping.md. */
enum LineMode : int { kLineAuto = 0, kLineNumber = 1, kLinePercentage = 2 };
enum LineAlign : int { kLineStart = 0, kLineCenter = 1, kLineEnd = 2 };
enum Align : int { kAlignCenter = 1, kAlignLeft = 3, kAlignRight = 4 };
enum PositionAlign : int { kLineLeft = 0, kPositionCenter = 1, kLineRight = 2, kPositionAuto = 3 };

/* A row of the numpad ({\an1} to {\an3} the bottom, 4 to 6 the middle, 7
 * to 9 the top): where the cue's line goes without {\pos}, and which edge
 * of the cue box a {\pos} point holds. */
struct Row {
  int linenum;
  float line;
  int linealign;
  int pos_linealign;
};
constexpr Row kRows[] = {
  {kLineAuto, 0.0f, kLineStart, kLineEnd},             // bottom: as a default cue
  {kLinePercentage, 50.0f, kLineCenter, kLineCenter},  // middle of the frame
  {kLineNumber, 0.0f, kLineStart, kLineStart},         // the first line from the top
};
/* A column (1, 4, 7 left; 2, 5, 8 centre; 3, 6, 9 right): the text
 * alignment, and which side of the cue box a {\pos} point holds. */
struct Column {
  int align;
  int pos_positionalign;
};
constexpr Column kColumns[] = {
  {kAlignLeft, kLineLeft},
  {kAlignCenter, kPositionCenter},
  {kAlignRight, kLineRight},
};

constexpr float kAutoPosition = -1.0f;

/* ---------------------------------------------------------------------
 * Elements and the font shortcuts they become
 * ------------------------------------------------------------------- */

constexpr gint kWeightBold = 700;   // PANGO_WEIGHT_BOLD
constexpr gint kStyleItalic = 2;    // PANGO_STYLE_ITALIC

struct TagName {
  Tag tag;
  const char *name;
};
constexpr TagName kTagNames[] = {
  {Tag::Bold, "b"}, {Tag::Italic, "i"}, {Tag::Underline, "u"}, {Tag::Strike, "s"}, {Tag::Font, "font"},
};

/* Most links of one shortcut chain (as in webvtt-mapping.cpp: every link
 * copies the chain before it). */
constexpr std::size_t kMaxLinks = 256;

constexpr const char *kTextField = "subrip-text";
constexpr const char *kIndexField = "subrip-index";
constexpr const char *kBoxFields[] = {"subrip-x1", "subrip-x2", "subrip-y1", "subrip-y2"};
constexpr const char *kElementsField = "subrip-elements";

/* ---------------------------------------------------------------------
 * Reading the tags
 * ------------------------------------------------------------------- */

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

/* g_ascii_tolower, inline: it runs for every letter of every tag name. */
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/* @a equals the lower-case name @b in any case. */
bool equal_nocase(std::string_view a, const char *b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (b[i] == '\0' || ascii_lower(a[i]) != b[i]) return false;
  return b[a.size()] == '\0';
}

/* The attributes of a <font> tag: name=value, the value in double or
 * single quotes or bare. */
void font_attributes(std::string_view s, Element &e) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size() && is_space(s[pos])) ++pos;
    const std::size_t name = pos;
    while (pos < s.size() && !is_space(s[pos]) && s[pos] != '=') ++pos;
    const std::string_view key = s.substr(name, pos - name);
    while (pos < s.size() && is_space(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '=') {
      if (key.empty()) ++pos;
      continue;
    }
    ++pos;
    while (pos < s.size() && is_space(s[pos])) ++pos;
    std::string_view value;
    if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
      const char quote = s[pos++];
      const std::size_t end = std::min(s.find(quote, pos), s.size());
      value = s.substr(pos, end - pos);
      pos = end + 1;
    } else {
      const std::size_t start = pos;
      while (pos < s.size() && !is_space(s[pos])) ++pos;
      value = s.substr(start, pos - start);
    }
    if (equal_nocase(key, "color"))
      e.color.assign(value);
    else if (equal_nocase(key, "face"))
      e.face.assign(value);
    else if (equal_nocase(key, "size"))
      e.size.assign(value);
  }
}

/* One {\...} override block: the first \an and \pos of the cue count, as
 * in an ASS renderer; every other override is dropped. */
void override_block(std::string_view block, CueText &out, bool &have_alignment) {
  std::size_t pos = 0;
  while ((pos = block.find('\\', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view rest = block.substr(pos);
    if (rest.size() >= 3 && rest.substr(0, 2) == "an" && rest[2] >= '1' && rest[2] <= '9' &&
        (rest.size() == 3 || rest[3] == '\\' || is_space(rest[3]))) {
      if (!have_alignment) out.alignment = rest[2] - '0';
      have_alignment = true;
    } else if (rest.substr(0, 4) == "pos(" && !out.pos_x) {
      const std::size_t close = rest.find(')');
      if (close == std::string_view::npos) continue;
      std::string args(rest.substr(4, close - 4));
      char *end = nullptr;
      const double x = g_ascii_strtod(args.c_str(), &end);
      while (end && is_space(*end)) ++end;
      if (end == args.c_str() || end == nullptr || *end != ',') continue;
      char *end_y = nullptr;
      const double y = g_ascii_strtod(end + 1, &end_y);
      while (end_y && is_space(*end_y)) ++end_y;
      if (end_y == end + 1 || *end_y != '\0' || !std::isfinite(x) || !std::isfinite(y)) continue;
      out.pos_x = webvtt::attribute_float(x);
      out.pos_y = webvtt::attribute_float(y);
    }
  }
}

}  // namespace

float size_percent(double subrip_size) {
  return webvtt::attribute_float(subrip_size * 100.0 / kScriptHeight);
}

std::optional<std::uint32_t> parse_colour(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string_view hex = text;
  const bool hash = !hex.empty() && hex.front() == '#';
  if (hash) hex.remove_prefix(1);
  const bool all_hex = !hex.empty() && std::all_of(hex.begin(), hex.end(), [](char c) { return g_ascii_isxdigit(c) != 0; });
  if (all_hex && (hex.size() == 6 || (hash && hex.size() == 3))) {
    std::uint32_t rgb = 0;
    for (char c : hex) {
      const std::uint32_t d = static_cast<std::uint32_t>(g_ascii_xdigit_value(c));
      rgb = hex.size() == 3 ? (rgb << 8) | (d << 4) | d : (rgb << 4) | d;
    }
    return 0xff000000u | rgb;
  }
  /* The names are sorted: a binary search of the name in lower case. */
  char lower[32];
  if (text.empty() || text.size() >= sizeof lower) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return std::nullopt;
    lower[i] = ascii_lower(text[i]);
  }
  lower[text.size()] = '\0';
  const auto *end = std::end(detail::kCssColours);
  const auto *found = std::lower_bound(std::begin(detail::kCssColours), end, lower,
                                       [](const detail::NamedColour &c, const char *name) { return std::strcmp(c.name, name) < 0; });
  if (found != end && std::strcmp(found->name, lower) == 0) return 0xff000000u | found->rgb;
  return std::nullopt;
}

CueText parse_cue_text(std::string_view s) {
  CueText out;
  parse_cue_text(s, out);
  return out;
}

namespace {

/* The known tag named @name (any case), or nullptr. */
const TagName *known_tag(std::string_view name) {
  if (name.size() != 1 && name.size() != 4) return nullptr;   // the lengths of kTagNames
  const char first = ascii_lower(name[0]);
  for (const TagName &t : kTagNames)
    if (t.name[0] == first && equal_nocase(name, t.name)) return &t;
  return nullptr;
}

constexpr std::uint32_t kStillOpen = UINT32_MAX;   // an element's stop while parsing

}  // namespace

void parse_cue_text(std::string_view s, CueText &out) {
  out.plain.clear();
  out.plain.reserve(s.size());
  out.alignment = 2;
  out.pos_x.reset();
  out.pos_y.reset();
  /* The elements of the last text are reused: a new one is value-
   * initialised, which costs more than the rest of reading its tag. */
  std::size_t count = 0;
  auto new_element = [&out, &count]() -> Element & {
    if (count == out.elements.size()) out.elements.emplace_back();
    Element &e = out.elements[count++];
    e.color.clear();
    e.face.clear();
    e.size.clear();
    return e;
  };
  bool have_alignment = false;
  /* Elements not closed yet, by tag: a closing tag of a tag none is open
   * of needs no search. */
  std::size_t open_count[G_N_ELEMENTS(kTagNames)] = {};
  std::size_t i = 0;
  while (i < s.size()) {
    /* Text up to the next character that may start a tag, as it is. */
    std::size_t run = i;
    while (run < s.size() && s[run] != '{' && s[run] != '<') ++run;
    out.plain.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const char c = s[i];
    if (c == '{' && i + 1 < s.size() && s[i + 1] == '\\') {
      const std::size_t close = s.find('}', i);
      if (close != std::string_view::npos) {
        override_block(s.substr(i + 1, close - i - 1), out, have_alignment);
        i = close + 1;
        continue;
      }
    } else if (c == '<') {
      /* A tag starts with a letter, after an optional "/" and spaces, and
       * ends at the next ">"; "<" before anything else is text (as
       * subparse reads it). */
      std::size_t j = i + 1;
      const bool closing = j < s.size() && s[j] == '/';
      if (closing) ++j;
      while (j < s.size() && s[j] == ' ') ++j;
      const std::size_t gt = j < s.size() && is_alpha(s[j]) ? s.find('>', j) : std::string_view::npos;
      if (gt != std::string_view::npos) {
        std::size_t name_end = j;
        while (name_end < gt && is_alnum(s[name_end])) ++name_end;
        const TagName *known = known_tag(s.substr(j, name_end - j));
        const auto at = static_cast<std::uint32_t>(out.plain.size());
        if (known && !closing) {
          Element &e = new_element();
          e.tag = known->tag;
          e.start = at;
          e.stop = kStillOpen;
          if (e.tag == Tag::Font) font_attributes(s.substr(name_end, gt - name_end), e);
          ++open_count[known - kTagNames];
        } else if (known && open_count[known - kTagNames] > 0) {
          /* Closes the innermost open element of its kind; an end tag
           * with none open is dropped. */
          for (std::size_t k = count; k-- > 0;) {
            Element &e = out.elements[k];
            if (e.tag == known->tag && e.stop == kStillOpen) {
              e.stop = at;
              --open_count[known - kTagNames];
              break;
            }
          }
        }
        /* Unknown tags are dropped as subparse drops them. */
        i = gt + 1;
        continue;
      }
    }
    out.plain += c;
    ++i;
  }
  out.elements.resize(count);
  for (Element &e : out.elements)
    if (e.stop == kStillOpen) e.stop = static_cast<std::uint32_t>(out.plain.size());
}

/* ---------------------------------------------------------------------
 * Building
 * ------------------------------------------------------------------- */

namespace {

/* Field names as quarks, made once: every cue sets them, and
 * g_quark_from_string takes GLib's global quark lock each time. */
struct Quarks {
  GQuark text, index, box[4], elements, start, stop, color, face, size;
  GQuark tags[G_N_ELEMENTS(kTagNames)];
};

const Quarks &quarks() {
  static const Quarks q = [] {
    Quarks r{};
    r.text = g_quark_from_static_string(kTextField);
    r.index = g_quark_from_static_string(kIndexField);
    for (std::size_t i = 0; i < 4; ++i) r.box[i] = g_quark_from_static_string(kBoxFields[i]);
    r.elements = g_quark_from_static_string(kElementsField);
    r.start = g_quark_from_static_string("start-index");
    r.stop = g_quark_from_static_string("stop-index");
    r.color = g_quark_from_static_string("color");
    r.face = g_quark_from_static_string("face");
    r.size = g_quark_from_static_string("size");
    for (std::size_t i = 0; i < G_N_ELEMENTS(kTagNames); ++i) r.tags[i] = g_quark_from_static_string(kTagNames[i].name);
    return r;
  }();
  return q;
}

GQuark tag_quark(Tag tag) {
  for (std::size_t i = 0; i < G_N_ELEMENTS(kTagNames); ++i)
    if (kTagNames[i].tag == tag) return quarks().tags[i];
  return 0;
}

/* GValues of each field type, initialised once: a copy of an empty one
 * is an initialised value without g_value_init's type lookups. */
struct EmptyValues {
  GValue string = G_VALUE_INIT, int_ = G_VALUE_INIT, uint = G_VALUE_INIT;
  EmptyValues() {
    g_value_init(&string, G_TYPE_STRING);
    g_value_init(&int_, G_TYPE_INT);
    g_value_init(&uint, G_TYPE_UINT);
  }
};
const EmptyValues &empty_values() {
  static const EmptyValues values;
  return values;
}

void take_string(GstStructure *s, GQuark field, const std::string &text) {
  GValue value = empty_values().string;
  char *copy = static_cast<char *>(g_malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  g_value_take_string(&value, copy);
  gst_structure_id_take_value(s, field, &value);
}

void take_int(GstStructure *s, GQuark field, gint number) {
  GValue value = empty_values().int_;
  g_value_set_int(&value, number);
  gst_structure_id_take_value(s, field, &value);
}

void take_uint(GstStructure *s, GQuark field, guint number) {
  GValue value = empty_values().uint;
  g_value_set_uint(&value, number);
  gst_structure_id_take_value(s, field, &value);
}

/* "subrip-elements": every element, in document order, named by its tag,
 * with its range and <font>'s attributes as written. */
void set_elements(GstStructure *raw, const std::vector<Element> &elements) {
  if (elements.empty()) return;
  const Quarks &q = quarks();
  GValue array = G_VALUE_INIT;
  gst_value_array_init(&array, static_cast<guint>(elements.size()));
  for (const Element &e : elements) {
    GstStructure *s = gst_structure_new_id_empty(tag_quark(e.tag));
    take_uint(s, q.start, e.start);
    take_uint(s, q.stop, e.stop);
    const std::pair<GQuark, const std::string *> attributes[] = {
        {q.color, &e.color}, {q.face, &e.face}, {q.size, &e.size}};
    for (const auto &[field, value] : attributes)
      if (!value->empty()) take_string(s, field, *value);
    GValue item = G_VALUE_INIT;
    g_value_init(&item, GST_TYPE_STRUCTURE);
    g_value_take_boxed(&item, s);
    gst_value_array_append_and_take_value(&array, &item);
  }
  gst_structure_id_take_value(raw, q.elements, &array);
}

/* The font shortcuts of the elements, one per styled property: what
 * view_of() expects back and map_cue() builds. Within a property, document
 * order; each property at most kMaxLinks. */
void styles_of(const std::vector<Element> &elements, std::vector<Style> &styles) {
  /* The styles of the last cue are reused (see parse_cue_text()). */
  std::size_t count = 0;
  using P = Style::Property;
  for (P property : {P::Weight, P::Slant, P::Color, P::Family, P::Size, P::Underline, P::Strike}) {
    std::size_t links = 0;
    for (const Element &e : elements) {
      if (links == kMaxLinks) break;
      std::uint32_t number = 0;
      float size = 0.0f;
      bool styled = false;
      switch (property) {
        case P::Weight: styled = e.tag == Tag::Bold; number = kWeightBold; break;
        case P::Slant: styled = e.tag == Tag::Italic; number = kStyleItalic; break;
        case P::Underline: styled = e.tag == Tag::Underline; break;
        case P::Strike: styled = e.tag == Tag::Strike; break;
        case P::Color:
          if (e.tag == Tag::Font && !e.color.empty())
            if (auto argb = parse_colour(e.color)) styled = true, number = *argb;
          break;
        case P::Family: styled = e.tag == Tag::Font && !e.face.empty(); break;
        case P::Size:
          if (e.tag == Tag::Font && !e.size.empty()) {
            char *end = nullptr;
            const double value = g_ascii_strtod(e.size.c_str(), &end);
            const bool plain_number = g_ascii_isdigit(e.size[0]) && end && *end == '\0';
            if (plain_number && value > 0.0 && std::isfinite(size_percent(value)))
              styled = true, size = size_percent(value);
          }
          break;
      }
      if (!styled) continue;
      ++links;
      if (count == styles.size()) styles.emplace_back();
      Style &st = styles[count++];
      st.property = property;
      st.start = e.start;
      st.stop = e.stop;
      st.number = number;
      st.size = size;
      if (property == P::Family)
        st.family = e.face;
      else
        st.family.clear();
    }
  }
  styles.resize(count);
}

std::vector<Style> styles_of(const std::vector<Element> &elements) {
  std::vector<Style> styles;
  styles_of(elements, styles);
  return styles;
}

GstStructure *build_link(GstStructure *sibling, const Style &st) {
  using P = Style::Property;
  switch (st.property) {
    case P::Weight:
      return gst_sub_attributes_font_sc_weight_add(sibling, st.start, st.stop, static_cast<gint>(st.number));
    case P::Slant:
      return gst_sub_attributes_font_sc_style_add(sibling, st.start, st.stop, static_cast<gint>(st.number));
    case P::Color:
      return gst_sub_attributes_font_sc_color_add(sibling, st.start, st.stop, st.number);
    case P::Family:
      return gst_sub_attributes_font_sc_family_add(sibling, st.start, st.stop, st.family.c_str());
    case P::Size:
      return gst_sub_attributes_font_sc_size_add(sibling, st.start, st.stop, st.size);
    default:
      return nullptr;   // <u>, <s>: "subrip-elements" only
  }
}

GstSubAttriType kind_of(Style::Property p) {
  using P = Style::Property;
  switch (p) {
    case P::Weight: return GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT;
    case P::Slant: return GST_SUB_ATTRI_TYPE_FONT_SC_STYLE;
    case P::Color: return GST_SUB_ATTRI_TYPE_FONT_SC_COLOR;
    case P::Family: return GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY;
    case P::Size: return GST_SUB_ATTRI_TYPE_FONT_SC_SIZE;
    default: return GST_SUB_ATTRI_TYPE_UNKNOWN;
  }
}

struct Placement {
  float line;
  int linenum, linealign, align;
  float position;
  int positionalign;
};

Placement placement_of(const CueText &text) {
  const int an = std::clamp(text.alignment, 1, 9);
  const Row &row = kRows[(an - 1) / 3];
  const Column &column = kColumns[(an - 1) % 3];
  /* A point off the frame is held at its edge: WebVTT positions and lines
   * are percentages from 0 to 100. */
  auto percent = [](float v, float extent) { return webvtt::attribute_float(std::clamp(v * 100.0 / extent, 0.0, 100.0)); };
  if (text.pos_x && text.pos_y)
    return {percent(*text.pos_y, kScriptHeight), kLinePercentage, row.pos_linealign, column.align,
            percent(*text.pos_x, kScriptWidth), column.pos_positionalign};
  return {row.line, row.linenum, row.linealign, column.align, kAutoPosition, kPositionAuto};
}

GstStructure *build_placement(const Placement &p) {
  constexpr float kFullWidth = 100.0f;
  constexpr int kHorizontal = 0;
  return gst_sub_attributes_webvttcue_add(nullptr, p.line, p.linenum, p.linealign, p.align, kFullWidth, p.position,
                                          p.positionalign, kHorizontal);
}

/* Without {\pos}, a cue's "webvttcue" is one of nine placements, each
 * built once by the library's builder with "subrip-text" (and
 * "subrip-index") in place, holding no string, and copied for each cue:
 * a copy is made in its final size and appends its fields without the
 * checks and the search of setting them one by one. The cue's strings go
 * into the copy's fields in place. The attributes stay the same, byte for
 * byte (the benchmark file's, serialised, compared). */
class PlacementTemplates {
 public:
  PlacementTemplates() {
    const Quarks &q = quarks();
    for (int an = 1; an <= 9; ++an) {
      CueText text;
      text.alignment = an;
      for (bool index : {false, true}) {
        GstStructure *placement = build_placement(placement_of(text));
        if (placement) {
          take_no_string(placement, q.text);
          if (index) take_no_string(placement, q.index);
        }
        templates_[an - 1][index] = placement;
      }
    }
  }
  ~PlacementTemplates() {
    for (auto &pair : templates_)
      for (GstStructure *placement : pair)
        if (placement) gst_structure_free(placement);
  }
  PlacementTemplates(const PlacementTemplates &) = delete;
  PlacementTemplates &operator=(const PlacementTemplates &) = delete;

  GstStructure *copy(int alignment, bool with_index) const {
    const GstStructure *placement = templates_[std::clamp(alignment, 1, 9) - 1][with_index];
    return placement ? gst_structure_copy(placement) : nullptr;
  }

 private:
  static void take_no_string(GstStructure *s, GQuark field) {
    GValue value = empty_values().string;
    gst_structure_id_take_value(s, field, &value);
  }
  GstStructure *templates_[9][2] = {};
};

const PlacementTemplates &placement_templates() {
  static const PlacementTemplates templates;
  return templates;
}

/* The cue's strings for a copy's "subrip-text" and "subrip-index" (UTF-8:
 * the parser made them so). */
struct CueStrings {
  GQuark text_field, index_field;
  const std::string *text, *index;
};

gboolean take_cue_string(GQuark field, GValue *value, gpointer data) {
  const auto *strings = static_cast<const CueStrings *>(data);
  const std::string *text = field == strings->text_field    ? strings->text
                            : field == strings->index_field ? strings->index
                                                            : nullptr;
  if (text) g_value_take_string(value, g_strndup(text->data(), text->size()));
  return TRUE;
}

}  // namespace

namespace {
std::string markup_of_styles(const std::string &text, const std::vector<Style> &styles);
void markup_of_styles(const std::string &text, const std::vector<Style> &styles, std::string &out);


/* Kept between cues, one a thread (see markup_scratch()). */
G_GNUC_NO_INLINE std::vector<Style> &styles_scratch() {
  static thread_local std::vector<Style> styles;
  return styles;
}

}  // namespace

webvtt::AttributeSet map_cue(const Cue &cue) { return map_cue(cue, parse_cue_text(cue.text)); }

webvtt::AttributeSet map_cue(const Cue &cue, const CueText &text) { return map_cue(cue, text, nullptr); }

webvtt::AttributeSet map_cue(const Cue &cue, const CueText &text, std::string *markup) {
  webvtt::AttributeSet set;
  std::vector<Style> &styles = styles_scratch();
  styles_of(text.elements, styles);
  if (markup) markup_of_styles(text.plain, styles, *markup);
  const Quarks &q = quarks();
  GstStructure *placement = nullptr;
  if (text.pos_x && text.pos_y) {
    placement = build_placement(placement_of(text));
    if (placement) {
      take_string(placement, q.text, cue.text);
      if (!cue.index.empty()) take_string(placement, q.index, cue.index);
    }
  } else {
    placement = placement_templates().copy(text.alignment, !cue.index.empty());
    CueStrings strings{q.text, q.index, &cue.text, &cue.index};
    if (placement) gst_structure_map_in_place(placement, take_cue_string, &strings);
  }
  if (placement) {
    if (cue.box) {
      const gint corners[] = {cue.box->x1, cue.box->x2, cue.box->y1, cue.box->y2};
      for (std::size_t i = 0; i < 4; ++i) take_int(placement, q.box[i], corners[i]);
    }
  }
  set.set_chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE, placement);

  GstStructure *raw = gst_sub_attributes_rawdata_add(nullptr, text.plain.c_str());
  if (raw) set_elements(raw, text.elements);
  set.set_chain(GST_SUB_ATTRI_TYPE_RAW_DATA, raw);

  /* Oldest link first: a consumer applying a chain oldest first lets the
   * inner element win. */
  for (const Style &st : styles) {
    const GstSubAttriType kind = kind_of(st.property);
    if (kind == GST_SUB_ATTRI_TYPE_UNKNOWN) continue;
    if (GstStructure *newer = build_link(set.chain(kind), st)) set.set_chain(kind, newer);
  }
  return set;
}

bool mapped_from_subrip(const GstStructure *meta_structure) {
  const GValue *placement =
      gst_structure_id_get_value(meta_structure, gst_sub_attributes_type_to_quark(GST_SUB_ATTRI_TYPE_WEBVTTCUE));
  return placement != nullptr && G_VALUE_HOLDS(placement, GST_TYPE_STRUCTURE) &&
         gst_structure_id_has_field(gst_value_get_structure(placement), quarks().text);
}

bool CueView::operator==(const CueView &o) const {
  auto same_elements = [](const std::vector<Element> &a, const std::vector<Element> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Element &x, const Element &y) {
      return x.tag == y.tag && x.start == y.start && x.stop == y.stop && x.color == y.color &&
             x.face == y.face && x.size == y.size;
    });
  };
  return index == o.index && text == o.text && box == o.box && plain_text == o.plain_text &&
         alignment == o.alignment && position == o.position && line == o.line &&
         same_elements(elements, o.elements) && styles == o.styles;
}

CueView view_of(const Cue &cue, const CueText &text) {
  CueView v;
  v.index = cue.index;
  v.text = cue.text;
  v.box = cue.box;
  v.plain_text = text.plain;
  v.alignment = std::clamp(text.alignment, 1, 9);
  if (text.pos_x && text.pos_y) {
    const Placement p = placement_of(text);
    v.position = p.position;
    v.line = p.line;
  }
  v.elements = text.elements;
  v.styles = styles_of(text.elements);
  return v;
}

/* ---------------------------------------------------------------------
 * Reading back
 * ------------------------------------------------------------------- */

namespace {

std::string string_field(const GstStructure *s, const char *field) {
  const char *v = gst_structure_get_string(s, field);
  return v ? v : "";
}

/* Walks a chain newest first; the styles come out oldest first. */
template <typename Read>
void read_chain(GstStructure *link, Style::Property property, Read read, std::vector<Style> &out) {
  const std::size_t first = out.size();
  while (link && out.size() - first < kMaxLinks) {
    Style st;
    st.property = property;
    link = read(link, st);
    out.push_back(std::move(st));
  }
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

std::optional<CueView> read_chains(GstStructure *placement, GstStructure *raw,
                                   GstStructure *const *shortcut /* by kind */) {
  if (placement == nullptr) return std::nullopt;
  CueView v;
  gfloat line = 0, size = 100, position = kAutoPosition;
  gint linenum = kLineAuto, linealign = kLineStart, align = kAlignCenter, positionalign = kPositionAuto,
       vertical = 0;
  gst_sub_attributes_webvttcue_parse(placement, &line, &linenum, &linealign, &align, &size, &position,
                                     &positionalign, &vertical);
  const int column = align == kAlignLeft ? 0 : align == kAlignRight ? 2 : 1;
  int row = 0;
  if (!(position < 0.0f)) {
    v.position = position;
    v.line = line;
    row = linealign == kLineEnd ? 0 : linealign == kLineCenter ? 1 : 2;
  } else {
    row = linenum == kLinePercentage ? 1 : linenum == kLineNumber ? 2 : 0;
  }
  v.alignment = row * 3 + column + 1;
  v.text = string_field(placement, kTextField);
  v.index = string_field(placement, kIndexField);
  gint corners[4];
  bool box = true;
  for (std::size_t i = 0; i < 4; ++i) box = box && gst_structure_get_int(placement, kBoxFields[i], &corners[i]);
  if (box) v.box = Box{corners[0], corners[1], corners[2], corners[3]};

  if (raw) {
    const gchar *plain = nullptr;
    gst_sub_attributes_raw_data(raw, &plain);
    v.plain_text = plain ? plain : "";
    const GValue *array = gst_structure_get_value(raw, kElementsField);
    if (array && GST_VALUE_HOLDS_ARRAY(array)) {
      for (guint i = 0, n = gst_value_array_get_size(array); i < n; ++i) {
        const GValue *item = gst_value_array_get_value(array, i);
        if (!GST_VALUE_HOLDS_STRUCTURE(item)) continue;
        const GstStructure *s = gst_value_get_structure(item);
        const TagName *known = nullptr;
        for (const TagName &t : kTagNames)
          if (gst_structure_has_name(s, t.name)) known = &t;
        if (known == nullptr) continue;
        Element e;
        e.tag = known->tag;
        gst_structure_get_uint(s, "start-index", &e.start);
        gst_structure_get_uint(s, "stop-index", &e.stop);
        e.color = string_field(s, "color");
        e.face = string_field(s, "face");
        e.size = string_field(s, "size");
        v.elements.push_back(std::move(e));
      }
    }
  }

  using P = Style::Property;
  read_chain(shortcut[GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT], P::Weight, [](GstStructure *a, Style &st) {
    gint weight = 0;
    GstStructure *next = gst_sub_attributes_font_sc_weight_parse(a, &st.start, &st.stop, &weight);
    st.number = static_cast<std::uint32_t>(weight);
    return next;
  }, v.styles);
  read_chain(shortcut[GST_SUB_ATTRI_TYPE_FONT_SC_STYLE], P::Slant, [](GstStructure *a, Style &st) {
    gint style = 0;
    GstStructure *next = gst_sub_attributes_font_sc_style_parse(a, &st.start, &st.stop, &style);
    st.number = static_cast<std::uint32_t>(style);
    return next;
  }, v.styles);
  read_chain(shortcut[GST_SUB_ATTRI_TYPE_FONT_SC_COLOR], P::Color, [](GstStructure *a, Style &st) {
    return gst_sub_attributes_font_sc_color_parse(a, &st.start, &st.stop, &st.number);
  }, v.styles);
  read_chain(shortcut[GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY], P::Family, [](GstStructure *a, Style &st) {
    const gchar *family = nullptr;
    GstStructure *next = gst_sub_attributes_font_sc_family_parse(a, &st.start, &st.stop, &family);
    st.family = family ? family : "";
    return next;
  }, v.styles);
  read_chain(shortcut[GST_SUB_ATTRI_TYPE_FONT_SC_SIZE], P::Size, [](GstStructure *a, Style &st) {
    return gst_sub_attributes_font_sc_size_parse(a, &st.start, &st.stop, &st.size);
  }, v.styles);
  /* <u> and <s> have no kind: they are read from the elements. */
  for (P property : {P::Underline, P::Strike}) {
    std::size_t links = 0;
    for (const Element &e : v.elements) {
      if (links == kMaxLinks) break;
      if (e.tag != (property == P::Underline ? Tag::Underline : Tag::Strike)) continue;
      Style st;
      st.property = property;
      st.start = e.start;
      st.stop = e.stop;
      v.styles.push_back(st);
      ++links;
    }
  }
  return v;
}

/* The attribute of @kind held by a meta-layout structure, or nullptr. */
GstStructure *held(const GstStructure *s, GstSubAttriType kind) {
  const GValue *v = gst_structure_id_get_value(s, gst_sub_attributes_type_to_quark(kind));
  if (v == nullptr || !GST_VALUE_HOLDS_STRUCTURE(v)) return nullptr;
  GstStructure *a = const_cast<GstStructure *>(gst_value_get_structure(v));
  GstSubAttriType type;
  return gst_sub_attributes_get_attri_type(a, &type) && type == kind ? a : nullptr;
}

}  // namespace

std::optional<CueView> read_cue(const webvtt::AttributeSet &set) {
  GstStructure *chains[webvtt::AttributeSet::kKindCount];
  for (std::size_t k = 0; k < webvtt::AttributeSet::kKindCount; ++k)
    chains[k] = set.chain(static_cast<GstSubAttriType>(k));
  return read_chains(chains[GST_SUB_ATTRI_TYPE_WEBVTTCUE], chains[GST_SUB_ATTRI_TYPE_RAW_DATA], chains);
}

std::optional<CueView> read_cue(const GstStructure *meta_structure) {
  if (meta_structure == nullptr) return std::nullopt;
  GstStructure *chains[webvtt::AttributeSet::kKindCount];
  for (std::size_t k = 0; k < webvtt::AttributeSet::kKindCount; ++k)
    chains[k] = held(meta_structure, static_cast<GstSubAttriType>(k));
  return read_chains(chains[GST_SUB_ATTRI_TYPE_WEBVTTCUE], chains[GST_SUB_ATTRI_TYPE_RAW_DATA], chains);
}

/* ---------------------------------------------------------------------
 * Pango markup
 * ------------------------------------------------------------------- */

namespace {

std::size_t char_boundary(const std::string &text, std::size_t index) {
  index = std::min(index, text.size());
  while (index > 0 && index < text.size() && (static_cast<unsigned char>(text[index]) & 0xc0) == 0x80) --index;
  return index;
}

/* Bytes that g_markup_escape_text changes: the five markup characters,
 * control characters and the lead byte of U+0080 to U+00BF (C1 controls
 * among them). Most text has none and is copied as it is. */
constexpr bool needs_escaping(unsigned char c) {
  return c == '&' || c == '<' || c == '>' || c == '\'' || c == '"' || c == 0x7f || c == 0xc2 ||
         (c < 0x20 && c != '\t' && c != '\n' && c != '\r');
}

struct EscapeTable {
  bool escaped[256] = {};
  constexpr EscapeTable() {
    for (unsigned c = 0; c < 256; ++c) escaped[c] = needs_escaping(static_cast<unsigned char>(c));
  }
};
constexpr EscapeTable kEscape;

void append_escaped(std::string &out, const std::string &text, std::size_t from, std::size_t to) {
  if (to <= from) return;
  std::size_t i = from;
  while (i < to && !kEscape.escaped[static_cast<unsigned char>(text[i])]) ++i;
  if (i == to) {
    out.append(text, from, to - from);
    return;
  }
  gchar *escaped = g_markup_escape_text(text.data() + from, static_cast<gssize>(to - from));
  out += escaped;
  g_free(escaped);
}

/* One styled range as markup: its tags, the opening one in a shared
 * buffer (opens) at [open, open + open_size). */
struct Markup {
  std::size_t start, stop;
  std::size_t open, open_size;
  std::string_view close;
  std::size_t order;
};

void append_hex(std::string &out, std::uint32_t rgb) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char hex[6];
  for (int i = 5; i >= 0; --i, rgb >>= 4) hex[i] = kDigits[rgb & 0xf];
  out.append(hex, sizeof hex);
}

/* Appends the opening tag of @st to @opens and returns the closing one. */
std::string_view markup_of(const Style &st, std::string &opens) {
  using P = Style::Property;
  switch (st.property) {
    case P::Weight:
      if (st.number == static_cast<std::uint32_t>(kWeightBold)) {
        opens += "<b>";
        return "</b>";
      }
      opens += "<span weight=\"";
      opens += std::to_string(st.number);
      opens += "\">";
      return "</span>";
    case P::Slant:
      if (st.number == kStyleItalic) {
        opens += "<i>";
        return "</i>";
      }
      opens += "<span style=\"normal\">";
      return "</span>";
    case P::Underline: opens += "<u>"; return "</u>";
    case P::Strike: opens += "<s>"; return "</s>";
    case P::Color:
      opens += "<span foreground=\"#";
      append_hex(opens, st.number & 0xffffffu);
      opens += "\">";
      return "</span>";
    case P::Family:
      opens += "<span font_family=\"";
      append_escaped(opens, st.family, 0, st.family.size());
      opens += "\">";
      return "</span>";
    case P::Size: break;
  }
  return "";
}

/* What markup_of_styles() works in, kept between cues. */
struct MarkupScratch {
  std::vector<Markup> items;
  std::string opens;
  std::vector<const Markup *> open, reopen;
};

/* One a thread, reached once a cue (each thread_local access in a
 * shared library is a call). */
G_GNUC_NO_INLINE MarkupScratch &markup_scratch() {
  static thread_local MarkupScratch scratch;
  return scratch;
}

void markup_of_styles(const std::string &text, const std::vector<Style> &styles, std::string &out) {
  MarkupScratch &scratch = markup_scratch();
  std::vector<Markup> &items = scratch.items;
  std::string &opens = scratch.opens;
  items.clear();
  opens.clear();
  for (const Style &st : styles) {
    if (st.property == Style::Property::Size) continue;
    const std::size_t start = char_boundary(text, st.start), stop = char_boundary(text, st.stop);
    if (start >= stop) continue;
    const std::size_t at = opens.size();
    const std::string_view close = markup_of(st, opens);
    items.push_back({start, stop, at, opens.size() - at, close, items.size()});
  }
  /* Every order differs: the sort is as stable as a stable one. */
  std::sort(items.begin(), items.end(), [](const Markup &a, const Markup &b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.stop != b.stop) return a.stop > b.stop;
    return a.order < b.order;
  });
  out.clear();
  out.reserve(text.size() + opens.size() + items.size() * 8);
  std::vector<const Markup *> &open = scratch.open, &reopen = scratch.reopen;
  open.clear();
  auto open_tag = [&](const Markup *m) {
    out.append(opens, m->open, m->open_size);
    open.push_back(m);
  };
  std::size_t next_item = 0, pos = 0;
  for (;;) {
    /* Close what ends here; what crosses it is closed and reopened. */
    std::size_t deepest = open.size();
    for (std::size_t i = 0; i < open.size(); ++i)
      if (open[i]->stop <= pos) {
        deepest = i;
        break;
      }
    reopen.clear();
    while (open.size() > deepest) {
      out += open.back()->close;
      if (open.back()->stop > pos) reopen.push_back(open.back());
      open.pop_back();
    }
    for (auto it = reopen.rbegin(); it != reopen.rend(); ++it) open_tag(*it);
    if (pos >= text.size()) break;
    while (next_item < items.size() && items[next_item].start == pos) open_tag(&items[next_item++]);
    std::size_t next = text.size();
    if (next_item < items.size()) next = std::min(next, items[next_item].start);
    for (const Markup *m : open) next = std::min(next, m->stop);
    append_escaped(out, text, pos, next);
    pos = next;
  }
}

std::string markup_of_styles(const std::string &text, const std::vector<Style> &styles) {
  std::string out;
  markup_of_styles(text, styles, out);
  return out;
}

}  // namespace

std::string pango_markup(const CueView &view) { return markup_of_styles(view.plain_text, view.styles); }

std::string pango_markup(const CueText &text) { return markup_of_styles(text.plain, styles_of(text.elements)); }

std::string pango_markup(const webvtt::AttributeSet &set) {
  const std::optional<CueView> view = subrip::read_cue(set);
  return view ? pango_markup(*view) : std::string();
}

std::vector<MappedField> mapped_fields() {
  return {
      {"{\\an1} … {\\an9}, {\\pos(x,y)}", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "line", false},
      {"{\\an1} … {\\an9}, {\\pos(x,y)}", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "linenum", false},
      {"{\\an1} … {\\an9}, {\\pos(x,y)}", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "linealign", false},
      {"{\\an1} … {\\an9}", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "align", false},
      {"(full width)", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "size", false},
      {"{\\pos(x,y)}", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "positon", false},
      {"{\\pos(x,y)}", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "positionalign", false},
      {"(horizontal)", GST_SUB_ATTRI_TYPE_WEBVTTCUE, "vertical", false},
      {"cue text as written", GST_SUB_ATTRI_TYPE_WEBVTTCUE, kTextField, true},
      {"index line", GST_SUB_ATTRI_TYPE_WEBVTTCUE, kIndexField, true},
      {"X1:", GST_SUB_ATTRI_TYPE_WEBVTTCUE, kBoxFields[0], true},
      {"X2:", GST_SUB_ATTRI_TYPE_WEBVTTCUE, kBoxFields[1], true},
      {"Y1:", GST_SUB_ATTRI_TYPE_WEBVTTCUE, kBoxFields[2], true},
      {"Y2:", GST_SUB_ATTRI_TYPE_WEBVTTCUE, kBoxFields[3], true},
      {"plain text", GST_SUB_ATTRI_TYPE_RAW_DATA, "raw-subtitle", false},
      {"every element", GST_SUB_ATTRI_TYPE_RAW_DATA, kElementsField, true},
      {"<b>", GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT, "weight", false},
      {"<i>", GST_SUB_ATTRI_TYPE_FONT_SC_STYLE, "style", false},
      {"<font color>", GST_SUB_ATTRI_TYPE_FONT_SC_COLOR, "color", false},
      {"<font face>", GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY, "family", false},
      {"<font size>", GST_SUB_ATTRI_TYPE_FONT_SC_SIZE, "size", false},
  };
}

}  // namespace subrip
