/* subattrvttparse: its core driven directly, and the element in a
 * GstHarness (chunking, timestamps, text formats, the meta read back,
 * caps, flushes and seeks, end of stream, input that is not WebVTT). */

#include <gst/app/gstappsrc.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <string>
#include <vector>

#include "gstsubattributesmeta.h"
#include "messages.h"
#include "parser-harness.h"
#include "vtt-parse-core.h"
#include "webvtt-mapping.h"

using parser_test::Cue;
using parser_test::cue_of;
using parser_test::ms;

static std::string sample_path;
/* The worker threads every core and element of this run builds cues on
 * (--workers N; meson runs the whole file with 0 and with several): each
 * table's answers are the same either way. */
static unsigned run_workers = 0;

/* The core as the tests drive it: with this run's workers. */
class VttParseCore : public subattributes::VttParseCore {
 public:
  VttParseCore() { set_workers(run_workers); }
};

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/* ---- the core --------------------------------------------------------- */

std::vector<Cue> run_core(const std::string &input, std::size_t chunk,
                          VttParseCore::Format format = VttParseCore::Format::PangoMarkup, bool meta = true) {
  VttParseCore core;
  core.configure(format, meta);
  return parser_test::cues_in_pieces(core, input, chunk);
}

TEST(VttParseCore, AnyChunkingGivesTheSameCues) {
  const std::string sample = read_file(sample_path);
  const std::vector<Cue> whole = run_core(sample, sample.size());
  ASSERT_EQ(whole.size(), 14u);
  for (std::size_t chunk : {1, 2, 3, 5, 16, 100, 4096}) {
    EXPECT_EQ(run_core(sample, chunk), whole) << "chunks of " << chunk;
  }
}

struct TimingCase {
  const char *name;
  const char *input;
  std::vector<std::pair<GstClockTime, GstClockTime>> expected;   // pts, duration
};

void PrintTo(const TimingCase &c, std::ostream *os) { *os << c.name; }

class VttParseTimings : public ::testing::TestWithParam<TimingCase> {};

TEST_P(VttParseTimings, PtsIsStartAndDurationEndMinusStart) {
  std::vector<std::pair<GstClockTime, GstClockTime>> got;
  for (const Cue &c : run_core(GetParam().input, 7)) got.emplace_back(c.pts, c.duration);
  EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cues, VttParseTimings,
    ::testing::Values(
        TimingCase{"minutes", "WEBVTT\n\n00:01.000 --> 00:02.500\na\n\n00:02.500 --> 00:04.000\nb\n",
                   {{ms(1000), ms(1500)}, {ms(2500), ms(1500)}}},
        TimingCase{"hours", "WEBVTT\n\n01:02:03.004 --> 01:02:04.005\na\n",
                   {{ms(3723004), ms(1001)}}},
        /* Milliseconds exactly, not the nearest double's nanoseconds. */
        TimingCase{"milliseconds", "WEBVTT\n\n00:00.001 --> 00:00.003\na\n", {{ms(1), ms(2)}}},
        /* 1.001 s times 10^9 is 1000999999.99... in doubles: truncating is 1 ns early. */
        /* Past the clock's range: the latest time there is, not GST_CLOCK_TIME_NONE. */
        TimingCase{"beyond_the_clock", "WEBVTT\n\n123456789:00:00.000 --> 123456789:00:01.000\na\n",
                   {{GST_CLOCK_TIME_NONE - 1, 0}}},
        TimingCase{"rounded_not_truncated", "WEBVTT\n\n00:01.001 --> 00:01.003\na\n", {{ms(1001), ms(2)}}},
        TimingCase{"overlapping", "WEBVTT\n\n00:05.000 --> 00:09.000\na\n\n00:06.000 --> 00:07.000\nb\n",
                   {{ms(5000), ms(4000)}, {ms(6000), ms(1000)}}},
        /* An end before the start is kept by the parsing algorithm: no time passes. */
        TimingCase{"end_before_start", "WEBVTT\n\n00:05.000 --> 00:04.000\na\n", {{ms(5000), 0}}},
        TimingCase{"crlf", "WEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\na\r\n", {{ms(1000), ms(1000)}}},
        TimingCase{"bad_timing_skipped", "WEBVTT\n\n00:01.000 -> 00:02.000\na\n\n00:03.000 --> 00:04.000\nb\n",
                   {{ms(3000), ms(1000)}}}),
    [](const auto &info) { return std::string(info.param.name); });

struct TextCase {
  const char *name;
  const char *cue_text;
  const char *markup;
  const char *plain;
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class VttParseText : public ::testing::TestWithParam<TextCase> {};

TEST_P(VttParseText, MarkupAndPlainText) {
  const std::string input = std::string("WEBVTT\n\n00:01.000 --> 00:02.000\n") + GetParam().cue_text + "\n";
  auto markup = run_core(input, input.size(), VttParseCore::Format::PangoMarkup);
  auto plain = run_core(input, input.size(), VttParseCore::Format::Utf8);
  ASSERT_EQ(markup.size(), 1u);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(markup[0].text, GetParam().markup);
  EXPECT_EQ(plain[0].text, GetParam().plain);
  /* Pango parses every markup text the element writes. */
  static const GMarkupParser no_callbacks{};
  GMarkupParseContext *context = g_markup_parse_context_new(&no_callbacks, G_MARKUP_DEFAULT_FLAGS, nullptr, nullptr);
  GError *error = nullptr;
  const std::string document = "<markup>" + markup[0].text + "</markup>";
  EXPECT_TRUE(g_markup_parse_context_parse(context, document.c_str(), -1, &error) &&
              g_markup_parse_context_end_parse(context, &error))
      << (error ? error->message : "");
  g_clear_error(&error);
  g_markup_parse_context_free(context);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, VttParseText,
    ::testing::Values(
        TextCase{"bold_italic", "<b>Wind</b> from the <i>north</i>", "<b>Wind</b> from the <i>north</i>",
                 "Wind from the north"},
        TextCase{"underline", "<u>Top</u>", "<u>Top</u>", "Top"},
        TextCase{"escapes", "Fish &amp; chips &lt;3", "Fish &amp; chips &lt;3", "Fish & chips <3"},
        TextCase{"nested", "<b>a <i>b</i></b>", "<b>a <i>b</i></b>", "a b"},
        TextCase{"same_kind_twice", "<b>a</b> <b>b</b>", "<b>a</b> <b>b</b>", "a b"},
        TextCase{"class_colour", "<c.yellow>warn</c>", "<span foreground=\"#FFFF00\">warn</span>", "warn"},
        TextCase{"voice", "<v Ina>lit</v>", "lit", "lit"},
        TextCase{"two_lines", "one\ntwo", "one\ntwo", "one\ntwo"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VttParseCore, MetaCarriesTheCueReadBackWithTheLibrary) {
  const std::string input =
      "WEBVTT\n\nREGION\nid:lamp\nwidth:40%\nlines:3\n\n"
      "intro\n00:01.000 --> 00:04.000 region:lamp align:left\n<b>The lamp</b> is lit.\n";
  VttParseCore core;
  core.configure(VttParseCore::Format::PangoMarkup, true);
  core.feed(reinterpret_cast<const guint8 *>(input.data()), input.size());
  core.finish();
  GstBuffer *buffer = core.pop();
  ASSERT_NE(buffer, nullptr);

  GstStructure *fields = gst_sub_attributes_meta_get_structure(buffer);
  ASSERT_NE(fields, nullptr);
  /* Each field is named by its kind and holds an attribute of that kind. */
  for (int i = 0; i < gst_structure_n_fields(fields); i++) {
    const gchar *name = gst_structure_nth_field_name(fields, i);
    const GValue *v = gst_structure_get_value(fields, name);
    ASSERT_TRUE(GST_VALUE_HOLDS_STRUCTURE(v)) << name;
    GstSubAttriType type = GST_SUB_ATTRI_TYPE_UNKNOWN;
    EXPECT_TRUE(gst_sub_attributes_get_attri_type(const_cast<GstStructure *>(gst_value_get_structure(v)), &type))
        << name;
    EXPECT_STREQ(gst_sub_attributes_type_to_name(type), name);
  }

  const GValue *raw = gst_structure_get_value(fields, "subtitle/raw-data");
  ASSERT_NE(raw, nullptr);
  const gchar *text = nullptr;
  EXPECT_EQ(gst_sub_attributes_raw_data(const_cast<GstStructure *>(gst_value_get_structure(raw)), &text), nullptr);
  EXPECT_STREQ(text, "The lamp is lit.");

  GstStructure *weight = nullptr;
  ASSERT_TRUE(gst_structure_get(fields, "subtitle-attribute-font-shotcut/weight", GST_TYPE_STRUCTURE, &weight, NULL));
  guint start = 99, stop = 99;
  gint value = 0;
  gst_sub_attributes_font_sc_weight_parse(weight, &start, &stop, &value);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(stop, 8u);
  EXPECT_EQ(value, 700);
  gst_structure_free(weight);

  std::optional<webvtt::CueView> view = webvtt::read_cue(fields);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->id, "intro");
  EXPECT_EQ(view->align, webvtt::Align::Left);
  ASSERT_TRUE(view->region.has_value());
  EXPECT_EQ(view->region->id, "lamp");
  EXPECT_EQ(view->region->width, 40.0f);
  gst_buffer_unref(buffer);
}

TEST(VttParseCore, StyleSheetsRideOnEveryCueAfterThem) {
  const std::string input =
      "WEBVTT\n\nSTYLE\n::cue(.keeper) { color: #ffd27f; }\n\n"
      "00:01.000 --> 00:02.000\none\n\n00:03.000 --> 00:04.000\ntwo\n";
  VttParseCore core;
  core.feed(reinterpret_cast<const guint8 *>(input.data()), input.size());
  core.finish();
  int cues = 0;
  GstBuffer *shared = nullptr;   // one buffer of sheets for every cue, not a copy each
  while (GstBuffer *b = core.pop()) {
    std::optional<webvtt::CueView> view = webvtt::read_cue(gst_sub_attributes_meta_get_structure(b));
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->style_sheets.texts(), std::vector<std::string>{"::cue(.keeper) { color: #ffd27f; }"});
    if (shared == nullptr) shared = view->style_sheets.buffer();
    EXPECT_EQ(view->style_sheets.buffer(), shared);
    gst_buffer_unref(b);
    cues++;
  }
  EXPECT_EQ(cues, 2);

  /* After a reset, a new stream has its own. */
  core.reset();
  const std::string plain = "WEBVTT\n\n00:01.000 --> 00:02.000\nthree\n";
  core.feed(reinterpret_cast<const guint8 *>(plain.data()), plain.size());
  core.finish();
  GstBuffer *b = core.pop();
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(webvtt::read_cue(gst_sub_attributes_meta_get_structure(b))->style_sheets.empty());
  gst_buffer_unref(b);
}

TEST(VttParseCore, NoMetaWhenNotAsked) {
  for (const Cue &c : run_core(read_file(sample_path), 64, VttParseCore::Format::Utf8, false))
    EXPECT_EQ(c.meta, "");
}

TEST(VttParseCore, TheLastCueCompletesAtTheEnd) {
  VttParseCore core;
  const std::string input = "WEBVTT\n\n00:01.000 --> 00:02.000\nfirst\n\n00:03.000 --> 00:04.000\nlast";
  core.feed(reinterpret_cast<const guint8 *>(input.data()), input.size());
  GstBuffer *first = core.pop();
  ASSERT_NE(first, nullptr);
  gst_buffer_unref(first);
  EXPECT_EQ(core.pop(), nullptr);
  core.finish();
  GstBuffer *last = core.pop();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(cue_of(last).text, "last");
  gst_buffer_unref(last);
}

/* Enough cues to fill the workers' slots several times over, with a
 * style sheet, a region, settings and spans: what the mapping reads. */
std::string many_cues(int count) {
  std::string doc = "WEBVTT\n\nREGION\nid:r width:40%\n\nSTYLE\n::cue(.y) { color: yellow; }\n\n";
  for (int i = 0; i < count; i++) {
    const std::string t = std::to_string(i);
    doc += "c" + t + "\n00:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 40) +
           ".000 --> 00:59:00.000" + (i % 3 == 0 ? " region:r" : i % 3 == 1 ? " align:start line:80%" : "") +
           "\n<c.y>cue</c> <b>" + t + "</b>\n\n";
  }
  return doc;
}

/* With any number of workers each feed() leaves every cue its bytes
 * completed ready, in file order, the same buffers as on one thread,
 * whatever the chunking (one chunk: more cues at once than the workers
 * have slots). */
TEST(VttParseCoreWorkers, SameCuesReadyAtEachFeed) {
  const std::string doc = many_cues(600);
  subattributes::VttParseCore serial;
  serial.set_workers(0);
  serial.feed(reinterpret_cast<const guint8 *>(doc.data()), doc.size());
  serial.finish();
  std::vector<Cue> expected;
  parser_test::pop_all(serial, expected);
  ASSERT_EQ(expected.size(), 600u);
  for (unsigned count : {1u, 3u, 8u}) {
    for (std::size_t chunk : {7ul, 4096ul, doc.size()}) {
      subattributes::VttParseCore core;
      core.set_workers(count);
      std::vector<Cue> cues;
      /* Cues whose blank line has been read are all out. */
      SCOPED_TRACE(std::to_string(count) + " workers");
      ASSERT_NO_FATAL_FAILURE(parser_test::feed_checking_ready(core, doc, chunk, "</b>\n\n", cues));
      core.finish();
      EXPECT_EQ(core.pop(), nullptr);
      EXPECT_EQ(cues, expected) << count << " workers, chunks of " << chunk;
    }
  }
}

/* A flush or a reset with cues not popped: none of them comes out after
 * it, nothing leaks (valgrind, the sanitizers), the workers go on with
 * the next stream; a change of count lets the cues on their way out
 * first; buffers outlive the core that made them. */
/* The ring alone, with items that say which thread built them. */
struct ProbeItem {
  int number = 0;
  std::size_t size = 0;   // what it says its text's size is
  int build_ms = 0;       // how long its building takes
  std::size_t bytes() const { return size; }
};
std::mutex probe_lock;
std::condition_variable probe_built;
std::vector<std::pair<int, std::thread::id>> probe_builders;

subattributes::CueWorkers::Built build_probe(const ProbeItem &item, GstBuffer *buffer) {
  if (item.build_ms > 0) g_usleep(item.build_ms * 1000);
  std::lock_guard<std::mutex> lock(probe_lock);
  probe_builders.emplace_back(item.number, std::this_thread::get_id());
  probe_built.notify_all();
  return {buffer, 0};
}

/* A worker woken for a cue that the caller then builds itself (it pops
 * at once: a Matroska block, a live stream, one cue a buffer) must not
 * leave the ring thinking a wake-up is still on its way: a cue added
 * later, and left for a while, is built by a worker, not by the caller
 * when it finally pops. */
TEST(CueWorkers, AWorkerStillWakesAfterTheCallerTookTheCueItWasWokenFor) {
  subattributes::CueWorkersOf<ProbeItem, build_probe> ring(2);
  for (int i = 0; i < 200; i++) {
    ring.add(ProbeItem{i});
    gst_buffer_unref(ring.pop().buffer);
    if (i % 20 == 0) g_usleep(2000);   // the workers fall asleep now and then
  }
  for (int i = 200; i < 210; i++) {
    g_usleep(2000);
    ring.add(ProbeItem{i});
    {
      std::unique_lock<std::mutex> lock(probe_lock);
      /* Bounded: the faulty ring never builds it; the caller then does. */
      probe_built.wait_for(lock, std::chrono::seconds(5), [&] {
        return std::any_of(probe_builders.begin(), probe_builders.end(), [&](const auto &b) { return b.first == i; });
      });
    }
    gst_buffer_unref(ring.pop().buffer);
    std::lock_guard<std::mutex> lock(probe_lock);
    const auto built = std::find_if(probe_builders.begin(), probe_builders.end(), [&](const auto &b) { return b.first == i; });
    ASSERT_NE(built, probe_builders.end());
    EXPECT_NE(built->second, std::this_thread::get_id()) << "cue " << i << " waited for a worker that never woke";
  }
}

/* A large cue takes its worker long (tens of ms for a megabyte): the
 * caller waits for it rather than building it a second time, which
 * would cost its CPU and its memory twice. */
TEST(CueWorkers, ALargeCueIsBuiltOnce) {
  subattributes::CueWorkersOf<ProbeItem, build_probe> ring(1);
  {
    std::lock_guard<std::mutex> lock(probe_lock);
    probe_builders.clear();
  }
  for (int i = 1000; i < 1003; i++) {
    g_usleep(2000);   // the worker sleeps: it is woken for the cue and takes it
    ring.add(ProbeItem{i, std::size_t{1} << 20, 30});
    g_usleep(5000);   // well into its building
    gst_buffer_unref(ring.pop().buffer);
  }
  std::lock_guard<std::mutex> lock(probe_lock);
  for (int i = 1000; i < 1003; i++)
    EXPECT_EQ(std::count_if(probe_builders.begin(), probe_builders.end(), [&](const auto &b) { return b.first == i; }), 1)
        << "cue " << i;
}

/* A player parses a whole subtitle file at once and then plays it for
 * an hour: the workers sleep, and each cue the overlay lets go of must be
 * freed then, not kept until a worker wakes (memory would grow with the
 * file). Each buffer's finalization is watched with a weak reference. */
TEST(VttParseCoreWorkers, WhatDownstreamReleasesWhileTheWorkersSleepIsFreed) {
  const std::string doc = many_cues(300);
  subattributes::VttParseCore core;
  core.set_workers(3);
  core.feed(reinterpret_cast<const guint8 *>(doc.data()), doc.size());
  core.finish();
  std::vector<GstBuffer *> buffers;
  while (GstBuffer *b = core.pop()) buffers.push_back(b);
  ASSERT_EQ(buffers.size(), 300u);
  /* Idle workers spin about 10 µs before they sleep. */
  g_usleep(200 * 1000);
  std::atomic<int> finalized{0};
  for (GstBuffer *b : buffers)
    gst_mini_object_weak_ref(GST_MINI_OBJECT(b), [](gpointer n, GstMiniObject *) { ++*static_cast<std::atomic<int> *>(n); },
                             &finalized);
  for (GstBuffer *b : buffers) gst_buffer_unref(b);
  EXPECT_EQ(finalized.load(), 300) << "released buffers left waiting for a sleeping worker";
}

TEST(VttParseCoreWorkers, WhatAFlushDropsAndWhatOutlivesTheCore) {
  const std::string doc = many_cues(300);
  const auto *bytes = reinterpret_cast<const guint8 *>(doc.data());
  std::vector<GstBuffer *> kept;
  {
    subattributes::VttParseCore core;
    core.set_workers(3);
    core.feed(bytes, doc.size());
    EXPECT_EQ(core.ready(), 300u);
    core.flush();
    EXPECT_EQ(core.ready(), 0u);
    EXPECT_EQ(core.pop(), nullptr);
    core.feed(bytes, doc.size() / 2);
    core.reset();
    EXPECT_EQ(core.pop(), nullptr);
    core.feed(bytes, doc.size());
    kept.push_back(core.pop());
    core.set_workers(1);
    EXPECT_EQ(core.ready(), 299u);
    std::vector<Cue> rest;
    parser_test::pop_all(core, rest);
    ASSERT_EQ(rest.size(), 299u);
    EXPECT_EQ(rest.front().text, "<span foreground=\"#FFFF00\">cue</span> <b>1</b>");
    core.set_workers(2);
    core.feed(bytes, doc.size());
    for (int i = 0; i < 10; i++) kept.push_back(core.pop());
  }
  /* The core and its workers are gone; the buffers and their meta are not. */
  EXPECT_EQ(cue_of(kept[0]).text, "<span foreground=\"#FFFF00\">cue</span> <b>0</b>");
  EXPECT_EQ(cue_of(kept[10]).text, "<span foreground=\"#FFFF00\">cue</span> <b>9</b>");
  EXPECT_NE(cue_of(kept[10]).meta, "");
  for (GstBuffer *b : kept) gst_buffer_unref(b);
}

TEST(VttParseCore, ResetStartsANewStream) {
  VttParseCore core;
  const std::string half = "WEBVTT\n\n00:01.000 --> 00:02.000\nhalf a cu";
  const std::string full = "WEBVTT\n\n00:05.000 --> 00:06.000\nnew\n\n";
  core.feed(reinterpret_cast<const guint8 *>(half.data()), half.size());
  core.reset();
  EXPECT_EQ(core.signature(), VttParseCore::Signature::Pending);
  core.feed(reinterpret_cast<const guint8 *>(full.data()), full.size());
  core.finish();
  GstBuffer *b = core.pop();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(cue_of(b).text, "new");
  EXPECT_EQ(GST_BUFFER_PTS(b), ms(5000));
  gst_buffer_unref(b);
  EXPECT_EQ(core.pop(), nullptr);
}

struct SignatureCase {
  const char *name;
  const char *input;
  bool finished;
  VttParseCore::Signature expected;
};

void PrintTo(const SignatureCase &c, std::ostream *os) { *os << c.name; }

class VttParseSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(VttParseSignature, IsKnownAsSoonAsTheBytesTell) {
  VttParseCore core;
  core.feed(reinterpret_cast<const guint8 *>(GetParam().input), strlen(GetParam().input));
  if (GetParam().finished) core.finish();
  EXPECT_EQ(core.signature(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, VttParseSignature,
    ::testing::Values(SignatureCase{"nothing_yet", "", false, VttParseCore::Signature::Pending},
                      SignatureCase{"prefix", "WEBV", false, VttParseCore::Signature::Pending},
                      SignatureCase{"line", "WEBVTT\n", false, VttParseCore::Signature::Found},
                      SignatureCase{"bom", "\xEF\xBB\xBFWEBVTT - title\n", false, VttParseCore::Signature::Found},
                      SignatureCase{"srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n", false,
                                    VttParseCore::Signature::Missing},
                      SignatureCase{"prefix_at_end", "WEBV", true, VttParseCore::Signature::Missing},
                      SignatureCase{"empty_at_end", "", true, VttParseCore::Signature::Missing},
                      SignatureCase{"no_space", "WEBVTTX\n", false, VttParseCore::Signature::Missing}),
    [](const auto &info) { return std::string(info.param.name); });

/* ---- the element -------------------------------------------------------- */

struct Harness : parser_test::ParserHarness {
  explicit Harness(const char *sink_caps = nullptr, const char *src_caps = "application/x-subtitle-vtt")
      : ParserHarness("subattrvttparse", sink_caps, src_caps) {
    g_object_set(h->element, "workers", run_workers, NULL);
  }
};

TEST(VttParseElement, ByteByByteAndOneBufferGiveTheSameCues) {
  const std::string sample = read_file(sample_path);
  Harness whole, bytewise;
  ASSERT_EQ(whole.push(sample), GST_FLOW_OK);
  whole.eos();
  bytewise.push_bytewise(sample);
  bytewise.eos();
  const std::vector<Cue> cues = whole.pull_all();
  ASSERT_EQ(cues.size(), 14u);
  EXPECT_EQ(bytewise.pull_all(), cues);
  EXPECT_EQ(cues, run_core(sample, sample.size()));
  EXPECT_EQ(cues.front().pts, ms(1000));
  EXPECT_EQ(cues.front().duration, ms(3000));
  EXPECT_EQ(cues.back().pts, ms(36500));
  EXPECT_EQ(cues.back().duration, ms(3500));
  EXPECT_EQ(whole.warnings(), std::vector<std::string>{});
}

TEST(VttParseElement, EventsBeforeTheFirstCueAndEosAfterTheLast) {
  Harness t;
  ASSERT_EQ(t.push("WEBVTT\n\n00:01.000 --> 00:02.000\nlast cue, no newline"), GST_FLOW_OK);
  EXPECT_EQ(gst_harness_buffers_in_queue(t.h), 0u);
  t.eos();
  std::vector<Cue> cues = t.pull_all();
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text, "last cue, no newline");
  EXPECT_EQ(cues[0].pts, ms(1000));
  std::string codec;
  EXPECT_EQ(t.event_types(&codec), (std::vector<GstEventType>{GST_EVENT_STREAM_START, GST_EVENT_CAPS,
                                                              GST_EVENT_SEGMENT, GST_EVENT_TAG, GST_EVENT_EOS}));
  EXPECT_EQ(codec, "WebVTT");
}

/* A document without a cue still tells downstream that none comes (a
 * sink prerolls on it, parsebin exposes the stream): caps and segment at
 * the first bytes, a GAP without duration before the end. */
struct EmptyDocumentCase {
  const char *name;
  const char *document;
  GstEvent *(*end)();
};

void PrintTo(const EmptyDocumentCase &c, std::ostream *os) { *os << c.name; }

class VttParseEmptyDocument : public ::testing::TestWithParam<EmptyDocumentCase> {};

TEST_P(VttParseEmptyDocument, CapsAtOnceAndAGapBeforeTheEnd) {
  Harness t;
  ASSERT_EQ(t.push(GetParam().document), GST_FLOW_OK);
  EXPECT_EQ(t.event_types(), (std::vector<GstEventType>{GST_EVENT_STREAM_START, GST_EVENT_CAPS, GST_EVENT_SEGMENT,
                                                         GST_EVENT_TAG}));
  GstEvent *end = GetParam().end();
  const GstEventType end_type = GST_EVENT_TYPE(end);
  ASSERT_TRUE(gst_harness_push_event(t.h, end));
  std::vector<GstEventType> types;
  while (GstEvent *e = gst_harness_try_pull_event(t.h)) {
    types.push_back(GST_EVENT_TYPE(e));
    if (GST_EVENT_TYPE(e) == GST_EVENT_GAP) {
      GstClockTime pts, duration;
      gst_event_parse_gap(e, &pts, &duration);
      EXPECT_EQ(pts, 0u);
      EXPECT_EQ(duration, GST_CLOCK_TIME_NONE);
    }
    gst_event_unref(e);
  }
  EXPECT_EQ(types, (std::vector<GstEventType>{GST_EVENT_GAP, end_type}));
  EXPECT_EQ(t.pull_all().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, VttParseEmptyDocument,
    ::testing::Values(EmptyDocumentCase{"signature_only_then_eos", "WEBVTT\n\n", [] { return gst_event_new_eos(); }},
                      EmptyDocumentCase{"header_only_then_group_done",
                                        "WEBVTT\n\nSTYLE\n::cue { color: red }\n",
                                        [] { return gst_event_new_stream_group_done(1); }}),
    [](const auto &info) { return std::string(info.param.name); });

struct CapsCase {
  const char *name;
  const char *downstream;   // nullptr: anything
  const char *negotiated;
  bool meta;
  const char *text;         // of the cue "<b>Wind</b> &amp; rain"
};

void PrintTo(const CapsCase &c, std::ostream *os) { *os << c.name; }

class VttParseCaps : public ::testing::TestWithParam<CapsCase> {};

TEST_P(VttParseCaps, DownstreamChoosesFormatAndFeature) {
  for (const char *input_caps : {"application/x-subtitle-vtt", "text/vtt"}) {
    Harness t(GetParam().downstream, input_caps);
    ASSERT_EQ(t.push("WEBVTT\n\n00:01.000 --> 00:02.000\n<b>Wind</b> &amp; rain\n\n"), GST_FLOW_OK);
    GstCaps *caps = t.caps();
    ASSERT_NE(caps, nullptr) << input_caps;
    GstCaps *expected = gst_caps_from_string(GetParam().negotiated);
    EXPECT_TRUE(gst_caps_is_strictly_equal(caps, expected)) << gst_caps_to_string(caps);
    gst_caps_unref(expected);
    gst_caps_unref(caps);
    std::vector<Cue> cues = t.pull_all();
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].text, GetParam().text);
    EXPECT_EQ(!cues[0].meta.empty(), GetParam().meta);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Downstream, VttParseCaps,
    ::testing::Values(
        CapsCase{"anything", nullptr, "text/x-raw(meta:GstSubAttributesMeta), format=pango-markup", true,
                 "<b>Wind</b> &amp; rain"},
        CapsCase{"featured_utf8", "text/x-raw(meta:GstSubAttributesMeta), format=utf8",
                 "text/x-raw(meta:GstSubAttributesMeta), format=utf8", true, "Wind & rain"},
        CapsCase{"plain_markup", "text/x-raw, format=pango-markup", "text/x-raw, format=pango-markup", false,
                 "<b>Wind</b> &amp; rain"},
        CapsCase{"plain_utf8", "text/x-raw, format=utf8", "text/x-raw, format=utf8", false, "Wind & rain"},
        /* textoverlay's template: no feature, both formats. */
        CapsCase{"textoverlay", "text/x-raw, format={pango-markup, utf8}", "text/x-raw, format=pango-markup", false,
                 "<b>Wind</b> &amp; rain"},
        CapsCase{"both_features_utf8_first",
                 "text/x-raw(meta:GstSubAttributesMeta), format={utf8, pango-markup}; text/x-raw, format=utf8",
                 "text/x-raw(meta:GstSubAttributesMeta), format=pango-markup", true, "<b>Wind</b> &amp; rain"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VttParseElement, DownstreamWithoutTextIsNotNegotiated) {
  Harness t("video/x-raw");
  EXPECT_EQ(t.push("WEBVTT\n\n00:01.000 --> 00:02.000\ncue\n\n"), GST_FLOW_NOT_NEGOTIATED);
}

TEST(VttParseElement, RenegotiatesWhenDownstreamChanges) {
  Harness t("text/x-raw, format=utf8");
  ASSERT_EQ(t.push("WEBVTT\n\n00:01.000 --> 00:02.000\n<i>one</i>\n\n"), GST_FLOW_OK);
  gst_harness_set_sink_caps_str(t.h, "text/x-raw(meta:GstSubAttributesMeta), format=pango-markup");
  ASSERT_EQ(t.push("00:02.000 --> 00:03.000\n<i>two</i>\n\n"), GST_FLOW_OK);
  std::vector<Cue> cues = t.pull_all();
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].text, "one");
  EXPECT_EQ(cues[0].meta, "");
  EXPECT_EQ(cues[1].text, "<i>two</i>");
  EXPECT_NE(cues[1].meta, "");
}

TEST(VttParseElement, FlushForgetsTheHalfParsedStream) {
  Harness t;
  ASSERT_EQ(t.push("WEBVTT\n\n00:01.000 --> 00:02.000\nhalf a c"), GST_FLOW_OK);
  t.flush();
  t.segment(GST_FORMAT_TIME);
  ASSERT_EQ(t.push("WEBVTT\n\n00:03.000 --> 00:04.000\nafter the flush\n\n"), GST_FLOW_OK);
  t.eos();
  std::vector<Cue> cues = t.pull_all();
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text, "after the flush");
  EXPECT_EQ(cues[0].pts, ms(3000));
  EXPECT_EQ(t.warnings(), std::vector<std::string>{});
}

/* A time seek goes upstream as a flushing seek to byte 0; the file comes
 * again from its start, and only the cues of the new segment come out,
 * the one running into it clipped. */
class VttParseSeek : public ::testing::TestWithParam<bool> {};   // flushing or not

TEST_P(VttParseSeek, TimeSeekRereadsFromByteZeroAndClips) {
  const bool flush = GetParam();
  const std::string sample = read_file(sample_path);
  Harness t;
  t.segment(GST_FORMAT_BYTES);   // as a file source sends
  ASSERT_EQ(t.push(sample.substr(0, 1200)), GST_FLOW_OK);
  t.pull_all();
  t.event_types();

  const guint32 seqnum = t.seek_answered_from_byte_zero(10 * GST_SECOND, 20 * GST_SECOND, flush);
  ASSERT_EQ(t.push(sample), GST_FLOW_OK);
  t.eos();

  const GstSegment *out = nullptr;
  while (GstEvent *e = gst_harness_try_pull_event(t.h)) {
    if (GST_EVENT_TYPE(e) == GST_EVENT_SEGMENT) {
      gst_event_parse_segment(e, &out);
      EXPECT_EQ(out->format, GST_FORMAT_TIME);
      EXPECT_EQ(out->start, 10 * GST_SECOND);
      EXPECT_EQ(out->stop, 20 * GST_SECOND);
      EXPECT_EQ(gst_event_get_seqnum(e), seqnum);
    }
    gst_event_unref(e);
  }
  EXPECT_NE(out, nullptr);
  std::vector<std::pair<GstClockTime, GstClockTime>> got;
  for (const Cue &c : t.pull_all()) got.emplace_back(c.pts, c.duration);
  EXPECT_EQ(got, (std::vector<std::pair<GstClockTime, GstClockTime>>{
                     {ms(10000), ms(2000)}, {ms(12000), ms(2500)}, {ms(14500), ms(2500)},
                     {ms(17000), ms(2500)}, {ms(19500), ms(500)}}));
}

INSTANTIATE_TEST_SUITE_P(Flush, VttParseSeek, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "flushing" : "not_flushing"); });

/* Behind a demuxer (MP4, Matroska, HLS: segments in TIME) the seek goes
 * upstream as it came: the demuxer seeks every stream of the file. A seek
 * from byte 0 would reach the file source under a demuxer that passes it
 * on, and restart every stream; qtdemux takes one with the seek's seqnum
 * for the seek it has already done. */
TEST(VttParseElement, TimeSeekGoesAsItIsToADemuxer) {
  Harness t;
  t.segment(GST_FORMAT_TIME);
  ASSERT_EQ(t.push("WEBVTT\n\n00:01.000 --> 00:02.000\nx\n\n"), GST_FLOW_OK);
  GstEvent *seek = gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET, 10 * GST_SECOND,
                                      GST_SEEK_TYPE_NONE, -1);
  const guint32 seqnum = gst_event_get_seqnum(seek);
  EXPECT_TRUE(gst_harness_push_upstream_event(t.h, seek));
  GstEvent *upstream = t.seek_sent_upstream();
  ASSERT_NE(upstream, nullptr);
  GstFormat format;
  gint64 from;
  gst_event_parse_seek(upstream, nullptr, &format, nullptr, nullptr, &from, nullptr, nullptr);
  EXPECT_EQ(format, GST_FORMAT_TIME);
  EXPECT_EQ(from, 10 * GST_SECOND);
  EXPECT_EQ(gst_event_get_seqnum(upstream), seqnum);
  gst_event_unref(upstream);
  EXPECT_EQ(t.seek_sent_upstream(), nullptr);
}

/* GStreamer log lines of one category, for the lifetime of a LogCapture. */
class LogCapture {
 public:
  explicit LogCapture(const char *category) : category_(category) {
    gst_debug_set_threshold_for_name(category, GST_LEVEL_LOG);
    gst_debug_add_log_function(on_log, this, nullptr);
  }
  ~LogCapture() {
    gst_debug_remove_log_function_by_data(this);
    gst_debug_unset_threshold_for_name(category_.c_str());
  }
  /* "LEVEL text" of every line at WARNING or above. */
  std::vector<std::string> warnings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  static void on_log(GstDebugCategory *category, GstDebugLevel level, const gchar *, const gchar *, gint,
                     GObject *, GstDebugMessage *message, gpointer data) {
    auto *self = static_cast<LogCapture *>(data);
    if (level > GST_LEVEL_WARNING || self->category_ != gst_debug_category_get_name(category)) return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    std::string name = gst_debug_level_get_name(level);   // padded: "WARN   "
    name.erase(name.find_last_not_of(' ') + 1);
    self->lines_.push_back(name + " " + gst_debug_message_get(message));
  }
  std::string category_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct RefusedSeekCase {
  const char *name;
  gdouble rate;
  GstFormat format;
};

void PrintTo(const RefusedSeekCase &c, std::ostream *os) { *os << c.name; }

class VttParseRefusedSeek : public ::testing::TestWithParam<RefusedSeekCase> {};

TEST_P(VttParseRefusedSeek, IsRefusedWithAWarningAndNotPassedOn) {
  Harness t;
  LogCapture log("subattrvttparse");
  GstEvent *seek = gst_event_new_seek(GetParam().rate, GetParam().format, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET, 0,
                                      GST_SEEK_TYPE_NONE, -1);
  EXPECT_FALSE(gst_harness_push_upstream_event(t.h, seek));
  while (GstEvent *e = gst_harness_try_pull_upstream_event(t.h)) {
    EXPECT_NE(GST_EVENT_TYPE(e), GST_EVENT_SEEK);
    gst_event_unref(e);
  }
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"WARN only forward seeks in TIME are supported"});
}

INSTANTIATE_TEST_SUITE_P(Seeks, VttParseRefusedSeek,
                         ::testing::Values(RefusedSeekCase{"bytes", 1.0, GST_FORMAT_BYTES},
                                           RefusedSeekCase{"buffers", 1.0, GST_FORMAT_BUFFERS},
                                           RefusedSeekCase{"reverse", -1.0, GST_FORMAT_TIME}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VttParseElement, SeekingIsAnsweredFromUpstream) {
  Harness t;
  t.segment(GST_FORMAT_BYTES);   // as a file source sends
  GstQuery *query = gst_query_new_seeking(GST_FORMAT_TIME);
  /* The harness's source answers no seeking query: not seekable. */
  ASSERT_TRUE(gst_pad_peer_query(t.h->sinkpad, query));
  gboolean seekable = TRUE;
  gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
  EXPECT_FALSE(seekable);
  gst_query_unref(query);
}

struct BadInputCase {
  const char *name;
  std::string input;
  std::size_t cues;
  std::vector<std::string> warnings;
};

void PrintTo(const BadInputCase &c, std::ostream *os) { *os << c.name; }

const std::string kWrongType = "gst-stream-error-quark " + std::to_string(GST_STREAM_ERROR_WRONG_TYPE) + ": ";
const std::string kNotWebVtt =
    kWrongType + "This is not a WebVTT file. (the stream does not start with the WEBVTT signature line)";


class VttParseBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(VttParseBadInput, CuesTheAlgorithmGivesAndOneWarning) {
  for (bool bytewise : {false, true}) {
    Harness t;
    MessageCapture capture;
    if (bytewise) {
      t.push_bytewise(GetParam().input);
    } else if (!GetParam().input.empty()) {
      ASSERT_EQ(t.push(GetParam().input), GST_FLOW_OK);
    }
    t.eos();
    EXPECT_EQ(t.pull_count(), GetParam().cues);
    EXPECT_EQ(t.warnings(), GetParam().warnings);
    /* Downstream still gets caps and the end of the stream. */
    std::vector<GstEventType> events = t.event_types();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), GST_EVENT_EOS);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{});
  }
}

/* A cue of @elements nested <b> from @second on: past 4096 of them its
 * spans are bounded, one WARNING a cue (docs/webvtt-mapping.md). */
std::string tag_bomb_cue(int second, int elements) {
  std::string cue = "00:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + ".000 --> 00:" +
                    std::to_string(second + 10) + ".000\n";
  for (int i = 0; i < elements; i++) cue += "<b>";
  return cue + "x\n\n";
}

std::string spans_left_out(int second, int left_out, int so_far) {
  return "gst-stream-error-quark " + std::to_string(GST_STREAM_ERROR_DECODE) +
         ": Could not decode stream. (cue 0:00:" + (second < 10 ? "0" : "") + std::to_string(second) +
         ".000000000 - 0:00:" + std::to_string(second + 10) + ".000000000: " + std::to_string(left_out) +
         " elements and timestamps past the first 4096 left out of its spans and styles, its text kept (" +
         std::to_string(so_far) + " such cues in this stream))";
}

std::string tag_bombs(int n) {
  std::string file = "WEBVTT\n\n";
  for (int i = 0; i < n; i++) file += tag_bomb_cue(i, 4096 + i);
  return file;
}

std::vector<std::string> first_ten_left_out(int n) {
  std::vector<std::string> warnings;
  for (int i = 1; i < std::min(n, 11); i++) warnings.push_back(spans_left_out(i, i, i));
  return warnings;
}

std::string garbage() {
  std::string bytes;
  for (int i = 0; i < 3000; i++) bytes.push_back(static_cast<char>((i * 7919 + 13) % 256));
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, VttParseBadInput,
    ::testing::Values(
        BadInputCase{"empty", "", 0, {kNotWebVtt}},
        BadInputCase{"signature_cut_short", "WEBV", 0, {kNotWebVtt}},
        BadInputCase{"garbage", garbage(), 0, {kNotWebVtt}},
        BadInputCase{"subrip", "1\n00:00:01,000 --> 00:00:02,000\nhello\n\n", 0, {kNotWebVtt}},
        /* A valid signature and broken blocks: the algorithm's cues, no warning. */
        BadInputCase{"broken_blocks",
                     "WEBVTT\n\n00:01.000 --> \nnot a cue\n\n00:02.000 --> 00:03.000 align:nowhere\nkept\n\n"
                     "garbage line\n\n00:04.000 --> 00:05.000\n\xff\xfe invalid UTF-8\n",
                     2,
                     {}},
        BadInputCase{"nul_bytes", std::string("WEBVTT\n\n00:01.000 --> 00:02.000\na\0b\n", 37), 1, {}},
        /* Spans bounded: a WARNING for each of the first ten such cues
         * (the first of these holds exactly 4096 elements, no warning). */
        BadInputCase{"tag_bomb", "WEBVTT\n\n" + tag_bomb_cue(1, 5000), 1, {spans_left_out(1, 904, 1)}},
        BadInputCase{"twelve_tag_bombs", tag_bombs(12), 12, first_ten_left_out(12)}),
    [](const auto &info) { return std::string(info.param.name); });

/* ---- where documents end ------------------------------------------------ */

/* What reaches the sink pad, one step at a time. */
struct Step {
  enum Kind { Bytes, Segment, StreamStart, GroupDone, Flush /* and a segment */, Gap, Eos } kind = Bytes;
  std::string bytes;
  GstClockTime pts = GST_CLOCK_TIME_NONE, duration = GST_CLOCK_TIME_NONE;
  bool discont = false;
};

Step bytes(std::string b) { return Step{Step::Bytes, std::move(b)}; }
/* A demuxer's buffer: qtdemux samples, Matroska blocks, a segment's first buffer. */
Step timed(std::string b, GstClockTime pts, GstClockTime duration = GST_CLOCK_TIME_NONE, bool discont = false) {
  return Step{Step::Bytes, std::move(b), pts, duration, discont};
}
Step event(Step::Kind kind, GstClockTime time = GST_CLOCK_TIME_NONE) { return Step{kind, {}, time}; }

struct Timed {
  GstClockTime pts, duration;
  std::string text;
  bool operator==(const Timed &o) const { return pts == o.pts && duration == o.duration && text == o.text; }
};

void PrintTo(const Timed &c, std::ostream *os) { *os << "{" << c.pts << "+" << c.duration << " \"" << c.text << "\"}"; }

struct Outcome {
  std::vector<Cue> cues;
  std::vector<std::string> warnings, glib_messages;
};

/* Feeds the steps to the element (utf8 downstream) and collects what came
 * out, warnings and GLib messages with it. */
Outcome run_steps(const std::vector<Step> &steps, GstCaps *input_caps = nullptr) {
  Harness t("text/x-raw(meta:GstSubAttributesMeta), format=utf8");
  MessageCapture capture;
  if (input_caps) gst_harness_set_src_caps(t.h, input_caps);
  Outcome run;
  for (const Step &step : steps) {
    switch (step.kind) {
      case Step::Bytes: {
        GstBuffer *b = gst_buffer_new_memdup(step.bytes.data(), step.bytes.size());
        GST_BUFFER_PTS(b) = step.pts;
        GST_BUFFER_DURATION(b) = step.duration;
        if (step.discont) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
        EXPECT_EQ(gst_harness_push(t.h, b), GST_FLOW_OK);
        break;
      }
      case Step::Segment: {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        EXPECT_TRUE(gst_harness_push_event(t.h, gst_event_new_segment(&segment)));
        break;
      }
      case Step::StreamStart:
        EXPECT_TRUE(gst_harness_push_event(t.h, gst_event_new_stream_start("again")));
        break;
      case Step::GroupDone:
        EXPECT_TRUE(gst_harness_push_event(t.h, gst_event_new_stream_group_done(1)));
        break;
      case Step::Flush: {
        EXPECT_TRUE(gst_harness_push_event(t.h, gst_event_new_flush_start()));
        EXPECT_TRUE(gst_harness_push_event(t.h, gst_event_new_flush_stop(TRUE)));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        EXPECT_TRUE(gst_harness_push_event(t.h, gst_event_new_segment(&segment)));
        break;
      }
      case Step::Gap:
        EXPECT_TRUE(gst_harness_push_event(t.h, gst_event_new_gap(step.pts, GST_CLOCK_TIME_NONE)));
        break;
      case Step::Eos:
        t.eos();
        break;
    }
  }
  run.cues = t.pull_all();
  run.warnings = t.warnings();
  run.glib_messages = capture.messages();
  return run;
}

std::vector<Timed> timed_of(const std::vector<Cue> &cues) {
  std::vector<Timed> out;
  for (const Cue &c : cues) out.push_back({c.pts, c.duration, c.text});
  return out;
}

/* A sample as qtdemux 1.22 writes it (qtdemux-webvtt.c): optional
 * identifier, the sample's times, settings, payload, a blank line. */
std::string wvtt_sample(const char *id, const char *times, const char *settings, const char *payload) {
  std::string s;
  if (id) s += std::string(id) + "\n";
  s += times;
  if (settings) s += std::string(" ") + settings;
  return s + "\n" + payload + "\n\n";
}

struct DocumentCase {
  const char *name;
  std::vector<Step> steps;
  std::vector<Timed> expected;   // with no EOS among the steps, out before it
};

void PrintTo(const DocumentCase &c, std::ostream *os) { *os << c.name; }

class VttParseDocuments : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(VttParseDocuments, EndWhereTheyEnd) {
  const Outcome run = run_steps(GetParam().steps);
  EXPECT_EQ(timed_of(run.cues), GetParam().expected);
  EXPECT_EQ(run.warnings, std::vector<std::string>{});
  EXPECT_EQ(run.glib_messages, std::vector<std::string>{});
}

/* Two HLS segments as hlsdemux2 1.22 gives them: whole documents, cue
 * times already moved by X-TIMESTAMP-MAP, the line itself kept; the first
 * buffer timed and DISCONT, the next neither; a cue across the boundary
 * repeated. */
const std::string kSegment1 =
    "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\nSTYLE\n::cue { color: lime }\n\n"
    "1\n00:00:01.000 --> 00:00:02.000\nfirst\n\nspan\n00:00:04.000 --> 00:00:06.000 align:left\nacross\n";
const std::string kSegment2 =
    "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n"
    "span\n00:00:04.000 --> 00:00:06.000 align:left\nacross\n\n00:00:07.000 --> 00:00:08.000\nsecond\n";

INSTANTIATE_TEST_SUITE_P(
    Flows, VttParseDocuments,
    ::testing::Values(
        /* playbin's streamsynchronizer holds EOS back: the last cue comes on STREAM_GROUP_DONE. */
        DocumentCase{"group_done_completes_the_last_cue",
                     {bytes("WEBVTT\n\n00:01.000 --> 00:02.000\nlast, no newline"), event(Step::GroupDone)},
                     {{ms(1000), ms(1000), "last, no newline"}}},
        DocumentCase{"stream_start_after_group_done_starts_over",
                     {bytes("WEBVTT\n\n00:01.000 --> 00:02.000\none"), event(Step::GroupDone),
                      event(Step::StreamStart), bytes("WEBVTT\n\n00:03.000 --> 00:04.000\ntwo\n"),
                      event(Step::GroupDone)},
                     {{ms(1000), ms(1000), "one"}, {ms(3000), ms(1000), "two"}}},
        DocumentCase{"hls_segments_header_read_as_header_repeat_once",
                     {timed(kSegment1, 0, GST_CLOCK_TIME_NONE, true), bytes(kSegment2), event(Step::Eos)},
                     {{ms(1000), ms(1000), "first"}, {ms(4000), ms(2000), "across"}, {ms(7000), ms(1000), "second"}}},
        DocumentCase{"hls_repeat_without_identifier_same_timing_and_text",
                     {bytes("WEBVTT\n\n00:09.000 --> 00:11.000\nboth\n"),
                      bytes("WEBVTT\n\n00:09.000 --> 00:11.000\nboth\n\n00:09.000 --> 00:11.000\nother\n"),
                      event(Step::Eos)},
                     {{ms(9000), ms(2000), "both"}, {ms(9000), ms(2000), "other"}}},
        /* Per-segment numbering: the same identifier at another time is another cue. */
        DocumentCase{"hls_same_identifier_later_is_another_cue",
                     {bytes("WEBVTT\n\n1\n00:01.000 --> 00:02.000\na\n"),
                      bytes("WEBVTT\n\n1\n00:11.000 --> 00:12.000\nb\n"), event(Step::Eos)},
                     {{ms(1000), ms(1000), "a"}, {ms(11000), ms(1000), "b"}}},
        /* hlsdemux2 turns each CRLF into two line feeds. */
        DocumentCase{"hls_crlf_segment_as_hlsdemux2_gives_it",
                     {timed("WEBVTT\n\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n\n\n"
                            "00:00:01.000 --> 00:00:02.000\n\nfirst\n\n",
                            0, GST_CLOCK_TIME_NONE, true),
                      bytes("WEBVTT\n\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n\n\n"
                            "00:00:11.000 --> 00:00:12.000\n\nthird\n\nline\n\n"),
                      event(Step::Eos)},
                     {{ms(1000), ms(1000), "first"}, {ms(11000), ms(1000), "third\nline"}}},
        /* Lines that had LF alone (a STYLE block) keep their one line feed. */
        DocumentCase{"hls_crlf_segment_with_lf_lines_in_its_header",
                     {timed("WEBVTT\n\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n\n\n"
                            "STYLE\n::cue { color: yellow }\n\n\n\n1\n\n00:00:01.000 --> 00:00:02.000 line:0\n\ntop\n\n\n\n",
                            0, GST_CLOCK_TIME_NONE, true),
                      event(Step::Eos)},
                     {{ms(1000), ms(1000), "top"}}},
        DocumentCase{"crlf_segments_as_written",
                     {timed("WEBVTT\r\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\r\n\r\n00:01.000 --> 00:02.000\r\na\r\n", 0),
                      timed("WEBVTT\r\n\r\n00:05.000 --> 00:06.000\r\nb\r\n", ms(5000)), event(Step::Eos)},
                     {{ms(1000), ms(1000), "a"}, {ms(5000), ms(1000), "b"}}},
        /* The previous document's last line has no line end: DISCONT ends it. */
        DocumentCase{"discont_ends_an_unfinished_line",
                     {bytes("WEBVTT\n\n00:01.000 --> 00:02.000\nunfinished"),
                      timed("WEBVTT\n\n00:03.000 --> 00:04.000\nnext\n", GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, true),
                      event(Step::Eos)},
                     {{ms(1000), ms(1000), "unfinished"}, {ms(3000), ms(1000), "next"}}},
        DocumentCase{"segment_event_ends_an_unfinished_line",
                     {bytes("WEBVTT\n\n00:01.000 --> 00:02.000\nunfinished"), event(Step::Segment),
                      bytes("WEBVTT\n\n00:03.000 --> 00:04.000\nnext\n"), event(Step::Eos)},
                     {{ms(1000), ms(1000), "unfinished"}, {ms(3000), ms(1000), "next"}}},
        /* Mid-line, without a boundary, the word is text. */
        DocumentCase{"signature_inside_a_line_is_text",
                     {bytes("WEBVTT\n\n00:01.000 --> 00:02.000\nsay "), bytes("WEBVTT twice\n"), event(Step::Eos)},
                     {{ms(1000), ms(1000), "say WEBVTT twice"}}},
        /* qtdemux sends "WEBVTT\n\n" once; after a seek's flush, samples only. */
        DocumentCase{"signature_not_asked_again_after_a_flush",
                     {timed("WEBVTT\n\n", 0), timed(wvtt_sample(nullptr, "00:00:01.000 --> 00:00:02.000", nullptr, "before"),
                                                    ms(1000), ms(1000)),
                      event(Step::Gap, ms(2000)), event(Step::Flush),
                      timed(wvtt_sample(nullptr, "00:00:05.000 --> 00:00:06.000", nullptr, "after"), ms(5000), ms(1000),
                            true),
                      event(Step::Eos)},
                     {{ms(1000), ms(1000), "before"}, {ms(5000), ms(1000), "after"}}},
        /* A file source after a seek starts again at byte 0. */
        DocumentCase{"file_again_from_its_signature_after_a_flush",
                     {bytes("WEBVTT\n\n00:01.000 --> 00:02.000\nhalf"), event(Step::Flush),
                      bytes("WEBVTT\n\n00:01.000 --> 00:02.000\nwhole\n"), event(Step::Eos)},
                     {{ms(1000), ms(1000), "whole"}}},
        /* ISO/IEC 14496-30 splits a cue wherever another starts or ends:
         * each piece goes out with its sample, none waits for the next one
         * (an overlay holding the frame would never let it come). */
        DocumentCase{"wvtt_pieces_go_out_as_they_arrive",
                     {timed("WEBVTT\n\n", 0),
                      timed(wvtt_sample("a", "00:00:00.000 --> 00:00:02.000", "align:left", "long"), 0, ms(2000)),
                      timed(wvtt_sample("a", "00:00:02.000 --> 00:00:04.000", "align:left", "long") +
                                wvtt_sample(nullptr, "00:00:02.000 --> 00:00:04.000", nullptr, "short"),
                            ms(2000), ms(2000))},
                     {{0, ms(2000), "long"}, {ms(2000), ms(2000), "long"}, {ms(2000), ms(2000), "short"}}},
        /* streamsynchronizer's GAP without duration: the stream ended, its
         * last cue (no blank line after it) comes before the GAP. */
        DocumentCase{"gap_without_duration_completes_the_last_cue",
                     {bytes("WEBVTT\n\n00:01.000 --> 00:02.000\nlast"), event(Step::Gap, ms(2500))},
                     {{ms(1000), ms(1000), "last"}}}),
    [](const auto &info) { return std::string(info.param.name); });

/* A cue with empty text is a buffer with real memory of size 0, and its attributes. */
TEST(VttParseElement, EmptyCueTextIsEmptyMemoryWithItsAttributes) {
  Harness t;
  MessageCapture capture;
  ASSERT_EQ(t.push("WEBVTT\n\n00:01.000 --> 00:02.000 align:left\n\n00:02.000 --> 00:03.000\nafter\n"), GST_FLOW_OK);
  t.eos();
  GstBuffer *empty = gst_harness_try_pull(t.h);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GST_BUFFER_PTS(empty), ms(1000));
  EXPECT_GE(gst_buffer_n_memory(empty), 1u);
  EXPECT_EQ(gst_buffer_get_size(empty), 0u);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(empty, &map, GST_MAP_READ));
  EXPECT_EQ(map.size, 0u);
  gst_buffer_unmap(empty, &map);
  std::optional<webvtt::CueView> view = webvtt::read_cue(gst_sub_attributes_meta_get_structure(empty));
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->align, webvtt::Align::Left);
  gst_buffer_unref(empty);
  std::vector<Cue> rest = t.pull_all();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].text, "after");
  EXPECT_EQ(capture.messages(), std::vector<std::string>{});
}

/* ---- Matroska/WebM ------------------------------------------------------- */

GstCaps *unknown_subtitle_caps(const char *codec_data) {
  GstCaps *caps = gst_caps_new_empty_simple("application/x-subtitle-unknown");
  if (codec_data) {
    GstBuffer *b = gst_buffer_new_memdup(codec_data, strlen(codec_data));
    gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, b, NULL);
    gst_buffer_unref(b);
  }
  return caps;
}

constexpr const char *kMatroskaHeader = "WEBVTT\n\nSTYLE\n::cue { color: lime }\n\nREGION\nid:side\nwidth:40%";

TEST(VttParseMatroska, HeaderFromCodecDataAndTheThreeBlockLayouts) {
  const Outcome run = run_steps(
      {/* ffmpeg (WebM): identifier, settings, payload */
       timed("intro\nalign:left region:side\n<b>Hello</b>\nthere", ms(1000), ms(1500)),
       /* ffmpeg with neither identifier nor settings */
       timed("\n\nbare", ms(3000), ms(1000)),
       /* mkvmerge: the payload alone (its BlockAdditions do not get through) */
       timed("just text\nline two", ms(5000), ms(500)), event(Step::Eos)},
      unknown_subtitle_caps(kMatroskaHeader));
  EXPECT_EQ(timed_of(run.cues), (std::vector<Timed>{{ms(1000), ms(1500), "Hello\nthere"},
                                                    {ms(3000), ms(1000), "bare"},
                                                    {ms(5000), ms(500), "just text\nline two"}}));
  ASSERT_EQ(run.cues.size(), 3u);
  GstStructure *meta = gst_structure_from_string(run.cues[0].meta.c_str(), nullptr);
  ASSERT_NE(meta, nullptr);
  std::optional<webvtt::CueView> view = webvtt::read_cue(meta);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->id, "intro");
  EXPECT_EQ(view->align, webvtt::Align::Left);
  ASSERT_TRUE(view->region.has_value());
  EXPECT_EQ(view->region->id, "side");
  EXPECT_EQ(view->style_sheets.texts(), std::vector<std::string>{"::cue { color: lime }"});
  gst_structure_free(meta);
  EXPECT_EQ(run.warnings, std::vector<std::string>{});
  EXPECT_EQ(run.glib_messages, std::vector<std::string>{});
}

struct UnknownTrackCase {
  const char *name;
  const char *codec_data;   // nullptr: none
  bool accepted;
};

void PrintTo(const UnknownTrackCase &c, std::ostream *os) { *os << c.name; }

class VttParseUnknownTrack : public ::testing::TestWithParam<UnknownTrackCase> {};

/* decodebin and parsebin ask accept-caps of each candidate and go on to
 * the next: a refusal leaves the track to whatever would take it. */
TEST_P(VttParseUnknownTrack, AcceptedOnlyWithAWebVttHeader) {
  GstElement *parser = gst_element_factory_make("subattrvttparse", nullptr);
  g_object_set(parser, "workers", run_workers, NULL);
  ASSERT_NE(parser, nullptr);
  GstPad *sink = gst_element_get_static_pad(parser, "sink");
  GstCaps *caps = unknown_subtitle_caps(GetParam().codec_data);
  EXPECT_EQ(gst_pad_query_accept_caps(sink, caps), GetParam().accepted);
  gst_caps_unref(caps);
  gst_object_unref(sink);
  gst_object_unref(parser);
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, VttParseUnknownTrack,
    ::testing::Values(UnknownTrackCase{"webvtt_header", kMatroskaHeader, true},
                      UnknownTrackCase{"bom_signature_only", "\xEF\xBB\xBFWEBVTT", true},
                      UnknownTrackCase{"no_codec_data", nullptr, false},
                      UnknownTrackCase{"ssa_header", "[Script Info]\nScriptType: v4.00+\n", false},
                      UnknownTrackCase{"signature_glued", "WEBVTTX\n", false}),
    [](const auto &info) { return std::string(info.param.name); });

/* What decodebin does with a track refused: the same as with no element at
 * all (the missing-decoder message), and a WebVTT track is decoded. */
TEST(VttParseMatroska, DecodebinGoesOnWhenRefused) {
  struct Decoded {
    bool text_pad = false, missing = false;
  };
  auto run = [](const char *codec_data) {
    Decoded outcome;
    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *src = gst_element_factory_make("appsrc", nullptr);
    GstElement *decodebin = gst_element_factory_make("decodebin", nullptr);
    GstCaps *caps = unknown_subtitle_caps(codec_data);
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, NULL);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(pipeline), src, decodebin, NULL);
    gst_element_link(src, decodebin);
    g_signal_connect(decodebin, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
                       GstCaps *c = gst_pad_get_current_caps(pad);
                       if (c && gst_structure_has_name(gst_caps_get_structure(c, 0), "text/x-raw"))
                         static_cast<Decoded *>(data)->text_pad = true;
                       if (c) gst_caps_unref(c);
                     }),
                     &outcome);
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    GstBuffer *block = gst_buffer_new_memdup("hello", 5);
    GST_BUFFER_PTS(block) = 0;
    GST_BUFFER_DURATION(block) = GST_SECOND;
    gst_app_src_push_buffer(GST_APP_SRC(src), block);
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstBus *bus = gst_element_get_bus(pipeline);
    /* Either way the bus ends with an error (nothing links the pad) or
     * preroll or EOS; the timeout only bounds a failure. */
    while (GstMessage *m = gst_bus_timed_pop_filtered(
               bus, 60 * GST_SECOND,
               (GstMessageType)(GST_MESSAGE_ELEMENT | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
      const GstMessageType type = GST_MESSAGE_TYPE(m);
      if (type == GST_MESSAGE_ELEMENT && gst_message_has_name(m, "missing-plugin")) outcome.missing = true;
      gst_message_unref(m);
      if (type != GST_MESSAGE_ELEMENT) break;
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return outcome;
  };
  const Decoded refused = run("[Script Info]\n");
  EXPECT_FALSE(refused.text_pad);
  EXPECT_TRUE(refused.missing);
  const Decoded webvtt = run(kMatroskaHeader);
  EXPECT_TRUE(webvtt.text_pad);
  EXPECT_FALSE(webvtt.missing);
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(&argc, &argv);
  /* Log lines reach the tests' capture only. */
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_set_active(TRUE);
  if (argc == 4 && std::string(argv[2]) == "--workers") {
    run_workers = static_cast<unsigned>(std::stoul(argv[3]));
  } else if (argc != 2) {
    g_printerr("usage: %s SAMPLE.vtt [--workers N]\n", argv[0]);
    return 2;
  }
  sample_path = argv[1];
  gst_sub_attributes_init();
  return RUN_ALL_TESTS();
}
