/* SubRip cues as attribute sets, and back (docs/subrip-mapping.md).
 *
 * parse_cue_text() reads the tags of a cue's text the way the common
 * players do ({\an1}…{\an9}, {\pos(x,y)}, <b>, <i>, <u>, <s>, <font
 * color= face= size=>); map_cue() builds the cue's attributes with the
 * library's public builders; read_cue() recovers, with the library's
 * readers only, the same view that view_of() gives from the parser's
 * side, so that tests compare the two.
 *
 * Placement uses the webvttcue kind: the overlay's renderer already lays
 * such cues out by the W3C WebVTT rules. Builders need gst_init();
 * readers need gst_sub_attributes_init() too (and print a line per chain
 * step: see webvtt-mapping.h).
 *
 * Internal to this project (static library gstsubattributes-subrip). */
#pragma once

#include <gstsubattributes.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subrip-parser.h"
#include "webvtt-mapping.h"

namespace subrip {

/* The coordinate space of {\pos(x,y)}: the script resolution that players
 * give a SubRip file when they hand its tags to an ASS renderer (FFmpeg's
 * SubRip decoder writes PlayResX 384, PlayResY 288; libass, mpv and VLC
 * read it so). A <font size> is in the same units: pixels of a 288-line
 * frame. */
constexpr float kScriptWidth = 384.0f;
constexpr float kScriptHeight = 288.0f;

/* A SubRip font size as the font kinds' "size": percent of the frame
 * height. */
float size_percent(double subrip_size);

/* "#rrggbb", "#rgb", "rrggbb" or a CSS/HTML colour name (CSS Color Module
 * Level 4, "Named colors"; any case) as ARGB, opaque. */
std::optional<std::uint32_t> parse_colour(std::string_view text);

enum class Tag { Bold, Italic, Underline, Strike, Font };

/* One element of the cue text: its tag, the byte range [start, stop) of
 * the plain text it covers, and for <font> its attributes as written. */
struct Element {
  Tag tag = Tag::Bold;
  std::uint32_t start = 0, stop = 0;
  std::string color, face, size;   // "" when absent
};

/* The text with its tags read. */
struct CueText {
  std::string plain;                 // tags removed, "\n" between lines
  int alignment = 2;                 // the numpad position of {\an}, 2 without
  std::optional<float> pos_x, pos_y; // {\pos(x,y)}, script pixels
  std::vector<Element> elements;     // document order (by opening tag)
};

CueText parse_cue_text(std::string_view text);
/* The same into @out, reusing its storage. */
void parse_cue_text(std::string_view text, CueText &out);

/* The cue's attributes: "webvttcue" with the placement (always),
 * "raw-data" with the plain text and every element, the font shortcuts
 * with the styled ranges, and "subrip-…" extension fields for the index,
 * the box and the text as written. */
webvtt::AttributeSet map_cue(const Cue &cue);
webvtt::AttributeSet map_cue(const Cue &cue, const CueText &text);
/* The same, and @markup (when not null) set to pango_markup(@text), from
 * the styles computed once for both. */
webvtt::AttributeSet map_cue(const Cue &cue, const CueText &text, std::string *markup);

/* One styled range, as a consumer sees it. */
struct Style {
  enum class Property { Weight, Slant, Color, Family, Size, Underline, Strike };
  Property property = Property::Weight;
  std::uint32_t start = 0, stop = 0;
  std::uint32_t number = 0;   // weight, Pango style, ARGB colour
  float size = 0.0f;          // Size: percent of the frame height
  std::string family;
  bool operator==(const Style &o) const {
    return property == o.property && start == o.start && stop == o.stop && number == o.number &&
           size == o.size && family == o.family;
  }
};

/* A cue as its attributes carry it. */
struct CueView {
  std::string index;
  std::string text;              // as written
  std::optional<Box> box;
  std::string plain_text;
  int alignment = 2;             // numpad
  /* With {\pos}: the point, percent of the frame (the webvttcue kind's
   * position and line). */
  std::optional<float> position, line;
  std::vector<Element> elements;
  std::vector<Style> styles;     // by property, in document order within one

  bool operator==(const CueView &o) const;
};

/* What map_cue() should carry, from the parser's side. */
CueView view_of(const Cue &cue, const CueText &text);

/* Whether a cue's attributes (a GstSubAttributesMeta's structure) were
 * made by this mapping: its "webvttcue" carries "subrip-text". */
bool mapped_from_subrip(const GstStructure *meta_structure);

std::optional<CueView> read_cue(const webvtt::AttributeSet &set);
std::optional<CueView> read_cue(const GstStructure *meta_structure);

/* The plain text with the styles as Pango markup (format=pango-markup):
 * <b>, <i>, <u>, <s>, <span foreground= font_family=>; ranges that cross
 * are split so that the markup stays nested. Sizes are left out: markup
 * has no unit relative to the frame. */
std::string pango_markup(const CueView &view);
/* The same from the parser's side (equal to the read-back's). */
std::string pango_markup(const CueText &text);
std::string pango_markup(const webvtt::AttributeSet &set);

/* The rows of the mapping table, for documentation and tests. */
struct MappedField {
  const char *source;      // what of SubRip
  GstSubAttriType kind;
  const char *field;
  bool extension;          // a "subrip-…" field, ignored by the library
};
std::vector<MappedField> mapped_fields();

}  // namespace subrip
