/* The type table: classification, the five lookups and their
 * preconditions, once gst_sub_attributes_init() has run. */

#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include "capture.h"

namespace {

// Checks one list of names and kinds against the library in both directions: structure name to
// type, then type to name and quark. The fixture runs init before each test body. Where traces
// matter, a Capture is opened ahead of the calls under test, and its debug log lines and GLib
// messages are compared separately. An unfamiliar name is expected to leave a log warning, while a
// broken precondition is expected to leave a GLib message.
struct NamedKind
{
  const char *name;
  GstSubAttriType type;
};

// Row order matters, because the tests compare each enumerator with its row index: region is 0,
// colors-and-opacities 4, unknown 12. The "shotcut" spelling is part of the names looked up, so
// correcting it here would make those rows fail.
const NamedKind kTable[] = {
  {"subtitle-attribute/region", GST_SUB_ATTRI_TYPE_REGION},
  {"subtitle-attribute/window", GST_SUB_ATTRI_TYPE_WINDOW},
  {"subtitle-attribute/font", GST_SUB_ATTRI_TYPE_FONT},
  {"subtitle-attribute-font-shotcut/size-weight-style-color",
   GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR},
  {"subtitle-attribute-font-shotcut/colors-and-opacities",
   GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES},
  {"subtitle-attribute-font-shotcut/size", GST_SUB_ATTRI_TYPE_FONT_SC_SIZE},
  {"subtitle-attribute-font-shotcut/weight", GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT},
  {"subtitle-attribute-font-shotcut/style", GST_SUB_ATTRI_TYPE_FONT_SC_STYLE},
  {"subtitle-attribute-font-shotcut/color", GST_SUB_ATTRI_TYPE_FONT_SC_COLOR},
  {"subtitle-attribute-font-shotcut/family", GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY},
  {"subtitle-attribute/webvttcue", GST_SUB_ATTRI_TYPE_WEBVTTCUE},
  {"subtitle/raw-data", GST_SUB_ATTRI_TYPE_RAW_DATA},
  {"sub-attri/unknown", GST_SUB_ATTRI_TYPE_UNKNOWN},
};

class Registry : public ::testing::Test
{
protected:
  // Running several tests in one process calls init again each time, so the fixture itself relies
  // on repeated calls being harmless, as SecondInitChangesNothing checks.
  void SetUp () override { gst_sub_attributes_init (); }
};

TEST_F (Registry, EnumeratorsAreTheTableIndexes)
{
  for (std::size_t i = 0; i < G_N_ELEMENTS (kTable); ++i)
    EXPECT_EQ ((int) kTable[i].type, (int) i) << kTable[i].name;
  // Callers hand over a pointer to this enumeration to be filled in, so its size is part of the
  // binary interface.
  EXPECT_EQ (sizeof (GstSubAttriType), 4u);
}

TEST_F (Registry, ClassifiesEveryKnownName)
{
  for (const NamedKind &kind : kTable) {
    // A fresh capture for each row keeps one row's log lines from being counted against the next.
    Capture capture;
    GstStructure *s = gst_structure_new_empty (kind.name);
    /* 15 is no kind, yet within the enumeration's range of values. */
    GstSubAttriType type = (GstSubAttriType) 15;
    EXPECT_TRUE (gst_sub_attributes_get_attri_type (s, &type)) << kind.name;
    // Since type started at 15, a call that returned TRUE without storing anything would fail
    // here, even for region, whose value is 0.
    EXPECT_EQ (type, kind.type) << kind.name;
    EXPECT_TRUE (capture.logs ().empty ());
    gst_structure_free (s);
  }
}

TEST_F (Registry, RefusesNamesOutsideTheTable)
{
  const char *names[] = {
    "subtitle-attribute-font-shortcut/size",   /* the correct spelling */
    "subtitle-attribute/raw-data",
    "subtitle-attribute/Region",
    "subtitle-attribute/region-x",
    "sub-attri/unknown2",
    "video/x-raw",
  };
  for (const char *name : names) {
    Capture capture;
    GstStructure *s = gst_structure_new_empty (name);
    // WINDOW is 1, so a refusal that stored either 0 or the unknown kind, 12, would be noticed.
    GstSubAttriType type = GST_SUB_ATTRI_TYPE_WINDOW;
    EXPECT_FALSE (gst_sub_attributes_get_attri_type (s, &type)) << name;
    EXPECT_EQ (type, GST_SUB_ATTRI_TYPE_WINDOW) << "caller's value untouched for " << name;
    // Comparing the whole vector demands exactly one line, with this level and text.
    EXPECT_EQ (capture.logs (), (std::vector<LogLine> {
        {GST_LEVEL_WARNING, "warning: can not get type of the attribute!"}}));
    /* Name and quark lookups are not limited to known kinds. */
    EXPECT_STREQ (gst_sub_attributes_get_attri_name (s), name);
    // GLib gives equal strings the same quark within a process, so comparing the numbers is
    // enough.
    EXPECT_EQ (gst_sub_attributes_get_attri_quark (s), g_quark_from_string (name));
    EXPECT_TRUE (capture.messages ().empty ());
    gst_structure_free (s);
  }
}

TEST_F (Registry, TypeToNameAndQuark)
{
  for (const NamedKind &kind : kTable) {
    EXPECT_STREQ (gst_sub_attributes_type_to_name (kind.type), kind.name);
    EXPECT_EQ (gst_sub_attributes_type_to_quark (kind.type),
        g_quark_from_string (kind.name));
  }
  // The bare number pins the value itself, so renumbering the enumeration and the table together
  // would still fail.
  EXPECT_STREQ (gst_sub_attributes_type_to_name ((GstSubAttriType) 4),
      "subtitle-attribute-font-shotcut/colors-and-opacities");
}

TEST_F (Registry, SecondInitChangesNothing)
{
  // These quarks are read after the fixture's init, so both calls below are repeats.
  GQuark before[G_N_ELEMENTS (kTable)];
  for (std::size_t i = 0; i < G_N_ELEMENTS (kTable); ++i)
    before[i] = gst_sub_attributes_type_to_quark (kTable[i].type);
  Capture capture;
  gst_sub_attributes_init ();
  gst_sub_attributes_init ();
  for (std::size_t i = 0; i < G_N_ELEMENTS (kTable); ++i)
    EXPECT_EQ (gst_sub_attributes_type_to_quark (kTable[i].type), before[i]);
  EXPECT_TRUE (capture.logs ().empty ());
  EXPECT_TRUE (capture.messages ().empty ());
}

TEST_F (Registry, KindOutsideTheTableIsAPrecondition)
{
  /* Within the range C++ allows for this enumeration; the C consumer
   * test passes negative and large values. */
  const GstSubAttriType outside[] = {
    (GstSubAttriType) 13, (GstSubAttriType) 14, (GstSubAttriType) 15};
  // The last kind is 12, so 13 is the first value refused. The cast in the expected condition also
  // covers negatives with one comparison: -1 becomes 4294967295, which is above 12.
  for (GstSubAttriType type : outside) {
    Capture capture;
    EXPECT_EQ (gst_sub_attributes_type_to_name (type), nullptr);
    EXPECT_EQ (gst_sub_attributes_type_to_quark (type), 0u);
    EXPECT_EQ (capture.messages (), (std::vector<GlibMessage> {
        precondition ("gst_sub_attributes_type_to_name",
            "(guint) type <= GST_SUB_ATTRI_TYPE_UNKNOWN"),
        precondition ("gst_sub_attributes_type_to_quark",
            "(guint) type <= GST_SUB_ATTRI_TYPE_UNKNOWN")}));
  }
}

TEST_F (Registry, NotAStructureIsAPrecondition)
{
  GstCaps *caps = gst_caps_new_empty_simple ("video/x-raw");
  // The caps object is valid memory of another GStreamer type, so a check for null alone would not
  // pass.
  GstStructure *not_structures[] = {nullptr, (GstStructure *) caps};
  for (GstStructure *bad : not_structures) {
    Capture capture;
    GstSubAttriType type = GST_SUB_ATTRI_TYPE_FONT;
    EXPECT_FALSE (gst_sub_attributes_get_attri_type (bad, &type));
    EXPECT_EQ (type, GST_SUB_ATTRI_TYPE_FONT);
    EXPECT_EQ (gst_sub_attributes_get_attri_name (bad), nullptr);
    EXPECT_EQ (gst_sub_attributes_get_attri_quark (bad), 0u);
    // Messages are compared in order, so this list must follow the order of the three calls above.
    EXPECT_EQ (capture.messages (), (std::vector<GlibMessage> {
        precondition ("gst_sub_attributes_get_attri_type",
            "GST_IS_STRUCTURE (attribute)"),
        precondition ("gst_sub_attributes_get_attri_name",
            "GST_IS_STRUCTURE (attribute)"),
        precondition ("gst_sub_attributes_get_attri_quark",
            "GST_IS_STRUCTURE (attribute)")}));
    EXPECT_TRUE (capture.logs ().empty ());
  }
  gst_caps_unref (caps);
}

TEST_F (Registry, NullTypeOutputIsAPrecondition)
{
  Capture capture;
  GstStructure *s = gst_structure_new_empty ("subtitle/raw-data");
  EXPECT_FALSE (gst_sub_attributes_get_attri_type (s, nullptr));
  EXPECT_EQ (capture.messages (), (std::vector<GlibMessage> {
      precondition ("gst_sub_attributes_get_attri_type", "type")}));
  gst_structure_free (s);
}

TEST_F (Registry, NamelessStructure)
{
  /* GStreamer never makes a structure without a name; one patched by hand
   * still gets an answer, not a crash. */
  GstStructure *s = gst_structure_new_empty ("subtitle/raw-data");
  const GQuark name = s->name;
  // Zero is the quark GLib reserves for no string.
  s->name = 0;
  Capture capture;
  GstSubAttriType type = GST_SUB_ATTRI_TYPE_WINDOW;
  EXPECT_FALSE (gst_sub_attributes_get_attri_type (s, &type));
  EXPECT_EQ (type, GST_SUB_ATTRI_TYPE_WINDOW);
  EXPECT_EQ (gst_sub_attributes_get_attri_name (s), nullptr);
  EXPECT_EQ (gst_sub_attributes_get_attri_quark (s), 0u);
  // Three lookups leave two lines, so at least one of them answers without logging.
  EXPECT_EQ (capture.logs (), (std::vector<LogLine> {
      {GST_LEVEL_WARNING, "warning: can not get name id of the attribute!"},
      {GST_LEVEL_ERROR, "warning: can not get name of the attribute!"}}));
  EXPECT_TRUE (capture.messages ().empty ());
  // The saved quark goes back before the free, so GStreamer releases the structure as it made it.
  s->name = name;
  gst_structure_free (s);
}

TEST_F (Registry, MessagesFollowTheDebugThreshold)
{
  GstStructure *s = gst_structure_new_empty ("video/x-raw");
  GstSubAttriType type;
  {
    // A line passes when its level is no higher than the threshold: WARNING is 2 and ERROR is 1,
    // so the warning is dropped here and kept in the next block. The separate scopes end this
    // capture before the second begins.
    Capture capture (GST_LEVEL_ERROR);
    EXPECT_FALSE (gst_sub_attributes_get_attri_type (s, &type));
    EXPECT_TRUE (capture.logs ().empty ());
  }
  {
    Capture capture (GST_LEVEL_WARNING);
    EXPECT_FALSE (gst_sub_attributes_get_attri_type (s, &type));
    EXPECT_EQ (capture.logs ().size (), 1u);
  }
  gst_structure_free (s);
}

}  // namespace
