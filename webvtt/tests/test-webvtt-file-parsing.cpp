/* The WebVTT file parsing algorithm on inputs the web-platform-tests do
 * not reach: signature and BOM, UTF-8 decoding, line breaks, block
 * boundaries, timings and every setting's validation. */

#include "webvtt-test-util.h"

#include <gtest/gtest.h>

using webvtt_test::parse;
using Events = std::vector<std::string>;
using namespace std::string_literals;

namespace {

/* Expected texts write U+FFFD as "R". */
std::string R(std::string s) {
  std::string out;
  // Replaces every capital R, so an expected text passed through here cannot contain that letter
  // for itself: "aRb" becomes a, U+FFFD, b.
  for (char c : s)
    out += c == 'R' ? "\xEF\xBF\xBD"s : std::string(1, c);
  return out;
}

// The expected events are the regions, style sheets and cues in the order the parser delivers
// them, as one line of text each.
struct Case {
  const char *name;
  std::string input;
  Events expected;
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

class FileParsing : public testing::TestWithParam<Case> {};

// Compares the whole list, so an extra, missing or reordered block fails as surely as a wrong one.
// An empty list means that the input yields no block at all.
TEST_P(FileParsing, GivesTheAlgorithmsBlocks) {
  EXPECT_EQ(parse(GetParam().input).events, GetParam().expected);
}

// Reads as "0 1" in the expected events. It has no line break of its own, so that each case can
// append settings, text or nothing.
const std::string kCue = "00:00.000 --> 00:01.000";

// A line with an arrow begins a new block even without a blank line before it. With "x --> y" the
// timings fail and that block is dropped, yet the next arrow line still starts a good cue.
// Settings left at their defaults do not show in a region's event, so "region \"r\"" alone proves
// that each invalid setting was skipped. The lines value saturates at 4294967295, the largest
// 32-bit unsigned number.
INSTANTIATE_TEST_SUITE_P(
    Blocks, FileParsing,
    testing::Values(
        Case{"header_lines_ignored", "WEBVTT header text\nKind: captions\n\n" + kCue + "\nx",
             {"cue \"\" 0 1 \"x\""}},
        Case{"arrow_line_ends_the_header", "WEBVTT\nheader\n" + kCue + "\nx",
             {"cue \"\" 0 1 \"x\""}},
        Case{"cue_at_eof_without_text", "WEBVTT\n\n" + kCue, {"cue \"\" 0 1 \"\""}},
        Case{"identifier_and_multiline_text", "WEBVTT\n\nthe id\n" + kCue + "\nline 1\nline 2\n\n",
             {"cue \"the id\" 0 1 \"line 1\\nline 2\""}},
        Case{"arrow_in_text_starts_the_next_block",
             "WEBVTT\n\n" + kCue + "\ntext\n00:02.000 --> 00:03.000\nnext",
             {"cue \"\" 0 1 \"text\"", "cue \"\" 2 3 \"next\""}},
        Case{"bad_timing_drops_the_whole_block",
             "WEBVTT\n\nid\n00:00.000 --> 00:01\ntext\n\n" + kCue + "\nok",
             {"cue \"\" 0 1 \"ok\""}},
        Case{"two_arrow_lines_after_a_bad_one",
             "WEBVTT\n\nx --> y\n" + kCue + "\ntext",
             {"cue \"\" 0 1 \"text\""}},
        Case{"note_blocks_and_arrow_in_note", "WEBVTT\n\nNOTE a --> b\n\nNOTE\nc --> d\n\n" + kCue + "\nx",
             {"cue \"\" 0 1 \"x\""}},
        Case{"many_blank_lines", "WEBVTT\n\n\n\n\n" + kCue + "\n\n\n\n" + kCue + "\ny\n\n\n",
             {"cue \"\" 0 1 \"\"", "cue \"\" 0 1 \"y\""}},
        Case{"style_sheet", "WEBVTT\n\nSTYLE\n::cue { color: lime }\n.a { }\n\n" + kCue + "\nx",
             {"style \"::cue { color: lime }\\n.a { }\"", "cue \"\" 0 1 \"x\""}},
        Case{"style_keyword_with_trailing_whitespace", "WEBVTT\n\nSTYLE \t\n::cue {}\n",
             {"style \"::cue {}\""}},
        Case{"style_keyword_with_more_text", "WEBVTT\n\nSTYLE sheet\n::cue {}\n", {}},
        Case{"style_as_cue_identifier", "WEBVTT\n\nSTYLE\n" + kCue + "\nx",
             {"cue \"STYLE\" 0 1 \"x\""}},
        Case{"style_sheet_ends_at_an_arrow", "WEBVTT\n\nSTYLE\n::cue {}\n" + kCue + "\nx",
             {"style \"::cue {}\"", "cue \"\" 0 1 \"x\""}},
        Case{"style_and_region_after_a_cue_are_ignored",
             "WEBVTT\n\n" + kCue + "\nx\n\nSTYLE\n::cue {}\n\nREGION\nid:r\n",
             {"cue \"\" 0 1 \"x\""}},
        Case{"style_keyword_alone_is_no_sheet", "WEBVTT\n\nSTYLE\n\n", {}},
        Case{"region_block_settings_over_lines",
             "WEBVTT\n\nREGION\nid:r width:40%\nlines:2 regionanchor:10%,20%\n"
             "viewportanchor:30%,40.5% scroll:up\n",
             {"region \"r\" width=40 lines=2 regionanchor=10,20 viewportanchor=30,40.5 scroll=up"}},
        Case{"region_invalid_settings_keep_defaults",
             "WEBVTT\n\nREGION\nid:r width:101% lines:2x regionanchor:10% viewportanchor:,1% "
             "scroll:down width lines:\n",
             {"region \"r\""}},
        Case{"region_setting_value_with_colon", "WEBVTT\n\nREGION\nid:a:b\n", {"region \"a:b\""}},
        Case{"region_lines_saturate", "WEBVTT\n\nREGION\nlines:99999999999999999999\n",
             {"region \"\" lines=4294967295"}},
        // "The last WebVTT region in regions whose identifier is value".
        Case{"later_region_with_the_same_id_wins",
             "WEBVTT\n\nREGION\nid:r\nwidth:40%\n\nREGION\nid:r\nwidth:60%\n\n" + kCue + " region:r\nx",
             {"region \"r\" width=40", "region \"r\" width=60",
              "cue \"\" 0 1 region=\"r\"(width=60) \"x\""}},
        Case{"old_region_header_lines_ignored",
             "WEBVTT\nRegion: id=r width=40%\n\n" + kCue + " region:r\nx", {"cue \"\" 0 1 \"x\""}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// CR LF is one line break but LF CR is two: in "a\n\rb" the blank line between them ends the cue,
// and b becomes a block without timings that yields nothing. For bad UTF-8, E2 82 before x is a
// valid start cut short and gives one U+FFFD, while in ED A0 80, an encoded surrogate, no byte can
// follow the one before it and each gives its own, three in all.
INSTANTIATE_TEST_SUITE_P(
    LineBreaksAndDecoding, FileParsing,
    testing::Values(
        Case{"cr_lf_crlf", "WEBVTT\r\rid\r" + kCue + "\r\na\rb\nc\r\n\r\nnext\n" + kCue + "\nd",
             {"cue \"id\" 0 1 \"a\\nb\\nc\"", "cue \"next\" 0 1 \"d\""}},
        Case{"lf_cr_is_two_breaks", "WEBVTT\n\n" + kCue + "\na\n\rb", {"cue \"\" 0 1 \"a\""}},
        Case{"nul_becomes_replacement", "WEBVTT\n\nid\x00x\n"s + kCue + "\na\x00"s + "b",
             {R("cue \"idRx\" 0 1 \"aRb\"")}},
        Case{"bom_is_dropped", "\xEF\xBB\xBFWEBVTT\n\n" + kCue + "\nx", {"cue \"\" 0 1 \"x\""}},
        Case{"bom_later_is_text", "WEBVTT\n\n" + kCue + "\n\xEF\xBB\xBFx",
             {"cue \"\" 0 1 \"\xEF\xBB\xBFx\""}},
        // WHATWG Encoding: each maximal subpart of an invalid sequence is
        // one U+FFFD ("R" below).
        Case{"invalid_utf8_sequences",
             "WEBVTT\n\n" + kCue + "\n" +
                 "a\xC3(b|\xE2\x82x|\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xE0\x80\xAF|\xFF\xFE|"
                 "\xF0\x9F\x98\x80|\xF0\x9F\x98|\xC3\xA9\x80",
             {R("cue \"\" 0 1 \"aR(b|Rx|RR|RRR|RRRR|RRR|RR|\xF0\x9F\x98\x80|R|\xC3\xA9R\"")}},
        Case{"truncated_sequence_at_end", "WEBVTT\n\n" + kCue + "\nx\xE2\x82",
             {R("cue \"\" 0 1 \"xR\"")}},
        Case{"truncated_sequence_before_line_break", "WEBVTT\n\n" + kCue + "\nx\xF0\x9F\ny",
             {R("cue \"\" 0 1 \"xR\\ny\"")}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// 01:02:03.004 is 3600 + 120 + 3.004 = 3723.004 seconds. The hours field has no upper limit here,
// and an end time before the start time is kept, as long_hours shows. A first field of one digit
// or above 59 is taken as hours, so "60:00.000" fails for want of a third field.
INSTANTIATE_TEST_SUITE_P(
    Timings, FileParsing,
    testing::Values(
        Case{"hours_minutes_seconds", "WEBVTT\n\n01:02:03.004 --> 100:00:00.000\nx",
             {"cue \"\" 3723.004 360000 \"x\""}},
        Case{"long_hours", "WEBVTT\n\n123456789:00:00.000 --> 00:00.001\nx",
             {"cue \"\" 444444440400 0.001 \"x\""}},
        Case{"no_spaces_around_arrow", "WEBVTT\n\n00:00.500-->00:01.000\nx",
             {"cue \"\" 0.5 1 \"x\""}},
        Case{"settings_right_after_end_time", "WEBVTT\n\n00:00.000 --> 00:01.000align:start\nx",
             {"cue \"\" 0 1 align=start \"x\""}},
        Case{"minutes_first_field_above_59_means_hours", "WEBVTT\n\n60:00.000 --> 00:01.000\nx", {}},
        Case{"one_digit_first_field_means_hours", "WEBVTT\n\n1:00.000 --> 00:01.000\nx", {}},
        Case{"one_digit_hours_with_minutes", "WEBVTT\n\n1:00:00.000 --> 1:00:01.000\nx",
             {"cue \"\" 3600 3601 \"x\""}},
        Case{"seconds_above_59", "WEBVTT\n\n00:60.000 --> 00:01.000\nx", {}},
        Case{"minutes_above_59", "WEBVTT\n\n00:60:00.000 --> 00:01.000\nx", {}},
        Case{"two_digit_fraction", "WEBVTT\n\n00:00.00 --> 00:01.000\nx", {}},
        Case{"comma_fraction", "WEBVTT\n\n00:00,000 --> 00:01.000\nx", {}},
        Case{"end_missing", "WEBVTT\n\n00:00.000 -->\nx", {}},
        Case{"leading_whitespace", "WEBVTT\n\n \t\f00:00.000 --> 00:01.000\nx",
             {"cue \"\" 0 1 \"x\""}},
        Case{"vertical_tab_is_no_whitespace", "WEBVTT\n\n\v00:00.000 --> 00:01.000\nx", {}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Ends with a blank line, so that a timing line appended to it opens a new block rather than
// running on from the region's settings.
const std::string kRegions = "WEBVTT\n\nREGION\nid:r\n\n";

// One bad part rejects a whole setting: "position:10%,left" loses the 10% too, since left is no
// position alignment, and "line:1,Start" fails on its capital letter. Rejected settings leave
// earlier valid ones in place, and of two valid ones the later wins. The exception is a region
// name that matches nothing, which clears the region set before it. A size of 100% keeps the
// region, while 99% drops it. The long decimal in line_many_digits_rounds_correctly has to round
// to the same double as 0.1.
INSTANTIATE_TEST_SUITE_P(
    Settings, FileParsing,
    testing::Values(
        Case{"line_number_and_alignments", "WEBVTT\n\n" + kCue + " line:-2,center\nx",
             {"cue \"\" 0 1 line=-2 lineAlign=center \"x\""}},
        Case{"line_percentage_end", "WEBVTT\n\n" + kCue + " line:12.5%,end\nx",
             {"cue \"\" 0 1 line=12.5% lineAlign=end \"x\""}},
        Case{"line_invalid_forms",
             "WEBVTT\n\n" + kCue + " line:1.2.3 line:-1% line:1-2 line:.5 line:5. line:-.5 line:1,Start line:abc\nx",
             {"cue \"\" 0 1 \"x\""}},
        Case{"line_later_valid_setting_wins", "WEBVTT\n\n" + kCue + " line:3 line:40%\nx",
             {"cue \"\" 0 1 line=40% \"x\""}},
        Case{"line_minus_zero_is_zero", "WEBVTT\n\n" + kCue + " line:-0.000\nx",
             {"cue \"\" 0 1 line=0 \"x\""}},
        Case{"line_many_digits_rounds_correctly",
             "WEBVTT\n\n" + kCue + " line:0.1000000000000000055511151231257827\nx",
             {"cue \"\" 0 1 line=0.1 \"x\""}},
        Case{"position_and_alignment", "WEBVTT\n\n" + kCue + " position:10.25%,line-right\nx",
             {"cue \"\" 0 1 position=10.25 positionAlign=line-right \"x\""}},
        Case{"position_bad_alignment_skips_setting", "WEBVTT\n\n" + kCue + " position:10%,left\nx",
             {"cue \"\" 0 1 \"x\""}},
        Case{"size_and_align", "WEBVTT\n\n" + kCue + " size:0% align:right\nx",
             {"cue \"\" 0 1 size=0 align=right \"x\""}},
        Case{"unknown_and_malformed_settings",
             "WEBVTT\n\n" + kCue + " foo:bar :x y: align middle:x align:Start size:50\nx",
             {"cue \"\" 0 1 \"x\""}},
        Case{"vertical", "WEBVTT\n\n" + kCue + " vertical:lr\nx", {"cue \"\" 0 1 vertical=lr \"x\""}},
        Case{"region_kept", kRegions + kCue + " region:r size:100%\nx",
             {"region \"r\"", "cue \"\" 0 1 region=\"r\" \"x\""}},
        Case{"region_dropped_by_vertical_line_or_size",
             kRegions + kCue + " region:r vertical:rl\nx\n\n" + kCue + " region:r line:0\ny\n\n" + kCue +
                 " region:r size:99%\nz",
             {"region \"r\"", "cue \"\" 0 1 vertical=rl \"x\"", "cue \"\" 0 1 line=0 \"y\"",
              "cue \"\" 0 1 size=99 \"z\""}},
        // Settings apply in order: a region named after the line setting
        // is the cue's region again.
        Case{"region_after_line_applies", kRegions + kCue + " line:0 region:r\nx",
             {"region \"r\"", "cue \"\" 0 1 region=\"r\" line=0 \"x\""}},
        // Any vertical setting, even an invalid one, drops the region of
        // a cue that is vertical by then.
        Case{"invalid_vertical_still_drops_region", kRegions + kCue + " vertical:lr region:r vertical:xx\nx",
             {"region \"r\"", "cue \"\" 0 1 vertical=lr \"x\""}},
        Case{"region_unknown_id_clears", kRegions + kCue + " region:r region:nope\nx",
             {"region \"r\"", "cue \"\" 0 1 \"x\""}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The ok field stands for both signature queries, which have to agree once the whole input is
// read; cues is only a count, as the cues' content is covered by the tables above.
struct SignatureCase {
  const char *name;
  std::string input;
  bool ok;
  std::size_t cues;
};

std::ostream &operator<<(std::ostream &os, const SignatureCase &c) { return os << c.name; }

class Signature : public testing::TestWithParam<SignatureCase> {};

// Before the end of the stream the two queries may differ, since "WEB" is not yet wrong but not
// yet confirmed. The end settles it: "WEBVT" fails and a bare "WEBVTT" passes.
TEST_P(Signature, IsCheckedAsTheStandardSays) {
  auto run = parse(GetParam().input);
  EXPECT_EQ(run.signature_ok, GetParam().ok);
  EXPECT_EQ(run.signature_seen, GetParam().ok);
  EXPECT_EQ(run.cues.size(), GetParam().cues);
}

// After the six letters only a space, a tab, a line break or the end of input is accepted. The
// inputs with a NUL need the s suffix, as a plain literal would stop at the first NUL when
// converted to std::string. A single BOM is skipped, and a second one counts as a wrong first
// character.
INSTANTIATE_TEST_SUITE_P(
    All, Signature,
    testing::Values(SignatureCase{"alone", "WEBVTT", true, 0},
                    SignatureCase{"alone_with_line_break", "WEBVTT\n", true, 0},
                    SignatureCase{"with_space_and_text", "WEBVTT - subtitles\n\n00:00.000 --> 00:01.000\nx", true, 1},
                    SignatureCase{"with_tab", "WEBVTT\t\n\n00:00.000 --> 00:01.000\nx", true, 1},
                    SignatureCase{"with_crlf", "WEBVTT\r\n\r\n00:00.000 --> 00:01.000\r\nx", true, 1},
                    SignatureCase{"after_bom", "\xEF\xBB\xBFWEBVTT", true, 0},
                    SignatureCase{"empty", "", false, 0},
                    SignatureCase{"short", "WEBVT", false, 0},
                    SignatureCase{"short_line", "WEBV\nTT", false, 0},
                    SignatureCase{"lower_case", "webvtt\n", false, 0},
                    SignatureCase{"letter_after", "WEBVTTX\n", false, 0},
                    SignatureCase{"nul_after", "WEBVTT\0\n"s, false, 0},
                    SignatureCase{"vertical_tab_after", "WEBVTT\v\n", false, 0},
                    SignatureCase{"leading_space", " WEBVTT\n", false, 0},
                    SignatureCase{"two_boms", "\xEF\xBB\xBF\xEF\xBB\xBFWEBVTT\n", false, 0},
                    SignatureCase{"utf16_bom", "\xFF\xFEW\0E\0B\0"s, false, 0}),
    [](const testing::TestParamInfo<SignatureCase> &info) { return std::string(info.param.name); });

TEST(SignatureState, KnownAsSoonAsTheBytesDecideIt) {
  webvtt::Parser parser({});
  // signature_ok() means "not ruled out so far", so it holds on a mere prefix; signature_seen()
  // waits for the character after the sixth letter.
  parser.feed("WEB", 3);
  EXPECT_TRUE(parser.signature_ok());
  EXPECT_FALSE(parser.signature_seen());
  parser.feed("VTT", 3);
  EXPECT_FALSE(parser.signature_seen());  // "WEBVTTX" would still fail
  parser.feed(" ", 1);
  EXPECT_TRUE(parser.signature_seen());

  webvtt::Parser other({});
  // The first byte already differs from W, so the answer is final without finish(), and a caller
  // can stop reading early.
  other.feed("<?xml", 5);
  EXPECT_FALSE(other.signature_ok());  // before the end of the stream
}

struct LineNumberCase {
  const char *name;
  std::string input;
  std::vector<std::size_t> expected;  // each cue's first line, from 1
};

std::ostream &operator<<(std::ostream &os, const LineNumberCase &c) { return os << c.name; }

class CueLineNumbers : public testing::TestWithParam<LineNumberCase> {};

// A block that has an identifier is numbered by the identifier's line, not by its timing line.
TEST_P(CueLineNumbers, AreTheFirstLineOfTheBlock) {
  std::vector<std::size_t> got;
  for (const webvtt::Cue &cue : parse(GetParam().input).cues)
    got.push_back(cue.line_number);
  EXPECT_EQ(got, GetParam().expected);
  // Every chunking counts the same lines.
  got.clear();
  // One chunk size of 1 for each input byte. This parts every CR from its LF, and the pair still
  // has to count as one line break.
  for (const webvtt::Cue &cue : parse(GetParam().input, std::vector<std::size_t>(GetParam().input.size(), 1)).cues)
    got.push_back(cue.line_number);
  EXPECT_EQ(got, GetParam().expected) << "fed byte by byte";
}

INSTANTIATE_TEST_SUITE_P(
    All, CueLineNumbers,
    testing::Values(
        LineNumberCase{"every_line_break_counted_once",
                       "WEBVTT\r\n\r\nid\r\n" + kCue + "\r\nx\r\r00:02.000 --> 00:03.000\n", {3, 7}},
        // The last line has no line break: it is a line all the same.
        LineNumberCase{"timing_line_at_the_end", "WEBVTT\n\n" + kCue, {3}},
        LineNumberCase{"second_timing_line_at_the_end", "WEBVTT\n\n" + kCue + "\nx\n\n" + kCue, {3, 6}},
        LineNumberCase{"header_ended_by_a_timing_line_at_the_end", "WEBVTT\n" + kCue, {2}},
        LineNumberCase{"identifier_before_a_timing_line_at_the_end", "WEBVTT\n\nid\n" + kCue, {3}}),
    [](const testing::TestParamInfo<LineNumberCase> &info) { return std::string(info.param.name); });

TEST(Reset, StartsANewStream) {
  // Declared before the parser, whose callbacks write into it, and so destroyed after it.
  webvtt_test::Run run;
  webvtt::Parser parser(webvtt_test::recorder(run));
  // Stops in the middle of a line of cue text, so the parser holds both a partial line and an
  // undelivered cue when reset() comes.
  std::string first = "WEBVTT\n\nREGION\nid:r\n\n00:00.000 --> 00:01.000 region:r\nhalf a c";
  parser.feed(first.data(), first.size());
  parser.reset();
  // The BOM is dropped only at the very start of a stream; a parser that did not go back to that
  // state would fail the signature here. The name r has to find nothing, as this stream defines no
  // region.
  std::string second = "\xEF\xBB\xBFWEBVTT\n\n00:05.000 --> 00:06.000 region:r\nsecond";
  parser.feed(second.data(), second.size());
  parser.finish();
  // The first stream's unfinished cue is gone, and so is its region.
  EXPECT_EQ(run.events, (Events{"region \"r\"", "cue \"\" 5 6 \"second\""}));

  // Also valid after finish(). The next reset() follows a failed signature and has to clear that
  // failure, or the parser would refuse every later stream.
  parser.reset();
  parser.feed("garbage", 7);
  EXPECT_FALSE(parser.signature_ok());
  parser.reset();
  EXPECT_TRUE(parser.signature_ok());
}

/* A demuxer after a seek goes on from a later cue without the header. */
TEST(Resume, GoesOnFromABlockWithTheRegionsKnown) {
  webvtt_test::Run run;
  webvtt::Parser parser(webvtt_test::recorder(run));
  std::string first = "WEBVTT\n\nREGION\nid:r\n\n00:00.000 --> 00:01.000 region:r\nhalf a c";
  parser.feed(first.data(), first.size());
  // Unlike reset(), it keeps the regions and counts the signature as seen; only the half-read cue
  // is discarded.
  parser.resume();
  EXPECT_TRUE(parser.signature_seen());
  // Begins directly with a timing line: without resume() a stream like this would fail the
  // signature check. The parser remembers that cues have begun, so the STYLE block gives no event.
  std::string later = "00:05.000 --> 00:06.000 region:r\nlater\n\nSTYLE\n::cue { color: red }\n";
  parser.feed(later.data(), later.size());
  parser.finish();
  // The unfinished cue is gone, the region still named; a STYLE block after a cue is not one.
  EXPECT_EQ(run.events, (Events{"region \"r\"", "cue \"\" 5 6 region=\"r\" \"later\""}));
}

TEST(LineStart, KnownAfterEveryLineBreakInAnyChunking) {
  webvtt::Parser parser({});
  // True before any byte, since a new stream begins at a line's start.
  EXPECT_TRUE(parser.at_line_start());
  parser.feed("WEBVTT\n", 7);
  EXPECT_TRUE(parser.at_line_start());
  parser.feed("\n00:00", 6);
  EXPECT_FALSE(parser.at_line_start());
  // A CR counts as a finished line at once, although an LF in the next chunk would still belong to
  // the same break.
  parser.feed(".000 --> 00:01.000\r", 19);
  EXPECT_TRUE(parser.at_line_start());
  // The lone byte cannot be decoded yet, but it already belongs to the line, so the parser must
  // not report a line start while it waits for the rest.
  parser.feed("\xE2", 1);   // a character cut between chunks
  EXPECT_FALSE(parser.at_line_start());
}

}  // namespace
