/* Long chains. Readers step one link per call and never recurse over the
 * chain; GStreamer's copy and free of a structure do recurse, once per
 * nested sibling, so linking and freeing need stack in proportion to the
 * chain's length (about 130 and 65 bytes a link with Debian 12's
 * GStreamer on x86-64). */

#include <gstsubattributes.h>
#include <gtest/gtest.h>


#include <functional>
#include <string>

#include "capture.h"
#include "kinds.h"
#include "on-stack.h"

namespace {

/* A raw-data chain of the given length made by hand in linear time (each
 * link takes the previous one instead of copying it); link i, counted
 * from the first built, holds the text "i". */
GstStructure *
hand_made_chain (size_t links)
{
  GstStructure *newest = nullptr;
  for (size_t i = 0; i < links; ++i) {
    GstStructure *link = gst_structure_new ("subtitle/raw-data",
        "raw-subtitle", G_TYPE_STRING, std::to_string (i).c_str (), NULL);
    if (newest != nullptr) {
      GValue value = G_VALUE_INIT;
      g_value_init (&value, GST_TYPE_STRUCTURE);
      g_value_take_boxed (&value, newest);
      gst_structure_take_value (link, "sibling", &value);
    }
    newest = link;
  }
  return newest;
}

class Deep : public ::testing::Test
{
protected:
  void SetUp () override { gst_sub_attributes_init (); }
};

TEST_F (Deep, EveryKindBuildsReadsAndFreesThreeHundredLinks)
{
  constexpr size_t kLinks = 300;
  Capture capture (GST_LEVEL_NONE);
  for (const KindInfo &kind : all_kinds ()) {
    SCOPED_TRACE (kind.name);
    std::vector<std::string> texts;
    texts.reserve (kLinks);
    GstStructure *newest = nullptr;
    for (size_t l = 0; l < kLinks; ++l) {
      texts.push_back (std::to_string (l));
      std::vector<Slot> values (kind.fields.size ());
      for (size_t f = 0; f < values.size (); ++f) {
        switch (kind.fields[f].type) {
          case Ty::F: values[f].f = 1.0f + static_cast<gfloat> (l); break;
          case Ty::I: values[f].i = -static_cast<gint> (l); break;
          case Ty::U: values[f].u = static_cast<guint> (l); break;
          case Ty::S: values[f].s = texts.back ().c_str (); break;
        }
      }
      GstStructure *next = kind.build (newest, values.data ());
      if (newest != nullptr)
        gst_structure_free (newest);
      newest = next;
    }
    const auto read = read_chain (kind, newest, kLinks + 1);
    ASSERT_EQ (read.size (), kLinks);
    for (size_t l = 0; l < kLinks; ++l) {
      const size_t built = kLinks - 1 - l;   /* newest first */
      for (size_t f = 0; f < kind.fields.size (); ++f) {
        const Slot &v = read[l][f];
        switch (kind.fields[f].type) {
          case Ty::F: EXPECT_EQ (v.f, 1.0f + static_cast<gfloat> (built)); break;
          case Ty::I: EXPECT_EQ (v.i, -static_cast<gint> (built)); break;
          case Ty::U: EXPECT_EQ (v.u, static_cast<guint> (built)); break;
          case Ty::S: EXPECT_STREQ (v.s, texts[built].c_str ()); break;
        }
      }
    }
    gst_structure_free (newest);
  }
  EXPECT_TRUE (capture.messages ().empty ());
}

TEST_F (Deep, ReaderWalksAnyLengthOnASmallStack)
{
  /* Copying or freeing this chain needs about 650 KiB of stack; walking
   * it needs only the reader's own frame. */
  constexpr size_t kLinks = 5000;
  GstStructure *chain = hand_made_chain (kLinks);
  Capture capture (GST_LEVEL_NONE);
  size_t walked = 0;
  bool in_order = true;
  on_stack (128 * 1024, [&] {
    for (GstStructure *link = chain; link != nullptr; ++walked) {
      const gchar *text = nullptr;
      link = gst_sub_attributes_raw_data (link, &text);
      in_order &= text != nullptr && std::to_string (kLinks - 1 - walked) == text;
    }
  });
  EXPECT_EQ (walked, kLinks);
  EXPECT_TRUE (in_order);
  std::string steps;
  for (size_t i = 1; i < kLinks; ++i)
    steps += "we got a valid sibling!\n";
  EXPECT_EQ (capture.printed (), steps);
  gst_structure_free (chain);
}

TEST_F (Deep, LinkingAndFreeingFourThousandLinksFitAMebibyteOfStack)
{
  constexpr size_t kLinks = 4000;
  GstStructure *chain = hand_made_chain (kLinks);
  Capture capture (GST_LEVEL_NONE);
  GstStructure *linked = nullptr;
  on_stack (1024 * 1024, [&] {
    linked = gst_sub_attributes_rawdata_add (chain, "top");
    gst_structure_free (chain);
  });
  ASSERT_NE (linked, nullptr);
  size_t walked = 0;
  for (GstStructure *link = linked; link != nullptr; ++walked)
    link = gst_sub_attributes_raw_data (link, nullptr);
  EXPECT_EQ (walked, kLinks + 1);
  on_stack (1024 * 1024, [&] { gst_structure_free (linked); });
  EXPECT_TRUE (capture.messages ().empty ());
}

}  // namespace
