/* The SubRip reader: a table of files as players meet them, each with the
 * cues it must give; any chunking gives the same cues; memory stays
 * bounded by one cue. */

#include "subrip-parser.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <new>

using namespace std::string_literals;

namespace {

// Turns the cues a parser hands out into lines of text and compares them with expected lists.
// parse() drives one Parser through feed() and finish(), with describe() called from the cue
// callback; the kCases rows go through both parameterized tests, the plain tests cover reset(),
// line numbers and the choice of charset. The last part replaces the global operator new and
// delete, so that two counters shared by the whole program show the heap a parser adds at its
// peak.
std::string num(double v) {
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double,
  // whatever the locale: 62.003 gives "62.003" and 360000 gets no exponent. That is at most 24
  // characters, so the buffer cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

/* One line per cue: [#index] start end [box] "text". */
std::string describe(const subrip::Cue &c) {
  std::string s;
  if (!c.index.empty()) s += "#" + c.index + " ";
  s += num(c.start) + " " + num(c.end);
  if (c.box)
    s += " box=" + std::to_string(c.box->x1) + "," + std::to_string(c.box->x2) + "," +
         std::to_string(c.box->y1) + "," + std::to_string(c.box->y2);
  s += " \"";
  // Line breaks are written as a backslash and an n, so that a cue of several text lines still
  // fills one line.
  for (char ch : c.text) s += ch == '\n' ? "\\n"s : std::string(1, ch);
  return s + "\"";
}

std::vector<std::string> parse(const std::string &bytes, std::size_t chunk = 0,
                               const std::string &charset = "ISO-8859-15") {
  std::vector<std::string> cues;
  subrip::Parser parser([&](subrip::Cue &&c) { cues.push_back(describe(c)); }, charset);
  // Zero stands for the whole file in one feed(). An empty file gets a step of 1, but then the
  // loop does not run and finish() is the parser's only call.
  if (chunk == 0) chunk = bytes.size() ? bytes.size() : 1;
  for (std::size_t at = 0; at < bytes.size(); at += chunk)
    parser.feed(bytes.data() + at, std::min(chunk, bytes.size() - at));
  // The last cue may have no blank line or even line end after it, as in the row that stops at
  // "second li"; finish() tells the parser that no more text follows.
  parser.finish();
  return cues;
}

/* @utf8 in @charset (GLib's iconv), after @bom. */
std::string encoded(const std::string &utf8, const char *charset, std::string_view bom) {
  // The length must come from written, since UTF-16 and UTF-32 output is full of zero bytes. The
  // charset names state the byte order, so iconv adds no mark of its own and bom is the only one.
  gsize written = 0;
  gchar *bytes = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), charset, "UTF-8", nullptr, &written, nullptr);
  std::string out = std::string(bom) + std::string(bytes, written);
  g_free(bytes);
  return out;
}

// The first cue ends its lines with CRLF and the second with LF, so both are tried in each wide
// encoding.
const std::string kWideFile = "1\r\n00:00:01,000 --> 00:00:02,000\r\n{\\an8}caf\u00e9 \U0001F600\r\n\r\n2\n00:00:03,000 --> 00:00:04,000\nx\n";
const std::vector<std::string> kWideCues = {"#1 1 2 \"{\\an8}caf\u00e9 \U0001F600\"", "#2 3 4 \"x\""};
// Ends right after the x, without a line break, so that rows can append raw bytes to the cue's
// text: 3D D8 is the lone high surrogate D83D and must come out as one U+FFFD after the x.
const std::string kTimedUtf16LE = encoded("1\n00:00:01,000 --> 00:00:02,000\nx", "UTF-16LE", "\xFF\xFE");

// cues holds lines in the form describe() writes. Files with zero bytes need the s suffix or an
// explicit length, because a plain literal would end at its first NUL.
struct Case {
  const char *name;
  std::string file;
  std::vector<std::string> cues;
  std::string charset = "ISO-8859-15";
};

// Must stay below kWideFile, kWideCues and kTimedUtf16LE: constants of one source file are
// initialized from top to bottom, and the rows copy them. Times are in seconds, so 1:2,3 is 60 + 2
// + 0.3 = 62.3 and 4:5,6 is 245.6. Digits after the separator are a decimal fraction, not a count
// of milliseconds: 01,5 is 1.5. In the ISO-8859-15 row, byte A4 must become the euro sign, which
// ISO-8859-1 does not have.
const Case kCases[] = {
    {"plain", "1\n00:00:01,000 --> 00:00:02,500\nHello\nworld\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n",
     {"#1 1 2.5 \"Hello\\nworld\"", "#2 3 4 \"Bye\""}},
    {"dot separator", "1\n00:00:01.250 --> 00:00:02.000\nx\n", {"#1 1.25 2 \"x\""}},
    {"missing hours", "1\n01:02,003 --> 01:03,000\nx\n", {"#1 62.003 63 \"x\""}},
    {"long hours", "1\n100:00:00,000 --> 100:00:01,000\nx\n", {"#1 360000 360001 \"x\""}},
    {"short fraction is a fraction", "1\n00:00:01,5 --> 00:00:02,25\nx\n", {"#1 1.5 2.25 \"x\""}},
    {"long fraction keeps three digits", "1\n00:00:01,123456 --> 00:00:02,000\nx\n", {"#1 1.123 2 \"x\""}},
    {"extra spaces", "  7  \n   00:00:01,000   -->   00:00:02,000   \nx\n", {"#7 1 2 \"x\""}},
    {"arrow without spaces", "00:00:01,000-->00:00:02,000\nx\n", {"1 2 \"x\""}},
    {"box", "1\n00:00:01,000 --> 00:00:02,000 X1:100 X2:600 Y1:20 Y2:-5\nx\n",
     {"#1 1 2 box=100,600,20,-5 \"x\""}},
    {"incomplete box is no box", "1\n00:00:01,000 --> 00:00:02,000 X1:100 X2:600\nx\n", {"#1 1 2 \"x\""}},
    {"other settings ignored", "1\n00:00:01,000 --> 00:00:02,000 align:start\nx\n", {"#1 1 2 \"x\""}},
    {"missing index", "00:00:01,000 --> 00:00:02,000\na\n\n00:00:03,000 --> 00:00:04,000\nb\n",
     {"1 2 \"a\"", "3 4 \"b\""}},
    {"CRLF", "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\nthere\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nx\r\n",
     {"#1 1 2 \"Hello\\nthere\"", "#2 3 4 \"x\""}},
    {"BOM", "\xEF\xBB\xBF" "1\n00:00:01,000 --> 00:00:02,000\nx\n", {"#1 1 2 \"x\""}},
    {"BOM before a timing line", "\xEF\xBB\xBF" "00:00:01,000 --> 00:00:02,000\nx\n", {"1 2 \"x\""}},
    {"several blank lines", "\n\n\n1\n00:00:01,000 --> 00:00:02,000\nx\n\n\n\n\n2\n00:00:03,000 --> 00:00:04,000\ny",
     {"#1 1 2 \"x\"", "#2 3 4 \"y\""}},
    {"whitespace-only line ends the cue", "1\n00:00:01,000 --> 00:00:02,000\nx\n  \t\ny\n", {"#1 1 2 \"x\""}},
    {"no blank line before the next cue",
     "1\n00:00:01,000 --> 00:00:02,000\nx\n2\n00:00:03,000 --> 00:00:04,000\ny\n",
     {"#1 1 2 \"x\"", "#2 3 4 \"y\""}},
    {"empty cue", "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\ny\n",
     {"#1 1 2 \"\"", "#2 3 4 \"y\""}},
    {"empty cue at the end", "1\n00:00:01,000 --> 00:00:02,000", {"#1 1 2 \"\""}},
    {"file stops in the middle of a cue", "1\n00:00:01,000 --> 00:00:02,000\nfirst line\nsecond li",
     {"#1 1 2 \"first line\\nsecond li\""}},
    {"file stops after the index", "1\n00:00:01,000 --> 00:00:02,000\nx\n\n2\n", {"#1 1 2 \"x\""}},
    {"file stops in the timing line", "1\n00:00:01,000 --> 00:00:0", {}},
    {"garbage between cues skipped",
     "junk\nmore junk\n1\n00:00:01,000 --> 00:00:02,000\nx\n\nnot a cue\n2\n00:00:03,000 --> 00:00:04,000\ny\n",
     {"#1 1 2 \"x\"", "#2 3 4 \"y\""}},
    {"index not followed by timing", "1\nhello\n\n2\n00:00:03,000 --> 00:00:04,000\ny\n", {"#2 3 4 \"y\""}},
    {"broken timing lines", "1\n00:00:01 --> 00:00:02\nx\n\n2\n00:01,000 -> 00:02,000\ny\n\n3\n1:2,3 --> 4:5,6\nz\n",
     {"#3 62.3 245.6 \"z\""}},
    {"end before start is kept", "1\n00:00:05,000 --> 00:00:01,000\nx\n", {"#1 5 1 \"x\""}},
    {"tags kept as written", "1\n00:00:01,000 --> 00:00:02,000\n{\\an8}<i>x</i>\n", {"#1 1 2 \"{\\an8}<i>x</i>\""}},
    {"valid UTF-8 untouched", "1\n00:00:01,000 --> 00:00:02,000\ncaf\xC3\xA9 \xE2\x82\xAC\n",
     {"#1 1 2 \"caf\xC3\xA9 \xE2\x82\xAC\""}},
    {"ISO-8859-15 line", "1\n00:00:01,000 --> 00:00:02,000\ncaf\xE9 \xA4\n",
     {"#1 1 2 \"caf\xC3\xA9 \xE2\x82\xAC\""}},
    {"per line: a valid line stays UTF-8", "1\n00:00:01,000 --> 00:00:02,000\n\xC3\xA9\n\xE9\n",
     {"#1 1 2 \"\xC3\xA9\\n\xC3\xA9\""}},
    {"NUL becomes U+FFFD", "1\n00:00:01,000 --> 00:00:02,000\na\0b" "\xE9\n"s,
     {"#1 1 2 \"a\xEF\xBF\xBD" "b\xC3\xA9\""}},
    {"NUL in a UTF-8 line", "1\n00:00:01,000 --> 00:00:02,000\n\0\xC3\xA9\n"s,
     {"#1 1 2 \"\xEF\xBF\xBD\xC3\xA9\""}},
    {"windows-1251", "1\n00:00:01,000 --> 00:00:02,000\n\xCF\xF0\xE8\xE2\xE5\xF2\n",
     {"#1 1 2 \"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\""}, "WINDOWS-1251"},
    {"windows-1252 quotes", "1\n00:00:01,000 --> 00:00:02,000\n\x93hi\x94\n",
     {"#1 1 2 \"\xE2\x80\x9Chi\xE2\x80\x9D\""}, "WINDOWS-1252"},
    {"unknown charset falls back to ISO-8859-15", "1\n00:00:01,000 --> 00:00:02,000\n\xE9\n",
     {"#1 1 2 \"\xC3\xA9\""}, "NO-SUCH-CHARSET"},
    {"bytes the charset refuses fall back to ISO-8859-15", "1\n00:00:01,000 --> 00:00:02,000\n\xE9\xFF\n",
     {"#1 1 2 \"\xC3\xA9\xC3\xBF\""}, "SHIFT_JIS"},
    /* UTF-16 and UTF-32, told by the byte order mark; the surrogate pair
     * of U+1F600 in UTF-16. Splits at every byte (below) cut code units
     * and pairs. */
    {"UTF-16LE", encoded(kWideFile, "UTF-16LE", "\xFF\xFE"), kWideCues},
    {"UTF-16BE", encoded(kWideFile, "UTF-16BE", "\xFE\xFF"), kWideCues},
    {"UTF-32LE", encoded(kWideFile, "UTF-32LE", std::string_view("\xFF\xFE\0\0", 4)), kWideCues},
    {"UTF-32BE", encoded(kWideFile, "UTF-32BE", std::string_view("\0\0\xFE\xFF", 4)), kWideCues},
    {"UTF-16 is not decoded from the legacy charset", encoded("00:00:01,000 --> 00:00:02,000\n\u00e9", "UTF-16LE", "\xFF\xFE"),
     {"1 2 \"\u00e9\""}, "WINDOWS-1251"},
    {"UTF-16 odd trailing byte", kTimedUtf16LE + "A", {"#1 1 2 \"x\uFFFD\""}},
    {"UTF-16 cut in a surrogate pair", kTimedUtf16LE + "\x3D\xD8", {"#1 1 2 \"x\uFFFD\""}},
    {"UTF-16 unpaired surrogates", kTimedUtf16LE + "\x00\xDE" "y\0" "\x3D\xD8" "z\0"s,
     {"#1 1 2 \"x\uFFFDy\uFFFDz\""}},
    {"UTF-32 beyond U+10FFFF", encoded("00:00:01,000 --> 00:00:02,000\nx", "UTF-32BE", std::string_view("\0\0\xFE\xFF", 4)) +
     "\0\x11\0\0"s, {"1 2 \"x\uFFFD\""}},
    {"UTF-16 NUL becomes U+FFFD", kTimedUtf16LE + "\0\0"s, {"#1 1 2 \"x\uFFFD\""}},
    {"UTF-16LE BOM without text", "\xFF\xFE", {}},
    {"UTF-16BE BOM without text", "\xFE\xFF", {}},
    {"UTF-32LE BOM without text", "\xFF\xFE\0\0"s, {}},
    {"UTF-32BE BOM without text", "\0\0\xFE\xFF"s, {}},
    {"UTF-8 BOM without text", "\xEF\xBB\xBF", {}},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Holds no state. The plain TESTs named Parsing further down do not use this fixture; GoogleTest
// lists the parameterized ones under Files/Parsing.
class Parsing : public testing::TestWithParam<Case> {};

TEST_P(Parsing, GivesTheCues) {
  const Case &c = GetParam();
  EXPECT_EQ(parse(c.file, 0, c.charset), c.cues);
}

/* Every split of the bytes into two, and byte by byte, gives the same cues. */
TEST_P(Parsing, AnyChunkingGivesTheSameCues) {
  const Case &c = GetParam();
  // The reference is the unsplit result, not c.cues, so a row with wrong cues fails in
  // GivesTheCues and this test reports only a dependence on the cuts.
  const auto whole = parse(c.file, 0, c.charset);
  EXPECT_EQ(parse(c.file, 1, c.charset), whole);
  // Runs from 1 to size - 1, so neither piece is empty; a two-byte file has one split. Each split
  // needs a new parser, as the old one has already been finished.
  for (std::size_t split = 1; split < c.file.size(); ++split) {
    std::vector<std::string> cues;
    subrip::Parser parser([&](subrip::Cue &&cue) { cues.push_back(describe(cue)); }, c.charset);
    parser.feed(c.file.data(), split);
    parser.feed(c.file.data() + split, c.file.size() - split);
    parser.finish();
    ASSERT_EQ(cues, whole) << "split at " << split;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Parsing, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "UTF-16LE" becomes UTF_16LE. The results must also be unique: two
                           // case names that differ only in punctuation would clash. The cast
                           // matters because isalnum is undefined for negative char values.
                           for (const char *p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(Parsing, ResetStartsANewStream) {
  std::vector<std::string> cues;
  subrip::Parser parser([&](subrip::Cue &&c) { cues.push_back(describe(c)); }, "ISO-8859-15");
  // The literal is split after the mark because a hex escape takes all hex digits that follow, and
  // the 1 would become part of \xBF. The stream stops inside a cue, which reset() must drop
  // without handing it out.
  const std::string first = "\xEF\xBB\xBF" "1\n00:00:01,000 --> 00:00:02,000\ncut off";
  parser.feed(first.data(), first.size());
  parser.reset();
  EXPECT_FALSE(parser.seen_cue());
  // Starts with a byte order mark again: it must be recognized after reset() as at the start of a
  // new parser, or the index would not read as 5.
  const std::string second = "\xEF\xBB\xBF" "5\n00:00:05,000 --> 00:00:06,000\nnew\n\n";
  parser.feed(second.data(), second.size());
  parser.finish();
  EXPECT_EQ(cues, std::vector<std::string>{"#5 5 6 \"new\""});
  EXPECT_TRUE(parser.seen_cue());
}

TEST(Parsing, LineNumbersAreThoseOfTheTimingLines) {
  std::vector<std::size_t> lines;
  subrip::Parser parser([&](subrip::Cue &&c) { lines.push_back(c.line_number); }, "ISO-8859-15");
  const std::string file = "\n1\n00:00:01,000 --> 00:00:02,000\na\nb\n\n00:00:03,000 --> 00:00:04,000\nc\n";
  parser.feed(file.data(), file.size());
  parser.finish();
  // Lines count from 1, blank ones included: the timing lines are the third and the seventh, and
  // the index line before the first does not count as the cue's line. The extra parentheses keep
  // the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(lines, (std::vector<std::size_t>{3, 7}));
}

/* subparse's order: its property, GST_SUBTITLE_ENCODING, the locale's
 * charset unless UTF-8, then ISO-8859-15. */
TEST(Charset, ChosenAsSubparseChoosesIt) {
  struct Row {
    const char *configured, *environment, *locale;
    bool locale_is_utf8;
    const char *expected;
  };
  // The first row offers three different charsets and expects the configured one. In the row with
  // locale_is_utf8 set, the locale's name is passed over.
  const Row rows[] = {
      {"WINDOWS-1250", "KOI8-R", "ISO-8859-2", false, "WINDOWS-1250"},
      {"", "KOI8-R", "ISO-8859-2", false, "KOI8-R"},
      {"", "", "ISO-8859-2", false, "ISO-8859-2"},
      {"", "", "UTF-8", true, "ISO-8859-15"},
      {"", "", "", false, "ISO-8859-15"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(subrip::legacy_charset(r.configured, r.environment, r.locale, r.locale_is_utf8), r.expected)
        << r.configured << "|" << r.environment << "|" << r.locale;
}

TEST(Charset, EnvironmentIsRead) {
  g_setenv("GST_SUBTITLE_ENCODING", "KOI8-R", TRUE);
  EXPECT_EQ(subrip::legacy_charset(), "KOI8-R");
  EXPECT_EQ(subrip::legacy_charset("CP1250"), "CP1250");
  // The variable belongs to the whole process, so it is removed before other tests run.
  g_unsetenv("GST_SUBTITLE_ENCODING");
}

}  // namespace

/* ---- Bounded memory ---------------------------------------------------- */

namespace {
// Constant-initialized, so they are ready when the tables above allocate during static
// initialization.
std::atomic<long> live_bytes{0}, peak_bytes{0};

void *counted_alloc(std::size_t n) {
  // malloc(0) may return NULL, which the next line would take for lack of memory.
  void *p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  long now = live_bytes += static_cast<long>(malloc_usable_size(p));
  long peak = peak_bytes.load();
  // A failed exchange reloads peak with the current value, so the loop ends once now is stored or
  // another thread has recorded at least as much.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void *p) {
  if (p == nullptr) return;
  // Takes off the same usable size that counted_alloc() added, and must ask for it before free()
  // gives the block back.
  live_bytes -= static_cast<long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

// Out of line so that valgrind, which replaces these with its own, sees
// every call (nothing is counted under valgrind).
#define REPLACED __attribute__((noinline))
// Replacements must stand in the global namespace, hence the gap between the unnamed ones. They
// serve the whole program, GoogleTest included, so tests measure differences; memory taken
// directly from malloc is not counted.
REPLACED void *operator new(std::size_t n) { return counted_alloc(n); }
REPLACED void *operator new[](std::size_t n) { return counted_alloc(n); }
REPLACED void operator delete(void *p) noexcept { counted_free(p); }
REPLACED void operator delete[](void *p) noexcept { counted_free(p); }
REPLACED void operator delete(void *p, std::size_t) noexcept { counted_free(p); }
REPLACED void operator delete[](void *p, std::size_t) noexcept { counted_free(p); }

namespace {

/* Peak heap while feeding @chunk @times in 4 KiB pieces. */
long peak_while_feeding(const std::string &chunk, int times) {
  std::size_t cues = 0, longest = 0;
  subrip::Parser parser([&](subrip::Cue &&c) { ++cues, longest = std::max(longest, c.text.size()); },
                        "ISO-8859-15");
  // Taken after the parser is built, so its initial allocations and the input string are left out.
  // Setting the peak back to this base forgets earlier runs.
  const long base = live_bytes.load();
  peak_bytes = base;
  for (int i = 0; i < times; ++i)
    for (std::size_t at = 0; at < chunk.size(); at += 4096)
      parser.feed(chunk.data() + at, std::min<std::size_t>(4096, chunk.size() - at));
  parser.finish();
  EXPECT_LE(longest, subrip::kMaxCueText);
  return peak_bytes.load() - base;
}

TEST(Memory, BoundedByOneCueNotByTheFile) {
  // Where these operators are not in use the counter stays at zero; otherwise the static tables
  // alone would have raised it.
  if (std::getenv("RUNNING_ON_VALGRIND") || live_bytes.load() == 0)
    GTEST_SKIP() << "allocations are not counted here";
  const std::string cue = "1\n00:00:01,000 --> 00:00:02,000\n<b>some text</b> of a cue\n\n";
  std::string block;
  for (int i = 0; i < 1000; ++i) block += cue;
  // A block is 1000 cues of 59 bytes. The second run feeds 2,891,000 bytes more than the first,
  // yet its peak may be only 65,536 bytes higher.
  const long small = peak_while_feeding(block, 1), large = peak_while_feeding(block, 50);
  EXPECT_LT(large, small + 64 * 1024) << small << " vs " << large;

  /* A file without blank lines, or one endless line: one cue's bound. */
  std::string endless = "1\n00:00:01,000 --> 00:00:02,000\n";
  endless += std::string(4 * 1024 * 1024, 'x');
  // A growing string holds its old and new buffers at once, so the peak may exceed the text's own
  // length; hence a multiple of kMaxCueText.
  EXPECT_LT(peak_while_feeding(endless, 1), 4 * static_cast<long>(subrip::kMaxCueText));
  // Never becomes a cue and never ends its line, so the parser must not store it while waiting for
  // a line break.
  std::string junk(4 * 1024 * 1024, 'j');
  EXPECT_LT(peak_while_feeding(junk, 1), 4 * static_cast<long>(subrip::kMaxCueText));
}

}  // namespace
