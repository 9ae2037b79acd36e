/* Incremental parsing: any split of the bytes gives the same calls as one
 * buffer, and memory stays bounded by the largest block, not the file. */

#include "webvtt-test-util.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace std::string_literals;

/* Live heap bytes, counted through the global allocation functions. */
namespace {
std::atomic<long> live_bytes{0}, peak_bytes{0};

void *counted_alloc(std::size_t n) {
  void *p = std::malloc(n ? n : 1);
  if (p == nullptr)
    throw std::bad_alloc();
  long now = live_bytes += static_cast<long>(malloc_usable_size(p));
  long peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void *p) {
  if (p == nullptr)
    return;
  live_bytes -= static_cast<long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

// Kept out of line so that valgrind, which replaces these functions with
// its own, sees every call (nothing is counted under valgrind).
#define REPLACED __attribute__((noinline))
REPLACED void *operator new(std::size_t n) { return counted_alloc(n); }
REPLACED void *operator new[](std::size_t n) { return counted_alloc(n); }
REPLACED void operator delete(void *p) noexcept { counted_free(p); }
REPLACED void operator delete[](void *p) noexcept { counted_free(p); }
REPLACED void operator delete(void *p, std::size_t) noexcept { counted_free(p); }
REPLACED void operator delete[](void *p, std::size_t) noexcept { counted_free(p); }

namespace {

const std::string kFiles[] = {
    // Every construct, with CRLF and lone CR, multi-byte and invalid UTF-8.
    "\xEF\xBB\xBFWEBVTT - header\r\nKind: captions\r\n\r\n"
    "REGION\r\nid:r width:50% lines:2\rregionanchor:0%,100% scroll:up\r\n\r\n"
    "STYLE\n::cue(.a) { color: red }\n\n"
    "NOTE a comment\nover lines\n\n"
    "caf\xC3\xA9 \xF0\x9F\x98\x80\r\n00:00:01.000 --> 00:00:02.500 region:r align:start\r\n"
    "<v Bob>caf\xC3\xA9</v> &amp; <c.a>x\xE2\x82\xAC</c>\r\n\r\r"
    "00:03.000-->00:04.000 line:10%,end position:20%,line-left size:30% vertical:rl\n"
    "bad \xC3(\xE2\x82 \xF0\x9F\x98\n\x00nul\r\n"
    "00:05.000 --> 00:06.000\nlast\xF0\x9F"s,
    // Signature cases around the chunk boundaries.
    "WEBVTT"s,
    "WEBVTT\r"s,
    "WEBVTT \xE2\x82\xAC\r\n\r\n00:00.000 --> 00:01.000\r\nx"s,
    "WEBVTX\n\n00:00.000 --> 00:01.000\nx"s,
    "\xEF\xBB\xBF\xEF\xBB\xBFWEBVTT\n"s,
    "\xEF\xBBWEBVTT\n"s,
};

std::vector<std::string> all_calls(const webvtt_test::Run &run) {
  auto calls = run.events;
  calls.push_back(run.signature_ok ? "signature ok" : "signature failed");
  calls.push_back(run.signature_seen ? "signature seen" : "signature not seen");
  for (const auto &cue : run.cues)
    calls.push_back("line " + std::to_string(cue.line_number));
  return calls;
}

class Chunking : public testing::TestWithParam<std::string> {};

TEST_P(Chunking, EverySplitPointGivesTheSameCalls) {
  const std::string &file = GetParam();
  const auto whole = all_calls(webvtt_test::parse(file));
  for (std::size_t k = 0; k <= file.size(); k++)
    ASSERT_EQ(all_calls(webvtt_test::parse(file, {k})), whole) << "split at " << k;
}

TEST_P(Chunking, TwoNearbySplitPointsGiveTheSameCalls) {
  // Short pieces between two splits: a CRLF, a BOM or a UTF-8 sequence
  // over three chunks.
  const std::string &file = GetParam();
  const auto whole = all_calls(webvtt_test::parse(file));
  for (std::size_t a = 1; a < file.size(); a++)
    for (std::size_t b = 1; b <= 4 && a + b < file.size(); b++)
      ASSERT_EQ(all_calls(webvtt_test::parse(file, {a, b})), whole) << "split at " << a << ", " << a + b;
}

TEST_P(Chunking, ByteByByteGivesTheSameCalls) {
  const std::string &file = GetParam();
  const auto whole = all_calls(webvtt_test::parse(file));
  EXPECT_EQ(all_calls(webvtt_test::parse(file, std::vector<std::size_t>(file.size(), 1))), whole);
}

INSTANTIATE_TEST_SUITE_P(Files, Chunking, testing::ValuesIn(kFiles));

/* Inputs made of the fragments the algorithm reacts to, in random order:
 * every split point still gives the same calls. */
TEST(ChunkingRandom, FragmentSoupsGiveTheSameCallsAtEverySplit) {
  static const std::string fragments[] = {
      "WEBVTT", "\n", "\r", "\r\n", " ", "\t", "-->", "--", "00:00.000", "01:02:03.004", ".",
      ":", "STYLE", "REGION", "NOTE", "id:r", "region:r", "line:5%", "align:end", "<b>", "</b>",
      "<v a", ">", "&amp", ";", "&#x", "\xEF\xBB\xBF", "\xC3", "\xA9", "\xF0\x9F", "\x98\x80",
      "\xED\xA0", "\xFF", "\0"s, "x"};
  std::uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int n = 0; n < 150; n++) {
    std::string file = n % 3 ? "WEBVTT\n\n" : "";
    for (int k = next() % 40; k > 0; k--)
      file += fragments[next() % std::size(fragments)];
    const auto whole = all_calls(webvtt_test::parse(file));
    for (std::size_t k = 0; k <= file.size(); k++)
      ASSERT_EQ(all_calls(webvtt_test::parse(file, {k})), whole) << "input " << n << " split at " << k;
  }
}

/* Feeds a generated stream chunk by chunk, never holding it whole, and
 * returns the peak of live heap bytes during the parse. */
template <typename Generate>
long peak_while_parsing(Generate &&generate, std::size_t *cues = nullptr) {
  std::size_t count = 0;
  webvtt::Parser parser({nullptr, nullptr, [&](webvtt::Cue &&) { count++; }});
  std::string chunk;
  chunk.reserve(1 << 17);
  long base = live_bytes.load();
  peak_bytes = base;
  while (generate(chunk)) {
    parser.feed(chunk.data(), chunk.size());
    chunk.clear();
  }
  parser.finish();
  if (cues)
    *cues = count;
  return peak_bytes.load() - base;
}

/* n cues with settings and spans, in chunks of about 64 KiB. */
auto cue_stream(std::size_t n) {
  return [n, i = std::size_t{0}](std::string &out) mutable {
    if (i == 0)
      out += "WEBVTT\n\nREGION\nid:r\n\nSTYLE\n::cue { color: red }\n\n";
    for (; i < n && out.size() < 65536; i++)
      out += std::to_string(i) + "\n00:00:01.000 --> 00:00:02.000 align:start line:10% region:r\n"
             "<v Speaker>Some <b>bold</b> &amp; <i.a>italic</i> text</v>\nsecond line\n\n";
    return !out.empty();
  };
}

TEST(Memory, BoundedByTheLargestBlockNotTheFile) {
  std::size_t small_cues = 0, large_cues = 0;
  long small = peak_while_parsing(cue_stream(1000), &small_cues);
  long large = peak_while_parsing(cue_stream(200000), &large_cues);  // about 26 MB
  EXPECT_EQ(small_cues, 1000u);
  EXPECT_EQ(large_cues, 200000u);
  EXPECT_LT(large, 64 * 1024) << "small file: " << small;
  EXPECT_LE(large, small + 4096);
}

TEST(Memory, CommentsAndOtherFormatsAreNotBuffered) {
  // A 20 MB comment block: its lines are dropped as they come.
  long note = peak_while_parsing([i = 0](std::string &out) mutable {
    if (i == 0)
      out += "WEBVTT\n\nNOTE\n";
    if (i++ == 320)
      return false;
    while (out.size() < 65536)
      out += "a comment line that says nothing at all, repeated\n";
    return true;
  });
  EXPECT_LT(note, 64 * 1024);

  // A 20 MB file without line breaks that is not WebVTT: the parser stops
  // at the seventh character.
  long other = peak_while_parsing([i = 0](std::string &out) mutable {
    if (i++ == 320)
      return false;
    out.assign(65536, 'x');
    return true;
  });
  EXPECT_LT(other, 4096);

  // Nor is the rest of a long signature line.
  long header = peak_while_parsing([i = 0](std::string &out) mutable {
    if (i == 0)
      out += "WEBVTT ";
    if (i++ == 320)
      return false;
    out.append(65536, 'x');
    return true;
  });
  EXPECT_LT(header, 4096);
}

}  // namespace
