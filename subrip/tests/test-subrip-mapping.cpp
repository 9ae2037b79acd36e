/* The SubRip mapping: the tags of a cue's text as players read them, the
 * placement of each {\an} position and of {\pos}, every tag read back
 * with the library's readers equal to the parser's side, colours, sizes,
 * Pango markup, and where the renderer puts the nine positions. */

#include "css-colours.h"
#include "subrip-mapping.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#ifdef HAVE_RENDER
#include "cue-renderer.h"
#endif
#ifdef HAVE_PANGO
#include <pango/pango.h>
#endif

namespace {

using subrip::CueText;
using subrip::Element;
using subrip::Tag;

// Base of the tests that build or read attribute structures; the tests of pure colour parsing and
// of the mapping document use plain TEST, since they need neither the library's set-up nor a
// silent print handler.
class Mapping : public ::testing::Test {
 protected:
  /* The library's readers print each sibling step; keep it off stdout. */
  void SetUp() override {
    // Runs again for each test of the fixture, so many times in one process when the whole binary
    // is run.
    gst_sub_attributes_init();
    // GLib hands back the handler that was set before. It may be null, which GLib takes as its
    // default handler, so TearDown can pass on whatever is kept here.
    saved_print_ = g_set_print_handler([](const gchar *) {});
  }
  // The print handler is global to the process: left in place, it would also swallow g_print
  // output of the tests that do not use this fixture.
  void TearDown() override { g_set_print_handler(saved_print_); }

 private:
  GPrintFunc saved_print_ = nullptr;
};

// One line for a list of elements, in the list's own order, with half-open byte ranges, as in
// "b[0,3) i[1,2)". No elements give "", and an empty attribute is left out, so it looks the same
// here as one that was never written.
std::string describe(const std::vector<Element> &elements) {
  // Indexed by the number of the Tag, without a bounds check: the order must be that of Tag's
  // enumerators, and a tag added there needs its name here.
  static const char *const names[] = {"b", "i", "u", "s", "font"};
  std::string out;
  for (const Element &e : elements) {
    if (!out.empty()) out += " ";
    out += names[static_cast<int>(e.tag)];
    out += "[" + std::to_string(e.start) + "," + std::to_string(e.stop) + ")";
    // The attributes come in this fixed order whatever their order in the cue; expected strings
    // must follow it.
    if (!e.color.empty()) out += " color=" + e.color;
    if (!e.face.empty()) out += " face=" + e.face;
    if (!e.size.empty()) out += " size=" + e.size;
  }
  return out;
}

// One cue text and what parsing must make of it: the text without tags, the numpad digit of {\an}
// (2 when none applies), and the elements as describe() prints them.
struct TextCase {
  const char *name;
  const char *text;
  const char *plain;
  int alignment;
  const char *elements;
};

// Each row runs through both TagReading tests. Ranges count bytes of the plain text, not
// characters: "caf\xC3\xA9 " takes 6 bytes and the euro sign 3, hence b[6,9). In "1 < 2 and <3 and
// x" the x is byte 17, as the stray < signs stay in the text. A \x escape swallows all hex digits
// that follow it, so a new row must not put a letter from a to f or a digit right after one.
const TextCase kTexts[] = {
    {"plain", "Hello\nworld", "Hello\nworld", 2, ""},
    {"bold italic underline strike", "<b>a</b><i>b</i><u>c</u><s>d</s>", "abcd", 2,
     "b[0,1) i[1,2) u[2,3) s[3,4)"},
    {"tags in any case", "<B>a</B><I>b</i>", "ab", 2, "b[0,1) i[1,2)"},
    {"nested", "<b>x<i>y</i>z</b>", "xyz", 2, "b[0,3) i[1,2)"},
    {"crossing: an end tag closes its own element", "<b>x<i>y</b>z</i>", "xyz", 2, "b[0,2) i[1,3)"},
    {"unclosed tags close at the end", "<b>bold <i>both", "bold both", 2, "b[0,9) i[5,9)"},
    {"end tag without an open one is dropped", "a</b>b", "ab", 2, ""},
    {"same tag nested", "<b>1<b>2</b>3</b>", "123", 2, "b[0,3) b[1,2)"},
    {"font attributes", "<font color=\"#ffff00\" face='Serif' size=24>x</font>", "x", 2,
     "font[0,1) color=#ffff00 face=Serif size=24"},
    {"font attributes bare, upper case", "<FONT COLOR=red>x</FONT>", "x", 2, "font[0,1) color=red"},
    {"unknown tags dropped as subparse drops them", "<ruby>a</ruby><br><c.x>b</c>", "ab", 2, ""},
    {"a < that starts no tag is text", "1 < 2 and <3 and < b>x</b>", "1 < 2 and <3 and x", 2, "b[17,18)"},
    {"a < without > is text", "a <b", "a <b", 2, ""},
    {"an8", "{\\an8}Top", "Top", 8, ""},
    {"an inside text", "Sign {\\an7}here", "Sign here", 7, ""},
    {"the first an counts", "{\\an9}a{\\an1}b", "ab", 9, ""},
    {"an with other overrides in one block", "{\\b1\\an3\\i1}x", "x", 3, ""},
    {"other override blocks dropped", "{\\c&H00FFFF&}x{\\fs20}", "x", 2, ""},
    {"braces without backslash are text", "{note} x", "{note} x", 2, ""},
    {"unclosed override is text", "{\\an8 x", "{\\an8 x", 2, ""},
    {"an0 is no position", "{\\an0}x", "x", 2, ""},
    {"multi-byte ranges", "caf\xC3\xA9 <b>\xE2\x82\xAC</b>", "caf\xC3\xA9 \xE2\x82\xAC", 2, "b[6,9)"},
    {"entities are text", "a &amp; b", "a &amp; b", 2, ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }
// WithParamInterface rather than TestWithParam: the latter brings its own testing::Test base,
// which would clash with the one Mapping already has.
class TagReading : public Mapping, public testing::WithParamInterface<TextCase> {};

TEST_P(TagReading, PlainTextPositionAndElements) {
  const TextCase &c = GetParam();
  const CueText t = subrip::parse_cue_text(c.text);
  EXPECT_EQ(t.plain, c.plain);
  EXPECT_EQ(t.alignment, c.alignment);
  EXPECT_EQ(describe(t.elements), c.elements);
}

/* What the attributes carry reads back, with the library's readers, as
 * the parser's side describes it. */
TEST_P(TagReading, ReadsBackAsParsed) {
  subrip::Cue cue;
  cue.index = "12";
  cue.text = GetParam().text;
  const webvtt::AttributeSet set = subrip::map_cue(cue);
  const auto view = subrip::read_cue(set);
  // Stops the test here, as the lines below dereference the view.
  ASSERT_TRUE(view);
  EXPECT_TRUE(*view == subrip::view_of(cue, subrip::parse_cue_text(cue.text)));
  // The comparison above would also pass if both sides were wrong in the same way; these three
  // checks tie the view to literal input and to the row's own expectation.
  EXPECT_EQ(view->text, cue.text);
  EXPECT_EQ(view->plain_text, GetParam().plain);
  EXPECT_EQ(view->index, "12");
}

INSTANTIATE_TEST_SUITE_P(Texts, TagReading, testing::ValuesIn(kTexts),
                         [](const testing::TestParamInfo<TextCase> &info) {
                           std::string name = info.param.name;
                           // GoogleTest allows only ASCII letters, digits and underscores in these
                           // names, and each name once: "tags in any case" becomes
                           // "tags_in_any_case". Two rows whose names differ only in punctuation
                           // would collide.
                           for (char &ch : name)
                             if (!g_ascii_isalnum(ch)) ch = '_';
                           return name;
                         });

/* Each tag becomes its font shortcut, read here with the library's
 * readers. */
TEST_F(Mapping, EveryTagBecomesItsShortcut) {
  subrip::Cue cue;
  // The plain text is "BIUSF", one byte for each element, so the range of a shortcut tells which
  // tag it came from: <b> is [0,1) and <font> is [4,5).
  cue.text = "<b>B</b><i>I</i><u>U</u><s>S</s><font color=\"#00ff00\" face=\"DejaVu Serif\" size=\"28.8\">F</font>";
  const webvtt::AttributeSet set = subrip::map_cue(cue);
  guint start = 0, stop = 0;
  gint weight = 0, style = 0;
  guint color = 0;
  const gchar *family = nullptr;
  gfloat size = 0;
  EXPECT_EQ(gst_sub_attributes_font_sc_weight_parse(set.chain(GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT), &start, &stop, &weight),
            nullptr);
  EXPECT_EQ(std::make_tuple(start, stop, weight), std::make_tuple(0u, 1u, 700));
  gst_sub_attributes_font_sc_style_parse(set.chain(GST_SUB_ATTRI_TYPE_FONT_SC_STYLE), &start, &stop, &style);
  EXPECT_EQ(std::make_tuple(start, stop, style), std::make_tuple(1u, 2u, 2));
  gst_sub_attributes_font_sc_color_parse(set.chain(GST_SUB_ATTRI_TYPE_FONT_SC_COLOR), &start, &stop, &color);
  // Alpha comes first: #00ff00 has none of its own and gets ff, giving ff 00 ff 00.
  EXPECT_EQ(std::make_tuple(start, stop, color), std::make_tuple(4u, 5u, 0xff00ff00u));
  gst_sub_attributes_font_sc_family_parse(set.chain(GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY), &start, &stop, &family);
  // Made a std::string so that the tuples compare the characters and not two pointers.
  EXPECT_EQ(std::make_tuple(start, stop, std::string(family)), std::make_tuple(4u, 5u, std::string("DejaVu Serif")));
  gst_sub_attributes_font_sc_size_parse(set.chain(GST_SUB_ATTRI_TYPE_FONT_SC_SIZE), &start, &stop, &size);
  /* 28.8 pixels of a 288-line frame: 10 % of its height. */
  EXPECT_EQ(std::make_tuple(start, stop), std::make_tuple(4u, 5u));
  // 28.8 has no exact binary form, so the quotient is compared with a tolerance.
  EXPECT_FLOAT_EQ(size, 10.0f);

  const auto view = subrip::read_cue(set);
  ASSERT_TRUE(view);
  using P = subrip::Style::Property;
  std::vector<std::pair<P, std::uint32_t>> styled;
  for (const subrip::Style &st : view->styles) styled.emplace_back(st.property, st.start);
  // The view lists styles grouped by property, not by place in the text: underline at byte 2 comes
  // after size at byte 4. Underline and strike are checked only here, as no reader is called for
  // them above.
  EXPECT_EQ(styled, (std::vector<std::pair<P, std::uint32_t>>{
                        {P::Weight, 0}, {P::Slant, 1}, {P::Color, 4}, {P::Family, 4}, {P::Size, 4},
                        {P::Underline, 2}, {P::Strike, 3}}));
}

TEST_F(Mapping, ChainsAreInDocumentOrderSoTheInnerFontWins) {
  subrip::Cue cue;
  cue.text = "<font color=red>a<font color=blue>b</font>c</font>";
  const auto view = subrip::read_cue(subrip::map_cue(cue));
  ASSERT_TRUE(view);
  // Must stop the test on failure, since the entries are indexed below.
  ASSERT_EQ(view->styles.size(), 2u);
  EXPECT_EQ(view->styles[0].number, 0xffff0000u);   // oldest: the outer element
  EXPECT_EQ(std::make_pair(view->styles[0].start, view->styles[0].stop), std::make_pair(0u, 3u));
  // Blue covers only the "b", [1,2) of "abc". Coming later in the chain, it is applied over the
  // red that spans all three.
  EXPECT_EQ(view->styles[1].number, 0xff0000ffu);
}

TEST_F(Mapping, ValuesThatAreNoStyleStayInTheElementsOnly) {
  subrip::Cue cue;
  // An unknown colour name, a size with a sign and an empty family: none may become a shortcut,
  // and the chain of each kind must be null, not hold a default value.
  cue.text = "<font color=\"nocolour\" size=\"+2\" face=\"\">x</font>";
  const webvtt::AttributeSet set = subrip::map_cue(cue);
  for (GstSubAttriType kind : {GST_SUB_ATTRI_TYPE_FONT_SC_COLOR, GST_SUB_ATTRI_TYPE_FONT_SC_SIZE,
                               GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY})
    EXPECT_EQ(set.chain(kind), nullptr) << gst_sub_attributes_type_to_name(kind);
  const auto view = subrip::read_cue(set);
  ASSERT_TRUE(view);
  // The colour and size survive as written. The empty face does not show because describe() leaves
  // empty attributes out.
  EXPECT_EQ(describe(view->elements), "font[0,1) color=nocolour size=+2");
}

TEST(Colours, AsPlayersReadThem) {
  // Results are ARGB with alpha ff. Three digits are doubled, so #f0a is ff 00 aa; surrounding
  // blanks are ignored. Six hex digits pass without the #, three do not ("f0a"), and five are
  // refused even with it.
  const std::pair<const char *, std::optional<std::uint32_t>> rows[] = {
      {"#ffff00", 0xffffff00u}, {"#FFFF00", 0xffffff00u}, {"ffff00", 0xffffff00u},
      {"#f0a", 0xffff00aau},    {" #123456 ", 0xff123456u}, {"red", 0xffff0000u},
      {"Yellow", 0xffffff00u},  {"green", 0xff008000u},   /* CSS's green, not X11's */
      {"gray", 0xff808080u},    {"grey", 0xff808080u},    {"rebeccapurple", 0xff663399u},
      {"lightgoldenrodyellow", 0xfffafad2u},
      {"", std::nullopt},       {"#ff", std::nullopt},    {"#fffff", std::nullopt},
      {"f0a", std::nullopt},    {"#ggg", std::nullopt},   {"reddish", std::nullopt},
  };
  for (const auto &[text, argb] : rows) EXPECT_EQ(subrip::parse_colour(text), argb) << text;
}

/* Names are looked up by a binary search: every one of the table is
 * found, in any case (a table out of order loses some). */
TEST(Colours, EveryNamedColourIsFound) {
  for (const subrip::detail::NamedColour &c : subrip::detail::kCssColours) {
    std::string upper = c.name;
    for (char &ch : upper) ch = g_ascii_toupper(ch);
    // The table holds 24-bit RGB; the opaque alpha is added by the parser.
    EXPECT_EQ(subrip::parse_colour(c.name), 0xff000000u | c.rgb) << c.name;
    EXPECT_EQ(subrip::parse_colour(upper), 0xff000000u | c.rgb) << upper;
  }
}

/* The webvttcue fields of each position: the encodings of
 * docs/webvtt-mapping.md, which the renderer lays out. */
struct Placement {
  // The fields stand in the order of the rows below, which is not that of the library's reader:
  // that one gives line before linenum, and size before position.
  const char *text;
  gint linenum;
  gfloat line;
  gint linealign, align;
  gfloat position;
  gint positionalign;
};

TEST_F(Mapping, PlacementOfEachPosition) {
  // A {\pos} becomes percentages of the script's size: (96,72) is 96/384 and 72/288, 25 each;
  // (-92,576) would be below 0 and 200, and is held at 0 and 100. Such rows carry linenum 2 with
  // the percentage in line, and their linealign and positionalign follow the {\an} row and column,
  // whichever of the two overrides comes first.
  const Placement rows[] = {
      {"{\\an1}x", 0, 0, 0, 3, -1, 3}, {"{\\an2}x", 0, 0, 0, 1, -1, 3}, {"{\\an3}x", 0, 0, 0, 4, -1, 3},
      {"{\\an4}x", 2, 50, 1, 3, -1, 3}, {"{\\an5}x", 2, 50, 1, 1, -1, 3}, {"{\\an6}x", 2, 50, 1, 4, -1, 3},
      {"{\\an7}x", 1, 0, 0, 3, -1, 3}, {"{\\an8}x", 1, 0, 0, 1, -1, 3}, {"{\\an9}x", 1, 0, 0, 4, -1, 3},
      {"x", 0, 0, 0, 1, -1, 3},
      /* {\pos}: the point in a 384 × 288 script, held by the edge of the
       * cue box that the position names (default {\an2}: bottom centre). */
      {"{\\pos(192,144)}x", 2, 50, 2, 1, 50, 1},
      {"{\\an7\\pos(96,72)}x", 2, 25, 0, 3, 25, 0},
      {"{\\pos(384,0)}{\\an6}x", 2, 0, 1, 4, 100, 2},
      /* off the frame: held at its edge */
      {"{\\pos(-92,576)}x", 2, 100, 2, 1, 0, 1},
      /* not numbers: no {\pos} */
      {"{\\pos(nan,inf)}x", 0, 0, 0, 1, -1, 3},
  };
  for (const Placement &r : rows) {
    subrip::Cue cue;
    cue.text = r.text;
    const webvtt::AttributeSet set = subrip::map_cue(cue);
    // No row expects -7, so a field that the reader leaves untouched fails the comparison. -1
    // would not do: it is the position of a cue without {\pos}.
    gfloat line = -7, size = -7, position = -7;
    gint linenum = -7, linealign = -7, align = -7, positionalign = -7, vertical = -7;
    gst_sub_attributes_webvttcue_parse(set.chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE), &line, &linenum, &linealign,
                                       &align, &size, &position, &positionalign, &vertical);
    // Size 100 and vertical 0 are the same for every row. Exact comparison of the floats works
    // because 0, 25, 50 and 100 have exact binary forms.
    EXPECT_EQ(std::make_tuple(linenum, line, linealign, align, position, positionalign, size, vertical),
              std::make_tuple(r.linenum, r.line, r.linealign, r.align, r.position, r.positionalign, 100.0f, 0))
        << r.text;
    const auto view = subrip::read_cue(set);
    ASSERT_TRUE(view);
    EXPECT_TRUE(*view == subrip::view_of(cue, subrip::parse_cue_text(cue.text))) << r.text;
  }
}

TEST_F(Mapping, IndexBoxAndTextInExtensionFields) {
  subrip::Cue cue;
  cue.index = "42";
  // Box is declared x1, x2, y1, y2, so the 40 is y2 and the 20 is x2, not y1.
  cue.box = subrip::Box{10, 20, 30, 40};
  cue.text = "{\\an8}<b>x</b>";
  const webvtt::AttributeSet set = subrip::map_cue(cue);
  // Belongs to the set and is not freed here, unlike the structures that to_structure() returns.
  GstStructure *placement = set.chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE);
  EXPECT_STREQ(gst_structure_get_string(placement, "subrip-text"), cue.text.c_str());
  EXPECT_STREQ(gst_structure_get_string(placement, "subrip-index"), "42");
  gint y2 = 0;
  EXPECT_TRUE(gst_structure_get_int(placement, "subrip-y2", &y2));
  EXPECT_EQ(y2, 40);
  const auto view = subrip::read_cue(set);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->box, cue.box);
  /* A cue without index or box carries neither field. */
  subrip::Cue bare;
  const webvtt::AttributeSet bare_set = subrip::map_cue(bare);
  // The fields must be absent rather than empty or zero; otherwise a cue without a box would read
  // as one with a box of zeros.
  EXPECT_FALSE(gst_structure_has_field(bare_set.chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE), "subrip-index"));
  EXPECT_FALSE(gst_structure_has_field(bare_set.chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE), "subrip-x1"));
}

/* The buffer-meta layout reads back the same, in place. */
TEST_F(Mapping, ReadsBackFromTheMetaLayout) {
  subrip::Cue cue;
  cue.text = "{\\an9}<i>a</i> <font color=lime>b</font>";
  const webvtt::AttributeSet set = subrip::map_cue(cue);
  GstStructure *meta = set.to_structure("meta");
  const auto view = subrip::read_cue(meta);
  // Freed before the view is looked at, so the view must own its strings and not point into the
  // structure.
  gst_structure_free(meta);
  ASSERT_TRUE(view);
  EXPECT_TRUE(*view == subrip::view_of(cue, subrip::parse_cue_text(cue.text)));
  EXPECT_EQ(view->alignment, 9);
}

/* The overlay tells a SubRip cue (which keeps textoverlay's margin) from
 * a WebVTT one by its "subrip-text". */
TEST_F(Mapping, MetaOfASubripCueIsToldFromAWebvttOne) {
  subrip::Cue cue;
  cue.text = "plain";
  // The set is a temporary that is gone after this statement; the structure made from it stands on
  // its own and is freed at the end of the test.
  GstStructure *subrip_meta = subrip::map_cue(cue).to_structure("meta");
  webvtt::AttributeSet webvtt_set;
  // The same placement values as those of a SubRip cue without overrides (see the row "x" of the
  // placement test), so nothing but the extension field can tell the two apart.
  webvtt_set.set_chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE,
                       gst_sub_attributes_webvttcue_add(nullptr, 0.0f, 0, 0, 1, 100.0f, -1.0f, 3, 0));
  GstStructure *webvtt_meta = webvtt_set.to_structure("meta");
  GstStructure *no_placement = gst_structure_new_empty("meta");
  // EXPECT and not ASSERT, so that a failure still reaches the loop that frees the three
  // structures.
  EXPECT_TRUE(subrip::mapped_from_subrip(subrip_meta));
  EXPECT_FALSE(subrip::mapped_from_subrip(webvtt_meta));
  EXPECT_FALSE(subrip::mapped_from_subrip(no_placement));
  for (GstStructure *s : {subrip_meta, webvtt_meta, no_placement}) gst_structure_free(s);
}

TEST_F(Mapping, ChainsAreBounded) {
  subrip::Cue cue;
  // The text is set directly and does not pass through the Parser; at 8 bytes a turn it is 8000
  // bytes, well below kMaxCueText in any case.
  for (int i = 0; i < 1000; ++i) cue.text += "<b>x</b>";
  const auto view = subrip::read_cue(subrip::map_cue(cue));
  ASSERT_TRUE(view);
  // Only the styles are cut, at 256; the elements keep all 1000. The equality below holds only if
  // view_of() applies the same limit as the mapping does.
  EXPECT_EQ(view->styles.size(), 256u);
  EXPECT_EQ(view->elements.size(), 1000u);
  EXPECT_TRUE(*view == subrip::view_of(cue, subrip::parse_cue_text(cue.text)));
}

TEST_F(Mapping, PangoMarkup) {
  // Markup must nest, so a crossing pair is split: the <i> of "<b>x<i>y</b>z</i>" is closed before
  // </b> and opened again for the z. Colour and family each get a span, colour outside. Size and
  // position leave no trace in the markup.
  const std::pair<const char *, const char *> rows[] = {
      {"plain & <3", "plain &amp; &lt;3"},
      {"\x01 \"quoted\" 'single'", "&#x1; &quot;quoted&quot; &apos;single&apos;"},
      {"<b>a</b> <i>b</i> <u>c</u> <s>d</s>", "<b>a</b> <i>b</i> <u>c</u> <s>d</s>"},
      {"<font color=\"#ffff00\" face=Serif>y</font>",
       "<span foreground=\"#FFFF00\"><span font_family=\"Serif\">y</span></span>"},
      {"<b>x<i>y</b>z</i>", "<b>x<i>y</i></b><i>z</i>"},
      {"{\\an8}<font size=40>big</font>", "big"},
  };
  for (const auto &[text, markup] : rows) {
    subrip::Cue cue;
    cue.text = text;
    const std::string out = subrip::pango_markup(subrip::map_cue(cue));
    EXPECT_EQ(out, markup) << text;
    // The overload that takes parsed text must give the same markup as the one that reads the
    // attributes back.
    EXPECT_EQ(subrip::pango_markup(subrip::parse_cue_text(text)), out) << text;
#ifdef HAVE_PANGO
    GError *error = nullptr;
    // Has Pango itself parse the result, which catches markup that matches the row but is not well
    // formed. The length -1 means that the string ends at its NUL.
    EXPECT_TRUE(pango_parse_markup(out.c_str(), -1, 0, nullptr, nullptr, nullptr, &error)) << out;
    g_clear_error(&error);
#endif
  }
}

TEST(MappingDoc, EveryFieldIsDocumented) {
  std::ifstream in(SUBRIP_MAPPING_DOC);
  // A wrong path stops the test with the path in the message, instead of one failure for each
  // field.
  ASSERT_TRUE(in) << SUBRIP_MAPPING_DOC;
  std::stringstream doc;
  doc << in.rdbuf();
  // The name is searched with its quotes, so that a longer name containing it does not count. The
  // check goes one way: each mapped field must be in the document, not the reverse.
  for (const subrip::MappedField &f : subrip::mapped_fields())
    EXPECT_NE(doc.str().find(std::string("\"") + f.field + "\""), std::string::npos) << f.field;
}

#ifdef HAVE_RENDER
/* Where the renderer puts each position on a 640 × 360 frame: the row
 * and the column of the numpad. */
TEST_F(Mapping, TheRendererPutsEachPositionInItsPlace) {
  subrender::Renderer renderer;
  constexpr int kWidth = 640, kHeight = 360;
  for (int an = 1; an <= 9; ++an) {
    subrip::Cue cue;
    cue.text = "{\\an" + std::to_string(an) + "}Sign";
    GstStructure *s = subrip::map_cue(cue).to_structure("cue");
    // One renderer serves all nine cues; the reset keeps the layout of one from affecting the
    // next.
    renderer.reset();
    const auto boxes = renderer.layout({s}, kWidth, kHeight);
    gst_structure_free(s);
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_TRUE(boxes[0].shown) << an;
    const subrender::Rect &b = boxes[0].bounds;
    const double cx = b.x + b.width / 2, cy = b.y + b.height / 2;
    // Numpad digits count from the bottom left: 6 gives row 1 and column 2, the middle row at the
    // right.
    const int row = (an - 1) / 3, column = (an - 1) % 3;
    // The centre of the box is sorted into thirds of the frame by truncation. y grows downwards
    // while numpad rows grow upwards, hence 2 - row: for 8 the row is 2 and the centre must lie
    // above y = 120.
    EXPECT_EQ(static_cast<int>(cy * 3 / kHeight), 2 - row) << "an" << an << " y " << cy;
    EXPECT_EQ(static_cast<int>(cx * 3 / kWidth), column) << "an" << an << " x " << cx;
  }
}
#endif

}  // namespace
