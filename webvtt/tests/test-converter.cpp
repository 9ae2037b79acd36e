/* The converter: the same cues and attributes as the parser and map_cue()
 * of the cue text's tree give, in file order, whatever the worker count and the chunking; handler
 * calls one at a time; a prepare step in place of the mapping; cues
 * handed over by the feed() that completes them; finish(), reset() and
 * destruction with cues still in flight. */

#include "webvtt-converter.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using webvtt::AttributeSet;
using webvtt::Converter;
using webvtt::Cue;

std::string
read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/* A file of many batches: settings, spans, a region, and STYLE blocks
 * (the second after a few hundred cues, where it is a comment by the
 * standard's rules and must be treated alike by every path). */
std::string
long_file()
{
  std::string text =
      "WEBVTT\n\nREGION\nid:r width:40% lines:2 scroll:up\n\n"
      "STYLE\n::cue(.yellow) { color: yellow; }\n\n";
  static const char *const kTexts[] = {
      "<v.loud Fred>Hello <b>world</b></v>",
      "<i>Caf\xc3\xa9</i> &amp; <c.yellow.bg_blue>cr\xc3\xa8me</c>\nsecond",
      "plain",
      "<ruby>\xe7\x81\xaf<rt>\xe3\x81\xa8</rt></ruby> <00:00:01.500> <u>u</u>",
  };
  static const char *const kSettings[] = {"", " region:r", " line:-2 align:left",
                                          " position:10%,line-left size:80%"};
  for (int i = 0; i < 1000; ++i) {
    text += "c" + std::to_string(i) + "\n00:00:0" + std::to_string(i % 10) +
            ".000 --> 00:00:10.000" + kSettings[i % 4] + "\n" + kTexts[i % 4] + "\n\n";
    if (i == 300)
      text += "STYLE\n::cue { color: red; }\n\n";
  }
  return text;
}

struct Delivered {
  Cue cue;
  AttributeSet set;
};

/* The reference: the parser's cues, each mapped from its cue text's tree
 * (parse_cue_text, as map_cue(cue, tree) takes it; the converter maps
 * without one) with the style sheets before it, made here on their own. */
std::vector<Delivered>
reference(const std::string &input)
{
  std::vector<Delivered> out;
  std::vector<std::string> sheets;
  webvtt::Parser parser({nullptr,
                         [&](const std::string &sheet) { sheets.push_back(sheet); },
                         [&](Cue &&cue) {
                           AttributeSet set =
                               webvtt::map_cue(cue, webvtt::parse_cue_text(cue.text),
                                               webvtt::StyleSheets(sheets));
                           out.push_back({std::move(cue), std::move(set)});
                         }});
  parser.feed(input.data(), input.size());
  parser.finish();
  return out;
}

std::vector<Delivered>
convert(const std::string &input, Converter::Options options, std::size_t chunk)
{
  std::vector<Delivered> out;
  std::atomic<int> inside{0};
  bool overlapped = false;
  Converter converter({nullptr, nullptr,
                       [&](Cue &&cue, AttributeSet &&set) {
                         overlapped |= inside.fetch_add(1) != 0;
                         out.push_back({std::move(cue), std::move(set)});
                         inside.fetch_sub(1);
                       }},
                      options);
  for (std::size_t at = 0; at < input.size(); at += chunk)
    converter.feed(input.data() + at, std::min(chunk, input.size() - at));
  converter.finish();
  EXPECT_FALSE(overlapped) << "handler calls overlapped";
  return out;
}

void
expect_same(const std::vector<Delivered> &expected, const std::vector<Delivered> &got)
{
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Cue &a = expected[i].cue, &b = got[i].cue;
    ASSERT_EQ(a.id, b.id) << "cue " << i;
    EXPECT_EQ(a.text, b.text) << "cue " << i;
    EXPECT_EQ(a.start, b.start) << "cue " << i;
    EXPECT_EQ(a.end, b.end) << "cue " << i;
    EXPECT_EQ(a.line_number, b.line_number) << "cue " << i;
    for (int k = 0; k < GST_SUB_ATTRI_TYPE_UNKNOWN; ++k) {
      auto kind = static_cast<GstSubAttriType>(k);
      GstStructure *x = expected[i].set.chain(kind), *y = got[i].set.chain(kind);
      ASSERT_EQ(x == nullptr, y == nullptr) << "cue " << i << ", kind " << k;
      if (x && !gst_structure_is_equal(x, y)) {
        gchar *a_text = gst_structure_serialize(x, GST_SERIALIZE_FLAG_NONE);
        gchar *b_text = gst_structure_serialize(y, GST_SERIALIZE_FLAG_NONE);
        ADD_FAILURE() << "cue " << i << ": " << a_text << " vs " << b_text;
        g_free(a_text);
        g_free(b_text);
      }
    }
  }
}

struct Input {
  const char *name;
  std::string text;
};

std::vector<Input>
inputs()
{
  return {
      {"sample", read_file(WEBVTT_SAMPLE)},
      {"cue_text_tags", read_file(WEBVTT_CORPUS "/cue-text-tags.vtt")},
      {"settings", read_file(WEBVTT_CORPUS "/settings-edges.vtt")},
      {"invalid_utf8", read_file(WEBVTT_CORPUS "/invalid-utf8.vtt")},
      {"regions", read_file(WEBVTT_CORPUS "/regions-degenerate.vtt")},
      {"long", long_file()},
      {"not_webvtt", "WEBVTTX\n\n00:00.000 --> 00:01.000\nnever\n"},
  };
}

TEST(Converter, GivesWhatTheParserAndMapCueGive)
{
  gst_sub_attributes_init();
  for (const Input &input : inputs()) {
    ASSERT_FALSE(input.text.empty()) << input.name;
    const std::vector<Delivered> expected = reference(input.text);
    for (unsigned threads : {0u, 1u, 3u}) {
      for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{7}}) {
        SCOPED_TRACE(std::string(input.name) + ", threads " + std::to_string(threads) +
                     ", chunk " + std::to_string(chunk));
        Converter::Options options;
        options.threads = threads;
        expect_same(expected, convert(input.text, options, chunk));
      }
    }
  }
}

std::string
serialized(const AttributeSet &set)
{
  std::string text;
  for (int k = 0; k < GST_SUB_ATTRI_TYPE_UNKNOWN; ++k)
    if (GstStructure *chain = set.chain(static_cast<GstSubAttriType>(k))) {
      gchar *s = gst_structure_serialize(chain, GST_SERIALIZE_FLAG_NONE);
      text += s;
      text += '\n';
      g_free(s);
    }
  return text;
}

/* prepare runs in place of the mapping, once per cue, with the style
 * sheets the cue carries (every cue the same shared value, not a copy);
 * prepared gets its result in file order, one call at a time, and cue is
 * not called. */
TEST(Converter, PrepareStepResultsReachTheOrderedHandlerInFileOrder)
{
  gst_sub_attributes_init();
  const std::string text = long_file();
  std::vector<std::string> expected;
  for (const Delivered &d : reference(text))
    expected.push_back(d.cue.id + "\n" + serialized(d.set));
  for (unsigned threads : {0u, 1u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<std::string> got;
    std::atomic<int> prepared{0}, inside{0};
    std::atomic<GstBuffer *> first_sheets{nullptr};
    std::atomic<bool> shared{true};
    bool overlapped = false, cue_called = false;
    Converter::Options options;
    options.threads = threads;
    Converter::Handler handler{nullptr, nullptr,
                               [&](Cue &&, AttributeSet &&) { cue_called = true; }};
    handler.prepare = [&](const Cue &cue, const webvtt::StyleSheets &sheets) {
      prepared++;
      GstBuffer *none = nullptr;
      first_sheets.compare_exchange_strong(none, sheets.buffer());
      if (sheets.buffer() == nullptr || sheets.buffer() != first_sheets.load())
        shared = false;
      return std::any(cue.id + "\n" + serialized(webvtt::map_cue(cue, sheets)));
    };
    handler.prepared = [&](Cue &&, std::any &&result) {
      overlapped |= inside.fetch_add(1) != 0;
      got.push_back(std::any_cast<std::string>(std::move(result)));
      inside.fetch_sub(1);
    };
    Converter converter(std::move(handler), options);
    for (std::size_t at = 0; at < text.size(); at += 4096)
      converter.feed(text.data() + at, std::min<std::size_t>(4096, text.size() - at));
    converter.finish();
    EXPECT_FALSE(overlapped) << "prepared calls overlapped";
    EXPECT_FALSE(cue_called);
    EXPECT_TRUE(shared) << "every cue holds the one buffer of the style sheets";
    EXPECT_EQ(prepared.load(), 1000);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], expected[i]) << "cue " << i;
  }
}

/* A live stream: the cues a feed() completes are handed over without
 * waiting for a full batch or the end of the stream; cues_parsed() counts
 * them on the caller's side at once. */
TEST(Converter, FeedHandsOverTheCuesItCompletes)
{
  gst_sub_attributes_init();
  const std::string head = "WEBVTT\n\n00:00.000 --> 00:01.000\nfirst\n\n";
  const std::string second = "00:01.000 --> 00:02.000\nsecond\n\n00:02.000 --> 00:03.000\nthird";
  for (unsigned threads : {0u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<std::string> texts;
    Converter::Options options;
    options.threads = threads;
    Converter converter({nullptr, nullptr,
                         [&](Cue &&cue, AttributeSet &&) { texts.push_back(cue.text); }},
                        options);
    converter.feed(head.data(), head.size());
    EXPECT_EQ(converter.cues_parsed(), 1u);
    converter.drain();
    EXPECT_EQ(texts, std::vector<std::string>{"first"});
    converter.feed(second.data(), second.size());
    EXPECT_EQ(converter.cues_parsed(), 2u);
    converter.drain();
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
    converter.finish();
    EXPECT_EQ(converter.cues_parsed(), 3u);
    EXPECT_EQ(texts.size(), 3u);
  }
}

TEST(Converter, ResetDropsWhatIsInFlightAndStartsAStreamAfresh)
{
  gst_sub_attributes_init();
  const std::string text = long_file();
  for (unsigned threads : {0u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<std::string> ids;
    std::vector<std::string> sheets;
    std::vector<std::string> first_cue_sheets;   // read back from the first cue's attributes
    Converter::Options options;
    options.threads = threads;
    Converter converter({nullptr, [&](const std::string &s) { sheets.push_back(s); },
                         [&](Cue &&cue, AttributeSet &&set) {
                           if (ids.empty())
                             if (auto view = webvtt::read_cue(set))
                               first_cue_sheets = view->style_sheets.texts();
                           ids.push_back(cue.id);
                         }},
                        options);
    converter.feed(text.data(), text.size() / 2);   // cues still in flight
    converter.reset();
    const std::size_t before = ids.size();
    for (std::size_t i = 0; i < before; ++i)
      ASSERT_EQ(ids[i], "c" + std::to_string(i)) << "in order up to the reset";
    ids.clear();
    sheets.clear();
    first_cue_sheets.clear();
    converter.feed(text.data(), text.size());
    converter.finish();
    ASSERT_EQ(ids.size(), 1000u);
    EXPECT_EQ(ids.front(), "c0");
    EXPECT_EQ(ids.back(), "c999");
    EXPECT_EQ(sheets.size(), 1u);   // a STYLE block after a cue is no style sheet
    // The new stream's first cue carries its own sheet, not the old one's too.
    EXPECT_EQ(first_cue_sheets, std::vector<std::string>{"::cue(.yellow) { color: yellow; }"});
    EXPECT_TRUE(converter.signature_seen());
  }
}

TEST(Converter, DestroyedWithCuesInFlight)
{
  gst_sub_attributes_init();
  const std::string text = long_file();
  std::size_t handled = 0;
  {
    Converter::Options options;
    options.threads = 2;
    Converter converter({nullptr, nullptr, [&](Cue &&, AttributeSet &&) { handled++; }}, options);
    converter.feed(text.data(), text.size());
  }   // no finish(): what was not handed over is dropped, nothing leaks
  EXPECT_LE(handled, 1000u);
}

TEST(Converter, RefusesAFileWithoutTheSignature)
{
  gst_sub_attributes_init();
  Converter::Options options;
  options.threads = 2;
  std::size_t handled = 0;
  Converter converter({nullptr, nullptr, [&](Cue &&, AttributeSet &&) { handled++; }}, options);
  const std::string text = "WEBVTTX\n\n00:00.000 --> 00:01.000\nnever\n";
  converter.feed(text.data(), text.size());
  converter.finish();
  EXPECT_FALSE(converter.signature_ok());
  EXPECT_EQ(handled, 0u);
}

}  // namespace
