/* A process of its own: what works before gst_sub_attributes_init() and
 * what does not, then many threads racing the first initialisation. The
 * type table cannot be un-initialised, so one test runs the steps in
 * order. */

#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "capture.h"

namespace {

// Gives a font attribute for the range 0 to 4, linked to sibling or standing alone when that is
// null. Linking embeds a copy of the sibling, so the caller has to free both the result and what
// it passed in.
GstStructure *
build_font (GstStructure *sibling)
{
  return gst_sub_attributes_font_add (sibling, 1, 0, 4, "Sans", 24.5f, 700,
      0, 0xffffffffu, 0, 1.0f, 0.5f, 0, 2, -1, 0, 1);
}

void
quarks_are_zero_and_names_known ()
{
  // The bound is inclusive, so the unknown kind is checked along with the buildable ones. A quark
  // of 0 is GLib's "no quark", which is how an unfilled table shows itself.
  for (int t = 0; t <= GST_SUB_ATTRI_TYPE_UNKNOWN; ++t) {
    EXPECT_EQ (gst_sub_attributes_type_to_quark ((GstSubAttriType) t), 0u);
    EXPECT_NE (gst_sub_attributes_type_to_name ((GstSubAttriType) t), nullptr);
  }
  EXPECT_STREQ (gst_sub_attributes_type_to_name (GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES),
      "subtitle-attribute-font-shotcut/colors-and-opacities");
}

void
builders_and_linking_work_classification_does_not ()
{
  Capture capture;
  GstStructure *first = build_font (nullptr);
  GstStructure *second = build_font (first);
  // A failed ASSERT returns from this helper alone; the later steps of the test would still run.
  ASSERT_NE (first, nullptr);
  ASSERT_NE (second, nullptr);
  EXPECT_TRUE (gst_structure_has_field (second, "sibling"));
  EXPECT_STREQ (gst_structure_get_name (second), "subtitle-attribute/font");

  capture.clear ();
  // Region differs from the true kind, font, so a write through the pointer despite the FALSE
  // result would be noticed two lines down.
  GstSubAttriType type = GST_SUB_ATTRI_TYPE_REGION;
  EXPECT_FALSE (gst_sub_attributes_get_attri_type (second, &type));
  EXPECT_EQ (type, GST_SUB_ATTRI_TYPE_REGION);
  EXPECT_EQ (capture.logs (), (std::vector<LogLine> {
      {GST_LEVEL_WARNING, "warning: can not get type of the attribute!"}}));

  /* Name and quark lookups need no table. */
  EXPECT_STREQ (gst_sub_attributes_get_attri_name (second), "subtitle-attribute/font");
  EXPECT_EQ (gst_sub_attributes_get_attri_quark (second),
      g_quark_from_string ("subtitle-attribute/font"));

  gst_structure_free (first);
  gst_structure_free (second);
}

void
readers_refuse_everything ()
{
  Capture capture;
  GstStructure *font = build_font (nullptr);
  GstStructure *raw = gst_sub_attributes_rawdata_add (nullptr, "text");
  // Drops the lines logged while building, so that the list compared below holds the three
  // refusals alone.
  capture.clear ();

  // Start values that neither attribute contains; finding them again proves that a refusing reader
  // wrote nothing.
  guint scope = 77;
  const gchar *text = "untouched";
  EXPECT_EQ (gst_sub_attributes_font_parse (font, &scope, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ (gst_sub_attributes_raw_data (raw, &text), nullptr);
  gfloat x = 3.0f;
  EXPECT_EQ (gst_sub_attributes_region_parse (font, &x, nullptr, nullptr, nullptr), nullptr);

  EXPECT_EQ (scope, 77u);
  EXPECT_STREQ (text, "untouched");
  EXPECT_EQ (x, 3.0f);
  EXPECT_EQ (capture.logs (), (std::vector<LogLine> {
      {GST_LEVEL_ERROR, "error: this is not a font attribute!"},
      {GST_LEVEL_ERROR, "error: this is not a raw type attr!"},
      {GST_LEVEL_ERROR, "error: this is not a region attribute!"}}));
  // Three readers refuse, but one line reaches standard output: the font and raw-data readers
  // report to the debug log alone.
  EXPECT_EQ (capture.printed (), "error: this is not a region attribute!\n");

  gst_structure_free (font);
  gst_structure_free (raw);
}

void
many_threads_race_the_first_init ()
{
  constexpr int kThreads = 32;
  // Start gate: each thread counts itself in ready and then spins on go. Without it the early
  // threads could finish init before the later ones exist, and there would be no race.
  std::atomic<int> ready {0};
  std::atomic<bool> go {false};
  std::atomic<int> wrong {0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back ([&] {
      ready++;
      while (!go.load ())
        std::this_thread::yield ();
      gst_sub_attributes_init ();
      /* Whoever returns from init sees the whole table. */
      for (int t = 0; t <= GST_SUB_ATTRI_TYPE_UNKNOWN; ++t) {
        GstSubAttriType type = (GstSubAttriType) t;
        if (gst_sub_attributes_type_to_quark (type)
            != g_quark_from_string (gst_sub_attributes_type_to_name (type)))
          wrong++;
      }
    });
  }
  // Opens the gate once all 32 threads are running and about to call init.
  while (ready.load () < kThreads)
    std::this_thread::yield ();
  go = true;
  for (std::thread &t : threads)
    t.join ();
  EXPECT_EQ (wrong.load (), 0);

  // Built from the bare name, without fields: classification goes by the structure's name, and it
  // works now that the table is filled.
  GstStructure *font = gst_structure_new_empty ("subtitle-attribute/font");
  GstSubAttriType type;
  EXPECT_TRUE (gst_sub_attributes_get_attri_type (font, &type));
  EXPECT_EQ (type, GST_SUB_ATTRI_TYPE_FONT);
  gst_structure_free (font);
}

// The order of the steps matters: the last one fills the type table for the rest of the process,
// so the three "before init" steps must come first.
TEST (Init, BeforeItThenRacedByManyThreads)
{
  {
    SCOPED_TRACE ("before init: quarks");
    quarks_are_zero_and_names_known ();
  }
  {
    SCOPED_TRACE ("before init: builders and classification");
    builders_and_linking_work_classification_does_not ();
  }
  {
    SCOPED_TRACE ("before init: readers");
    readers_refuse_everything ();
  }
  SCOPED_TRACE ("first init from many threads");
  many_threads_race_the_first_init ();
}

}  // namespace
