/* WebVTT cues as attribute sets, and back.
 *
 * map_cue() turns one cue of the parser (webvtt-parser.h) into the
 * attributes of this library, built with its public builders; the
 * read_* functions recover, with the library's readers only, everything a
 * VTTCue and its VTTRegion expose. docs/webvtt-mapping.md is the table of
 * the mapping: which kind and field carries each value, in which encoding,
 * and the "webvtt-..." extension fields for what no kind has a field for.
 *
 * Builders need gst_init(); readers need gst_sub_attributes_init() too.
 * The library's readers print "we got a valid sibling!" with g_print on
 * every step along a chain: tools install a print handler around the
 * read_* calls (g_set_print_handler) rather than let it reach stdout.
 *
 * Internal to this project (static library gstsubattributes-webvtt). */
#pragma once

#include <gstsubattributes.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "webvtt-parser.h"

namespace webvtt {

/* The attributes of one cue: for each kind present, the newest attribute
 * of its chain (older links hang off it through "sibling"). Owns what it
 * holds; move-only. */
class AttributeSet {
 public:
  /* The buildable kinds, GST_SUB_ATTRI_TYPE_REGION to _RAW_DATA. */
  static constexpr std::size_t kKindCount = GST_SUB_ATTRI_TYPE_UNKNOWN;

  AttributeSet() = default;
  ~AttributeSet();
  AttributeSet(AttributeSet &&other) noexcept;
  AttributeSet &operator=(AttributeSet &&other) noexcept;
  AttributeSet(const AttributeSet &) = delete;
  AttributeSet &operator=(const AttributeSet &) = delete;

  /* The newest attribute of @kind's chain, borrowed; nullptr when absent
   * or when @kind is not a buildable kind. */
  GstStructure *chain(GstSubAttriType kind) const;
  /* Takes ownership of @chain (may be nullptr), freeing what was there. */
  void set_chain(GstSubAttriType kind, GstStructure *chain);
  /* Gives up the chain of @kind to the caller (nullptr when absent). */
  GstStructure *take_chain(GstSubAttriType kind);
  bool empty() const;

  /* The buffer-meta layout: one field per kind present, named by the
   * kind's structure name ("subtitle/raw-data", ...), of type
   * GST_TYPE_STRUCTURE, holding a copy of the chain. set_fields() adds them
   * to an existing structure (e.g. the meta's own), replacing fields of the
   * same names; to_structure() returns a new structure named @name. */
  void set_fields(GstStructure *target) const;
  GstStructure *to_structure(const char *name) const;
  /* Copies every field of @structure that is named by a buildable kind's
   * structure name and holds an attribute of that kind; other fields are
   * ignored. */
  static AttributeSet from_structure(const GstStructure *structure);

 private:
  std::array<GstStructure *, kKindCount> chains_{};
};

/* The style sheets of a stream (the text of each STYLE block, in file
 * order) as one shared, immutable value: a GstBuffer holding each sheet
 * followed by a NUL byte (the parser has replaced every NUL of the input,
 * so the split is lossless), and its identifier, the 64-bit FNV-1a digest
 * of those bytes. Copies share the buffer (a reference), so every cue of
 * a stream can carry the sheets at the cost of a pointer, whatever their
 * size; a consumer keys what it derives from them (parsed rules) by the
 * identifier. Empty: no style sheets. */
class StyleSheets {
 public:
  StyleSheets() = default;
  /* Copies @texts into a new buffer: once per change, not per cue. */
  explicit StyleSheets(const std::vector<std::string> &texts);
  /* A buffer as found in an attribute (a reference is taken) and the
   * identifier carried beside it. */
  static StyleSheets from_buffer(GstBuffer *buffer, std::uint64_t id);
  StyleSheets(const StyleSheets &other);
  StyleSheets(StyleSheets &&other) noexcept;
  StyleSheets &operator=(StyleSheets other) noexcept;
  ~StyleSheets();

  bool empty() const { return buffer_ == nullptr; }
  GstBuffer *buffer() const { return buffer_; }   // borrowed; never written
  std::uint64_t id() const { return id_; }
  /* The sheets' texts, copied out. */
  std::vector<std::string> texts() const;
  /* The same texts (the identifiers are not compared). */
  bool operator==(const StyleSheets &other) const;
  bool operator!=(const StyleSheets &other) const { return !(*this == other); }

  /* The identifier of a buffer's bytes (FNV-1a, 64 bits). */
  static std::uint64_t digest(const char *data, std::size_t size);

 private:
  GstBuffer *buffer_ = nullptr;
  std::uint64_t id_ = 0;
};

/* The style sheets as a stream delivers them: add() each STYLE block,
 * current() gives the value of all of them so far, made once after each
 * change however many cues ask. */
class StyleSheetsCollector {
 public:
  void add(const std::string &sheet);
  const StyleSheets &current();
  void clear();

 private:
  std::vector<std::string> texts_;
  StyleSheets current_;
  bool changed_ = false;
};

/* How every number is carried: attributes hold 32-bit floats. Values out of
 * float range become infinities (not undefined behaviour). */
float attribute_float(double value);

/* The cue's attributes (docs/webvtt-mapping.md): "webvttcue" with the
 * settings, "region" with the box of the cue's region (when it has one),
 * "raw-data" with the plain text, font shortcuts with the spans of the cue
 * text. @style_sheets, when not empty, go into the webvttcue attribute as
 * "webvtt-style-sheets" (the shared buffer, referenced, not copied) and
 * "webvtt-style-sheets-id"; a producer gives every cue the sheets of its
 * stream, so that a consumer that joins late or seeks has them. Timing is
 * not part of the attributes. */
AttributeSet map_cue(const Cue &cue, const StyleSheets &style_sheets = StyleSheets());
/* The same with the cue text already parsed (parse_cue_text (cue.text)),
 * or a tree of the caller's own; cue.text still goes into "webvtt-text". */
AttributeSet map_cue(const Cue &cue, const Node &cue_text,
                     const StyleSheets &style_sheets = StyleSheets());

/* The rows of the mapping's field table, for documentation and tests:
 * which VTTCue / VTTRegion attribute each field of which kind carries. */
struct MappedField {
  const char *property;
  GstSubAttriType kind;
  const char *field;
  GType type;
  bool extension;     // a "webvtt-..." field, ignored by the library
};
std::vector<MappedField> mapped_fields();

/* A VTTRegion recovered from a region attribute. Numbers are the stored
 * floats. */
struct RegionView {
  std::string id;
  float width = 100.0f;
  std::uint32_t lines = 3;
  float region_anchor_x = 0.0f, region_anchor_y = 100.0f;
  float viewport_anchor_x = 0.0f, viewport_anchor_y = 100.0f;
  Scroll scroll = Scroll::None;
  /* The box as carried ("x-pos", "y-pos", "width", "height", viewport %). */
  float x = 0.0f, y = 0.0f, box_width = 0.0f, box_height = 0.0f;
};

/* One element or timestamp of the cue text, from "webvtt-spans": a byte
 * range [start, stop) of the plain text. */
struct SpanView {
  Node::Type type = Node::Type::Class;   // never Root or Text
  std::uint32_t start = 0, stop = 0;     // stop == start for a Timestamp
  std::vector<std::string> classes;
  std::string annotation;                // Voice: the name; Language: the tag
  double timestamp = 0.0;                // Timestamp: seconds
};

/* A VTTCue recovered from the attributes, with the VTTCue semantics. */
struct CueView {
  std::string id;
  std::string text;                      // as written
  Vertical vertical = Vertical::Horizontal;
  bool snap_to_lines = true;
  std::optional<float> line;             // nullopt: "auto"
  LineAlign line_align = LineAlign::Start;
  std::optional<float> position;         // nullopt: "auto"
  PositionAlign position_align = PositionAlign::Auto;
  float size = 100.0f;
  Align align = Align::Center;
  std::optional<RegionView> region;
  std::string plain_text;                // what raw-data carries
  std::vector<SpanView> spans;           // document order, the first 4096
  guint spans_left_out = 0;              // the elements and timestamps past them
  StyleSheets style_sheets;              // when this cue carries them (shared)
};

/* The cue, or nullopt when @set holds no webvttcue attribute. */
std::optional<CueView> read_cue(const AttributeSet &set);
std::optional<CueView> read_cue(const GstStructure *meta_structure);

/* The text raw-data carries ("" when absent): format=utf8. */
std::string plain_text(const AttributeSet &set);

/* The plain text with the font shortcuts' ranges (and the underline spans)
 * as Pango markup, text escaped: <b>, <i>, <u>, <span foreground=...
 * background=...>: format=pango-markup. Ranges that cross are split so the
 * markup stays well nested; indices off a UTF-8 boundary or past the end
 * are moved back to one. */
std::string pango_markup(const AttributeSet &set);

}  // namespace webvtt
