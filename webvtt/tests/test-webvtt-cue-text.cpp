/* The WebVTT cue text parsing rules: the tree of node objects, classes,
 * annotations, languages, timestamps and the HTML character references. */

#include "webvtt-test-util.h"
#include "on-stack.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::string_literals;

namespace {

/* A tree as text: internal nodes as name.class1.class2 "annotation"
 * {language}(children), text as "…", timestamps as @seconds. */
std::string tree(const webvtt::Node &node) {
  using T = webvtt::Node::Type;
  // Indexed by the numeric value of Node::Type, so the order has to follow that enum: a type moved
  // there would print under the wrong name with no compile error. Root, Text and Timestamp return
  // from their own cases and never look here.
  static const char *const names[] = {"", "c", "i", "b", "u", "ruby", "rt", "v", "lang", "", ""};
  std::string children;
  // Recurses once per level of the tree, so it suits the small trees of these tables; the
  // 100,000-level test below walks its tree with a loop instead.
  for (const auto &child : node.children)
    children += (children.empty() ? "" : " ") + tree(child);
  switch (node.type) {
    case T::Root:
      return children;
    case T::Text:
      return webvtt_test::quoted(node.text);
    case T::Timestamp:
      return "@" + webvtt_test::num(node.timestamp);
    default: {
      std::string s = names[static_cast<int>(node.type)];
      for (const auto &c : node.classes)
        s += "." + c;
      // Printed even when empty, so a voice span without a name shows as v "" and differs from one
      // that carries text.
      if (node.type == T::Voice || node.type == T::Language)
        s += " " + webvtt_test::quoted(node.annotation);
      // A null language and an empty one print alike, as nothing. Text nodes have returned by now,
      // so their language can only be checked by reading the node.
      if (node.language && !node.language->empty())
        s += "{" + *node.language + "}";
      return s + "(" + children + ")";
    }
  }
}

struct Case {
  const char *name;
  std::string text;
  std::string expected;
};

// googletest prints a failing parameter through this operator, giving the case's name.
std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

class CueText : public testing::TestWithParam<Case> {};

// Parses without a fallback language, so a {language} in an expected tree comes from a lang tag in
// the text itself.
TEST_P(CueText, BuildsTheStandardsTree) {
  EXPECT_EQ(tree(webvtt::parse_cue_text(GetParam().text)), GetParam().expected);
}

// googletest accepts only letters, digits and underscores in these names and wants them unique
// within a suite, which binds the name field of every Case.
auto case_name = [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); };

// An end tag closes a span only if it matches the innermost open one. In "<b><i>x</b>y</i>z" the
// </b> arrives while i is open and is ignored, so y joins x in i; </i> then closes i, and z lands
// in b. The exception is </ruby>, which also closes an open rt.
INSTANTIATE_TEST_SUITE_P(
    Tags, CueText,
    testing::Values(
        Case{"plain", "Hello, world", "\"Hello, world\""},
        Case{"empty", "", ""},
        Case{"spans", "<i>a</i> <b>b</b> <u>c</u> <c>d</c>", "i(\"a\") \" \" b(\"b\") \" \" u(\"c\") \" \" c(\"d\")"},
        Case{"nesting", "<b>a<i>b<u>c</u>d</i>e</b>f", "b(\"a\" i(\"b\" u(\"c\") \"d\") \"e\") \"f\""},
        Case{"unclosed_tags_run_to_the_end", "<b>a<i>b", "b(\"a\" i(\"b\"))"},
        Case{"end_tag_of_an_outer_span_is_ignored", "<b><i>x</b>y</i>z", "b(i(\"x\" \"y\") \"z\")"},
        Case{"end_tag_without_start", "</b>x</c>", "\"x\""},
        Case{"end_tag_with_space_matches_nothing", "<i>x</i >y</i>z", "i(\"x\" \"y\") \"z\""},
        Case{"unknown_tags_ignored", "<foo>a</foo><p>b</p><>c</>d", "\"a\" \"b\" \"c\" \"d\""},
        Case{"tag_names_are_case_sensitive", "<I>a</I>", "\"a\""},
        Case{"classes", "<c.yellow.bg_blue>x</c><i.a..b.>y</i>", "c.yellow.bg_blue(\"x\") i.a.b(\"y\")"},
        Case{"classes_then_annotation", "<v.loud.x Esme>hi</v>", "v.loud.x \"Esme\"(\"hi\")"},
        Case{"voice_annotation_whitespace_collapsed", "<v \t Mary \f  Ann\n Smith  >x",
             "v \"Mary Ann Smith\"(\"x\")"},
        Case{"voice_without_annotation", "<v>x</v>", "v \"\"(\"x\")"},
        Case{"line_feed_in_tag_starts_annotation", "<v\nBob>x<v.a\nAl>y", "v \"Bob\"(\"x\" v.a \"Al\"(\"y\"))"},
        Case{"annotation_on_other_tags_is_dropped", "<b foo>x</b>", "b(\"x\")"},
        Case{"ruby", "<ruby>漢<rt>kan</rt>字<rt>ji</rt></ruby>",
             "ruby(\"漢\" rt(\"kan\") \"字\" rt(\"ji\"))"},
        Case{"ruby_end_closes_ruby_text", "<ruby>a<rt>b</ruby>c", "ruby(\"a\" rt(\"b\")) \"c\""},
        Case{"rt_outside_ruby_ignored", "<rt>a</rt><i><rt>b</i>", "\"a\" i(\"b\")"},
        Case{"rt_directly_in_ruby_only", "<ruby><i><rt>x</rt></i></ruby>", "ruby(i(\"x\"))"},
        Case{"less_than_in_text", "a < b", "\"a \""},
        Case{"unfinished_tag_at_end", "a<b", "\"a\" b()"},
        Case{"greater_than_in_text", "a > b", "\"a > b\""},
        Case{"tag_split_over_lines", "one\n<i>two\nthree</i>", "\"one\\n\" i(\"two\\nthree\")"}),
    case_name);

// A span takes the language in force where it opens. In "<lang en><i>a</lang>b</i><u>c</u>" the
// </lang> meets an open i and is ignored, so the lang span never closes and u is still en.
INSTANTIATE_TEST_SUITE_P(
    Languages, CueText,
    testing::Values(
        Case{"lang_spans_nest", "<lang en>a<lang fr>b</lang>c</lang>d",
             "lang \"en\"{en}(\"a\" lang \"fr\"{fr}(\"b\") \"c\") \"d\""},
        Case{"inner_spans_take_the_language", "<lang de><i.x>a</i></lang><b>b</b>",
             "lang \"de\"{de}(i.x{de}(\"a\")) b(\"b\")"},
        Case{"unclosed_inner_span_keeps_language_open", "<lang en><i>a</lang>b</i><u>c</u>",
             "lang \"en\"{en}(i{en}(\"a\" \"b\") u{en}(\"c\"))"},
        Case{"empty_language", "<lang>a</lang>", "lang \"\"(\"a\")"}),
    case_name);

// A tag that begins with a digit is read as a timestamp or dropped, never as a span.
// "01:00:00.250" gives 3600.25 seconds; a one-digit first field without hours, 60 seconds or a
// two-digit fraction gives no node, and the text on both sides is kept.
INSTANTIATE_TEST_SUITE_P(
    Timestamps, CueText,
    testing::Values(
        Case{"minutes_and_hours", "a<00:01.500>b<01:00:00.250>c", "\"a\" @1.5 \"b\" @3600.25 \"c\""},
        Case{"inside_spans", "<c><00:00.001>x</c>", "c(@0.001 \"x\")"},
        Case{"trailing_characters_ignored", "<00:01.500x>a<00:01.500 >b", "\"a\" \"b\""},
        Case{"malformed_ignored", "<1:00.000>a<00:60.000>b<00:00.00>c<0>d",
             "\"a\" \"b\" \"c\" \"d\""},
        Case{"digits_start_a_timestamp_not_a_tag", "<1b>x</1b>", "\"x\""}),
    case_name);

// Named references take the longest name in the table: "&notit;" matches only "&not", leaving
// "it;" as text, while "&notin;" matches whole. Numeric ones map 0x80 to the euro sign and 150
// (0x96) to an en dash as in windows-1252; zero, surrogates and values above 0x10FFFF, even twenty
// digits long, become U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    CharacterReferences, CueText,
    testing::Values(
        Case{"common", "&amp;&lt;&gt;&nbsp;&lrm;&rlm;", "\"&<>\u00A0\u200E\u200F\""},
        Case{"without_semicolon_when_the_table_allows", "&amp &lt3 &copy2024", "\"& <3 ©2024\""},
        Case{"longest_match", "&notit; &notin; &not", "\"¬it; ∉ ¬\""},
        Case{"semicolon_required_otherwise", "&hellip &hellip;", "\"&hellip …\""},
        Case{"two_code_points", "&NotEqualTilde;", "\"\u2242\u0338\""},
        Case{"case_sensitive", "&AMP; &Amp;", "\"& &Amp;\""},
        Case{"unknown_and_lone_ampersands", "&unknown; &; & &&amp; a&", "\"&unknown; &; & && a&\""},
        Case{"before_a_tag", "&amp<i>x", "\"&\" i(\"x\")"},
        Case{"ampersand_before_tag_start", "a&<i>x", "\"a&\" i(\"x\")"},
        Case{"decimal_and_hex", "&#65;&#x42;&#X43;&#0068;&#x0000045", "\"ABCDE\""},
        Case{"numeric_without_semicolon", "&#65x &#x41g", "\"Ax Ag\""},
        Case{"numeric_without_digits", "&#; &#x; &#xg; &#a", "\"&#; &#x; &#xg; &#a\""},
        Case{"numeric_zero_surrogate_out_of_range", "&#0;|&#xD800;|&#xDFFF;|&#x110000;|&#99999999999999999999;",
             "\"\uFFFD|\uFFFD|\uFFFD|\uFFFD|\uFFFD\""},
        Case{"numeric_windows_1252_range", "&#x80;&#150;&#x9F;", "\"€–Ÿ\""},
        Case{"numeric_undefined_c1_kept", "&#x81;&#x8D;&#x9D;", "\"\u0081\u008D\u009D\""},
        Case{"numeric_highest_and_noncharacter", "&#x10FFFF;&#xFFFE;", "\"\U0010FFFF\uFFFE\""},
        Case{"numeric_control_kept", "&#1;&#x7F;", "\"\x01\x7F\""},
        Case{"in_annotations", "<v &lt;Bob&gt; &amp co>x", "v \"<Bob> & co\"(\"x\")"},
        Case{"greater_than_after_ampersand_ends_annotation", "<v Tom&>x", "v \"Tom&\"(\"x\")"},
        Case{"not_in_classes_or_tag_names", "<c.a&amp;b>x</c>", "c.a&amp;b(\"x\")"}),
    case_name);

TEST(CueTextTree, FallbackLanguageIsTheRootsAndInherited) {
  webvtt::Node root = webvtt::parse_cue_text("a<i>b<lang fr>c</lang></i>", "en");
  EXPECT_EQ(*root.language, "en");
  // The root prints only its children and text prints only its characters, so the inherited "en"
  // shows on i alone; the root and the text nodes are checked by direct reads.
  EXPECT_EQ(tree(root), "\"a\" i{en}(\"b\" lang \"fr\"{fr}(\"c\"))");
  // Has to be an ASSERT: the lines below index into children and would read past the end if the
  // count were wrong.
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(*root.children[0].language, "en");                          // text
  EXPECT_EQ(*root.children[1].children[1].children[0].language, "fr");  // text in <lang fr>
}

/* A tree as deep as the text allows is built and freed without the call
 * stack growing with its depth (100,000 levels would take megabytes, far
 * more than the 256 KiB given here, if freeing recursed). */
TEST(CueTextTree, DeepNestingFreesOnASmallStack) {
  std::string text;
  for (int i = 0; i < 100000; i++)
    text += "<i>";
  text += "deep";
  // Set by the lambda's last statement and checked after on_stack returns.
  bool done = false;
  on_stack(256 * 1024, [&] {
    // Local to the lambda, so that the destructor, the part under test, also runs on the 256 KiB
    // stack.
    webvtt::Node root = webvtt::parse_cue_text(text);
    const webvtt::Node *n = &root;
    std::size_t depth = 0;
    // Follows the last child down: 100,000 i spans and then the text node make 100,001 steps.
    while (!n->children.empty()) {
      n = &n->children.back();
      depth++;
    }
    done = depth == 100001 && n->text == "deep";
  });
  EXPECT_TRUE(done);
}

}  // namespace
