/* Structures of every kind built elsewhere with values of the wrong type,
 * and texts that GStreamer itself refuses. */

#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include "capture.h"
#include "kinds.h"

namespace {

class BadInput : public ::testing::Test
{
protected:
  void SetUp () override { gst_sub_attributes_init (); }
};

/* A value of a type no kind uses for that field. */
void
set_wrong (GstStructure *s, const FieldInfo &field, int variant)
{
  switch (variant) {
    case 0:   /* what gst_structure_from_string yields for an untyped number */
      gst_structure_set (s, field.name, G_TYPE_DOUBLE, 2.5, NULL);
      break;
    case 1:   /* the neighbouring integer type, or text */
      if (field.type == Ty::I)
        gst_structure_set (s, field.name, G_TYPE_UINT, 7u, NULL);
      else if (field.type == Ty::U)
        gst_structure_set (s, field.name, G_TYPE_INT, -7, NULL);
      else if (field.type == Ty::F)
        gst_structure_set (s, field.name, G_TYPE_INT, 7, NULL);
      else
        gst_structure_set (s, field.name, G_TYPE_INT, 7, NULL);
      break;
    default:
      gst_structure_set (s, field.name, G_TYPE_BOOLEAN, TRUE, NULL);
      break;
  }
}

TEST_F (BadInput, WrongTypesCountAsMissingInEveryKind)
{
  const gchar *const kept = "kept";
  for (const KindInfo &kind : all_kinds ()) {
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE (std::string (kind.name) + " variant " + std::to_string (variant));
      /* Odd fields wrong, even fields right: only the right ones are read. */
      GstStructure *s = gst_structure_new_empty (kind.name);
      std::vector<Slot> right (kind.fields.size ());
      for (size_t f = 0; f < kind.fields.size (); ++f) {
        const FieldInfo &field = kind.fields[f];
        if (f % 2) {
          set_wrong (s, field, variant);
          continue;
        }
        GValue value = G_VALUE_INIT;
        g_value_init (&value, gtype_of (field.type));
        switch (field.type) {
          case Ty::F: g_value_set_float (&value, right[f].f = 3.25f); break;
          case Ty::I: g_value_set_int (&value, right[f].i = -3); break;
          case Ty::U: g_value_set_uint (&value, right[f].u = 0xffffffffu); break;
          case Ty::S: g_value_set_string (&value, "right"); break;
        }
        gst_structure_take_value (s, field.name, &value);
      }
      gst_structure_set (s, "sibling", G_TYPE_STRING, kind.name, NULL);

      Capture capture;
      std::vector<Slot> out (kind.fields.size ());
      for (Slot &slot : out)
        slot.s = kept;   /* every byte of the union set */
      for (size_t f = 0; f < out.size (); ++f)
        if (kind.fields[f].type != Ty::S)
          out[f].u = 0x5a5a5a5au;
      EXPECT_EQ (kind.read (s, out.data (), kAllOutputs), nullptr);
      for (size_t f = 0; f < out.size (); ++f) {
        const Ty type = kind.fields[f].type;
        if (f % 2) {
          if (type == Ty::S)
            EXPECT_EQ (out[f].s, kept) << kind.fields[f].name;
          else
            EXPECT_EQ (out[f].u, 0x5a5a5a5au) << kind.fields[f].name;
        } else if (type == Ty::S) {
          EXPECT_STREQ (out[f].s, "right");
        } else {
          EXPECT_TRUE (same_value (type, out[f], right[f])) << kind.fields[f].name;
        }
      }
      EXPECT_TRUE (capture.messages ().empty ());
      EXPECT_EQ (capture.printed (), "");
      gst_structure_free (s);
    }
  }
}

TEST_F (BadInput, TextThatIsNotUtf8IsLeftOutByGStreamer)
{
  /* GStreamer keeps only valid UTF-8 in string fields: it warns and sets
   * nothing, so the attribute lacks the field and a reader keeps the
   * caller's value. Valid UTF-8 is the caller's to provide. */
  Capture capture;
  GstStructure *raw = gst_sub_attributes_rawdata_add (nullptr, "bad \xff\xfe");
  ASSERT_NE (raw, nullptr);
  EXPECT_FALSE (gst_structure_has_field (raw, "raw-subtitle"));
  ASSERT_EQ (capture.messages ().size (), 1u);
  EXPECT_EQ (capture.messages ()[0].domain, "GStreamer");
  EXPECT_EQ (capture.messages ()[0].level, G_LOG_LEVEL_WARNING);
  const gchar *text = "kept";
  gst_sub_attributes_raw_data (raw, &text);
  EXPECT_STREQ (text, "kept");
  gst_structure_free (raw);
}

}  // namespace
