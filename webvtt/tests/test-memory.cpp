/* Memory of one cue's text on each path, against its size: the cue text
 * tree, the mapping, and the mapping with the text a parser element
 * writes (Pango markup). Tag bombs of several shapes, each with the most
 * heap the path may hold at its peak, as a multiple of the cue's bytes
 * (heap measured with perf/alloc-counter, which this test interposes). */

#include "webvtt-mapping.h"
#include "webvtt-parser.h"
#include "alloc-counter.h"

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
 * writes). The mapping's floor is one GstStructure per element in
 * "webvtt-spans" (about 100 bytes each), the tree's one Node per node. */
struct Shape {
  const char *name;
  std::string (*make)(std::size_t bytes);   // a cue text of about this many bytes
  double tree, mapping;
};

const Shape kShapes[] = {
  {"deep_nesting", [](std::size_t n) { return repeat("<b>", n) + "x"; }, 64, 160},
  {"deep_mixed_nesting", [](std::size_t n) { return repeat("<i><u><c.x><v a>", n) + "x"; },
   56, 112},
  {"many_siblings", [](std::size_t n) { return repeat("<b>x</b>", n); }, 44, 56},
  {"many_classes", [](std::size_t n) { return "<c" + repeat(".a", n) + ">x"; }, 48, 8},
  {"long_annotation", [](std::size_t n) { return "<v " + repeat("a", n) + ">x"; }, 8, 8},
  {"language_over_many_elements",
   [](std::size_t n) { return "<lang " + repeat("x", n / 2) + ">" + repeat("<b>", n / 2); },
   34, 80},
  {"many_timestamps", [](std::size_t n) { return repeat("<00:00:01.000>", n); }, 34, 36},
  {"many_ignored_tags", [](std::size_t n) { return repeat("a<x>", n); }, 64, 4},
  {"ruby", [](std::size_t n) { return repeat("<ruby>a<rt>b</rt></ruby>", n); }, 34, 40},
  {"character_references", [](std::size_t n) { return repeat("&amp;", n); }, 2, 4},
};

/* The heap a call holds at its peak, what it returns included. */
long long
peak_of(const std::function<void()> &call)
{
  alloc_counter::start();
  call();
  alloc_counter::stop();
  return alloc_counter::peak_bytes();
}

class Memory : public testing::TestWithParam<Shape> {
 protected:
  void SetUp() override
  {
    gst_init(nullptr, nullptr);
    gst_sub_attributes_init();
    g_set_print_handler([](const gchar *) {});   // the readers' per-link line
    /* Under valgrind, or any other malloc of its own, the counter sees
     * nothing. */
    const long long seen = peak_of([] {
      void *volatile block = std::malloc(4096);   // volatile: not elided
      std::free(block);
    });
    if (seen < 4096)
      GTEST_SKIP() << "allocations are not seen by the counter here";
    /* The per-thread scratch space of the paths, grown once. */
    webvtt::Cue warm;
    warm.text = "<b.x>w</b>";
    webvtt::AttributeSet set = webvtt::map_cue(warm);
    webvtt::pango_markup(set);
    webvtt::parse_cue_text(warm.text);
  }
};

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
    const double element = peak_of([&] {
      webvtt::AttributeSet set = webvtt::map_cue(cue);
      std::string markup = webvtt::pango_markup(set);
    });
    SCOPED_TRACE(std::to_string(cue.text.size()) + " bytes");
    EXPECT_LE(tree / bytes, shape.tree);
    EXPECT_LE(mapping / bytes, shape.mapping);
    EXPECT_LE(element / bytes, shape.mapping);
    std::printf("%-28s %8zu bytes: tree %5.1f, mapping %5.1f, with markup %5.1f bytes a byte\n",
                shape.name, cue.text.size(), tree / bytes, mapping / bytes, element / bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(TagBombs, Memory, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape> &info) { return info.param.name; });

}  // namespace
