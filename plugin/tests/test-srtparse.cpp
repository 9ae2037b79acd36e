/* subattrsrtparse: its core driven directly, and the element in a
 * GstHarness (chunking, timestamps, text formats, the meta read back,
 * caps, flushes, seeks, STREAM_GROUP_DONE, end of stream, encodings,
 * input that is not SubRip). */

#include <gst/base/gsttypefindhelper.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gstsubattributesmeta.h"
#include "messages.h"
#include "parser-harness.h"
#include "srt-parse-core.h"
#include "subrip-mapping.h"

using parser_test::Cue;
using parser_test::ms;
using subattributes::ParseCore;
using subattributes::SrtParseCore;
using namespace std::string_literals;

/* The worker threads every core and element of this run builds cues on
 * (--workers N; meson runs the whole file with 0 and with several): each
 * table's answers are the same either way. */
static unsigned run_workers = 0;

namespace {

/* Five cues: tags, CRLF, no index, an empty cue, one cut off at the end. */
const std::string kFile =
    "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:03,000\r\n{\\an8}<font color=\"#ffff00\">Top</font> & <b>bold</b>\r\n\r\n"
    "2\r\n00:00:04,000 --> 00:00:06,500\r\n<i>one</i>\r\ntwo\r\n\r\n"
    "00:00:10,000 --> 00:00:12,000\r\nno index\r\n\r\n"
    "4\r\n00:00:14,000 --> 00:00:15,000\r\n\r\n"
    "5\r\n00:00:19,500 --> 00:00:22,000\r\ncut off";

/* ---- the core --------------------------------------------------------- */

std::vector<Cue> run_core(const std::string &input, std::size_t chunk,
                          ParseCore::Format format = ParseCore::Format::PangoMarkup, bool meta = true,
                          const std::string &encoding = "ISO-8859-15") {
  SrtParseCore core(encoding);
  core.set_workers(run_workers);
  core.configure(format, meta);
  return parser_test::cues_in_pieces(core, input, chunk);
}

/* More cues than the workers have slots, in one buffer and in a file
 * source's 4 KiB reads: the same buffers, in order, as on one thread,
 * every cue a read completes ready after it. */
TEST(SrtParseCoreWorkers, SameCuesInOrder) {
  std::string file;
  for (int i = 0; i < 700; i++)
    file += std::to_string(i + 1) + "\r\n00:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 40) +
            ",000 --> 00:59:00,000\r\n" + (i % 7 == 0 ? "{\\an8}" : "") + "<font color=\"#ffff00\">cue</font> <b>" +
            std::to_string(i) + "</b>\r\n\r\n";
  SrtParseCore serial;
  const std::vector<Cue> expected = parser_test::cues_in_pieces(serial, file, file.size());
  ASSERT_EQ(expected.size(), 700u);
  for (unsigned workers : {1u, 3u}) {
    for (std::size_t chunk : {std::size_t{4096}, file.size()}) {
      SrtParseCore core;
      core.set_workers(workers);
      std::vector<Cue> cues;
      SCOPED_TRACE(std::to_string(workers) + " workers");
      ASSERT_NO_FATAL_FAILURE(parser_test::feed_checking_ready(core, file, chunk, "</b>\r\n\r\n", cues));
      core.finish();
      EXPECT_EQ(core.pop(), nullptr);
      EXPECT_EQ(cues, expected) << workers << " workers, chunks of " << chunk;
    }
  }
}

TEST(SrtParseCore, AnyChunkingGivesTheSameCues) {
  const std::vector<Cue> whole = run_core(kFile, kFile.size());
  ASSERT_EQ(whole.size(), 5u);
  for (std::size_t chunk : {1, 2, 3, 5, 16, 100}) EXPECT_EQ(run_core(kFile, chunk), whole) << "chunks of " << chunk;
}

TEST(SrtParseCore, TimesTextAndFormats) {
  std::vector<std::tuple<GstClockTime, GstClockTime, std::string, std::string>> got;
  const auto markup = run_core(kFile, 7);
  const auto plain = run_core(kFile, 7, ParseCore::Format::Utf8);
  ASSERT_EQ(markup.size(), plain.size());
  for (std::size_t i = 0; i < markup.size(); ++i) got.emplace_back(markup[i].pts, markup[i].duration, markup[i].text, plain[i].text);
  EXPECT_EQ(got, (std::vector<std::tuple<GstClockTime, GstClockTime, std::string, std::string>>{
                     {ms(1000), ms(2000), "<span foreground=\"#FFFF00\">Top</span> &amp; <b>bold</b>", "Top & bold"},
                     {ms(4000), ms(2500), "<i>one</i>\ntwo", "one\ntwo"},
                     {ms(10000), ms(2000), "no index", "no index"},
                     {ms(14000), ms(1000), "", ""},
                     {ms(19500), ms(2500), "cut off", "cut off"}}));
}

TEST(SrtParseCore, EmptyCueIsABufferWithRealMemory) {
  const auto cues = run_core(kFile, kFile.size());
  ASSERT_EQ(cues.size(), 5u);
  EXPECT_TRUE(cues[3].has_memory);
  EXPECT_EQ(cues[3].text, "");
  EXPECT_NE(cues[3].meta, "");
}

TEST(SrtParseCore, MetaCarriesTheCueReadBackWithTheLibrary) {
  SrtParseCore core;
  core.set_workers(run_workers);
  core.configure(ParseCore::Format::Utf8, true);
  core.feed(reinterpret_cast<const guint8 *>(kFile.data()), kFile.size());
  core.finish();
  GstBuffer *first = core.pop();
  ASSERT_NE(first, nullptr);
  GPrintFunc saved = g_set_print_handler([](const gchar *) {});
  const auto view = subrip::read_cue(gst_sub_attributes_meta_get_structure(first));
  g_set_print_handler(saved);
  gst_buffer_unref(first);
  ASSERT_TRUE(view);
  subrip::Cue cue;
  cue.index = "1";
  cue.text = "{\\an8}<font color=\"#ffff00\">Top</font> & <b>bold</b>";
  EXPECT_TRUE(*view == subrip::view_of(cue, subrip::parse_cue_text(cue.text)));
  EXPECT_EQ(view->alignment, 8);
}

TEST(SrtParseCore, NoMetaWhenNotAsked) {
  for (const Cue &c : run_core(kFile, 64, ParseCore::Format::PangoMarkup, false)) EXPECT_EQ(c.meta, "");
}

TEST(SrtParseCore, RecognisedByItsTimingLine) {
  SrtParseCore core;
  core.set_workers(run_workers);
  EXPECT_EQ(core.recognition(), ParseCore::Recognition::Pending);
  const std::string index = "1\n";
  core.feed(reinterpret_cast<const guint8 *>(index.data()), index.size());
  EXPECT_EQ(core.recognition(), ParseCore::Recognition::Pending);
  const std::string timing = "00:00:01,000 --> 00:00:02,000\n";
  core.feed(reinterpret_cast<const guint8 *>(timing.data()), timing.size());
  EXPECT_EQ(core.recognition(), ParseCore::Recognition::Found);
  core.reset();
  const std::string junk = "WEBVTT\n\n00:01.000 x\n";
  core.feed(reinterpret_cast<const guint8 *>(junk.data()), junk.size());
  core.finish();
  EXPECT_EQ(core.recognition(), ParseCore::Recognition::Missing);
}

/* ---- the element -------------------------------------------------------- */

struct Harness : parser_test::ParserHarness {
  explicit Harness(const char *sink_caps = nullptr, const char *src_caps = "application/x-subrip")
      : ParserHarness("subattrsrtparse", sink_caps, src_caps) {
    g_object_set(h->element, "workers", run_workers, NULL);
  }
};

TEST(SrtParseElement, ByteByByteAndOneBufferGiveTheCoresCues) {
  MessageCapture capture;
  Harness whole, bytewise;
  ASSERT_EQ(whole.push(kFile), GST_FLOW_OK);
  whole.eos();
  bytewise.push_bytewise(kFile);
  bytewise.eos();
  const std::vector<Cue> cues = whole.pull_all();
  ASSERT_EQ(cues.size(), 5u);
  EXPECT_EQ(bytewise.pull_all(), cues);
  EXPECT_EQ(cues, run_core(kFile, kFile.size(), ParseCore::Format::PangoMarkup, true, ""));
  EXPECT_EQ(whole.warnings(), std::vector<std::string>{});
  EXPECT_EQ(capture.messages(), std::vector<std::string>{});
}

TEST(SrtParseElement, CapsSegmentAndCodecTagBeforeTheFirstCueEosAfterTheLast) {
  Harness t;
  ASSERT_EQ(t.push("1\n00:00:01,000 --> 00:00:02,000\nlast cue, no newline"), GST_FLOW_OK);
  EXPECT_EQ(gst_harness_buffers_in_queue(t.h), 0u);
  t.eos();
  EXPECT_EQ(t.texts(), std::vector<std::string>{"last cue, no newline"});
  std::string codec;
  EXPECT_EQ(t.event_types(&codec), (std::vector<GstEventType>{GST_EVENT_STREAM_START, GST_EVENT_CAPS,
                                                              GST_EVENT_SEGMENT, GST_EVENT_TAG, GST_EVENT_EOS}));
  EXPECT_EQ(codec, "SubRip");
}

struct CapsCase {
  const char *name;
  const char *downstream;
  const char *negotiated;
  const char *text;
  bool meta;
};

void PrintTo(const CapsCase &c, std::ostream *os) { *os << c.name; }
class SrtParseCaps : public ::testing::TestWithParam<CapsCase> {};

TEST_P(SrtParseCaps, DownstreamChoosesFormatAndFeature) {
  Harness t(GetParam().downstream);
  ASSERT_EQ(t.push("1\n00:00:01,000 --> 00:00:02,000\n<b>x</b> & y\n\n"), GST_FLOW_OK);
  GstCaps *caps = gst_pad_get_current_caps(t.h->sinkpad);
  ASSERT_NE(caps, nullptr);
  GstCaps *expected = gst_caps_from_string(GetParam().negotiated);
  EXPECT_TRUE(gst_caps_is_equal(caps, expected)) << gst_caps_to_string(caps);
  gst_caps_unref(expected);
  gst_caps_unref(caps);
  const auto cues = t.pull_all();
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text, GetParam().text);
  EXPECT_EQ(!cues[0].meta.empty(), GetParam().meta);
}

INSTANTIATE_TEST_SUITE_P(
    Downstream, SrtParseCaps,
    ::testing::Values(
        CapsCase{"anything", nullptr, "text/x-raw(meta:GstSubAttributesMeta), format=pango-markup",
                 "<b>x</b> &amp; y", true},
        CapsCase{"meta_utf8", "text/x-raw(meta:GstSubAttributesMeta), format=utf8",
                 "text/x-raw(meta:GstSubAttributesMeta), format=utf8", "x & y", true},
        CapsCase{"plain_markup", "text/x-raw, format=pango-markup", "text/x-raw, format=pango-markup",
                 "<b>x</b> &amp; y", false},
        CapsCase{"plain_utf8", "text/x-raw, format=utf8", "text/x-raw, format=utf8", "x & y", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SrtParseElement, DownstreamWithoutTextIsNotNegotiated) {
  Harness t("video/x-raw");
  EXPECT_EQ(t.push("1\n00:00:01,000 --> 00:00:02,000\nx\n\n"), GST_FLOW_NOT_NEGOTIATED);
}

TEST(SrtParseElement, FlushForgetsTheHalfParsedStream) {
  Harness t;
  ASSERT_EQ(t.push("1\n00:00:01,000 --> 00:00:02,000\nhalf a cu"), GST_FLOW_OK);
  t.flush();
  t.segment(GST_FORMAT_TIME);
  ASSERT_EQ(t.push("\xEF\xBB\xBF" "7\n00:00:03,000 --> 00:00:04,000\nafter the flush\n"), GST_FLOW_OK);
  t.eos();
  EXPECT_EQ(t.texts(), std::vector<std::string>{"after the flush"});
}

/* STREAM_GROUP_DONE completes the pending cue, as EOS does; the next
 * STREAM_START is a new stream (a new file, a byte order mark again). */
TEST(SrtParseElement, StreamGroupDoneCompletesTheCueAndANewStreamFollows) {
  Harness t;
  ASSERT_EQ(t.push("1\n00:00:01,000 --> 00:00:02,000\nfirst file, no blank line"), GST_FLOW_OK);
  EXPECT_EQ(gst_harness_buffers_in_queue(t.h), 0u);
  ASSERT_TRUE(gst_harness_push_event(t.h, gst_event_new_stream_group_done(gst_util_group_id_next())));
  EXPECT_EQ(t.texts(), std::vector<std::string>{"first file, no blank line"});
  ASSERT_TRUE(gst_harness_push_event(t.h, gst_event_new_stream_start("second")));
  ASSERT_EQ(t.push("\xEF\xBB\xBF" "1\n00:00:05,000 --> 00:00:06,000\nsecond file\n"), GST_FLOW_OK);
  t.eos();
  const auto cues = t.pull_all();
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(std::make_pair(cues[0].text, cues[0].pts), std::make_pair("second file"s, ms(5000)));
}

/* playbin's streamsynchronizer holds the EOS of a stream that ended and
 * sends a GAP without duration instead: the last cue (no blank line after
 * it) comes out before that GAP, while its frames are still to come. A
 * GAP with a duration is a gap between cues and completes nothing. */
TEST(SrtParseElement, GapWithoutDurationCompletesTheLastCueBeforeIt) {
  Harness t;
  ASSERT_EQ(t.push("1\n00:00:01,000 --> 00:00:02,000\nlast cue, no blank line"), GST_FLOW_OK);
  ASSERT_TRUE(gst_harness_push_event(t.h, gst_event_new_gap(ms(1000), ms(500))));
  EXPECT_EQ(gst_harness_buffers_in_queue(t.h), 0u);
  ASSERT_TRUE(gst_harness_push_event(t.h, gst_event_new_gap(ms(1500), GST_CLOCK_TIME_NONE)));
  EXPECT_EQ(t.texts(), std::vector<std::string>{"last cue, no blank line"});
  std::vector<GstEventType> types = t.event_types();
  EXPECT_EQ(types.back(), GST_EVENT_GAP);
}

class SrtParseSeek : public ::testing::TestWithParam<bool> {};   // flushing or not

/* A time seek goes upstream as a seek to byte 0; the file comes again,
 * and only the cues of the new segment come out, the one running into it
 * clipped. */
TEST_P(SrtParseSeek, TimeSeekRereadsFromByteZeroAndClips) {
  const bool flush = GetParam();
  Harness t;
  t.segment(GST_FORMAT_BYTES);   // as a file source sends
  ASSERT_EQ(t.push(kFile.substr(0, 60)), GST_FLOW_OK);
  t.pull_all();
  t.event_types();
  t.seek_answered_from_byte_zero(5 * GST_SECOND, 20 * GST_SECOND, flush);
  ASSERT_EQ(t.push(kFile), GST_FLOW_OK);
  t.eos();
  std::vector<std::pair<GstClockTime, GstClockTime>> got;
  for (const Cue &c : t.pull_all()) got.emplace_back(c.pts, c.duration);
  EXPECT_EQ(got, (std::vector<std::pair<GstClockTime, GstClockTime>>{
                     {ms(5000), ms(1500)}, {ms(10000), ms(2000)}, {ms(14000), ms(1000)}, {ms(19500), ms(500)}}));
}

INSTANTIATE_TEST_SUITE_P(Flush, SrtParseSeek, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "flushing" : "not_flushing"); });

/* Lines that are not UTF-8 are decoded as subparse decodes them: the
 * property first. */
TEST(SrtParseElement, SubtitleEncodingProperty) {
  const std::string file = "1\n00:00:01,000 --> 00:00:02,000\n\xCF\xF0\xE8\xE2\xE5\xF2\n";
  Harness t("text/x-raw, format=utf8");
  g_object_set(t.h->element, "subtitle-encoding", "WINDOWS-1251", nullptr);
  ASSERT_EQ(t.push(file), GST_FLOW_OK);
  t.eos();
  EXPECT_EQ(t.texts(), std::vector<std::string>{"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"});
  gchar *encoding = nullptr;
  g_object_get(t.h->element, "subtitle-encoding", &encoding, nullptr);
  EXPECT_STREQ(encoding, "WINDOWS-1251");
  g_free(encoding);
}

TEST(SrtParseElement, NotSubripIsOneWarningAndStillCapsAndEos) {
  const std::string not_srt[] = {"<html>\n<body>x</body>\n", "just some text\n", "1\n2\n3\n"};
  for (const std::string &input : not_srt) {
    MessageCapture capture;
    Harness t;
    ASSERT_EQ(t.push(input), GST_FLOW_OK);
    t.eos();
    EXPECT_EQ(t.pull_all().size(), 0u);
    EXPECT_EQ(t.warnings(),
              std::vector<std::string>{"gst-stream-error-quark " + std::to_string(GST_STREAM_ERROR_WRONG_TYPE) +
                                       ": This is not a SubRip file. (the stream has no SubRip timing line)"});
    std::vector<GstEventType> events = t.event_types();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), GST_EVENT_EOS);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{});
  }
}

TEST(SrtParseElement, IsRankedAboveSubparse) {
  GstElementFactory *ours = gst_element_factory_find("subattrsrtparse");
  GstElementFactory *subparse = gst_element_factory_find("subparse");
  ASSERT_NE(ours, nullptr);
  if (subparse == nullptr) GTEST_SKIP() << "no subparse";
  EXPECT_GT(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(ours)),
            gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(subparse)));
  gst_object_unref(subparse);
  gst_object_unref(ours);
}

/* What typefinding gives each text format, and who takes it: SubRip is
 * marked for this element but stays caps that subparse takes too (so
 * that ranking this element 0 gives stock playback back); the formats
 * that share SubRip's caps in GStreamer 1.22 stay subparse's alone. */
struct TypeFindCase {
  const char *name;
  std::string data;
  bool ours;   // subattrsrtparse takes the caps
};

void PrintTo(const TypeFindCase &c, std::ostream *os) { *os << c.name; }

/* subparse's typefinder looks at 129 bytes at least. */
std::string repeat(const std::string &block) {
  std::string text;
  while (text.size() < 256) text += block;
  return text;
}

/* @utf8 in @charset (GLib's iconv) after a byte order mark, as editors
 * on Windows save SubRip. */
std::string encoded(const std::string &utf8, const char *charset, std::string_view bom) {
  gsize written = 0;
  gchar *bytes = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), charset, "UTF-8", nullptr, &written, nullptr);
  std::string out = std::string(bom) + std::string(bytes, written);
  g_free(bytes);
  return out;
}

/* The encoding a stream's byte order mark told lasts the stream: after a
 * flush (an upstream restarting in the middle of the file, or at its
 * start again) bytes are still read in it; a new STREAM_START tells
 * anew. */
struct EncodingAfterCase {
  const char *name;
  bool new_stream;           // STREAM_START between, else a flush
  const char *charset;       // of the bytes after
  std::string_view bom;      // before them
  std::vector<std::string> texts;
};

void PrintTo(const EncodingAfterCase &c, std::ostream *os) { *os << c.name; }

class SrtParseEncodingAfter : public ::testing::TestWithParam<EncodingAfterCase> {};

TEST_P(SrtParseEncodingAfter, FlushKeepsTheEncodingNewStreamTellsAgain) {
  const EncodingAfterCase &c = GetParam();
  const std::string cue = "2\n00:00:03,000 --> 00:00:04,000\ncaf\xC3\xA9 after\n\n";
  Harness t("text/x-raw, format=utf8");
  ASSERT_EQ(t.push(encoded("1\n00:00:01,000 --> 00:00:02,000\nfirst\n\n", "UTF-16LE", "\xFF\xFE")), GST_FLOW_OK);
  EXPECT_EQ(t.texts(), std::vector<std::string>{"first"});
  if (c.new_stream) {
    ASSERT_TRUE(gst_harness_push_event(t.h, gst_event_new_stream_start("second")));
  } else {
    ASSERT_TRUE(gst_harness_push_event(t.h, gst_event_new_flush_start()));
    ASSERT_TRUE(gst_harness_push_event(t.h, gst_event_new_flush_stop(TRUE)));
  }
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  ASSERT_TRUE(gst_harness_push_event(t.h, gst_event_new_segment(&segment)));
  ASSERT_EQ(t.push(encoded(cue, c.charset, c.bom)), GST_FLOW_OK);
  t.eos();
  EXPECT_EQ(t.texts(), c.texts);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, SrtParseEncodingAfter,
    ::testing::Values(
        EncodingAfterCase{"flush_then_utf16_without_mark", false, "UTF-16LE", "", {"caf\xC3\xA9 after"}},
        EncodingAfterCase{"flush_then_utf16_from_its_mark", false, "UTF-16LE", "\xFF\xFE", {"caf\xC3\xA9 after"}},
        EncodingAfterCase{"new_stream_in_utf8", true, "UTF-8", "", {"caf\xC3\xA9 after"}},
        EncodingAfterCase{"new_stream_in_utf16be", true, "UTF-16BE", "\xFE\xFF", {"caf\xC3\xA9 after"}}),
    [](const auto &info) { return std::string(info.param.name); });

class SrtTypeFind : public ::testing::TestWithParam<TypeFindCase> {};

TEST_P(SrtTypeFind, SubripIsMarkedAndSubparseStillTakesEveryFormat) {
  const TypeFindCase &c = GetParam();
  GstElementFactory *ours = gst_element_factory_find("subattrsrtparse");
  GstElementFactory *subparse = gst_element_factory_find("subparse");
  ASSERT_NE(ours, nullptr);
  if (subparse == nullptr) GTEST_SKIP() << "no subparse";
  GstCaps *caps = gst_type_find_helper_for_data(
      nullptr, reinterpret_cast<const guint8 *>(c.data.data()), c.data.size(), nullptr);
  ASSERT_NE(caps, nullptr);
  EXPECT_TRUE(gst_element_factory_can_sink_all_caps(subparse, caps)) << GST_PTR_FORMAT << caps;
  EXPECT_EQ(gst_element_factory_can_sink_all_caps(ours, caps), c.ours);
  gst_caps_unref(caps);
  gst_object_unref(subparse);
  gst_object_unref(ours);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SrtTypeFind,
    ::testing::Values(TypeFindCase{"subrip", kFile, true},
                      TypeFindCase{"subrip_lf", repeat("1\n00:00:01,000 --> 00:00:02,000\nHello\n\n"), true},
                      TypeFindCase{"microdvd", repeat("{25}{50}Hello|world\n"), false},
                      TypeFindCase{"subviewer", repeat("00:00:01.00,00:00:02.00\nHello\n\n"), false},
                      TypeFindCase{"subrip_utf16le", encoded(kFile, "UTF-16LE", "\xFF\xFE"), true},
                      TypeFindCase{"subrip_utf16be", encoded(kFile, "UTF-16BE", "\xFE\xFF"), true},
                      TypeFindCase{"subrip_utf32le", encoded(kFile, "UTF-32LE", std::string_view("\xFF\xFE\0\0", 4)), true},
                      TypeFindCase{"subrip_utf32be", encoded(kFile, "UTF-32BE", std::string_view("\0\0\xFE\xFF", 4)), true},
                      TypeFindCase{"microdvd_utf16le", encoded(repeat("{25}{50}Hello|world\n"), "UTF-16LE", "\xFF\xFE"), false}),
    [](const ::testing::TestParamInfo<TypeFindCase> &info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(&argc, &argv);
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_set_active(TRUE);
  gst_sub_attributes_init();
  if (argc == 3 && std::string(argv[1]) == "--workers") {
    run_workers = static_cast<unsigned>(std::stoul(argv[2]));
  } else if (argc != 1) {
    g_printerr("usage: %s [--workers N]\n", argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
