/* STYLE blocks through the mapping: each row is a style sheet and a cue,
 * read back as the font shortcuts and "webvtt-css-styles" entries the
 * cue's attributes carry (CSS Syntax 3, Selectors 4, the W3C WebVTT
 * standard's "Applying CSS properties to WebVTT Node Objects"). */
#include "webvtt-css.h"
#include "webvtt-converter.h"
#include "webvtt-mapping.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using webvtt::AttributeSet;

// Eight lower-case digits, zero-padded, so a colour with zero alpha still shows its alpha byte:
// transparent reads 00000000 and blue at zero alpha 000000ff. The digits are in the order alpha,
// red, green, blue.
std::string hex(guint v)
{
  char buf[16];
  g_snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

/* Every link oldest first, as "kind start-stop value", joined by "; ". */
std::string describe(const AttributeSet &set)
{
  // The kinds are appended in the order of the walk calls below: color, bg, weight, style, family,
  // size, then the css entries. The expected strings of the tables depend on that order, so moving
  // a call or adding one in between changes what rows must expect.
  std::vector<std::string> out;
  // Follows one kind's chain from the link the set returns. The callback parses a link, adds its
  // text to links and returns the next link, which ends the loop when null. A kind the cue doesn't
  // use has a null chain and adds nothing.
  auto walk = [&](GstSubAttriType kind, auto line) {
    std::vector<std::string> links;
    for (GstStructure *a = set.chain(kind); a;)
      a = line(a, links);
    // The chain starts at the newest link, so the texts are turned round to read oldest first.
    // Each kind has its own links vector, which keeps the reversal from disturbing the kinds
    // already in out.
    std::reverse(links.begin(), links.end());
    out.insert(out.end(), links.begin(), links.end());
  };
  // The stop index is exclusive: the two letters of "Hi" are 0-2. The trailing space belongs to
  // the result, so callers append the value directly.
  auto range = [](guint a, guint b) { return std::to_string(a) + "-" + std::to_string(b) + " "; };
  walk(GST_SUB_ATTRI_TYPE_FONT_SC_COLOR, [&](GstStructure *a, std::vector<std::string> &l) {
    guint s = 0, e = 0, c = 0;
    GstStructure *n = gst_sub_attributes_font_sc_color_parse(a, &s, &e, &c);
    l.push_back("color " + range(s, e) + hex(c));
    return n;
  });
  walk(GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES, [&](GstStructure *a, std::vector<std::string> &l) {
    // The parser fills all of these, but only the range, the background and its opacity are
    // printed. A change in the scope, the foreground colour, its opacity or the outline therefore
    // does not show up in any row.
    guint scope = 0, s = 0, e = 0, c = 0, bg = 0, outline = 0;
    gfloat op = 0, bgop = 0;
    GstStructure *n = gst_sub_attributes_font_sc_colors_and_opacities_parse(a, &scope, &s, &e, &c, &bg, &op, &bgop, &outline);
    char buf[16];
    // The background's alpha is carried as a separate opacity and not in the colour word: rgba(0,
    // 0, 0, 0.5) reads "ff000000 0.50". Two fixed decimals keep float noise out of the comparison.
    g_snprintf(buf, sizeof buf, "%.2f", bgop);
    l.push_back("bg " + range(s, e) + hex(bg) + " " + buf);
    return n;
  });
  walk(GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT, [&](GstStructure *a, std::vector<std::string> &l) {
    guint s = 0, e = 0;
    gint w = 0;
    GstStructure *n = gst_sub_attributes_font_sc_weight_parse(a, &s, &e, &w);
    l.push_back("weight " + range(s, e) + std::to_string(w));
    return n;
  });
  walk(GST_SUB_ATTRI_TYPE_FONT_SC_STYLE, [&](GstStructure *a, std::vector<std::string> &l) {
    guint s = 0, e = 0;
    // The slant is printed as the bare number from the attribute; the rows with italic text expect
    // 2.
    gint st = 0;
    GstStructure *n = gst_sub_attributes_font_sc_style_parse(a, &s, &e, &st);
    l.push_back("style " + range(s, e) + std::to_string(st));
    return n;
  });
  walk(GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY, [&](GstStructure *a, std::vector<std::string> &l) {
    guint s = 0, e = 0;
    const gchar *f = nullptr;
    GstStructure *n = gst_sub_attributes_font_sc_family_parse(a, &s, &e, &f);
    // A null family prints as nothing after the range, because appending a null pointer to a
    // std::string is not allowed.
    l.push_back("family " + range(s, e) + (f ? f : ""));
    return n;
  });
  walk(GST_SUB_ATTRI_TYPE_FONT_SC_SIZE, [&](GstStructure *a, std::vector<std::string> &l) {
    guint s = 0, e = 0;
    gfloat z = 0;
    GstStructure *n = gst_sub_attributes_font_sc_size_parse(a, &s, &e, &z);
    char buf[16];
    // %g drops trailing zeros, so a size of 10 prints as "10", and 5vh as "5".
    g_snprintf(buf, sizeof buf, "%g", z);
    l.push_back("size " + range(s, e) + buf);
    return n;
  });
  // Properties with no font shortcut of their own are read from an array field of the raw data,
  // not from a chain of links. Either the raw data or the field may be absent, and then no css
  // entry is printed.
  if (GstStructure *raw = set.chain(GST_SUB_ATTRI_TYPE_RAW_DATA)) {
    const GValue *styles = gst_structure_get_value(raw, "webvtt-css-styles");
    for (guint i = 0; styles && i < gst_value_array_get_size(styles); ++i) {
      const GstStructure *st = gst_value_get_structure(gst_value_array_get_value(styles, i));
      guint s = 0, e = 0;
      gst_structure_get_uint(st, "start-index", &s);
      gst_structure_get_uint(st, "stop-index", &e);
      std::string line = "css " + range(s, e);
      // Every field that isn't one of the two indexes is a CSS property with its value as text.
      // They are printed in the order the structure holds them, so an expected string has to list
      // the properties in that same order.
      for (int f = 0; f < gst_structure_n_fields(st); ++f) {
        const char *name = gst_structure_nth_field_name(st, f);
        if (g_str_has_suffix(name, "-index")) continue;
        line += std::string(name) + "=" + gst_structure_get_string(st, name) + " ";
      }
      // Takes off the space after the last property. The line always ends in a space here, since
      // the range leaves one even when no property follows.
      line.pop_back();
      out.push_back(line);
    }
  }
  // A cue that no rule or tag styles gives an empty string, which is what rows for unmatched or
  // invalid rules expect.
  std::string joined;
  for (const std::string &s : out)
    joined += (joined.empty() ? "" : "; ") + s;
  return joined;
}

// One test case, used by both the plain and the timed table. The sheet and the text are the input,
// with the id as the cue identifier for # selectors; what only labels failures. For kRows expected
// is the output of describe(), for kTimedRows that of describe_timed().
struct Row {
  const char *what;
  const char *sheet;
  const char *id;
  const char *text;
  const char *expected;
};

// Colours come out alpha first: #0f08 doubles its digits to 00ff0088 and reads 8800ff00, and an
// alpha of 50% is 80. An outer node's link stands before those of the nodes inside it: with 10vh
// on the cue, 50% on c and 2em on the b within, the sizes read 10, 5 and 10 again. Tags style text
// without any rule too, so a b always brings its "weight 700" into the expected string. A row's
// position is its test name, and inserting one renumbers those after it.
const Row kRows[] = {
  // Colour forms (CSS Color 4)
  {"named colour", "::cue { color: yellow }", "", "Hi", "color 0-2 ffffff00"},
  {"named colour, any case", "::cue { color: RebeccaPurple }", "", "Hi", "color 0-2 ff663399"},
  {"#rgb", "::cue { color: #f00 }", "", "Hi", "color 0-2 ffff0000"},
  {"#rgba", "::cue { color: #0f08 }", "", "Hi", "color 0-2 8800ff00"},
  {"#rrggbb", "::cue { color: #123456 }", "", "Hi", "color 0-2 ff123456"},
  {"#rrggbbaa", "::cue { color: #12345680 }", "", "Hi", "color 0-2 80123456"},
  {"rgb() legacy commas", "::cue { color: rgb(255, 128, 0) }", "", "Hi", "color 0-2 ffff8000"},
  {"rgba() alpha", "::cue { color: rgba(0,0,255,.5) }", "", "Hi", "color 0-2 800000ff"},
  {"rgb() spaces, slash alpha, percent", "::cue { color: rgb(100% 0% 0% / 50%) }", "", "Hi", "color 0-2 80ff0000"},
  {"hsl()", "::cue { color: hsl(120, 100%, 50%) }", "", "Hi", "color 0-2 ff00ff00"},
  {"hsla() with deg and zero alpha", "::cue { color: hsla(240deg 100% 50% / 0) }", "", "Hi", "color 0-2 000000ff"},
  {"hsl() in turns", "::cue { color: hsl(0.5turn 100% 50%) }", "", "Hi", "color 0-2 ff00ffff"},
  {"transparent", "::cue { color: transparent }", "", "Hi", "color 0-2 00000000"},
  {"invalid colour keeps the earlier declaration", "::cue { color: red; color: nonsense; color: #12 }", "", "Hi",
   "color 0-2 ffff0000"},
  // Tokenizer edge cases (CSS Syntax 3)
  {"comments anywhere", "/* a */::cue/* b */{/* c */color/* d */:/* e */lime/* f */}", "", "Hi", "color 0-2 ff00ff00"},
  {"CDO and CDC at top level", "<!-- ::cue { color: lime } -->", "", "Hi", "color 0-2 ff00ff00"},
  {"hex escape in a class name", "::cue(.\\31 0) { color: lime }", "", "<c.10>x</c>", "color 0-1 ff00ff00"},
  {"escaped quote in a string", "::cue { font-family: \"A\\\"B\" }", "", "Hi", "family 0-2 AB"},
  {"bad string ends the declaration, the next stands", "::cue { font-family: \"open\n; color: lime }", "", "Hi",
   "color 0-2 ff00ff00"},
  {"number forms", "::cue { font-size: +.1e2vh }", "", "Hi", "size 0-2 10"},
  {"empty declarations and stray semicolons", "::cue { ;; color: lime;; }", "", "Hi", "color 0-2 ff00ff00"},
  {"unclosed block at the end", "::cue { color: lime", "", "Hi", "color 0-2 ff00ff00"},
  // Selector forms
  {"::cue matches the root only", "::cue { color: red }", "", "a<b>b</b>", "color 0-2 ffff0000; weight 1-2 700"},
  {"type", "::cue(b) { color: red }", "", "a<b>b</b>", "color 1-2 ffff0000; weight 1-2 700"},
  {"type names are case-insensitive", "::cue(B) { color: red }", "", "a<b>b</b>", "color 1-2 ffff0000; weight 1-2 700"},
  {"universal includes the root; what a node inherits is not repeated", "::cue(*) { font-style: italic }", "", "a<c>b</c>", "style 0-2 2"},
  {"class", "::cue(.loud) { color: red }", "", "<c.loud>a</c><c.soft>b</c>", "color 0-1 ffff0000"},
  {"type and class", "::cue(i.loud) { color: red }", "", "<c.loud>a</c><i.loud>b</i>", "color 1-2 ffff0000; style 1-2 2"},
  {"ID is the cue identifier", "::cue(#intro) { color: lime }", "intro", "Hi", "color 0-2 ff00ff00"},
  {"ID of another cue", "::cue(#intro) { color: lime }", "other", "Hi", ""},
  {"attribute voice equals", "::cue(v[voice=\"Bob\"]) { color: red }", "", "<v Bob>a</v><v Alice>b</v>", "color 0-1 ffff0000"},
  {"attribute exists", "::cue([voice]) { color: red }", "", "<v Bob>a</v><c>b</c>", "color 0-1 ffff0000"},
  {"attribute prefix, case-insensitive flag", "::cue(v[voice^=\"al\" i]) { color: red }", "", "<v Bob>a</v><v Alice>b</v>",
   "color 1-2 ffff0000"},
  {"attribute lang dash match", "::cue(lang[lang|=\"en\"]) { color: red }", "", "<lang en-GB>a</lang><lang eng>b</lang>",
   "color 0-1 ffff0000"},
  {":lang() on a descendant", "::cue(c:lang(fr)) { color: red }", "", "<lang fr><c>a</c></lang><c>b</c>", "color 0-1 ffff0000"},
  {"descendant", "::cue(v b) { color: red }", "", "<v A><i><b>a</b></i></v><b>b</b>",
   "color 0-1 ffff0000; weight 0-1 700; weight 1-2 700; style 0-1 2"},
  {"child", "::cue(v > b) { color: red }", "", "<v A><i><b>a</b></i><b>b</b></v>",
   "color 1-2 ffff0000; weight 0-1 700; weight 1-2 700; style 0-1 2"},
  {"next sibling", "::cue(i + b) { color: red }", "", "<i>a</i><b>b</b><b>c</b>",
   "color 1-2 ffff0000; weight 1-2 700; weight 2-3 700; style 0-1 2"},
  {"subsequent sibling", "::cue(i ~ b) { color: red }", "", "<b>a</b><i>b</i><b>c</b>",
   "color 2-3 ffff0000; weight 0-1 700; weight 2-3 700; style 1-2 2"},
  {":root is ::cue", "::cue(:root) { color: red }", "", "a<c>b</c>", "color 0-2 ffff0000"},
  {":past and :future need a playback position", "::cue(:past) { color: red } ::cue(:future) { color: red }", "",
   "a<00:00:01.000>b", ""},
  {"selector list", "::cue(b), ::cue(i) { color: red }", "", "<b>a</b><i>b</i>",
   "color 0-1 ffff0000; color 1-2 ffff0000; weight 0-1 700; style 1-2 2"},
  // Specificity and order
  {"class beats a later type", "::cue(.a) { color: red } ::cue(c) { color: blue }", "", "<c.a>x</c>", "color 0-1 ffff0000"},
  {"ID beats classes", "::cue(.a.b.c) { color: red } ::cue(#k) { color: blue }", "k", "x", "color 0-1 ff0000ff"},
  {"equal specificity: the later rule", "::cue(.a) { color: red } ::cue(.b) { color: blue }", "", "<c.a.b>x</c>", "color 0-1 ff0000ff"},
  {"the later of one rule's declarations", "::cue { color: red; color: blue }", "", "x", "color 0-1 ff0000ff"},
  {"a selector list takes its best match's specificity", "::cue(.a), ::cue(c) { color: red } ::cue(c) { color: blue }", "",
   "<c.a>x</c>", "color 0-1 ffff0000"},
  {"author rule over a default colour class", "::cue(.yellow) { color: red }", "", "<c.yellow>x</c>",
   "color 0-1 ffffff00; color 0-1 ffff0000"},
  // !important
  {"!important beats specificity", "::cue(#x) { color: red } ::cue(c) { color: blue !important }", "x", "<c>y</c>",
   "color 0-1 ffff0000; color 0-1 ff0000ff"},
  {"!important beats a later normal", "::cue { color: red ! IMPORTANT; } ::cue { color: blue }", "", "x", "color 0-1 ffff0000"},
  {"of two !important the more specific", "::cue(c.a) { color: red !important } ::cue(c) { color: blue !important }", "",
   "<c.a>y</c>", "color 0-1 ffff0000"},
  // Invalid rules and ignored properties
  {"unknown pseudo-class drops the rule", "::cue(:hover) { color: red } ::cue { color: lime }", "", "x", "color 0-1 ff00ff00"},
  {"a selector without ::cue", "video { color: red } p::cue { color: red }", "", "x", ""},
  {"one invalid selector drops the list", "::cue, p { color: red }", "", "x", ""},
  {"at-rules are skipped whole", "@media screen { ::cue { color: red } } @import \"x\"; ::cue { color: lime }", "", "x",
   "color 0-1 ff00ff00"},
  {"properties outside the list", "::cue { display: block; margin: 0; text-align: left; color: lime }", "", "x",
   "color 0-1 ff00ff00"},
  {"a declaration without a colon", "::cue { font-weight bold; color: lime }", "", "x", "color 0-1 ff00ff00"},
  {"::cue-region rules do not style cues", "::cue-region { color: red } ::cue-region(#r) { color: red }", "", "x", ""},
  // Properties
  {"background", "::cue(c) { background: rgba(0, 0, 0, 0.5) }", "", "<c>x</c>", "bg 0-1 ff000000 0.50"},
  {"font shorthand", "::cue { font: italic bold 10vh/1.2 \"Noto Sans\", serif }", "", "Hi",
   "weight 0-2 700; style 0-2 2; family 0-2 Noto Sans, serif; size 0-2 10; css 0-2 font-variant=initial "
   "font-stretch=initial line-height=1.2"},
  {"font shorthand without a size is invalid", "::cue { font: bold serif }", "", "Hi", ""},
  {"font-size in em and % of the parent", "::cue { font-size: 10vh } ::cue(c) { font-size: 50% } ::cue(b) { font-size: 2em }",
   "", "a<c>b<b>c</b></c>", "weight 2-3 700; size 0-3 10; size 1-3 5; size 2-3 10"},
  {"font-size in px, pt and vw: the video's size decides, so no shortcut",
   "::cue { font-size: 32px } ::cue(c) { font-size: 2vw } ::cue(b) { font-size: 5vh }", "", "a<c>b</c><b>c</b>",
   "weight 2-3 700; size 2-3 5; css 0-3 font-size=32px; css 1-2 font-size=2vw"},
  {"font-weight numbers", "::cue(c) { font-weight: 300 }", "", "<c>x</c>", "weight 0-1 300"},
  {"text-decoration shorthand", "::cue(u) { text-decoration: underline overline red wavy }", "", "<u>x</u>",
   "css 0-1 text-decoration-line=underline overline text-decoration-color=red text-decoration-style=wavy "
   "text-decoration-thickness=initial"},
  /* CSS Text Decoration 4: the shorthand takes a thickness, and resets it */
  {"text-decoration shorthand with a thickness", "::cue(u) { text-decoration: 10% underline }", "", "<u>x</u>",
   "css 0-1 text-decoration-line=underline text-decoration-color=initial text-decoration-style=initial "
   "text-decoration-thickness=10%"},
  {"a later shorthand resets the thickness",
   "::cue(u) { text-decoration-thickness: 4px } ::cue(u) { text-decoration: underline }", "", "<u>x</u>",
   "css 0-1 text-decoration-line=underline text-decoration-color=initial text-decoration-style=initial "
   "text-decoration-thickness=initial"},
  {"text-shadow, opacity, visibility, outline", "::cue { text-shadow: 1px 1px black; opacity: .5; visibility: hidden; "
   "outline: 2px solid lime }", "", "x",
   "css 0-1 opacity=0.5 visibility=hidden text-shadow=1px 1px black outline-color=lime outline-style=solid outline-width=2px"},
  {"white-space, text-combine-upright, ruby-position", "::cue(rt) { ruby-position: under } ::cue { white-space: pre; "
   "text-combine-upright: all }", "", "<ruby>a<rt>b</rt></ruby>",
   "css 0-4 white-space=pre text-combine-upright=all; css 2-3 ruby-position=under"},
  {"inherit takes the parent's value", "::cue { color: red } ::cue(c) { color: blue } ::cue(c.x) { color: inherit }", "",
   "<c.x>y</c>", "color 0-1 ffff0000"},
  {"inherit of a property that is not inherited", "::cue { opacity: .5 } ::cue(c) { opacity: inherit }", "", "<c>y</c>z",
   "css 0-2 opacity=0.5; css 0-1 opacity=0.5"},
  {"font properties do not apply under :past", "::cue(c:past) { font-weight: bold }", "", "<c>x</c>", ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row.
// Without it a failing parameter would be printed as the raw bytes of the struct, which are mere
// pointers.
void PrintTo(const Row &row, std::ostream *os) { *os << row.what; }

class Css : public ::testing::TestWithParam<Row> {
 protected:
  // Runs before each row, so a single row also works when it is picked out with a test filter.
  void SetUp() override { gst_sub_attributes_init(); }
};

// Sends one row through the whole mapping: the text is parsed and matched against the sheet by
// map_cue, and describe() turns the resulting attributes back into a string. Comparing that string
// whole means an extra link fails the row just as a missing one does.
TEST_P(Css, ReadBackThroughTheAttributes)
{
  const Row &row = GetParam();
  webvtt::Cue cue;
  cue.id = row.id;
  cue.text = row.text;
  const AttributeSet set = webvtt::map_cue(cue, webvtt::StyleSheets({row.sheet}));
  EXPECT_EQ(describe(set), row.expected) << row.what << "\n  sheet: " << row.sheet << "\n  text: " << row.text;
}

// Test names may hold only letters, digits and underscores and must be unique in the suite, so the
// row's index is used and not its description. The description reaches the output through PrintTo
// and the failure message.
INSTANTIATE_TEST_SUITE_P(StyleSheets, Css, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::to_string(info.index); });

/* :past and :future against a playback position, on the selector level
 * (the mapping has no playback position). */
TEST(CssSelectors, PastAndFutureMatchTheNodeTime)
{
  // The first rule has a declaration that may apply under :past and one that may not, so the test
  // can tell a dropped property from a rule that did not match at all.
  const webvtt::css::StyleSheet sheet = webvtt::css::parse_style_sheets(
      {"::cue(:past) { color: gray; font-weight: bold } ::cue(c:future) { color: white }"});
  // The elements are built by hand because here the test itself sets past and future, which
  // otherwise follow from timestamps. c only points to its parent, so root has to live as long as
  // c is used.
  webvtt::css::Element root, c;
  c.parent = &root;
  c.name = "c";
  c.past = true;
  auto own = webvtt::css::cascaded_declarations(sheet, c);
  // get() gives null for a property with no cascaded declaration, so this must stop the test
  // before the value is read. The value is still the declared text, "gray", and not yet a colour
  // number.
  ASSERT_NE(own.get("color"), nullptr);
  EXPECT_EQ(*own.get("color"), "gray");
  EXPECT_EQ(own.get("font-weight"), nullptr) << "font properties do not apply with :past";
  // Both flags change together, so that now only the :future rule matches. Were past left set,
  // both rules would compete for the colour.
  c.past = false;
  c.future = true;
  own = webvtt::css::cascaded_declarations(sheet, c);
  ASSERT_NE(own.get("color"), nullptr);
  EXPECT_EQ(*own.get("color"), "white");
}

/* :past / :future through the attributes: "webvtt-timed-styles", one
 * entry per state of the playback position that styles the text
 * otherwise than the state before it, as "from" (">" after it, "="
 * at it) and the runs that differ from the styles without a position. */
std::string describe_timed(const AttributeSet &set)
{
  // A cue without raw data or without timed states gives an empty string, which the rows without
  // timestamps or with only font properties expect.
  GstStructure *raw = set.chain(GST_SUB_ATTRI_TYPE_RAW_DATA);
  const GValue *states = raw ? gst_structure_get_value(raw, "webvtt-timed-styles") : nullptr;
  std::string out;
  for (guint i = 0; states && i < gst_value_array_get_size(states); ++i) {
    const GstStructure *state = gst_value_get_structure(gst_value_array_get_value(states, i));
    double from = 0;
    gboolean included = FALSE;
    // A state without a "from" field holds before the first timestamp and is labelled "start".
    std::string line = "start";
    if (gst_structure_get_double(state, "from", &from)) {
      gst_structure_get_boolean(state, "from-included", &included);
      char buf[32];
      // The time prints in seconds without trailing zeros, so the state after 00:00:01.000 reads
      // ">1". If "from-included" is absent, included stays FALSE and the state counts as beginning
      // after the time.
      g_snprintf(buf, sizeof buf, "%s%g", included ? "=" : ">", from);
      line = buf;
    }
    line += ":";
    // An empty list is meaningful and prints as a bare label. "=1:" says that from one second on
    // nothing differs from the untimed styles, which ends the state before it.
    const GValue *styles = gst_structure_get_value(state, "styles");
    for (guint k = 0; styles && k < gst_value_array_get_size(styles); ++k) {
      const GstStructure *st = gst_value_get_structure(gst_value_array_get_value(styles, k));
      guint a = 0, b = 0;
      gst_structure_get_uint(st, "start-index", &a);
      gst_structure_get_uint(st, "stop-index", &b);
      line += " " + std::to_string(a) + "-" + std::to_string(b);
      // As in describe(), the index fields are left out and the properties follow in the
      // structure's own order.
      for (int f = 0; f < gst_structure_n_fields(st); ++f) {
        const char *name = gst_structure_nth_field_name(st, f);
        if (!g_str_has_suffix(name, "-index"))
          line += std::string(" ") + name + "=" + gst_structure_get_string(st, name);
      }
    }
    out += (out.empty() ? "" : "; ") + line;
  }
  return out;
}

// A node is future until the timestamp before it is reached, and past only once a timestamp after
// it has gone by. In the third row b stops being future at 1 but turns past after 2, so it has no
// colour in between; c has no timestamp after it and never turns past. That is why one timestamp
// can yield two states, "=1" and ">1".
const Row kTimedRows[] = {
  {"karaoke: a word turns past after its timestamp", "::cue(:past) { color: lime }", "",
   "<c>one</c> <00:00:01.000><c>two</c>", ">1: 0-3 color=lime"},
  {"future before the timestamp, nothing once passed", "::cue(c:future) { color: gray }", "",
   "<c>one</c> <00:00:01.000><c>two</c>", "start: 4-7 color=gray; =1:"},
  {"at a timestamp neither side matches it", "::cue(:past) { color: lime } ::cue(:future) { color: gray }", "",
   "<c>a</c><00:00:01.000><c>b</c><00:00:02.000><c>c</c>",
   "start: 1-2 color=gray 2-3 color=gray; =1: 2-3 color=gray; >1: 0-1 color=lime 2-3 color=gray; "
   "=2: 0-1 color=lime; >2: 0-1 color=lime 1-2 color=lime"},
  {"a more specific rule inside keeps its colour", "::cue(:past) { color: lime } ::cue(b.r) { color: red }", "",
   "<c>a<b.r>b</b>c</c><00:00:01.000>d", ">1: 0-1 color=lime 2-3 color=lime"},
  {"a timestamp inside an element is not after it", "::cue(:past) { color: lime }", "",
   "<c>a<00:00:01.000>b</c><00:00:02.000>", ">2: 0-2 color=lime"},
  {"descendants of a past element inherit", "::cue(v:past) { color: lime; text-decoration: underline }", "",
   "<v A>a<i>b</i></v><00:00:01.000>", ">1: 0-1 color=lime text-decoration-line=underline 1-2 color=lime "
   "text-decoration-line=underline"},
  {"font properties stay out of time", "::cue(:past) { font-weight: bold }", "", "<c>a</c><00:00:01.000>", ""},
  {"no timestamps, no states", "::cue(:past) { color: lime }", "", "<c>a</c>", ""},
};

// A fixture of its own gives the timed rows a separate suite, so they can be instantiated from
// another table under the same prefix.
class CssTimed : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { gst_sub_attributes_init(); }
};

// Maps the row like the plain test but reads the timed states. The cue identifier is not set here,
// so a timed row cannot use # selectors.
TEST_P(CssTimed, StatesOfThePlaybackPosition)
{
  const Row &row = GetParam();
  webvtt::Cue cue;
  cue.text = row.text;
  const AttributeSet set = webvtt::map_cue(cue, webvtt::StyleSheets({row.sheet}));
  EXPECT_EQ(describe_timed(set), row.expected) << row.what << "\n  sheet: " << row.sheet << "\n  text: " << row.text;
  /* Without a position nothing timed applies. */
  EXPECT_EQ(describe(set).find("lime"), std::string::npos) << describe(set);
}

INSTANTIATE_TEST_SUITE_P(StyleSheets, CssTimed, ::testing::ValuesIn(kTimedRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::to_string(info.index); });

/* The states' work is bounded by the cascades and runs they cost, not
 * by a count of timestamps: a karaoke cue of 100 words gets a state
 * after each of its timestamps, a cue of thousands of elements only the
 * first few, and no cue more than 16384 runs. */
TEST(CssTimedBounds, ByTheWorkOfTheStates)
{
  // This is a plain TEST without the fixture, so it has to initialise the attributes itself before
  // mapping.
  gst_sub_attributes_init();
  // Writes one c element per word and, after each of the first words, a timestamp one second later
  // than the last. Word 1 is followed by 00:00:01.000, word 60 by 00:01:00.000 and word 100 by
  // 00:01:40.000. With fewer timestamps than words the remaining elements follow each other
  // directly.
  auto karaoke = [](int words, int timestamps) {
    std::string text;
    for (int i = 0; i < words; ++i) {
      text += "<c>w</c>";
      if (i < timestamps) {
        char stamp[32];
        g_snprintf(stamp, sizeof stamp, "<00:%02d:%02d.000> ", (i + 1) / 60, (i + 1) % 60);
        text += stamp;
      }
    }
    return text;
  };
  // With only :past, reaching a timestamp changes nothing and passing it turns one more word past,
  // so 100 timestamps give exactly 100 states.
  constexpr const char *kPast = "::cue(c:past) { color: lime }";
  // With :future as well, each word changes twice, and nearly every word differs in every state.
  // At one run per word, 100 words would make 200 states of 98 to 100 runs, about 19700 in all, so
  // the limit of 16384 stops them after some 166. With 4000 words a state costs almost 4000 runs,
  // and the fifth would already go over.
  constexpr const char *kBoth = "::cue(c:past) { color: lime } ::cue(c:future) { opacity: 0.5 }";
  // The number of states is given as a range where the work limit decides it, so that small
  // changes in how the work is counted don't fail the test. Only the first case, which stays below
  // the limit, demands an exact number.
  const struct {
    const char *what, *sheet;
    int words, timestamps;
    std::size_t min_states, max_states;
  } kCases[] = {
    {"a sung cue of 100 words: a state after each timestamp", kPast, 100, 100, 100, 100},
    {"every run differs in every state: the states up to 16384 runs", kBoth, 100, 100, 150, 200},
    {"4000 elements: the first timestamps only", kBoth, 4000, 64, 1, 7},
  };
  for (const auto &c : kCases) {
    // Adds the case's label to each failure below, which the shared line numbers in the loop could
    // not tell apart.
    SCOPED_TRACE(c.what);
    webvtt::Cue cue;
    cue.text = karaoke(c.words, c.timestamps);
    const AttributeSet set = webvtt::map_cue(cue, webvtt::StyleSheets({c.sheet}));
    GstStructure *raw = set.chain(GST_SUB_ATTRI_TYPE_RAW_DATA);
    const GValue *states = raw ? gst_structure_get_value(raw, "webvtt-timed-styles") : nullptr;
    // The calls below need an array. A failure here leaves the whole test, so the remaining cases
    // are not tried.
    ASSERT_NE(states, nullptr);
    // Summed over all states of the cue, because the limit holds for their total and not for each
    // state.
    std::size_t runs = 0;
    for (guint i = 0; i < gst_value_array_get_size(states); ++i) {
      const GstStructure *state = gst_value_get_structure(gst_value_array_get_value(states, i));
      runs += gst_value_array_get_size(gst_structure_get_value(state, "styles"));
    }
    EXPECT_GE(gst_value_array_get_size(states), c.min_states);
    EXPECT_LE(gst_value_array_get_size(states), c.max_states);
    EXPECT_LE(runs, 16384u);
  }
}

/* ::cue-region rules (W3C WebVTT "The ::cue-region pseudo-element"):
 * the region's box takes them (its "webvtt-css-style" field), and the
 * inherited ones reach its cues unless the cues' own rules set them. */
struct RegionRow {
  // One region case: region is the identifier given to the cue's region, which the argument of
  // ::cue-region is matched against. The cue has no identifier of its own.
  const char *what, *sheet, *region, *text;
  const char *cue;      // describe() of the cue
  const char *box;      // the region attribute's style, "" without
};

// Colour is inherited, so it shows both in the cue's shortcuts and on the box, while a background
// shows on the box alone. When the cue sets its own colour the box still keeps the region's: cue
// red, box cyan.
const RegionRow kRegionRows[] = {
  {"::cue-region(#id) colours the region's cues", "::cue-region(#lamp) { color: cyan }", "lamp", "Hi",
   "color 0-2 ff00ffff", "color=cyan"},
  {"::cue-region without an argument matches every region", "::cue-region { color: cyan }", "log", "Hi",
   "color 0-2 ff00ffff", "color=cyan"},
  {"another region's rule does not match", "::cue-region(#log) { color: cyan }", "lamp", "Hi", "", ""},
  {"the cue's own rule wins over the region's", "::cue-region { color: cyan } ::cue { color: red }", "lamp", "Hi",
   "color 0-2 ffff0000", "color=cyan"},
  {"background is the region box's, not inherited", "::cue-region(#lamp) { background: rgba(0, 0, 255, 0.5) }",
   "lamp", "Hi", "", "background-color=rgba(0, 0, 255, 0.5)"},
  {"inherit on the cue takes the region's value", "::cue-region { color: cyan } ::cue { color: inherit }", "lamp",
   "Hi", "color 0-2 ff00ffff", "color=cyan"},
};

void PrintTo(const RegionRow &row, std::ostream *os) { *os << row.what; }

class CssRegions : public ::testing::TestWithParam<RegionRow> {
 protected:
  void SetUp() override { gst_sub_attributes_init(); }
};

// Maps one cue that sits in a region and checks both ends: what the cue's text takes over, and
// what the region's box carries.
TEST_P(CssRegions, ApplyToTheRegionAndItsCues)
{
  const RegionRow &row = GetParam();
  webvtt::Cue cue;
  cue.text = row.text;
  // Only the identifier is set; the region's other settings keep their defaults, as they don't
  // matter to selector matching here.
  auto region = std::make_shared<webvtt::Region>();
  region->id = row.region;
  cue.region = region;
  const AttributeSet set = webvtt::map_cue(cue, webvtt::StyleSheets({row.sheet}));
  EXPECT_EQ(describe(set), row.cue) << row.what;
  GstStructure *box = set.chain(GST_SUB_ATTRI_TYPE_REGION);
  // The region attribute is expected even when no rule matches the region. Only its style field is
  // missing then, which leaves style empty as the row for another region's rule expects.
  ASSERT_NE(box, nullptr);
  std::string style;
  if (const GValue *v = gst_structure_get_value(box, "webvtt-css-style")) {
    const GstStructure *st = gst_value_get_structure(v);
    for (int f = 0; f < gst_structure_n_fields(st); ++f) {
      const char *name = gst_structure_nth_field_name(st, f);
      // The background shorthand also sets longhands the row did not write. Only background-color
      // is compared, so the expected string stays with what the sheet says.
      if (g_str_has_prefix(name, "background-") && strcmp(name, "background-color") != 0)
        continue;   // the shorthand's other longhands
      style += (style.empty() ? "" : " ") + std::string(name) + "=" + gst_structure_get_string(st, name);
    }
  }
  EXPECT_EQ(style, row.box) << row.what;
}

INSTANTIATE_TEST_SUITE_P(StyleSheets, CssRegions, ::testing::ValuesIn(kRegionRows),
                         [](const ::testing::TestParamInfo<RegionRow> &info) { return std::to_string(info.index); });

/* The cascade of each node is looked up by what the selectors can tell
 * apart (webvtt::css::CascadeCache): cues mapped after many others give
 * what each gives mapped first, on a thread of its own. */
TEST(CssCache, NodesLookedUpStyleAsCascadedAfresh)
{
  gst_sub_attributes_init();
  // Each selector depends on something different about a node: the cue identifier, the sibling
  // just before, any earlier sibling, an ancestor's class, the parent's voice, the language, or
  // its own class. Whatever the cache lookup failed to take into account would show as a wrong
  // style in one of the cues.
  const char *sheet = "::cue(#a) { color: red } ::cue(c + i) { color: lime } ::cue(c ~ b) { font-weight: 300 } "
                      "::cue(.x .y) { color: blue } ::cue(v[voice=Ann] > c) { color: cyan } ::cue(:lang(fr)) { "
                      "font-style: italic } ::cue(.z) { opacity: .5 }";
  // The cues hold nodes that look alike but must be styled differently: the same text under
  // identifiers a and b, the same tags in the other order, class y inside and outside x, a c under
  // Ann and under Bob, class z with and without French around it.
  const std::pair<const char *, const char *> kCues[] = {
    {"a", "<c>1</c><i>2</i>"}, {"b", "<c>1</c><i>2</i>"}, {"a", "<i>1</i><c>2</c>"},
    {"", "<c.x><c.y>deep</c></c> <c.y>flat</c>"}, {"", "<v Ann><c>a</c></v><v Bob><c>b</c></v>"},
    {"", "<c>1</c><u>2</u><b>3</b>"}, {"", "<lang fr><c.z>oui</c></lang><c.z>yes</c>"},
  };
  // Builds the cue and the StyleSheets anew each time, so only what the library itself keeps
  // between calls can link one result to another.
  auto describe_cue = [&](const std::pair<const char *, const char *> &c) {
    webvtt::Cue cue;
    cue.id = c.first;
    cue.text = c.second;
    return describe(webvtt::map_cue(cue, webvtt::StyleSheets({sheet})));
  };
  std::vector<std::string> after_others;
  // The first round meets each cue after those listed before it, the second after all of them. The
  // results lie one round after the other, so cue i is found at i and at i plus the number of
  // cues.
  for (int round = 0; round < 2; ++round)
    for (const auto &c : kCues)
      after_others.push_back(describe_cue(c));
  for (std::size_t i = 0; i < G_N_ELEMENTS(kCues); ++i) {
    std::string fresh;
    // A new thread begins without what this one has cached, which gives the reference result.
    // Joining at once makes sure fresh is written before it is read, and that no two mappings run
    // at the same time.
    std::thread([&] { fresh = describe_cue(kCues[i]); }).join();
    EXPECT_EQ(after_others[i], fresh) << kCues[i].second;
    EXPECT_EQ(after_others[i + G_N_ELEMENTS(kCues)], fresh) << kCues[i].second;
  }
}

/* One parse per identifier: a cue's cost does not grow with the sheets. */
TEST(CssCache, ParsesEachIdentifierOnce)
{
  int parses = 0;
  // Supplies the sheet texts and counts how often it is asked. It should run only when the
  // identifier is not cached yet, so the count stands for the number of parses.
  auto texts = [&] { ++parses; return std::vector<std::string>{"::cue { color: red }"}; };
  auto a = webvtt::css::cached_style_sheet(0x1234abcdu, texts);
  auto b = webvtt::css::cached_style_sheet(0x1234abcdu, texts);
  EXPECT_EQ(parses, 1);
  // Both callers must get the very same parsed sheet and not equal copies of it.
  EXPECT_EQ(a.get(), b.get());
  ASSERT_EQ(a->rules.size(), 1u);
}

}  // namespace

namespace {

/* The bundled sample's STYLE block reaches its cues: Ina's line italic,
 * the keeper's in his colour, as a player of the attributes draws them. */
TEST(CssSample, TheStyleBlockStylesTheFirstCue)
{
  gst_sub_attributes_init();
  // Opened as binary so that line ends reach the converter exactly as they are in the file. If the
  // file can't be opened the text is empty, no cue arrives, and the size check below fails.
  std::ifstream in(WEBVTT_SAMPLE, std::ios::binary);
  // The extra parentheses round the first iterator are needed: without them the line would declare
  // a function and not a string.
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> described;
  // Only the last of the three callbacks is given, the one that takes each finished cue with its
  // attributes. The attributes are turned into text inside it, so nothing of the cue has to be
  // kept after the call.
  webvtt::Converter converter({nullptr, nullptr, [&](webvtt::Cue &&cue, webvtt::AttributeSet &&set) {
    if (cue.id == "intro")
      described.push_back(describe(set));
  }});
  converter.feed(file.data(), file.size());
  // Tells the converter that no more input follows. The results are checked only after this, so a
  // cue completed by the end of the input counts too.
  converter.finish();
  // Exactly one cue may carry the identifier, and the checks below need the first entry to exist.
  ASSERT_EQ(described.size(), 1u);
  // Looks for single entries and not the whole description, so the sample's cue may carry other
  // attributes as well. The first speaker's text is 0-16 and the keeper's 17-42, with one position
  // between them that belongs to neither.
  EXPECT_NE(described[0].find("style 0-16 2"), std::string::npos) << described[0];
  EXPECT_NE(described[0].find("color 17-42 ffffd27f"), std::string::npos) << described[0];
}

}  // namespace
