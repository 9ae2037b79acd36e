/* The sibling chain and the frames every builder and reader go through,
 * shown on the raw-data kind (and on region/window where a second kind
 * is needed), with the structures a consumer may receive from elsewhere. */

#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "capture.h"

namespace {

using Logs = std::vector<LogLine>;
using Messages = std::vector<GlibMessage>;

// Must match the stringified assertion character for character, including the outer parentheses,
// because messages are compared whole.
const char *const kSetSiblingPrecondition =
    "(GST_IS_STRUCTURE (attribute) && GST_IS_STRUCTURE (sibling))";

// SetUp runs before each test, so init is called many times in this process and has to tolerate
// repetition.
class Chain : public ::testing::Test
{
protected:
  void SetUp () override { gst_sub_attributes_init (); }
};

// Follows one attribute without a sibling through building and reading, and pins the complete
// output of both steps. The creation line is logged at error level even though nothing failed.
TEST_F (Chain, RawDataRoundTripAndItsLogLines)
{
  Capture capture;
  GstStructure *attribute = gst_sub_attributes_rawdata_add (nullptr, "Hello, world");
  ASSERT_NE (attribute, nullptr);
  EXPECT_EQ (capture.logs (), (Logs {
      {GST_LEVEL_ERROR, "[downloadable] creating raw subtitle str:[Hello, world]"},
      {GST_LEVEL_WARNING, "warning: we have no sibling to set!"}}));
  EXPECT_STREQ (gst_structure_get_name (attribute), "subtitle/raw-data");
  // One field, the text itself: an attribute built without a sibling gets no empty "sibling"
  // field.
  EXPECT_EQ (gst_structure_n_fields (attribute), 1);
  EXPECT_FALSE (gst_structure_has_field (attribute, "sibling"));

  capture.clear ();
  const gchar *text = nullptr;
  EXPECT_EQ (gst_sub_attributes_raw_data (attribute, &text), nullptr);
  EXPECT_STREQ (text, "Hello, world");
  /* No summary trace for raw data, and a chain's end is silent. */
  EXPECT_EQ (capture.logs (), (Logs {{GST_LEVEL_DEBUG, "parsing raw subtitle"}}));
  EXPECT_EQ (capture.printed (), "");
  EXPECT_TRUE (capture.messages ().empty ());
  gst_structure_free (attribute);
}

// Ownership of the text: the builder takes a copy, and the reader hands out a pointer into the
// structure.
TEST_F (Chain, TextIsCopiedAndReadBackBorrowed)
{
  gchar *mine = g_strdup ("temporary");
  Capture capture;
  GstStructure *attribute = gst_sub_attributes_rawdata_add (nullptr, mine);
  const gchar *stored = nullptr;
  gst_sub_attributes_raw_data (attribute, &stored);
  EXPECT_NE (stored, mine);
  // Freed before the content is compared, so the next check can succeed only if the attribute
  // holds its own copy.
  g_free (mine);
  EXPECT_STREQ (stored, "temporary");
  // Same pointer, not just same text: the caller must not free it and may use it only while the
  // attribute lives.
  EXPECT_EQ (stored, gst_structure_get_string (attribute, "raw-subtitle"));
  gst_structure_free (attribute);
}

// A null text is a stored value, not a missing field. The reader therefore overwrites the caller's
// pointer with null, whereas MissingTextKeepsTheCallersValue shows the pointer left alone when the
// field is absent.
TEST_F (Chain, NullTextIsStoredAsNull)
{
  Capture capture;
  GstStructure *attribute = gst_sub_attributes_rawdata_add (nullptr, nullptr);
  EXPECT_EQ (capture.logs ().at (0),
      (LogLine {GST_LEVEL_ERROR, "[downloadable] creating raw subtitle str:[(null)]"}));
  const gchar *text = "caller's";
  gst_sub_attributes_raw_data (attribute, &text);
  EXPECT_EQ (text, nullptr);
  gst_structure_free (attribute);
}

TEST_F (Chain, ThreeLinksReadNewestFirst)
{
  Capture capture;
  GstStructure *a1 = gst_sub_attributes_rawdata_add (nullptr, "one");
  GstStructure *a2 = gst_sub_attributes_rawdata_add (a1, "two");
  GstStructure *a3 = gst_sub_attributes_rawdata_add (a2, "three");
  /* Linking leaves the passed sibling as it was. */
  EXPECT_FALSE (gst_structure_has_field (a1, "sibling"));
  // Three attributes give four lines: the first alone has no sibling and draws the warning, while
  // a successful link logs nothing.
  EXPECT_EQ (capture.logs (), (Logs {
      {GST_LEVEL_ERROR, "[downloadable] creating raw subtitle str:[one]"},
      {GST_LEVEL_WARNING, "warning: we have no sibling to set!"},
      {GST_LEVEL_ERROR, "[downloadable] creating raw subtitle str:[two]"},
      {GST_LEVEL_ERROR, "[downloadable] creating raw subtitle str:[three]"}}));
  // The older links can go before the walk because a3 contains a copy of a2, which in turn
  // contains a copy of a1.
  gst_structure_free (a1);
  gst_structure_free (a2);

  capture.clear ();
  std::vector<std::string> texts;
  // The reader returns the embedded sibling, which becomes the next link; null ends the walk.
  // These links belong to a3 and must not be freed one by one.
  for (GstStructure *link = a3; link != nullptr;) {
    const gchar *text = nullptr;
    link = gst_sub_attributes_raw_data (link, &text);
    texts.push_back (text);
  }
  EXPECT_EQ (texts, (std::vector<std::string> {"three", "two", "one"}));
  // One line per step to a sibling, so a chain of three prints two.
  EXPECT_EQ (capture.printed (), "we got a valid sibling!\nwe got a valid sibling!\n");
  EXPECT_EQ (capture.logs (), (Logs {
      {GST_LEVEL_DEBUG, "parsing raw subtitle"},
      {GST_LEVEL_DEBUG, "we got a valid sibling!"},
      {GST_LEVEL_DEBUG, "parsing raw subtitle"},
      {GST_LEVEL_DEBUG, "we got a valid sibling!"},
      {GST_LEVEL_DEBUG, "parsing raw subtitle"}}));
  gst_structure_free (a3);
}

TEST_F (Chain, StandardOutputIgnoresTheDebugThreshold)
{
  GstStructure *a1 = gst_sub_attributes_rawdata_add (nullptr, "one");
  GstStructure *a2 = gst_sub_attributes_rawdata_add (a1, "two");
  // Created after both attributes, so that it records the read alone. With the threshold at none
  // the debug log stays empty, yet the line on standard output still appears.
  Capture capture (GST_LEVEL_NONE);
  const gchar *text = nullptr;
  EXPECT_NE (gst_sub_attributes_raw_data (a2, &text), nullptr);
  EXPECT_TRUE (capture.logs ().empty ());
  EXPECT_EQ (capture.printed (), "we got a valid sibling!\n");
  gst_structure_free (a1);
  gst_structure_free (a2);
}

/* Lines on standard output do not depend on the debug log: every one of
 * them, with logging off. */
TEST_F (Chain, EveryStandardOutputLineWithLoggingOff)
{
  GstStructure *raw, *window, *region, *wrong_sibling;
  {
    // Silences the set-up. The enclosing braces end it before the loop below starts a capture for
    // each case.
    Capture quiet;
    raw = gst_sub_attributes_rawdata_add (nullptr, "text");
    window = gst_sub_attributes_window_add (nullptr, 1, 1, 0, 0, 0, 0, 0, 1, 1);
    region = gst_sub_attributes_region_add (nullptr, 1, 1, 1, 1);
    // Made by hand because the builder refuses a sibling of another kind. The structure takes its
    // own copy of window, which is why both are freed at the end.
    wrong_sibling = gst_structure_new ("subtitle/raw-data",
        "sibling", GST_TYPE_STRUCTURE, window, NULL);
  }
  struct
  {
    // Deferred as a callable, so the output is produced while the capture of its own loop pass is
    // active.
    std::function<void ()> call;
    const char *printed;
  } cases[] = {
    {[&] { gst_structure_free (gst_sub_attributes_rawdata_add (window, "x")); },
     "error: the sibling has a type different from the attribute!\n"},
    {[&] { gst_sub_attributes_raw_data (wrong_sibling, nullptr); },
     "error: we got an invalid sibling!\n"},
    {[&] { gst_sub_attributes_region_parse (raw, nullptr, nullptr, nullptr, nullptr); },
     "error: this is not a region attribute!\n"},
    {[&] { gst_sub_attributes_window_parse (region, nullptr, nullptr, nullptr,
               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
     "error: this is not a window attribute!\n"},
    {[&] { gst_sub_attributes_webvttcue_parse (region, nullptr, nullptr,
               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
     "error: this is not a webvttcue attribute!\n"},
  };
  for (const auto &c : cases) {
    Capture capture (GST_LEVEL_NONE);
    c.call ();
    EXPECT_EQ (capture.printed (), c.printed);
    EXPECT_TRUE (capture.logs ().empty ());
  }
  // Safe to free separately, since no structure here owns another; the result of the one builder
  // call among the cases is freed inside that case.
  for (GstStructure *s : {raw, window, region, wrong_sibling})
    gst_structure_free (s);
}

// A sibling of another kind costs the link, not the attribute: the builder still returns a usable
// structure, but without a "sibling" field. The refusal goes to the debug log and standard output
// and raises no GLib message.
TEST_F (Chain, SiblingOfAnotherKindIsRefused)
{
  GstStructure *window = gst_sub_attributes_window_add (nullptr, 1, 1, 0, 0,
      0, 0, 0, 1, 1);
  Capture capture;
  GstStructure *raw = gst_sub_attributes_rawdata_add (window, "text");
  ASSERT_NE (raw, nullptr);
  EXPECT_FALSE (gst_structure_has_field (raw, "sibling"));
  EXPECT_EQ (capture.logs (), (Logs {
      {GST_LEVEL_ERROR, "[downloadable] creating raw subtitle str:[text]"},
      {GST_LEVEL_ERROR, "error: the sibling has a type different from the attribute!"}}));
  EXPECT_EQ (capture.printed (), "error: the sibling has a type different from the attribute!\n");
  EXPECT_TRUE (capture.messages ().empty ());
  gst_structure_free (raw);
  gst_structure_free (window);
}

TEST_F (Chain, SiblingThatIsNoStructureIsAPreconditionOfLinking)
{
  // Caps stand in for a pointer to something else. Both GstCaps and GstStructure start with a
  // GType, so GST_IS_STRUCTURE can read it, finds the caps type and fails without touching foreign
  // memory.
  GstCaps *caps = gst_caps_new_empty_simple ("subtitle/raw-data");
  Capture capture;
  GstStructure *raw = gst_sub_attributes_rawdata_add ((GstStructure *) caps, "text");
  ASSERT_NE (raw, nullptr);
  EXPECT_FALSE (gst_structure_has_field (raw, "sibling"));
  // The message names the internal linking function, not the builder: the check sits there, after
  // the attribute has been created. Neither the "no sibling" warning nor the "different type"
  // error is logged, as linking stops before them.
  EXPECT_EQ (capture.messages (), (Messages {
      precondition ("_gst_sub_attributes_set_sibling", kSetSiblingPrecondition)}));
  EXPECT_EQ (capture.logs (), (Logs {
      {GST_LEVEL_ERROR, "[downloadable] creating raw subtitle str:[text]"}}));
  gst_structure_free (raw);
  gst_caps_unref (caps);
}

TEST_F (Chain, ReaderPreconditionNamesTheReader)
{
  GstCaps *caps = gst_caps_new_empty_simple ("subtitle/raw-data");
  // Null and a non-structure have to fail the same way. The capture inside the loop starts afresh
  // for each, so a single message is expected both times.
  GstStructure *bad[] = {nullptr, (GstStructure *) caps};
  for (GstStructure *attribute : bad) {
    Capture capture;
    const gchar *text = "kept";
    EXPECT_EQ (gst_sub_attributes_raw_data (attribute, &text), nullptr);
    EXPECT_STREQ (text, "kept");
    EXPECT_EQ (capture.messages (), (Messages {
        precondition ("gst_sub_attributes_raw_data", "GST_IS_STRUCTURE (attribute)")}));
    EXPECT_TRUE (capture.logs ().empty ());
  }
  gst_caps_unref (caps);
}

// For raw data the refusal is logged but not printed, unlike the region, window and webvttcue
// readers in EveryStandardOutputLineWithLoggingOff.
TEST_F (Chain, WrongKindWritesNothingAndPrintsNothing)
{
  GstStructure *region = gst_sub_attributes_region_add (nullptr, 1, 2, 3, 4);
  Capture capture;
  const gchar *text = "kept";
  EXPECT_EQ (gst_sub_attributes_raw_data (region, &text), nullptr);
  EXPECT_STREQ (text, "kept");
  EXPECT_EQ (capture.logs (), (Logs {{GST_LEVEL_ERROR, "error: this is not a raw type attr!"}}));
  EXPECT_EQ (capture.printed (), "");
  gst_structure_free (region);
}

// With a null output the reader skips the text and its "parsing" trace but still steps to the
// sibling, so a caller can walk a chain without reading it.
TEST_F (Chain, NullOutputReadsAndLogsNothingButFollowsTheSibling)
{
  GstStructure *a1 = gst_sub_attributes_rawdata_add (nullptr, "one");
  GstStructure *a2 = gst_sub_attributes_rawdata_add (a1, "two");
  Capture capture;
  GstStructure *sibling = gst_sub_attributes_raw_data (a2, nullptr);
  // Pointer equality shows that the sibling returned is the one stored inside a2, borrowed and not
  // copied.
  EXPECT_EQ (sibling, gst_value_get_structure (gst_structure_get_value (a2, "sibling")));
  EXPECT_EQ (capture.logs (), (Logs {{GST_LEVEL_DEBUG, "we got a valid sibling!"}}));
  gst_structure_free (a1);
  gst_structure_free (a2);
}

TEST_F (Chain, MissingTextKeepsTheCallersValue)
{
  // No "raw-subtitle" field at all, which the builder cannot produce: it stores even a null text.
  GstStructure *hand_made = gst_structure_new_empty ("subtitle/raw-data");
  Capture capture;
  const gchar *text = "kept";
  EXPECT_EQ (gst_sub_attributes_raw_data (hand_made, &text), nullptr);
  EXPECT_STREQ (text, "kept");
  EXPECT_EQ (capture.logs (), (Logs {
      {GST_LEVEL_DEBUG, "parsing raw subtitle"},
      {GST_LEVEL_DEBUG, "No subtitle"}}));
  gst_structure_free (hand_made);
}

TEST_F (Chain, EmbeddedSiblingOfAnotherKind)
{
  GstStructure *window = gst_sub_attributes_window_add (nullptr, 1, 1, 0, 0,
      0, 0, 0, 1, 1);
  // A region holding a window, a link the builders would refuse, as a producer outside this
  // library could send it.
  GstStructure *hand_made = gst_structure_new ("subtitle-attribute/region",
      "x-pos", G_TYPE_FLOAT, 1.0f, "y-pos", G_TYPE_FLOAT, 2.0f,
      "width", G_TYPE_FLOAT, 3.0f, "height", G_TYPE_FLOAT, 4.0f,
      "sibling", GST_TYPE_STRUCTURE, window, NULL);
  Capture capture;
  gfloat x = 0, y = 0, w = 0, h = 0;
  // The fields are read before the sibling is judged. So the outputs are filled although the
  // result is null, and null alone does not tell a caller that reading failed.
  EXPECT_EQ (gst_sub_attributes_region_parse (hand_made, &x, &y, &w, &h), nullptr);
  EXPECT_EQ (x, 1.0f);
  EXPECT_EQ (h, 4.0f);
  EXPECT_EQ (capture.logs (), (Logs {
      {GST_LEVEL_DEBUG, "parsed new reigon attribute: x(1.000000), y(2.000000), width(3.000000), height(4.000000)"},
      {GST_LEVEL_ERROR, "error: we got an invalid sibling!"}}));
  EXPECT_EQ (capture.printed (), "error: we got an invalid sibling!\n");
  gst_structure_free (hand_made);
  gst_structure_free (window);
}

/* Structures from elsewhere: values of another type than the kind's. */

TEST_F (Chain, FieldOfAnotherTypeCountsAsMissing)
{
  /* Untyped numbers parse as double (or int); the region has floats. */
  GstStructure *parsed = gst_structure_from_string (
      "subtitle-attribute/region, x-pos=1.5, y-pos=(float)2.5, width=7, "
      "height=(string)tall;", nullptr);
  // Parsing gives null on a syntax error, and the rest of the test would have nothing to read.
  ASSERT_NE (parsed, nullptr);
  Capture capture;
  // Start values of -1 for the four outputs. Only y-pos is a float, so y becomes 2.5; the double,
  // the int and the string leave theirs at -1, with no conversion attempted.
  gfloat x = -1, y = -1, w = -1, h = -1;
  EXPECT_EQ (gst_sub_attributes_region_parse (parsed, &x, &y, &w, &h), nullptr);
  EXPECT_EQ (x, -1.0f);
  EXPECT_EQ (y, 2.5f);
  EXPECT_EQ (w, -1.0f);
  EXPECT_EQ (h, -1.0f);
  EXPECT_TRUE (capture.messages ().empty ());
  gst_structure_free (parsed);

  // The same rule for text: an int in the text field is treated like an absent field and gives the
  // same "No subtitle" line.
  GstStructure *raw = gst_structure_new ("subtitle/raw-data",
      "raw-subtitle", G_TYPE_INT, 5, NULL);
  capture.clear ();
  const gchar *text = "kept";
  gst_sub_attributes_raw_data (raw, &text);
  EXPECT_STREQ (text, "kept");
  EXPECT_EQ (capture.logs (), (Logs {
      {GST_LEVEL_DEBUG, "parsing raw subtitle"},
      {GST_LEVEL_DEBUG, "No subtitle"}}));
  EXPECT_TRUE (capture.messages ().empty ());
  gst_structure_free (raw);
}

TEST_F (Chain, SiblingFieldThatHoldsNoStructureIsNoSibling)
{
  GstCaps *caps = gst_caps_new_empty_simple ("subtitle/raw-data");
  // Four things that are no sibling: a string, an int, caps, and a structure-typed field holding
  // null.
  GstStructure *cases[] = {
    gst_structure_new ("subtitle/raw-data", "raw-subtitle", G_TYPE_STRING, "a",
        "sibling", G_TYPE_STRING, "subtitle/raw-data", NULL),
    gst_structure_new ("subtitle/raw-data", "raw-subtitle", G_TYPE_STRING, "a",
        "sibling", G_TYPE_INT, 12, NULL),
    gst_structure_new ("subtitle/raw-data", "raw-subtitle", G_TYPE_STRING, "a",
        "sibling", GST_TYPE_CAPS, caps, NULL),
    gst_structure_new ("subtitle/raw-data", "raw-subtitle", G_TYPE_STRING, "a",
        "sibling", GST_TYPE_STRUCTURE, NULL, NULL),
  };
  for (GstStructure *attribute : cases) {
    Capture capture;
    const gchar *text = nullptr;
    EXPECT_EQ (gst_sub_attributes_raw_data (attribute, &text), nullptr);
    EXPECT_STREQ (text, "a");
    // Silent in contrast to EmbeddedSiblingOfAnotherKind: an error is reported for a real
    // structure of the wrong kind, while these cases look like the ordinary end of a chain.
    EXPECT_TRUE (capture.messages ().empty ());
    EXPECT_EQ (capture.printed (), "");
    EXPECT_EQ (capture.logs (), (Logs {{GST_LEVEL_DEBUG, "parsing raw subtitle"}}));
    gst_structure_free (attribute);
  }
  // Gives up the test's own reference; the attribute that held the caps was freed in the loop with
  // its own.
  gst_caps_unref (caps);
}

TEST_F (Chain, LogLinesCarryNoObjectAndUseTheDefaultCategory)
{
  Capture capture;
  GstStructure *a = gst_sub_attributes_rawdata_add (nullptr, "x");
  GstStructure *b = gst_sub_attributes_rawdata_add (a, "y");
  gst_sub_attributes_raw_data (b, nullptr);
  for (const LogLine &line : capture.logs ()) {
    EXPECT_EQ (line.category, "default");
    EXPECT_FALSE (line.has_object);
  }
  // Two creation lines, one "no sibling" warning and one "valid sibling" line; the null output
  // suppresses the reader's trace. The count also keeps the loop above from passing on an empty
  // log.
  EXPECT_EQ (capture.logs ().size (), 4u);
  gst_structure_free (a);
  gst_structure_free (b);
}

}  // namespace
