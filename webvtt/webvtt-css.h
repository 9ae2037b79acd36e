/* CSS for WebVTT STYLE blocks: a tokenizer and rule parser (CSS Syntax
 * Module Level 3), the selectors the W3C WebVTT standard gives meaning to
 * (section "The ::cue pseudo-element", Selectors Level 4 forms), and the
 * cascade of "Applying CSS properties to WebVTT Node Objects" with its
 * list of properties that apply. */
#ifndef WEBVTT_CSS_H
#define WEBVTT_CSS_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace webvtt::css {

/* CSS Syntax 3, section 4: the tokens a rule parser needs. */
struct Token {
  enum class Type {
    Ident, Function, AtKeyword, Hash, String, BadString, Url, BadUrl, Delim,
    Number, Percentage, Dimension, Whitespace, Cdo, Cdc, Colon, Semicolon,
    Comma, LeftBracket, RightBracket, LeftParen, RightParen, LeftBrace,
    RightBrace,
  };
  Type type = Type::Delim;
  std::string value;      // ident, function name (without "("), string, unit, delim
  double number = 0.0;    // Number, Percentage, Dimension
  bool hash_id = false;   // Hash: type flag "id"
};
std::vector<Token> tokenize(std::string_view css);

/* (a, b, c) of Selectors Level 4 section 16, compared in that order. */
struct Specificity {
  int ids = 0, classes = 0, types = 0;
  bool operator<(const Specificity &o) const
  {
    if (ids != o.ids) return ids < o.ids;
    if (classes != o.classes) return classes < o.classes;
    return types < o.types;
  }
};

/* One condition of a compound selector inside ::cue(...). */
struct SimpleSelector {
  enum class Kind { Type, Universal, Class, Id, Attribute, Past, Future, Root, Lang };
  enum class Match { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };
  Kind kind = Kind::Universal;
  std::string name;       // type, class, id, attribute name, :lang() range
  Match match = Match::Exists;
  std::string value;      // attribute value
  bool ignore_case = false;
};
struct Compound {
  enum class Combinator { None, Descendant, Child, NextSibling, SubsequentSibling };
  Combinator combinator = Combinator::None;   // to the compound on its left
  std::vector<SimpleSelector> simple;
};
struct Selector {
  bool region = false;               // ::cue-region
  std::vector<Compound> compounds;   // left to right; empty: no argument
  Specificity specificity;
  bool has_time = false;             // :past or :future inside
};

/* The properties that apply, longhands (index into property_names()). */
constexpr std::size_t kPropertyCount = 29;
const char *const *property_names();
/* -1 when @name is not one of them. */
int property_index(std::string_view name);

struct Declaration {
  std::string property;   // lower case, a longhand after expansion
  std::string value;      // serialised component values, trimmed
  bool important = false;
  int index = -1;         // property_index(property)
  /* Read once when parsed: colours as ARGB, font-weight and font-style
   * as Pango's numbers (nullopt: another value, such as "inherit"). */
  std::optional<std::uint32_t> argb;
  std::optional<int> number;
};

struct Rule {
  std::vector<Selector> selectors;
  std::vector<Declaration> declarations;
};

/* The rules of a stream's style sheets that the standard applies (rules
 * with an invalid selector or only ignored properties dropped), in order. */
struct StyleSheet {
  std::vector<Rule> rules;
  /* The selectors by what their rightmost compound requires, so that a
   * node is tried against the rules that can match it only (as browsers
   * bucket rules): (rule, selector) pairs in rule order. */
  using Candidates = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  Candidates root_only;   // ::cue, #id, :root
  Candidates any;         // no type, class or ID on the right
  std::vector<std::pair<std::string, Candidates>> by_type, by_class;
  bool timed = false;     // a ::cue selector has :past or :future
  /* The IDs and classes its selectors name, sorted. */
  std::vector<std::string> ids, classes;
  void index();
};
StyleSheet parse_style_sheets(const std::vector<std::string> &sheets);

/* The parsed sheets for an identifier ("webvtt-style-sheets-id"): parsed
 * once per distinct identifier, shared, looked up in constant time. */
std::shared_ptr<const StyleSheet> cached_style_sheet(
    std::uint64_t id, const std::function<std::vector<std::string>()> &sheets);

/* A WebVTT Node Object as selectors see it. */
struct Element {
  const Element *parent = nullptr;             // nullptr: the cue's root list
  const Element *previous_sibling = nullptr;   // element siblings only
  std::string_view name;        // "c", "i", ..., "" for the root
  std::string_view classes;     // applicable classes, space separated
  std::string_view id;          // root: the cue identifier
  std::string_view voice;       // <v>: its value
  std::string_view lang;        // applicable language
  bool has_lang_attribute = false;   // <lang>, or a root with a language
  /* Against the current playback position (W3C WebVTT "The :past and
   * :future pseudo-classes"): a node can be both when its cue's
   * timestamps are out of order, and is neither without a position. */
  bool past = false, future = false;
};
bool matches(const Selector &selector, const Element &element);

/* Property values after the cascade: the winning declaration of each
 * property (nullptr: not set), pointing into the sheet, which outlives
 * it. Inherited properties come from the parent's computed style. */
struct ComputedStyle {
  std::array<const Declaration *, kPropertyCount> values{};
  const std::string *get(std::string_view property) const;
  bool empty() const;
};
/* The declarations of @element's own rules that win (!important,
 * specificity, order). */
ComputedStyle cascaded_declarations(const StyleSheet &sheet, const Element &element);
/* The declarations of the ::cue-region rules that win for the region
 * @region_id (W3C WebVTT "The ::cue-region pseudo-element": no argument,
 * or an ID selector naming it), with the properties of ::cue. */
ComputedStyle cascaded_region_declarations(const StyleSheet &sheet, std::string_view region_id);
/* @own (its cascaded declarations) on top of @parent's inherited values,
 * with inherit / initial / unset resolved. */
ComputedStyle computed_style(const ComputedStyle &own, const ComputedStyle *parent);
/* Both steps. */
ComputedStyle cascade(const StyleSheet &sheet, const Element &element,
                      const ComputedStyle *parent);
bool inherited(std::string_view property);

/* The cascade of the nodes one sheet has met, by what its selectors can
 * tell apart: a node's type, the classes and ID the sheet names, its
 * voice and language, and the entries of its parent and previous
 * sibling. Real cues repeat a handful of such nodes, so most nodes are
 * looked up, not cascaded. At most kEntries entries; past them, and for
 * another sheet, it starts again. One per thread. */
class CascadeCache {
 public:
  struct Styles {
    ComputedStyle own, computed;
  };
  static constexpr std::size_t kEntries = 4096;
  static constexpr std::uint32_t kNone = UINT32_MAX;
  /* The entry of @element, whose parent's entry is @parent and previous
   * sibling's @previous (kNone: the root, no sibling). @element's
   * parent and previous_sibling must be the nodes of those entries. */
  std::uint32_t lookup(const std::shared_ptr<const StyleSheet> &sheet, const Element &element,
                       std::uint32_t parent, std::uint32_t previous);
  const Styles &styles(std::uint32_t entry) const { return entries_[entry]; }

 private:
  std::shared_ptr<const StyleSheet> sheet_;   // kept: the entries point into it
  std::vector<Styles> entries_;
  std::unordered_map<std::string, std::uint32_t> index_;
  std::string key_;
};

/* Value parsers (CSS Color 4, CSS Fonts 4). */
std::optional<std::uint32_t> parse_color(std::string_view value);   // ARGB
std::optional<int> parse_font_weight(std::string_view value);      // 1..1000
std::optional<int> parse_font_style(std::string_view value);       // PangoStyle
/* font-size in percent of the video height, 5vh being the standard's
 * default; em and % relative to @parent_size. */
std::optional<double> parse_font_size(std::string_view value, double parent_size);

}  // namespace webvtt::css

#endif
