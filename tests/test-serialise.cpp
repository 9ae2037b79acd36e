/* Chains of every kind carried as text, in each form GStreamer writes
 * (gst_structure_to_string, gst_structure_serialize with and without
 * backward compatibility), and parsed back with gst_structure_from_string:
 * the parsed chain is the same structure and reads back link for link. */

#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <tuple>

#include "capture.h"
#include "kinds.h"

namespace {

constexpr size_t kLinks = 6;

/* Texts that the string syntax must escape, and UTF-8. */
const gchar *const kTexts[] = {
  "comma, and more, commas",
  "\"double\" and 'single' quotes",
  "back\\slash \\\\ and \\\"",
  "semi;colon; =(string)\"injected\";",
  "UTF-8: \xc3\xbc\xc3\xb1\xc3\xaf \xe2\x82\xac \xe5\xad\x97\xe5\xb9\x95 \xf0\x9f\x8e\xac",
  "",
  nullptr,
};
/* Negative, extreme, subnormal and inexact floats; never 0.0, which a
 * region refuses as width or height. */
const gfloat kFloats[] = {-1.5f, 3.4028235e38f, -1.17549435e-38f, 1e-45f,
                          0.1f, -123456.789f};
const gint kInts[] = {INT_MIN, -1, 0, INT_MAX, 42, -7};
/* Colours with every bit set, the top bit alone, and none. */
const guint kUInts[] = {0xffffffffu, 0u, 0x80000000u, 0x00ff00ffu, 1u, 0xdeadbeefu};

Slot
value_for (Ty type, size_t link, size_t field)
{
  const size_t n = link + field;
  Slot slot {};
  switch (type) {
    case Ty::F: slot.f = kFloats[n % G_N_ELEMENTS (kFloats)]; break;
    case Ty::I: slot.i = kInts[n % G_N_ELEMENTS (kInts)]; break;
    case Ty::U: slot.u = kUInts[n % G_N_ELEMENTS (kUInts)]; break;
    case Ty::S: slot.s = kTexts[n % G_N_ELEMENTS (kTexts)]; break;
  }
  return slot;
}

/* The values of every link, first built first; with_nan puts a NaN
 * (of either sign) into the first float field of each link. */
std::vector<std::vector<Slot>>
chain_values (const KindInfo &kind, bool with_nan)
{
  std::vector<std::vector<Slot>> links;
  for (size_t l = 0; l < kLinks; ++l) {
    std::vector<Slot> values;
    bool nan_placed = false;
    for (size_t f = 0; f < kind.fields.size (); ++f) {
      Slot v = value_for (kind.fields[f].type, l, f);
      if (with_nan && kind.fields[f].type == Ty::F && !nan_placed) {
        v.f = (l % 2) ? -NAN : NAN;
        nan_placed = true;
      }
      values.push_back (v);
    }
    links.push_back (values);
  }
  return links;
}

GstStructure *
build_chain (const KindInfo &kind, const std::vector<std::vector<Slot>> &links)
{
  GstStructure *newest = nullptr;
  for (const std::vector<Slot> &values : links) {
    GstStructure *next = kind.build (newest, values.data ());
    if (newest != nullptr)
      gst_structure_free (newest);
    newest = next;
  }
  return newest;
}

enum class Form { ToString, SerializeNone, SerializeBackwardCompat };

gchar *
to_text (const GstStructure *chain, Form form)
{
  switch (form) {
    case Form::ToString: return gst_structure_to_string (chain);
    case Form::SerializeNone:
      return gst_structure_serialize (chain, GST_SERIALIZE_FLAG_NONE);
    case Form::SerializeBackwardCompat:
      return gst_structure_serialize (chain, GST_SERIALIZE_FLAG_BACKWARD_COMPAT);
  }
  return nullptr;
}

/* Parses the whole text back; NULL if GStreamer refuses it or stops early. */
GstStructure *
from_text (const gchar *text)
{
  gchar *end = nullptr;
  GstStructure *parsed = gst_structure_from_string (text, &end);
  if (parsed != nullptr && end != nullptr && *end != '\0') {
    gst_structure_free (parsed);
    return nullptr;
  }
  return parsed;
}

void
expect_links (const KindInfo &kind, const std::vector<std::vector<Slot>> &read,
    const std::vector<std::vector<Slot>> &built)
{
  ASSERT_EQ (read.size (), built.size ());
  for (size_t l = 0; l < read.size (); ++l) {
    /* Read newest first, built oldest first. */
    const std::vector<Slot> &want = built[built.size () - 1 - l];
    for (size_t f = 0; f < kind.fields.size (); ++f)
      EXPECT_TRUE (same_value (kind.fields[f].type, read[l][f], want[f]))
          << "link " << l << " field " << kind.fields[f].name;
  }
}

std::string
case_name (size_t kind, Form form)
{
  std::string name = all_kinds ()[kind].name;
  name = name.substr (name.find ('/') + 1);
  for (char &c : name)
    if (c == '-')
      c = '_';
  const char *forms[] = {"to_string", "serialize_none", "serialize_compat"};
  return name + "_" + forms[static_cast<int> (form)];
}

class Serialised : public ::testing::TestWithParam<std::tuple<size_t, Form>>
{
protected:
  void SetUp () override { gst_sub_attributes_init (); }
  const KindInfo &kind () const { return all_kinds ()[std::get<0> (GetParam ())]; }
  Form form () const { return std::get<1> (GetParam ()); }
};

TEST_P (Serialised, ChainComparesEqualAndReadsBackLinkForLink)
{
  const auto built = chain_values (kind (), false);
  GstStructure *chain = build_chain (kind (), built);
  ASSERT_NE (chain, nullptr);
  gchar *text = to_text (chain, form ());

  Capture capture;
  GstStructure *parsed = from_text (text);
  ASSERT_NE (parsed, nullptr) << text;
  EXPECT_TRUE (gst_structure_is_equal (parsed, chain)) << text;
  GstSubAttriType type = GST_SUB_ATTRI_TYPE_UNKNOWN;
  EXPECT_TRUE (gst_sub_attributes_get_attri_type (parsed, &type));
  EXPECT_EQ (type, kind ().type);

  capture.clear ();
  expect_links (kind (), read_chain (kind (), parsed), built);
  std::string steps;
  for (size_t l = 1; l < kLinks; ++l)
    steps += "we got a valid sibling!\n";
  EXPECT_EQ (capture.printed (), steps);
  EXPECT_TRUE (capture.messages ().empty ());

  gst_structure_free (parsed);
  g_free (text);
  gst_structure_free (chain);
}

class SerialisedNaN : public Serialised {};

TEST_P (SerialisedNaN, SurvivesButNeverComparesEqual)
{
  const auto built = chain_values (kind (), true);
  GstStructure *chain = build_chain (kind (), built);
  gchar *text = to_text (chain, form ());
  GstStructure *parsed = from_text (text);
  ASSERT_NE (parsed, nullptr) << text;

  /* GStreamer compares floats with ==, so NaN is unordered: a chain that
   * carries NaN differs even from its own copy. Equality of such chains
   * is therefore checked link for link, NaN matching any NaN. */
  GstStructure *copy = gst_structure_copy (chain);
  EXPECT_FALSE (gst_structure_is_equal (copy, chain));
  EXPECT_FALSE (gst_structure_is_equal (parsed, chain));
  gst_structure_free (copy);

  Capture capture;
  const auto read = read_chain (kind (), parsed);
  expect_links (kind (), read, built);
  for (const std::vector<Slot> &link : read) {
    const size_t first_float = std::find_if (kind ().fields.begin (),
        kind ().fields.end (), [] (const FieldInfo &f) { return f.type == Ty::F; })
        - kind ().fields.begin ();
    EXPECT_TRUE (std::isnan (link[first_float].f));
  }
  EXPECT_TRUE (capture.messages ().empty ());

  gst_structure_free (parsed);
  g_free (text);
  gst_structure_free (chain);
}

INSTANTIATE_TEST_SUITE_P (EveryKind, Serialised,
    ::testing::Combine (::testing::Range<size_t> (0, 12),
        ::testing::Values (Form::ToString, Form::SerializeNone,
            Form::SerializeBackwardCompat)),
    [] (const ::testing::TestParamInfo<Serialised::ParamType> &info) {
      return case_name (std::get<0> (info.param), std::get<1> (info.param));
    });

/* The kinds with a float field. */
INSTANTIATE_TEST_SUITE_P (EveryFloatKind, SerialisedNaN,
    ::testing::Combine (::testing::Values<size_t> (0, 1, 2, 3, 4, 5, 10),
        ::testing::Values (Form::ToString, Form::SerializeNone,
            Form::SerializeBackwardCompat)),
    [] (const ::testing::TestParamInfo<Serialised::ParamType> &info) {
      return case_name (std::get<0> (info.param), std::get<1> (info.param));
    });

TEST (SerialisedLimits, InfinityIsWrittenButNotParsedBackByGStreamer)
{
  /* GStreamer 1.22 writes an infinite float as "inf" and its parser
   * refuses that, so such an attribute cannot travel as text. */
  gst_sub_attributes_init ();
  GstStructure *region = gst_sub_attributes_region_add (nullptr, INFINITY,
      -INFINITY, 1, 1);
  gchar *text = gst_structure_to_string (region);
  EXPECT_NE (std::string (text).find ("inf"), std::string::npos) << text;
  EXPECT_EQ (from_text (text), nullptr);
  g_free (text);
  gst_structure_free (region);
}

}  // namespace

namespace {

TEST (SerialisedLimits, UnbalancedBracketInANestedTextNeedsTheCompatibleForm)
{
  /* GStreamer 1.22 writes nested structures in brackets under
   * GST_SERIALIZE_FLAG_NONE and, parsing them back, matches brackets
   * inside quoted texts too; the backward-compatible form (also that of
   * gst_structure_to_string) escapes the nested structure instead. */
  gst_sub_attributes_init ();
  GstStructure *first = gst_sub_attributes_rawdata_add (nullptr, "a [b");
  GstStructure *chain = gst_sub_attributes_rawdata_add (first, "c");
  gchar *brackets = gst_structure_serialize (chain, GST_SERIALIZE_FLAG_NONE);
  gchar *compatible = gst_structure_to_string (chain);

  Capture capture;
  EXPECT_EQ (from_text (brackets), nullptr) << brackets;
  GstStructure *parsed = from_text (compatible);
  ASSERT_NE (parsed, nullptr) << compatible;
  EXPECT_TRUE (gst_structure_is_equal (parsed, chain));

  gst_structure_free (parsed);
  g_free (compatible);
  g_free (brackets);
  gst_structure_free (chain);
  gst_structure_free (first);
}

}  // namespace
