/* Plain text cues read into attributes without a pipeline: SubRip tags in
 * utf8 text and Pango markup both give the SubRip mapping's view, and the
 * meta on the copied buffer reads back to it. */
#include "case-name.h"
#include "gstsubattributesmeta.h"
#include "plain-text-core.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using subattributes::PlainTextFormat;
using subrip::Tag;

// One styled range, cut down to the fields the tests compare. start and stop are byte offsets into
// the plain text, stop exclusive: in "YELLOW it" the italic word is 7 to 9. The strings are
// copies, so a Span does not depend on the read it came from.
struct Span {
  Tag tag;
  std::uint32_t start, stop;
  std::string color, face;
  bool operator== (const Span &o) const
  {
    return tag == o.tag && start == o.start && stop == o.stop && color == o.color && face == o.face;
  }
};

std::ostream &operator<< (std::ostream &os, const Span &s)
{
  return os << "{" << int (s.tag) << " " << s.start << "-" << s.stop << " '" << s.color << "' '"
            << s.face << "'}";
}

struct TextCase {
  const char *what;
  PlainTextFormat format;
  const char *text;
  const char *plain;
  // The digit of an {\an8} style block, wherever that stands in the text; 2 in the rows that have
  // none.
  int alignment;
  // In the order the reader reports them, since whole vectors are compared: a nested tag follows
  // the one around it, and several attributes of one span give an entry each over the same range.
  std::vector<Span> spans;
};

void PrintTo (const TextCase &c, std::ostream *os) { *os << c.what; }

std::vector<Span>
spans_of (const std::vector<subrip::Element> &elements)
{
  std::vector<Span> out;
  for (const subrip::Element &e : elements)
    out.push_back ({ e.tag, e.start, e.stop, e.color, e.face });
  return out;
}

constexpr auto U = PlainTextFormat::Utf8;
constexpr auto M = PlainTextFormat::PangoMarkup;

// Each row runs through both parameterised tests below. Offsets count bytes, as the nested row
// shows: é takes bytes 0 and 1, x byte 2 and ü bytes 3 and 4, so bold is 2 to 5 and italic 3 to 5.
const TextCase cases[] = {
  { "utf8 plain", U, "just text", "just text", 2, {} },
  { "utf8 SubRip tags (Matroska S_TEXT/UTF8)", U,
    "{\\an8}<font color=\"#ffff00\">YELLOW</font> <i>it</i>", "YELLOW it", 8,
    { { Tag::Font, 0, 6, "#ffff00", "" }, { Tag::Italic, 7, 9, "", "" } } },
  /* in utf8, markup entities are text (textoverlay shows them so too) */
  { "utf8 ampersand", U, "a &amp; b", "a &amp; b", 2, {} },
  /* what is left is SubRip text: "<" before a letter starts a tag, and
   * an unknown tag is dropped (as subparse does in .srt) */
  { "markup entities", M, "a &amp; b &lt;3 &lt;c&gt;", "a & b <3 ", 2, {} },
  /* matroskademux escapes S_TEXT/UTF8 text that is not valid markup */
  { "markup with SubRip tags escaped (matroskademux)", M,
    "{\\an8}&lt;font color=\"#ffff00\"&gt;Y&lt;/font&gt; <i>w</i>", "Y w", 8,
    { { Tag::Font, 0, 1, "#ffff00", "" }, { Tag::Italic, 2, 3, "", "" } } },
  { "markup b i u s", M, "<b>B</b><i>I</i><u>U</u><s>S</s>", "BIUS", 2,
    { { Tag::Bold, 0, 1, "", "" }, { Tag::Italic, 1, 2, "", "" },
      { Tag::Underline, 2, 3, "", "" }, { Tag::Strike, 3, 4, "", "" } } },
  { "markup span foreground name", M, "<span foreground=\"red\">R</span>x", "Rx", 2,
    { { Tag::Font, 0, 1, "#ff0000", "" } } },
  /* subparse writes MicroDVD's {y:b} and {c:$BBGGRR} so */
  { "markup span weight style colour (subparse MicroDVD)", M,
    "<span style=\"italic\" weight=\"bold\" foreground=\"#00FF00\">G</span>", "G", 2,
    { { Tag::Italic, 0, 1, "", "" }, { Tag::Bold, 0, 1, "", "" },
      { Tag::Font, 0, 1, "#00ff00", "" } } },
  { "markup font_desc", M, "<span font_desc=\"Serif Bold 20\">F</span>", "F", 2,
    { { Tag::Font, 0, 1, "", "Serif" }, { Tag::Bold, 0, 1, "", "" } } },
  { "markup nested, ranges in bytes", M, "é<b>x<i>ü</i></b>", "éxü", 2,
    { { Tag::Bold, 2, 5, "", "" }, { Tag::Italic, 3, 5, "", "" } } },
  /* subparse leaves SubRip's override blocks in its markup */
  { "markup an8 left in, spans moved", M, "{\\an8}<b>top</b>", "top", 8,
    { { Tag::Bold, 0, 3, "", "" } } },
  { "markup an7 inside the text", M, "a{\\an7}<u>b</u>", "ab", 7,
    { { Tag::Underline, 1, 2, "", "" } } },
  /* matroskademux hands S_TEXT/UTF8 on unescaped once it saw <b> */
  { "markup Pango refuses is SubRip text", M, "<font color=lime>g</font> <b>open", "g open", 2,
    { { Tag::Font, 0, 1, "lime", "" }, { Tag::Bold, 2, 6, "", "" } } },
};

class PlainTextRead : public ::testing::TestWithParam<TextCase> {
 protected:
  // Runs before every case, so the call is repeated many times in one process.
  void SetUp () override { gst_sub_attributes_init (); }
};

TEST_P (PlainTextRead, GivesTheSubRipView)
{
  const TextCase &c = GetParam ();
  const subrip::CueText read = subattributes::read_plain_text (c.text, c.format);
  EXPECT_EQ (read.plain, c.plain);
  EXPECT_EQ (read.alignment, c.alignment);
  EXPECT_EQ (spans_of (read.elements), c.spans);
}

TEST_P (PlainTextRead, TheMetaReadsBackToIt)
{
  const TextCase &c = GetParam ();
  GstBuffer *in = gst_buffer_new_memdup (c.text, strlen (c.text));
  GST_BUFFER_PTS (in) = GST_SECOND;
  GST_BUFFER_DURATION (in) = 2 * GST_SECOND;
  // The input keeps its own reference through this call: it is inspected afterwards and released
  // at the end, separately from the copy.
  GstBuffer *out = subattributes::with_attributes (in, c.format);
  ASSERT_NE (out, nullptr);
  EXPECT_EQ (gst_sub_attributes_meta_get_structure (in), nullptr) << "the input is left alone";
  EXPECT_EQ (GST_BUFFER_PTS (out), GST_SECOND);
  // The structure belongs to the meta on out, so out is released only after the view has been
  // compared.
  const std::optional<subrip::CueView> view =
      subrip::read_cue (gst_sub_attributes_meta_get_structure (out));
  ASSERT_TRUE (view.has_value ());
  EXPECT_EQ (view->plain_text, c.plain);
  EXPECT_EQ (view->alignment, c.alignment);
  EXPECT_EQ (view->text, c.text);
  subrip::Cue cue;
  cue.text = c.text;
  // The expected styles come from reading the same text directly, so this checks that writing them
  // to the meta and reading them back changes nothing; whether the spans themselves are right is
  // the other test's part.
  EXPECT_EQ (view->styles,
      subrip::view_of (cue, subattributes::read_plain_text (c.text, c.format)).styles);
  gst_buffer_unref (out);
  gst_buffer_unref (in);
}

INSTANTIATE_TEST_SUITE_P (Texts, PlainTextRead, ::testing::ValuesIn (cases),
    NamedByWhat ());

TEST (PlainTextBuffer, TrailingNulsAndInvalidUtf8AreNotDrawn)
{
  gst_sub_attributes_init ();
  // The literal holds o, k, the byte 0xff, two written NULs and the implied one, six in all.
  // sizeof minus 1 puts five in the buffer, so both written NULs reach the reader; strlen would
  // stop before them.
  const char bytes[] = "ok\xff\0\0";
  GstBuffer *in = gst_buffer_new_memdup (bytes, sizeof bytes - 1);
  GST_BUFFER_PTS (in) = 0;
  GstBuffer *out = subattributes::with_attributes (in, PlainTextFormat::Utf8);
  const auto view = subrip::read_cue (gst_sub_attributes_meta_get_structure (out));
  ASSERT_TRUE (view.has_value ());
  // 0xff cannot occur in UTF-8 and comes back as U+FFFD, the bytes ef bf bd; the two NULs leave no
  // trace.
  EXPECT_EQ (view->plain_text, "ok\xef\xbf\xbd");
  gst_buffer_unref (out);
  gst_buffer_unref (in);
}

}  // namespace
