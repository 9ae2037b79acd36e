/* Memory against the input, with heap counted by perf/alloc-counter
 * (which this test interposes):
 * - style sheets: cues held as a queue holds them cost the same whatever
 *   the size of the STYLE block, which exists once;
 * - one cue's text on each path, against its size: the cue text tree,
 *   the mapping, the mapping with the text a parser element writes
 *   (Pango markup), and the parser element itself, on tag bombs of
 *   several shapes, each with the most heap the path may hold at its peak
 *   as a multiple of the cue's bytes. */

#include "webvtt-converter.h"
#include "webvtt-mapping.h"
#include "webvtt-parser.h"
#include "alloc-counter.h"

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

std::string
repeat(const std::string &unit, std::size_t bytes)
{
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() + unit.size() <= bytes)
    out += unit;
  return out;
}

/* A shape of cue text, and the most heap each path may hold for it at its
 * peak, in bytes per byte of the cue: the tree (parse_cue_text) and the
 * mapping (map_cue, alone and with the Pango markup a parser element
 * writes). The tree's floor is one Node per node; the mapping holds a
 * few copies of the text and at most 4096 spans (a GstStructure each,
 * about 300 bytes), whose share falls as the cue grows. */
struct Shape {
  const char *name;
  std::string (*make)(std::size_t bytes);   // a cue text of about this many bytes
  double tree, mapping;
};

const Shape kShapes[] = {
  {"deep_nesting", [](std::size_t n) { return repeat("<b>", n) + "x"; }, 64, 12},
  {"deep_mixed_nesting", [](std::size_t n) { return repeat("<i><u><c.x><v a>", n) + "x"; },
   56, 12},
  {"many_siblings", [](std::size_t n) { return repeat("<b>x</b>", n); }, 44, 12},
  {"many_classes", [](std::size_t n) { return "<c" + repeat(".a", n) + ">x"; }, 48, 8},
  {"long_annotation", [](std::size_t n) { return "<v " + repeat("a", n) + ">x"; }, 8, 8},
  {"language_over_many_elements",
   [](std::size_t n) { return "<lang " + repeat("x", n / 2) + ">" + repeat("<b>", n / 2); },
   34, 12},
  {"many_timestamps", [](std::size_t n) { return repeat("<00:00:01.000>", n); }, 34, 10},
  {"many_ignored_tags", [](std::size_t n) { return repeat("a<x>", n); }, 64, 4},
  {"ruby", [](std::size_t n) { return repeat("<ruby>a<rt>b</rt></ruby>", n); }, 34, 12},
  {"character_references", [](std::size_t n) { return repeat("&amp;", n); }, 2, 4},
};

/* The parser element's path, any shape: the mapping with the markup, the
 * parser's block and its copies of the cue (below). */
constexpr double kElementBytesPerByte = 16;

/* The heap a call holds at its peak, what it returns included. */
long long
peak_of(const std::function<void()> &call)
{
  alloc_counter::start();
  call();
  alloc_counter::stop();
  return alloc_counter::peak_bytes();
}

/* GStreamer and the library set up, and whether the counter sees this
 * process's allocations: under valgrind, or any other malloc of its own,
 * it sees nothing. */
bool
ready_to_count()
{
  gst_init(nullptr, nullptr);
  gst_sub_attributes_init();
  g_set_print_handler([](const gchar *) {});   // the readers' per-link line
  const long long seen = peak_of([] {
    void *volatile block = std::malloc(4096);   // volatile: not elided
    std::free(block);
  });
  if (seen < 4096)
    return false;
  /* The per-thread scratch space of the paths, grown once. */
  webvtt::Cue warm;
  warm.text = "<b.x>w</b>";
  webvtt::AttributeSet set = webvtt::map_cue(warm);
  webvtt::pango_markup(set);
  webvtt::parse_cue_text(warm.text);
  return true;
}

class Memory : public testing::TestWithParam<Shape> {
 protected:
  void SetUp() override
  {
    if (!ready_to_count())
      GTEST_SKIP() << "allocations are not seen by the counter here";
  }
};

/* STYLE block sizes by cue counts, through the converter (parser and
 * mapping) with every cue's attributes kept, as a queue downstream of a
 * parser keeps its buffers: the heap held is one copy of the sheets,
 * shared by the attributes, and a per-cue cost that does not depend on
 * them (before, every cue held its own copy). */
struct SheetCase {
  std::size_t style_bytes, cues;
};

std::string
file_with_style(const SheetCase &c)
{
  std::string text = "WEBVTT\n\nSTYLE\n";
  text += repeat("::cue(.a) { color: lime; }\n", c.style_bytes);
  text += "\n";
  for (std::size_t i = 0; i < c.cues; ++i)
    text += "00:00.000 --> 00:01.000\n<b>cue</b> " + std::to_string(i) + "\n\n";
  return text;
}

TEST(StyleSheetsMemory, CuesCostTheSameWhateverTheStyleBlock)
{
  if (!ready_to_count())
    GTEST_SKIP() << "allocations are not seen by the counter here";
  constexpr double kPerCue = 4096;   // bytes a held cue may cost, its sheets aside
  for (std::size_t style : {std::size_t{0}, std::size_t{280} << 10, std::size_t{2800} << 10}) {
    for (std::size_t cues : {std::size_t{1}, std::size_t{100}, std::size_t{2000}}) {
      const SheetCase c{style, cues};
      const std::string file = file_with_style(c);
      std::vector<webvtt::AttributeSet> held;
      held.reserve(cues);
      const long long peak = peak_of([&] {
        webvtt::Converter converter(
            {nullptr, nullptr,
             [&](webvtt::Cue &&, webvtt::AttributeSet &&set) { held.push_back(std::move(set)); }});
        converter.feed(file.data(), file.size());
        converter.finish();
      });
      ASSERT_EQ(held.size(), cues);
      /* What the held cues keep: counted as it is freed (live goes below
       * the zero of a new count by as much). */
      peak_of([&] { held.clear(); });
      const long long kept = -alloc_counter::live_bytes();
      SCOPED_TRACE(std::to_string(style) + " bytes of STYLE, " + std::to_string(cues) + " cues");
      /* While the STYLE block is read: the parser's block, the
       * collector's copy, the shared buffer. */
      EXPECT_LE(static_cast<double>(peak), 6.0 * style + kPerCue * cues + 65536);
      EXPECT_LE(static_cast<double>(kept), 1.0 * style + kPerCue * cues);
      std::printf("STYLE %8zu bytes, %5zu cues: peak %9lld, held %9lld bytes\n", style, cues,
                  peak, kept);
    }
  }
}

/* The parser element's whole path: a document of the one cue through
 * subattrvttparse in a GstHarness (the parser, the mapping, the meta and
 * the text buffer), the buffer it pushes held until the end as a queue
 * downstream holds it. The input buffer is the caller's: held too, and
 * not counted. -1 when the plugin is not there. */
long long
element_peak(const std::string &cue_text)
{
  const std::string doc = "WEBVTT\n\n00:00.000 --> 00:01.000\n" + cue_text + "\n";
  GstHarness *h = gst_harness_new("subattrvttparse");
  if (h == nullptr || h->element == nullptr)
    return -1;
  gst_harness_set_src_caps_str(h, "application/x-subtitle-vtt");
  /* A cue of its own first: the element's negotiation and scratch space. */
  const std::string warm = "WEBVTT\n\n00:00.000 --> 00:01.000\n<b.x>w</b>\n\n";
  gst_harness_push(h, gst_buffer_new_memdup(warm.data(), warm.size()));
  while (GstBuffer *b = gst_harness_try_pull(h))
    gst_buffer_unref(b);
  GstBuffer *input = gst_buffer_new_memdup(doc.data(), doc.size());
  std::vector<GstBuffer *> held;
  const long long peak = peak_of([&] {
    gst_harness_push(h, gst_buffer_ref(input));
    gst_harness_push_event(h, gst_event_new_eos());
    while (GstBuffer *b = gst_harness_try_pull(h))
      held.push_back(b);
  });
  for (GstBuffer *b : held)
    gst_buffer_unref(b);
  gst_buffer_unref(input);
  gst_harness_teardown(h);
  return held.size() == 1 ? peak : 0;
}

/* At two sizes: a bound that holds at both is linear, not just large. */
TEST_P(Memory, EachPathHoldsAFixedMultipleOfTheCue)
{
  const Shape &shape = GetParam();
  for (std::size_t size : {std::size_t{256} << 10, std::size_t{1} << 20}) {
    webvtt::Cue cue;
    cue.text = shape.make(size);
    const double bytes = static_cast<double>(cue.text.size());
    const double tree = peak_of([&] { webvtt::Node root = webvtt::parse_cue_text(cue.text); });
    const double mapping = peak_of([&] { webvtt::AttributeSet set = webvtt::map_cue(cue); });
    const double markup = peak_of([&] {
      webvtt::AttributeSet set = webvtt::map_cue(cue);
      std::string text = webvtt::pango_markup(set);
    });
    const double element = static_cast<double>(element_peak(cue.text));
    SCOPED_TRACE(std::to_string(cue.text.size()) + " bytes");
    EXPECT_LE(tree / bytes, shape.tree);
    EXPECT_LE(mapping / bytes, shape.mapping);
    EXPECT_LE(markup / bytes, shape.mapping);
    if (element >= 0) {
      EXPECT_GT(element, 0) << "the element pushed no cue";
      EXPECT_LE(element / bytes, kElementBytesPerByte);
    }
    std::printf("%-28s %8zu bytes: tree %5.1f, mapping %5.1f, with markup %5.1f, element %5.1f bytes a byte\n",
                shape.name, cue.text.size(), tree / bytes, mapping / bytes, markup / bytes,
                element / bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(TagBombs, Memory, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape> &info) { return info.param.name; });

}  // namespace
