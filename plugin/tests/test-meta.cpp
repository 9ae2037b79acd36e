/* GstSubAttributesMeta: one registration among every copy of the helper
 * and the plugin, and the attributes intact through buffer copies and
 * the elements that pass buffers on. */

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gstsubattributesmeta.h"
#include "messages.h"

// The same helper compiled into another library, with C linkage: these names reach that copy,
// where the gst_sub_attributes_ calls reach this program's own.
extern "C" const GstMetaInfo *meta_copy_get_info(void);
extern "C" GstStructure *meta_copy_add(GstBuffer *buffer);

// Set by main before any test runs. The race child gets only plugin_path; self_path is what the
// parent spawns.
static const char *plugin_path;
static const char *self_path;

namespace {

/* A meta with a two-link raw-data chain and a region, as a producer
 * writes it. */
GstBuffer *buffer_with_attributes(const char *older, const char *newer) {
  GstBuffer *buffer = gst_buffer_new_memdup(newer, strlen(newer));
  // The returned structure belongs to the buffer's meta, so it is filled in place and not freed
  // here.
  GstStructure *fields = gst_sub_attributes_meta_add(buffer);
  GstStructure *first = gst_sub_attributes_rawdata_add(nullptr, older);
  // The new link carries the older one inside it, and first is still this function's to free.
  GstStructure *second = gst_sub_attributes_rawdata_add(first, newer);
  gst_structure_free(first);
  GstStructure *region = gst_sub_attributes_region_add(nullptr, 10.0f, 80.0f, 40.0f, 18.0f);
  // gst_structure_set copies a GST_TYPE_STRUCTURE value, which is why second and region are freed
  // right after.
  gst_structure_set(fields, "subtitle/raw-data", GST_TYPE_STRUCTURE, second,
                    "subtitle-attribute/region", GST_TYPE_STRUCTURE, region, NULL);
  gst_structure_free(second);
  gst_structure_free(region);
  return buffer;
}

/* What a consumer reads back: the raw-data texts, newest first, and the
 * region's width. */
struct ReadBack {
  std::vector<std::string> texts;
  float region_width = 0.0f;
  bool operator==(const ReadBack &o) const { return texts == o.texts && region_width == o.region_width; }
};

ReadBack read_back(GstBuffer *buffer) {
  ReadBack result;
  GstStructure *fields = gst_sub_attributes_meta_get_structure(buffer);
  // Without the meta the result stays empty with width 0, which differs from kExpected, so a lost
  // meta fails the comparison.
  if (fields == nullptr) return result;
  if (const GValue *v = gst_structure_get_value(fields, "subtitle/raw-data")) {
    auto *link = const_cast<GstStructure *>(gst_value_get_structure(v));
    while (link != nullptr) {
      const gchar *text = nullptr;
      // Hands out this link's text and returns the link inside it, null after the oldest. For the
      // chain built above the loop collects "newer", then "older".
      link = gst_sub_attributes_raw_data(link, &text);
      result.texts.push_back(text ? text : "(null)");
    }
  }
  if (const GValue *v = gst_structure_get_value(fields, "subtitle-attribute/region")) {
    auto *region = const_cast<GstStructure *>(gst_value_get_structure(v));
    gst_sub_attributes_region_parse(region, nullptr, nullptr, &result.region_width, nullptr);
  }
  return result;
}

const ReadBack kExpected{{"newer", "older"}, 40.0f};

}  // namespace

/* ---- registration ---------------------------------------------------- */

/* One run of the race, in a process of its own (registration happens once
 * a process): threads call this program's copy of the helper, another
 * library's copy, and load the plugin, all released at once. */
static int race_child() {
  MessageCapture capture;
  std::atomic<bool> go{false};
  // One slot a thread: 0 to 7 for the helper callers, 8 for the plugin loader. Each thread writes
  // only its own and the joins come before the reads, so no lock is needed; more threads need more
  // slots.
  std::vector<const GstMetaInfo *> seen(9, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = (i % 2) ? meta_copy_get_info() : gst_sub_attributes_meta_get_info();
    });
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    GError *error = nullptr;
    GstPlugin *plugin = gst_plugin_load_file(plugin_path, &error);
    if (plugin == nullptr) g_printerr("plugin: %s\n", error->message);
    else gst_object_unref(plugin);
    g_clear_error(&error);
    // gst_plugin_load_file gives no meta info, so this thread looks the meta up by name once
    // loading is over.
    seen[8] = gst_meta_get_info(GST_SUB_ATTRIBUTES_META_NAME);
  });
  // The threads spin until this store, which brings their first calls close together; otherwise
  // the early ones could be done before the last was even started.
  go = true;
  for (auto &t : threads) t.join();

  int status = 0;
  for (const GstMetaInfo *info : seen)
    if (info == nullptr || info != seen[0]) status = 1;
  if (!gst_meta_info_is_custom(seen[0])) status = 1;
  // A message fails the run even when all the pointers agree, since a lost race may show only as a
  // warning.
  for (const std::string &m : capture.messages()) {
    g_printerr("message: %s\n", m.c_str());
    status = 1;
  }
  return status;
}

TEST(MetaRegistration, OnceAmongHelperCopiesAndThePluginRacing) {
  // One pass proves little about a race, so it is repeated, each time in a new process.
  for (int run = 0; run < 20; run++) {
    const gchar *argv[] = {self_path, "--race-child", plugin_path, nullptr};
    gchar *err = nullptr;
    gint status = 0;
    GError *error = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                             nullptr, nullptr, &err, &status, &error))
        << error->message;
    // False for a non-zero exit and for death by a signal; the child's stderr, where it prints the
    // messages it caught, goes into the failure text.
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "run " << run << ": " << err;
    g_free(err);
  }
}

TEST(MetaRegistration, IsTheCustomMetaOfThatName) {
  const GstMetaInfo *info = gst_sub_attributes_meta_get_info();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info, gst_sub_attributes_meta_get_info());
  // The name is spelled out here instead of taken from the macro, so a changed macro value is
  // caught.
  EXPECT_EQ(info, gst_meta_get_info("GstSubAttributesMeta"));
  EXPECT_TRUE(gst_meta_info_is_custom(info));
  /* No tags: elements that keep only untagged metas keep this one. */
  const gchar *const *tags = gst_meta_api_type_get_tags(info->api);
  EXPECT_TRUE(tags == nullptr || tags[0] == nullptr);

  /* What GStreamer's own accessor finds is the same meta. */
  GstBuffer *buffer = buffer_with_attributes("older", "newer");
  GstCustomMeta *meta = gst_buffer_get_custom_meta(buffer, GST_SUB_ATTRIBUTES_META_NAME);
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(gst_custom_meta_get_structure(meta), gst_sub_attributes_meta_get_structure(buffer));
  EXPECT_TRUE(gst_structure_has_name(gst_custom_meta_get_structure(meta), "GstSubAttributesMeta"));
  gst_buffer_unref(buffer);
}

/* ---- adding and getting ---------------------------------------------- */

TEST(MetaAccess, OneMetaPerBufferAndNoneOnABareBuffer) {
  GstBuffer *buffer = gst_buffer_new();
  EXPECT_EQ(gst_sub_attributes_meta_get_structure(buffer), nullptr);
  GstStructure *first = gst_sub_attributes_meta_add(buffer);
  // A second add hands back the existing structure instead of attaching another meta; the count
  // below confirms it.
  EXPECT_EQ(gst_sub_attributes_meta_add(buffer), first);
  EXPECT_EQ(gst_sub_attributes_meta_get_structure(buffer), first);
  EXPECT_EQ(gst_buffer_get_n_meta(buffer, gst_sub_attributes_meta_get_info()->api), 1u);
  gst_buffer_unref(buffer);
}

TEST(MetaAccess, AddingToASharedBufferIsRefused) {
  GstBuffer *buffer = gst_buffer_new();
  // Two references make the buffer unwritable; both are dropped at the end.
  gst_buffer_ref(buffer);
  MessageCapture capture;
  /* The C copy: the critical names the function as C code sees it. */
  EXPECT_EQ(meta_copy_add(buffer), nullptr);
  EXPECT_EQ(gst_sub_attributes_meta_get_structure(buffer), nullptr);
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{": gst_sub_attributes_meta_add: assertion "
                                     "'gst_buffer_is_writable (buffer)' failed"});
  gst_buffer_unref(buffer);
  gst_buffer_unref(buffer);
}

/* ---- buffer copies ---------------------------------------------------- */

struct CopyCase {
  const char *name;
  // The source is only borrowed: the caller still owns it afterwards, and owns the returned buffer
  // as well.
  std::function<GstBuffer *(GstBuffer *)> copy;   // takes a ref of its own
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class MetaCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(MetaCopy, CarriesTheAttributesAndOwnsThem) {
  GstBuffer *original = buffer_with_attributes("older", "newer");
  GstBuffer *copy = GetParam().copy(original);
  // gst_buffer_make_writable returns the same buffer to a sole owner. Its case refs the buffer
  // first, so that two references force a real copy; without that ref this check would fail.
  ASSERT_NE(copy, original);
  EXPECT_EQ(read_back(copy), kExpected);

  /* The copy's structure is its own: changing it leaves the original. */
  gst_structure_remove_field(gst_sub_attributes_meta_get_structure(copy), "subtitle/raw-data");
  EXPECT_EQ(read_back(original), kExpected);
  // Freeing the copy must not free anything the original's structure still uses.
  gst_buffer_unref(copy);
  EXPECT_EQ(read_back(original), kExpected);
  gst_buffer_unref(original);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, MetaCopy,
    ::testing::Values(
        CopyCase{"copy", [](GstBuffer *b) { return gst_buffer_copy(b); }},
        CopyCase{"deep", [](GstBuffer *b) { return gst_buffer_copy_deep(b); }},
        CopyCase{"region", [](GstBuffer *b) {
                   // Skips the first byte, which leaves "ewer" in memory while the attributes must
                   // still say "newer": they live in the structure and are not cut with the bytes.
                   return gst_buffer_copy_region(b, GST_BUFFER_COPY_ALL, 1, gst_buffer_get_size(b) - 1);
                 }},
        CopyCase{"make_writable",
                 [](GstBuffer *b) { return gst_buffer_make_writable(gst_buffer_ref(b)); }}),
    [](const auto &info) { return std::string(info.param.name); });

/* ---- pipelines ------------------------------------------------------- */

struct PipelineCase {
  const char *name;
  const char *description;   // appsrc "src", appsinks "sink0", "sink1", ...
  int sinks;
};

void PrintTo(const PipelineCase &c, std::ostream *os) { *os << c.name; }

class MetaPipeline : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(MetaPipeline, EverySinkReadsTheAttributes) {
  GError *error = nullptr;
  GstElement *pipeline = gst_parse_launch(GetParam().description, &error);
  ASSERT_NE(pipeline, nullptr) << error->message;
  GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstCaps *caps = gst_caps_from_string("text/x-raw(meta:GstSubAttributesMeta), format=utf8");
  g_object_set(src, "format", GST_FORMAT_TIME, "caps", caps, NULL);
  gst_caps_unref(caps);
  // ASYNC because no sink has a buffer to preroll with yet; the pushes below let the state change
  // complete.
  ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);

  const int cues = 3;
  for (int i = 0; i < cues; i++) {
    GstBuffer *buffer = buffer_with_attributes("older", "newer");
    GST_BUFFER_PTS(buffer) = i * GST_SECOND;
    GST_BUFFER_DURATION(buffer) = GST_SECOND;
    // The push takes over the reference, so there is no unref here.
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), buffer), GST_FLOW_OK);
  }
  // Lets a pull after the last cue return null; without it that pull would wait for ever.
  gst_app_src_end_of_stream(GST_APP_SRC(src));

  // The sinks are drained one after the other. With the tee, the cues for sink1 wait in its own
  // branch meanwhile.
  for (int s = 0; s < GetParam().sinks; s++) {
    std::string name = "sink" + std::to_string(s);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
    for (int i = 0; i < cues; i++) {
      GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
      ASSERT_NE(sample, nullptr) << name << " cue " << i;
      GstBuffer *buffer = gst_sample_get_buffer(sample);
      EXPECT_EQ(GST_BUFFER_PTS(buffer), i * GST_SECOND);
      EXPECT_EQ(read_back(buffer), kExpected) << name << " cue " << i;
      GstCaps *caps = gst_sample_get_caps(sample);
      EXPECT_TRUE(gst_caps_features_contains(gst_caps_get_features(caps, 0),
                                             GST_CAPS_FEATURE_META_GST_SUB_ATTRIBUTES_META));
      gst_sample_unref(sample);
    }
    // After the last cue the end of stream may still be on its way. The pull then waits for it and
    // gives null; a fourth sample would fail the check.
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)) ||
                gst_app_sink_pull_sample(GST_APP_SINK(sink)) == nullptr);
    gst_object_unref(sink);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(pipeline);
}

INSTANTIATE_TEST_SUITE_P(
    Elements, MetaPipeline,
    ::testing::Values(
        PipelineCase{"appsink", "appsrc name=src ! appsink name=sink0 sync=false", 1},
        PipelineCase{"queue", "appsrc name=src ! queue ! appsink name=sink0 sync=false", 1},
        PipelineCase{"tee", "appsrc name=src ! tee name=t "
                            "t. ! queue ! appsink name=sink0 sync=false "
                            "t. ! queue ! appsink name=sink1 sync=false", 2}),
    [](const auto &info) { return std::string(info.param.name); });

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  // Comes before the googletest setup and before gst_sub_attributes_init below, so that in the
  // child main has not called the helper when the threads are released.
  if (argc == 3 && strcmp(argv[1], "--race-child") == 0) {
    plugin_path = argv[2];
    return race_child();
  }
  ::testing::InitGoogleTest(&argc, argv);
  // Counted after InitGoogleTest has removed its own flags, so options such as --gtest_filter do
  // not upset the check.
  if (argc != 2) {
    g_printerr("usage: %s PLUGIN\n", argv[0]);
    return 2;
  }
  self_path = argv[0];
  plugin_path = argv[1];
  gst_sub_attributes_init();
  return RUN_ALL_TESTS();
}
