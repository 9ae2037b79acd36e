/* What the parser elements' tests share: a cue as a consumer sees an
 * output buffer, a core fed a document in pieces, and the element in a
 * GstHarness with its pushes, pulls and bus WARNINGs. */
#pragma once

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gstsubattributesmeta.h"

namespace parser_test {

/* What a consumer sees of one output buffer. */
struct Cue {
  GstClockTime pts = GST_CLOCK_TIME_NONE, duration = GST_CLOCK_TIME_NONE;
  std::string text;
  bool has_memory = false;
  std::string meta;   // the meta's structure serialised, "" when none

  bool operator==(const Cue &o) const {
    return pts == o.pts && duration == o.duration && text == o.text && has_memory == o.has_memory && meta == o.meta;
  }
};

inline void PrintTo(const Cue &c, std::ostream *os) {
  *os << "{" << c.pts << "+" << c.duration << " \"" << c.text << "\" meta \"" << c.meta << "\"}";
}

inline Cue cue_of(GstBuffer *buffer) {
  Cue cue;
  cue.pts = GST_BUFFER_PTS(buffer);
  cue.duration = GST_BUFFER_DURATION(buffer);
  cue.has_memory = gst_buffer_n_memory(buffer) > 0;
  GstMapInfo map;
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    cue.text.assign(reinterpret_cast<const char *>(map.data), map.size);
    gst_buffer_unmap(buffer, &map);
  }
  if (GstStructure *meta = gst_sub_attributes_meta_get_structure(buffer)) {
    gchar *text = gst_structure_to_string(meta);
    cue.meta = text;
    g_free(text);
  }
  return cue;
}

constexpr GstClockTime ms(guint64 v) { return v * GST_MSECOND; }

/* Every cue @core has ready, in order, appended to @cues. */
template <typename Core>
void pop_all(Core &core, std::vector<Cue> &cues) {
  while (GstBuffer *b = core.pop()) {
    cues.push_back(cue_of(b));
    gst_buffer_unref(b);
  }
}

/* @input fed to a configured @core in pieces of @chunk bytes, each
 * followed by what it completed, then the end of the stream. */
template <typename Core>
std::vector<Cue> cues_in_pieces(Core &core, const std::string &input, std::size_t chunk) {
  std::vector<Cue> cues;
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    core.feed(reinterpret_cast<const guint8 *>(input.data()) + at, std::min(chunk, input.size() - at));
    pop_all(core, cues);
  }
  core.finish();
  pop_all(core, cues);
  return cues;
}

/* @input fed to @core in pieces of @chunk bytes; after each, every cue
 * whose end (@cue_end, which ends each cue's block and nothing else) has
 * been read must be ready, and is popped into @cues. Ends before the
 * end of the stream. */
template <typename Core>
void feed_checking_ready(Core &core, const std::string &input, std::size_t chunk, std::string_view cue_end,
                         std::vector<Cue> &cues) {
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    const std::size_t n = std::min(chunk, input.size() - at);
    core.feed(reinterpret_cast<const guint8 *>(input.data()) + at, n);
    const std::string_view read(input.data(), at + n);
    std::size_t complete = 0;
    for (std::size_t p = read.find(cue_end); p != std::string_view::npos; p = read.find(cue_end, p + 1)) complete++;
    ASSERT_EQ(core.ready(), complete - cues.size()) << "chunks of " << chunk << ", after byte " << at + n;
    pop_all(core, cues);
    ASSERT_EQ(cues.size(), complete) << "chunks of " << chunk << ", after byte " << at + n;
  }
}

/* The element @factory in a GstHarness, its bus its own. */
struct ParserHarness {
  GstHarness *h;
  GstBus *bus;
  ParserHarness(const char *factory, const char *sink_caps, const char *src_caps) {
    h = gst_harness_new(factory);
    bus = gst_bus_new();
    gst_element_set_bus(h->element, bus);
    if (sink_caps) gst_harness_set_sink_caps_str(h, sink_caps);
    gst_harness_set_src_caps_str(h, src_caps);
  }
  ~ParserHarness() {
    gst_bus_set_flushing(bus, TRUE);
    gst_harness_teardown(h);
    gst_object_unref(bus);
  }
  ParserHarness(const ParserHarness &) = delete;
  ParserHarness &operator=(const ParserHarness &) = delete;

  GstFlowReturn push(const std::string &bytes) {
    return gst_harness_push(h, gst_buffer_new_memdup(bytes.data(), bytes.size()));
  }
  void push_bytewise(const std::string &bytes) {
    for (char c : bytes) ASSERT_EQ(push(std::string(1, c)), GST_FLOW_OK);
  }
  void eos() { ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos())); }
  std::vector<Cue> pull_all() {
    std::vector<Cue> cues;
    while (GstBuffer *b = gst_harness_try_pull(h)) {
      cues.push_back(cue_of(b));
      gst_buffer_unref(b);
    }
    return cues;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const Cue &c : pull_all()) out.push_back(c.text);
    return out;
  }
  /* The buffers pushed so far, not looked at: gst_structure_to_string
   * writes a chain in twice the bytes for each link more (each level
   * escapes the one inside), past reach for a tag bomb's 256 links. */
  std::size_t pull_count() {
    std::size_t n = 0;
    for (; GstBuffer *b = gst_harness_try_pull(h); n++) gst_buffer_unref(b);
    return n;
  }
  /* The events pushed so far; the subtitle codec of their TAG events
   * into @codec when given. */
  std::vector<GstEventType> event_types(std::string *codec = nullptr) {
    std::vector<GstEventType> types;
    while (GstEvent *e = gst_harness_try_pull_event(h)) {
      types.push_back(GST_EVENT_TYPE(e));
      if (codec && GST_EVENT_TYPE(e) == GST_EVENT_TAG) {
        GstTagList *tags;
        gst_event_parse_tag(e, &tags);
        gchar *name = nullptr;
        EXPECT_TRUE(gst_tag_list_get_string(tags, GST_TAG_SUBTITLE_CODEC, &name));
        *codec = name ? name : "";
        g_free(name);
      }
      gst_event_unref(e);
    }
    return types;
  }
  /* The first SEEK the element sent upstream (caller owns it), the
   * events before it dropped; nullptr when none. */
  GstEvent *seek_sent_upstream() {
    GstEvent *e = nullptr;
    while ((e = gst_harness_try_pull_upstream_event(h)) && GST_EVENT_TYPE(e) != GST_EVENT_SEEK) gst_event_unref(e);
    return e;
  }
  /* A time seek from @start to @stop sent upstream, which the element
   * must pass on as a seek from byte 0 (flushing as it does, its seqnum
   * kept), answered as a file source answers that: a flush when flushing,
   * then a BYTES segment with the seqnum. Returns the seqnum. */
  guint32 seek_answered_from_byte_zero(GstClockTime start, GstClockTime stop, bool flushing) {
    GstEvent *seek = gst_event_new_seek(1.0, GST_FORMAT_TIME, flushing ? GST_SEEK_FLAG_FLUSH : GST_SEEK_FLAG_NONE,
                                        GST_SEEK_TYPE_SET, start, GST_SEEK_TYPE_SET, stop);
    const guint32 seqnum = gst_event_get_seqnum(seek);
    EXPECT_TRUE(gst_harness_push_upstream_event(h, seek));
    if (GstEvent *upstream = seek_sent_upstream()) {
      GstFormat format;
      gint64 from;
      GstSeekType from_type;
      GstSeekFlags flags;
      gst_event_parse_seek(upstream, nullptr, &format, &flags, &from_type, &from, nullptr, nullptr);
      EXPECT_EQ(format, GST_FORMAT_BYTES);
      EXPECT_EQ(from_type, GST_SEEK_TYPE_SET);
      EXPECT_EQ(from, 0);
      EXPECT_EQ((flags & GST_SEEK_FLAG_FLUSH) != 0, flushing);
      EXPECT_EQ(gst_event_get_seqnum(upstream), seqnum);
      gst_event_unref(upstream);
    } else {
      ADD_FAILURE() << "no seek upstream";
    }
    if (flushing) flush();
    segment(GST_FORMAT_BYTES, seqnum);
    return seqnum;
  }
  void flush() {
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_flush_start()));
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_flush_stop(TRUE)));
  }
  /* A new segment from 0 in @format, with @seqnum unless it is 0. */
  void segment(GstFormat format, guint32 seqnum = 0) {
    GstSegment segment;
    gst_segment_init(&segment, format);
    GstEvent *event = gst_event_new_segment(&segment);
    if (seqnum != 0) gst_event_set_seqnum(event, seqnum);
    ASSERT_TRUE(gst_harness_push_event(h, event));
  }
  /* The WARNING messages posted so far: "domain code: text (debug)". */
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    while (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING)) {
      GError *error = nullptr;
      gchar *debug = nullptr;
      gst_message_parse_warning(m, &error, &debug);
      /* The debug text after GStreamer's "file(line): function (): element:" line. */
      const char *detail = debug ? strrchr(debug, '\n') : nullptr;
      detail = detail ? detail + 1 : (debug ? debug : "");
      out.push_back(std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) + ": " +
                    error->message + " (" + detail + ")");
      g_error_free(error);
      g_free(debug);
      gst_message_unref(m);
    }
    return out;
  }
  GstCaps *caps() { return gst_pad_get_current_caps(h->sinkpad); }
};

}  // namespace parser_test
