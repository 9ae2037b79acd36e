/* Every buildable kind through one table: round trips, the exact traces of
 * building and reading, wrong-kind refusals across all kinds, chains, and
 * partial reads. Kind-specific rules (region preconditions, the WebVTT
 * "positon" field, font texts) follow the table. */

#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "capture.h"
#include "kinds.h"

namespace {

using Logs = std::vector<LogLine>;
using Messages = std::vector<GlibMessage>;

/* One value per field, of the field's C type. */
using Value = std::variant<gfloat, gint, guint, const gchar *>;
using Values = std::vector<Value>;

// Equality as the round trips need it: texts by content, with null equal to null alone, and NaN
// equal to NaN. The alternatives are compared first because std::get throws when asked for a type
// the variant does not hold.
bool
same_value (const Value &a, const Value &b)
{
  if (a.index () != b.index ())
    return false;
  if (auto *s = std::get_if<const gchar *> (&a))
    return g_strcmp0 (*s, std::get<const gchar *> (b)) == 0;
  if (auto *f = std::get_if<gfloat> (&a))
    return *f == std::get<gfloat> (b)
        || (std::isnan (*f) && std::isnan (std::get<gfloat> (b)));
  // Reached by the two integer types only. The variant's own comparison would compare texts by
  // address and call NaN unequal to itself, so both are handled above.
  return a == b;
}

// Renders values for failure messages, for example {"Sans", 24.500000, 700}; a null text appears
// as NULL without quotes.
std::string
describe (const Values &values)
{
  std::string out = "{";
  for (const Value &v : values) {
    // The string starts as the opening brace, so a length above 1 means a value has already been
    // written and a comma is due.
    if (out.size () > 1)
      out += ", ";
    std::visit ([&out] (auto x) {
      // Has to be decided at compile time: the lambda is instantiated per type, and std::to_string
      // has no overload for a text pointer.
      if constexpr (std::is_same_v<decltype (x), const gchar *>)
        out += x ? std::string ("\"") + x + "\"" : "NULL";
      else
        out += std::to_string (x);
    }, v);
  }
  return out + "}";
}

::testing::AssertionResult
same_values (const Values &actual, const Values &expected)
{
  // Differing sizes settle the matter at once and keep the loop from indexing past the shorter
  // list; the loop also stops at the first mismatch.
  bool equal = actual.size () == expected.size ();
  for (std::size_t i = 0; equal && i < actual.size (); ++i)
    equal = same_value (actual[i], expected[i]);
  if (equal)
    return ::testing::AssertionSuccess ();
  return ::testing::AssertionFailure () << "read " << describe (actual)
      << ", expected " << describe (expected);
}

/* Values no builder in these tests uses, to see which outputs a reader
 * wrote. */
Values
sentinels_like (const Values &values)
{
  Values out;
  for (const Value &v : values) {
    // The case numbers are positions in Value: 0 float, 1 int, 2 unsigned, the rest text.
    // Reordering the variant would break this switch, the one in shifted and the type table in
    // BuildsTheExchangedStructure.
    switch (v.index ()) {
      case 0: out.emplace_back (gfloat (-0.125f)); break;
      case 1: out.emplace_back (gint (-77)); break;
      case 2: out.emplace_back (guint (77u)); break;
      default: out.emplace_back ((const gchar *) "sentinel"); break;
    }
  }
  return out;
}

/* Distinct values of the same types, for the later links of a chain. */
Values
shifted (const Values &values, int k)
{
  // Indexed by k, so k must stay within 0 to 2; the callers pass 1 and 2.
  static const gchar *const texts[] = {"", "second text", "third text"};
  Values out;
  for (const Value &v : values) {
    switch (v.index ()) {
      // Adds a quarter per step, so a region width of 300 becomes 300.25 and 300.5 and cannot
      // reach the zero that the region builder refuses.
      case 0: out.emplace_back (gfloat (std::get<gfloat> (v) + 0.25f * k)); break;
      case 1: out.emplace_back (gint (std::get<gint> (v) - k)); break;
      // Unsigned arithmetic wraps, which is wanted: a colour of 0xffffffff becomes 0 and then 1,
      // still distinct from link to link.
      case 2: out.emplace_back (guint (std::get<guint> (v) + k)); break;
      default: out.emplace_back (texts[k]); break;
    }
  }
  return out;
}

// One row of the table: a kind, sample values, and the exact output expected from building and
// reading them. The EveryKind tests take their expectations from here, so a new kind needs a row
// and an entry in all_kinds, where info_of looks it up.
struct KindCase
{
  // Becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest requires.
  const char *label;
  GstSubAttriType type;
  // GLib puts the failing function's name into a precondition message, and
  // ReaderPreconditionNamesTheReader compares it.
  const char *reader_name;
  // In the order of the kind's fields, and with the exact C type of each: a plain 1 is an int, 1u
  // an unsigned, 1.0f a float. The index of the alternative is later checked against the type of
  // the structure's field.
  Values first;
  LogLine creation;                /* building `first` */
  Logs read_logs;                  /* reading `first` with every output */
  Logs read_logs_without_outputs;  /* reading `first` with every output NULL */
  // Logged at error level when this kind's reader gets another kind.
  const char *wrong_kind;
  // Whether the same text, followed by a newline, also goes to standard output. Region, window and
  // webvttcue do this; the other rows do not.
  bool wrong_kind_printed;
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in KindCase's namespace.
// Without it failures would show the raw bytes of the row.
void
PrintTo (const KindCase &c, std::ostream *os)
{
  *os << c.label;
}

LogLine
debug (const char *text)
{
  return {GST_LEVEL_DEBUG, text};
}

// Texts are compared whole, so spelling, spacing and a trailing newline all count. Floats appear
// with six decimals and colours as unsigned decimals: 0xffffffff reads 4294967295 and 0x80000000
// reads 2147483648. The second read list shows what a trace says when no output was requested:
// zeros and an empty family. Raw data logs nothing in that case, hence its empty list.
const std::vector<KindCase> kCases = {
  {"RawData", GST_SUB_ATTRI_TYPE_RAW_DATA,
   "gst_sub_attributes_raw_data",
   {(const gchar *) "Hello, world"},
   {GST_LEVEL_ERROR, "[downloadable] creating raw subtitle str:[Hello, world]"},
   {debug ("parsing raw subtitle")}, {},
   "error: this is not a raw type attr!", false},

  {"Region", GST_SUB_ATTRI_TYPE_REGION,
   "gst_sub_attributes_region_parse",
   {10.0f, 20.0f, 300.0f, 40.0f},
   debug ("creating a reigon attribute: x(10.000000), y(20.000000), width(300.000000), height(40.000000)."),
   {debug ("parsed new reigon attribute: x(10.000000), y(20.000000), width(300.000000), height(40.000000)")},
   {debug ("parsed new reigon attribute: x(0.000000), y(0.000000), width(0.000000), height(0.000000)")},
   "error: this is not a region attribute!", true},

  {"Window", GST_SUB_ATTRI_TYPE_WINDOW,
   "gst_sub_attributes_window_parse",
   {1.5f, 2.25f, -3, 4, -5, 6, 0xffffffffu, 2.5f, 1u},
   debug ("creating a window attribute: x_padding(1.500000), y_padding(2.250000),l_margin(-3), r_margin(4), t_margin(-5), b_margin(6), bg_color(4294967295), opacity(2.500000), show_bg(1)"),
   {debug ("parsed new window attribute: x_padding(1.500000), y_padding(2.250000),l_margin(-3), r_margin(4), t_margin(-5), b_margin(6), bg_color(4294967295), opacity(2.500000), show_bg(1).")},
   {debug ("parsed new window attribute: x_padding(0.000000), y_padding(0.000000),l_margin(0), r_margin(0), t_margin(0), b_margin(0), bg_color(0), opacity(0.000000), show_bg(0).")},
   "error: this is not a window attribute!", true},

  {"WebVttCue", GST_SUB_ATTRI_TYPE_WEBVTTCUE,
   "gst_sub_attributes_webvttcue_parse",
   {-1.0f, 1, 0, 2, 100.0f, 50.0f, 1, 0},
   debug ("creating a webvtt cue attribute: line(-1.000000),linenum(1),linealign(0),align(2),size(100.000000),pos(50.000000),posalign(1),vertical(0)"),
   {debug ("parsed new webvttcue attribute: line(-1.000000), linenum(1), linealign(0), align(2),size(100.000000), position(50.000000), positionalign(1), vertical(0).")},
   {debug ("parsed new webvttcue attribute: line(0.000000), linenum(0), linealign(0), align(0),size(0.000000), position(0.000000), positionalign(0), vertical(0).")},
   "error: this is not a webvttcue attribute!", true},

  {"Font", GST_SUB_ATTRI_TYPE_FONT,
   "gst_sub_attributes_font_parse",
   {1u, 0u, 12u, (const gchar *) "Sans", 24.5f, 700, 2, 0xffffffffu,
    0x80000000u, 1.0f, 0.5f, 255u, 3u, -1, 4, 5},
   debug ("creating a font attribute: scope(1), start_index(0), stop_index(12), family(Sans), size(24.500000),weight(700), style(2), color(4294967295), bg_color(2147483648), opacity(1.000000), bg_opacity(0.500000), text_outline_color(255), text_outline_tn(3), text_outline_br(-1), v_align(4), h_align(5)"),
   {debug ("passed a font attribute: scope(1), start_index(0), stop_index(12), family(Sans), size(24.500000),weight(700), style(2), color(4294967295), bg_color(2147483648), opacity(1.000000), bg_opacity(0.500000), text_outline_color(255),text_outline_tn(3),text_outline_br(-1), v_align(4), h_align(5)\n)")},
   {debug ("passed a font attribute: scope(0), start_index(0), stop_index(0), family(), size(0.000000),weight(0), style(0), color(0), bg_color(0), opacity(0.000000), bg_opacity(0.000000), text_outline_color(0),text_outline_tn(0),text_outline_br(0), v_align(0), h_align(0)\n)")},
   "error: this is not a font attribute!", false},

  {"SizeWeightStyleColor", GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR,
   "gst_sub_attributes_font_sc_size_weight_style_color_parse",
   {2u, 3u, 9u, 18.0f, 400, 1, 0xffffffffu},
   debug ("creating a font attribute: scope(2), start_index(3), stop_index(9), size(18.000000),weight(400), style(1), color(4294967295)."),
   {debug ("passed a font attribute: scope(2), start_index(3), stop_index(9), size(18.000000),weight(400), style(1), color(4294967295).")},
   {debug ("passed a font attribute: scope(0), start_index(0), stop_index(0), size(0.000000),weight(0), style(0), color(0).")},
   "error: this is not a font attribute shortcut for size_weight_style_color!", false},

  {"ColorsAndOpacities", GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES,
   "gst_sub_attributes_font_sc_colors_and_opacities_parse",
   {1u, 0u, 10u, 0xffffffffu, 0xffffffffu, 0.5f, 1.0f, 0xffffffffu},
   debug ("creating a font attribute: scope(1), start_index(0), stop_index(10), color(4294967295), bg_color(4294967295), opacity(0.500000), bg_opacity(1.000000), text_outline_color(4294967295)"),
   {debug ("passed a font attribute: scope(1), start_index(0), stop_index(10),color(4294967295), bg_color(4294967295), opacity(0.500000), bg_opacity(1.000000), text_outline_color(4294967295)")},
   {debug ("passed a font attribute: scope(0), start_index(0), stop_index(0),color(0), bg_color(0), opacity(0.000000), bg_opacity(0.000000), text_outline_color(0)")},
   "error: this is not a font attribute shortcut for colors_and_opacities!", false},

  /* The five single-property shortcuts; the size range is deliberately
   * reversed: ranges are stored, never ordered or checked. */
  {"Size", GST_SUB_ATTRI_TYPE_FONT_SC_SIZE,
   "gst_sub_attributes_font_sc_size_parse",
   {9u, 3u, 12.75f},
   debug ("creating a font attribute: start_index(9), stop_index(3), size(12.750000)."),
   {debug ("passed a font attribute: start_index(9), stop_index(3), size(12.750000).")},
   {debug ("passed a font attribute: start_index(0), stop_index(0), size(0.000000).")},
   "error: this is not a font attribute shortcut for size!", false},

  {"Weight", GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT,
   "gst_sub_attributes_font_sc_weight_parse",
   {0u, 5u, 700},
   debug ("creating a font attribute: start_index(0), stop_index(5), weight(700)."),
   {debug ("passed a font attribute: start_index(0), stop_index(5), weight(700).")},
   {debug ("passed a font attribute: start_index(0), stop_index(0), weight(0).")},
   "error: this is not a font attribute shortcut for weight!", false},

  {"Style", GST_SUB_ATTRI_TYPE_FONT_SC_STYLE,
   "gst_sub_attributes_font_sc_style_parse",
   {0u, 5u, 2},
   debug ("creating a font attribute: start_index(0), stop_index(5), style(2)."),
   {debug ("passed a font attribute: start_index(0), stop_index(5), style(2).")},
   {debug ("passed a font attribute: start_index(0), stop_index(0), style(0).")},
   "error: this is not a font attribute shortcut for style!", false},

  {"Color", GST_SUB_ATTRI_TYPE_FONT_SC_COLOR,
   "gst_sub_attributes_font_sc_color_parse",
   {1u, 2u, 0xffffffffu},
   debug ("creating a font attribute: start_index(1), stop_index(2), color(4294967295)."),
   {debug ("passed a font attribute: start_index(1), stop_index(2), color(4294967295).")},
   {debug ("passed a font attribute: start_index(0), stop_index(0), color(0).")},
   "error: this is not a font attribute shortcut for color!", false},

  {"Family", GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY,
   "gst_sub_attributes_font_sc_family_parse",
   {0u, 3u, (const gchar *) "Noto Serif"},
   debug ("creating a font attribute: start_index(0), stop_index(3), family(Noto Serif)."),
   {debug ("passed a font attribute: start_index(0), stop_index(3), family(Noto Serif).")},
   {debug ("passed a font attribute: start_index(0), stop_index(0), family().")},
   "error: this is not a font attribute shortcut for family!", false},
};

// Connects a row to its entry in all_kinds, which supplies the field names and the build and read
// calls. The result refers into that table and is not a copy.
const KindInfo &
info_of (GstSubAttriType type)
{
  for (const KindInfo &kind : all_kinds ())
    if (kind.type == type)
      return kind;
  // g_error aborts the process, so no return statement is needed after it. It is reached when a
  // row names a kind that all_kinds lacks.
  g_error ("no kind %d in the table", type);
}

// Converts to the untyped form that the table's build and read calls take. Texts are passed on as
// pointers, so the caller's strings must outlive the slots.
std::vector<Slot>
to_slots (const Values &values)
{
  std::vector<Slot> slots (values.size ());
  for (std::size_t i = 0; i < values.size (); ++i)
    std::visit ([&] (auto v) {
      using T = decltype (v);
      // Sets the one member that belongs to the value's type. Choosing by the variant's
      // alternative is why the rows must use the exact field types.
      if constexpr (std::is_same_v<T, gfloat>) slots[i].f = v;
      else if constexpr (std::is_same_v<T, gint>) slots[i].i = v;
      else if constexpr (std::is_same_v<T, guint>) slots[i].u = v;
      else slots[i].s = v;
    }, values[i]);
  return slots;
}

/* Builds or reads a kind with its values in the C types of its fields. */
GstStructure *
build_kind (const KindCase &c, GstStructure *sibling, const Values &values)
{
  // The temporary slots live until the end of this full expression, long enough for the build call
  // to read them.
  return info_of (c.type).build (sibling, to_slots (values).data ());
}

/* Reads into io, passing NULL for the outputs not in mask; io keeps what
 * the reader did not write. */
GstStructure *
read_kind (const KindCase &c, GstStructure *attribute, Values &io, unsigned mask)
{
  // Preloaded with the caller's values, so whatever the reader leaves unwritten comes back
  // unchanged; the tests with sentinels depend on that.
  std::vector<Slot> slots = to_slots (io);
  // Bit i of mask requests output i: 0 passes NULL throughout, 1u << 2 asks for the third output
  // alone.
  GstStructure *sibling = info_of (c.type).read (attribute, slots.data (), mask);
  // Copies back into the alternative already held, so io must arrive with the right types even
  // when its values are irrelevant.
  for (std::size_t i = 0; i < io.size (); ++i)
    std::visit ([&] (auto &v) {
      using T = std::decay_t<decltype (v)>;
      if constexpr (std::is_same_v<T, gfloat>) v = slots[i].f;
      else if constexpr (std::is_same_v<T, gint>) v = slots[i].i;
      else if constexpr (std::is_same_v<T, guint>) v = slots[i].u;
      else v = slots[i].s;
    }, io[i]);
  return sibling;
}

// Names in table order, which is the order of a row's values, so that index i means the same field
// in both.
std::vector<const char *>
field_names (const KindCase &c)
{
  std::vector<const char *> names;
  for (const FieldInfo &field : info_of (c.type).fields)
    names.push_back (field.name);
  return names;
}

// The line logged after creation whenever a builder gets a null sibling.
const LogLine kNoSibling {GST_LEVEL_WARNING, "warning: we have no sibling to set!"};

// Runs each TEST_P below once per row of kCases, with the type table filled beforehand.
class EveryKind : public ::testing::TestWithParam<KindCase>
{
protected:
  void SetUp () override { gst_sub_attributes_init (); }

  /* Builds `first` with diagnostics silenced. */
  GstStructure *build_quietly (const Values &values, GstStructure *sibling = nullptr)
  {
    // Ends when the function returns, so a capture the test starts afterwards sees none of the
    // building output.
    Capture quiet;
    return build_kind (GetParam (), sibling, values);
  }
};

// Pins what other programs see of an attribute: its name, and the number, order, names and types
// of its fields. A change here would break exchange with them even if builder and reader still
// agreed with each other.
TEST_P (EveryKind, BuildsTheExchangedStructure)
{
  const KindCase &c = GetParam ();
  Capture capture;
  GstStructure *attribute = build_kind (c, nullptr, c.first);
  ASSERT_NE (attribute, nullptr);
  EXPECT_EQ (capture.logs (), (Logs {c.creation, kNoSibling}));
  EXPECT_TRUE (capture.messages ().empty ());
  EXPECT_EQ (capture.printed (), "");

  EXPECT_STREQ (gst_structure_get_name (attribute), info_of (c.type).name);
  ASSERT_EQ ((std::size_t) gst_structure_n_fields (attribute), field_names (c).size ());
  // Ordered like the alternatives of Value, so the index of a sample value selects the GType its
  // field must have.
  static const GType types[] = {G_TYPE_FLOAT, G_TYPE_INT, G_TYPE_UINT, G_TYPE_STRING};
  for (std::size_t i = 0; i < field_names (c).size (); ++i) {
    EXPECT_STREQ (gst_structure_nth_field_name (attribute, i), field_names (c)[i]);
    EXPECT_EQ (gst_structure_get_field_type (attribute, field_names (c)[i]),
        types[c.first[i].index ()]) << field_names (c)[i];
  }

  GstSubAttriType type;
  EXPECT_TRUE (gst_sub_attributes_get_attri_type (attribute, &type));
  EXPECT_EQ (type, c.type);
  gst_structure_free (attribute);
}

TEST_P (EveryKind, ReadsBackEveryValue)
{
  const KindCase &c = GetParam ();
  GstStructure *attribute = build_quietly (c.first);
  Capture capture;
  // Starting from sentinels, an output the reader forgot would keep, say, -77 and fail the
  // comparison instead of passing by luck.
  Values read = sentinels_like (c.first);
  EXPECT_EQ (read_kind (c, attribute, read, kAllOutputs), nullptr);
  EXPECT_TRUE (same_values (read, c.first));
  EXPECT_EQ (capture.logs (), c.read_logs);
  EXPECT_TRUE (capture.messages ().empty ());
  EXPECT_EQ (capture.printed (), "");
  gst_structure_free (attribute);
}

// With every output NULL the reader must write nothing, still log its summary and still step to
// the sibling.
TEST_P (EveryKind, ReadsWithNoOutputs)
{
  const KindCase &c = GetParam ();
  GstStructure *older = build_quietly (c.first);
  GstStructure *attribute = build_quietly (c.first, older);
  Capture capture;
  Values read = sentinels_like (c.first);
  GstStructure *sibling = read_kind (c, attribute, read, 0);
  EXPECT_NE (sibling, nullptr);
  EXPECT_TRUE (same_values (read, sentinels_like (c.first)));
  Logs expected = c.read_logs_without_outputs;
  // The sibling line follows the summary. For raw data the expected list is empty before this, so
  // the sibling line stands alone.
  expected.push_back (debug ("we got a valid sibling!"));
  EXPECT_EQ (capture.logs (), expected);
  gst_structure_free (attribute);
  gst_structure_free (older);
}

// Requests a single output per pass, which shows that outputs are independent and that none is
// written through a neighbour's pointer.
TEST_P (EveryKind, ReadsOneOutputAtATime)
{
  const KindCase &c = GetParam ();
  GstStructure *attribute = build_quietly (c.first);
  Capture quiet;
  for (std::size_t i = 0; i < c.first.size (); ++i) {
    Values read = sentinels_like (c.first);
    Values expected = read;
    // Expected are sentinels throughout except at position i, which matches the single bit set in
    // the mask below.
    expected[i] = c.first[i];
    read_kind (c, attribute, read, 1u << i);
    EXPECT_TRUE (same_values (read, expected)) << "output " << field_names (c)[i];
  }
  gst_structure_free (attribute);
}

TEST_P (EveryKind, ChainOfThreeReadsNewestFirst)
{
  const KindCase &c = GetParam ();
  // Links with different values, oldest first. For a region x runs 10, 10.25, 10.5, so a mixed-up
  // order cannot go unnoticed.
  const Values links[] = {c.first, shifted (c.first, 1), shifted (c.first, 2)};
  GstStructure *a1 = build_quietly (links[0]);
  GstStructure *a2 = build_quietly (links[1], a1);
  GstStructure *a3 = build_quietly (links[2], a2);
  // The older attributes are released before the walk; a3 carries copies of both.
  gst_structure_free (a1);
  gst_structure_free (a2);

  Capture capture;
  std::vector<Values> walked;
  for (GstStructure *link = a3; link != nullptr;) {
    Values read = sentinels_like (c.first);
    link = read_kind (c, link, read, kAllOutputs);
    walked.push_back (read);
  }
  /* The sibling comes after the kind's fields. */
  EXPECT_STREQ (gst_structure_nth_field_name (a3, field_names (c).size ()), "sibling");
  EXPECT_EQ ((std::size_t) gst_structure_n_fields (a3), field_names (c).size () + 1);
  ASSERT_EQ (walked.size (), 3u);
  // The walk starts at the newest link, so the order of links is reversed: walked[0] belongs to
  // links[2].
  EXPECT_TRUE (same_values (walked[0], links[2]));
  EXPECT_TRUE (same_values (walked[1], links[1]));
  EXPECT_TRUE (same_values (walked[2], links[0]));
  EXPECT_EQ (capture.printed (), "we got a valid sibling!\nwe got a valid sibling!\n");
  // Must stay last: the texts in walked are borrowed from the chain and end with it.
  gst_structure_free (a3);
}

// Feeds the reader one structure of each other kind. With 12 rows that makes 11 foreign
// attributes, plus the two bare structures added below.
TEST_P (EveryKind, RefusesEveryOtherKind)
{
  const KindCase &c = GetParam ();
  std::vector<GstStructure *> others;
  for (const KindCase &other : kCases)
    if (other.type != c.type) {
      Capture quiet;
      others.push_back (build_kind (other, nullptr, other.first));
    }
  // Two structures without fields whose names belong to no row, to show that unfamiliar names are
  // refused in the same way as the other buildable kinds.
  others.push_back (gst_structure_new_empty ("sub-attri/unknown"));
  others.push_back (gst_structure_new_empty ("video/x-raw"));

  for (GstStructure *other : others) {
    Capture capture;
    Values read = sentinels_like (c.first);
    EXPECT_EQ (read_kind (c, other, read, kAllOutputs), nullptr);
    EXPECT_TRUE (same_values (read, sentinels_like (c.first)))
        << "wrote outputs from " << gst_structure_get_name (other);
    EXPECT_EQ (capture.logs (), (Logs {{GST_LEVEL_ERROR, c.wrong_kind}}))
        << gst_structure_get_name (other);
    // The log gets the text in either case; standard output gets it, with a newline, only where
    // the row says so.
    EXPECT_EQ (capture.printed (),
        c.wrong_kind_printed ? std::string (c.wrong_kind) + "\n" : "");
    gst_structure_free (other);
  }
}

TEST_P (EveryKind, RefusesASiblingOfAnotherKind)
{
  const KindCase &c = GetParam ();
  const auto here = std::find_if (kCases.begin (), kCases.end (),
      [&c] (const KindCase &k) { return k.type == c.type; });
  // Picks the next row as the foreign kind and wraps around at the end: for the last of the 12
  // rows, (11 + 1) % 12 gives row 0, raw data.
  const KindCase &other = kCases[(here - kCases.begin () + 1) % kCases.size ()];
  GstStructure *foreign;
  {
    Capture quiet;
    foreign = build_kind (other, nullptr, other.first);
  }
  Capture capture;
  GstStructure *attribute = build_kind (c, foreign, c.first);
  ASSERT_NE (attribute, nullptr);
  EXPECT_FALSE (gst_structure_has_field (attribute, "sibling"));
  // The creation line still comes first. The error then takes the place of the "no sibling"
  // warning, as a sibling was given but not accepted.
  EXPECT_EQ (capture.logs (), (Logs {c.creation,
      {GST_LEVEL_ERROR, "error: the sibling has a type different from the attribute!"}}));
  EXPECT_EQ (capture.printed (), "error: the sibling has a type different from the attribute!\n");
  gst_structure_free (attribute);
  gst_structure_free (foreign);
}

// Strips all fields but the last and expects just that output to change. For raw data, with its
// single field, nothing is removed and the test amounts to a plain read.
TEST_P (EveryKind, LeavesMissingFieldsAlone)
{
  const KindCase &c = GetParam ();
  GstStructure *attribute = build_quietly (c.first);
  // Written as i + 1 < size, which cannot wrap for an empty list the way an unsigned size - 1
  // would.
  for (std::size_t i = 0; i + 1 < field_names (c).size (); ++i)
    gst_structure_remove_field (attribute, field_names (c)[i]);
  Capture quiet;
  Values read = sentinels_like (c.first);
  Values expected = read;
  expected.back () = c.first.back ();
  read_kind (c, attribute, read, kAllOutputs);
  EXPECT_TRUE (same_values (read, expected));
  gst_structure_free (attribute);
}

// A null attribute stops the reader at its precondition. The message travels through GLib's
// logging, so the GStreamer debug log stays empty.
TEST_P (EveryKind, ReaderPreconditionNamesTheReader)
{
  const KindCase &c = GetParam ();
  Capture capture;
  Values read = sentinels_like (c.first);
  EXPECT_EQ (read_kind (c, nullptr, read, kAllOutputs), nullptr);
  EXPECT_EQ (capture.messages (), (Messages {
      precondition (c.reader_name, "GST_IS_STRUCTURE (attribute)")}));
  EXPECT_TRUE (capture.logs ().empty ());
}

TEST_P (EveryKind, TracesFollowTheDebugThreshold)
{
  const KindCase &c = GetParam ();
  // Lets errors and warnings through and drops debug lines.
  Capture capture (GST_LEVEL_WARNING);
  GstStructure *attribute = build_kind (c, nullptr, c.first);
  Values read = sentinels_like (c.first);
  read_kind (c, attribute, read, kAllOutputs);
  Logs expected;
  // GStreamer numbers its levels from severe to verbose, so "at most WARNING" means error or
  // warning. Raw data logs its creation at error level and keeps that line; the other kinds lose
  // theirs. The reading traces are at debug level and vanish in all rows.
  if (c.creation.level <= GST_LEVEL_WARNING)
    expected.push_back (c.creation);
  expected.push_back (kNoSibling);
  EXPECT_EQ (capture.logs (), expected);
  gst_structure_free (attribute);
}

// The empty prefix leaves names such as EveryKind.ReadsBackEveryValue/Region, so one kind can be
// selected by its label in a test filter.
INSTANTIATE_TEST_SUITE_P (, EveryKind, ::testing::ValuesIn (kCases),
    [] (const ::testing::TestParamInfo<KindCase> &info) {
      return std::string (info.param.label);
    });

class Kinds : public ::testing::Test
{
protected:
  void SetUp () override { gst_sub_attributes_init (); }
};

// Fails when a kind is added to the enum without a row in kCases. The kinds run from 0 up to the
// unknown one, which serves as the count of buildable kinds and has no row itself.
TEST_F (Kinds, TableCoversEveryBuildableKind)
{
  std::vector<bool> seen (GST_SUB_ATTRI_TYPE_UNKNOWN, false);
  for (const KindCase &c : kCases)
    seen.at (c.type) = true;
  EXPECT_EQ (std::count (seen.begin (), seen.end (), true), GST_SUB_ATTRI_TYPE_UNKNOWN);
}

/* Region: the only builder with preconditions of its own. */

struct RegionSize
{
  gfloat width, height;
  const char *refused;   /* expression quoted, or nullptr when built */
};

TEST_F (Kinds, RegionRefusesAZeroWidthOrHeight)
{
  // The check is a plain comparison with zero. Negative zero equals zero and is refused; NaN is
  // unequal to everything and passes, as do negative and tiny sizes. With both at zero the message
  // names width, which is tested first.
  const RegionSize cases[] = {
    {0.0f, 10.0f, "width != GST_SUB_ATTRI_FLOATE_NONE"},
    {10.0f, 0.0f, "height != GST_SUB_ATTRI_FLOATE_NONE"},
    {0.0f, 0.0f, "width != GST_SUB_ATTRI_FLOATE_NONE"},
    {-0.0f, 10.0f, "width != GST_SUB_ATTRI_FLOATE_NONE"},
    {10.0f, -0.0f, "height != GST_SUB_ATTRI_FLOATE_NONE"},
    {-5.0f, -5.0f, nullptr},
    {NAN, NAN, nullptr},
    {1e-30f, 1e-30f, nullptr},
  };
  GstStructure *sibling = gst_sub_attributes_region_add (nullptr, 1, 1, 1, 1);
  // A snapshot for comparison after each case: neither a refused nor a successful build may alter
  // the sibling passed in.
  GstStructure *untouched = gst_structure_copy (sibling);
  for (const RegionSize &size : cases) {
    Capture capture;
    GstStructure *region =
        gst_sub_attributes_region_add (sibling, 0.0f, 0.0f, size.width, size.height);
    if (size.refused != nullptr) {
      EXPECT_EQ (region, nullptr) << size.refused;
      EXPECT_EQ (capture.messages (), (Messages {
          precondition ("gst_sub_attributes_region_add", size.refused)}));
      // The precondition fires before the creation trace, so a refusal leaves nothing in the debug
      // log.
      EXPECT_TRUE (capture.logs ().empty ());
    } else {
      ASSERT_NE (region, nullptr) << size.width;
      EXPECT_TRUE (capture.messages ().empty ());
      // Each start value differs from what is expected: x and y must become 0, and a built region
      // cannot have a width or height of 0.
      gfloat x = 1, y = 1, w = 0, h = 0;
      gst_sub_attributes_region_parse (region, &x, &y, &w, &h);
      EXPECT_EQ (x, 0.0f);
      EXPECT_EQ (y, 0.0f);
      // NaN never equals itself, so the two NaN cases need the second half of the condition.
      EXPECT_TRUE (w == size.width || (std::isnan (w) && std::isnan (size.width)));
      EXPECT_TRUE (h == size.height || (std::isnan (h) && std::isnan (size.height)));
      gst_structure_free (region);
    }
    EXPECT_TRUE (gst_structure_is_equal (sibling, untouched));
  }
  gst_structure_free (untouched);
  gst_structure_free (sibling);
}

// The summary prints what the outputs hold after reading. The missing x and y show the caller's
// 1.5 and -2, width shows the 8 just read, and height, for which no output was given, shows 0.
TEST_F (Kinds, TraceShowsWhatTheCallerHadForMissingFields)
{
  GstStructure *partial = gst_structure_new ("subtitle-attribute/region",
      "width", G_TYPE_FLOAT, 8.0f, NULL);
  Capture capture;
  gfloat x = 1.5f, y = -2.0f, width = 0.0f;
  gst_sub_attributes_region_parse (partial, &x, &y, &width, nullptr);
  EXPECT_EQ (capture.logs (), (Logs {
      debug ("parsed new reigon attribute: x(1.500000), y(-2.000000), width(8.000000), height(0.000000)")}));
  gst_structure_free (partial);
}

/* WebVTT cue: the position travels in the field "positon". */

TEST_F (Kinds, WebVttPositionTravelsAsPositon)
{
  Capture quiet;
  GstStructure *cue = gst_sub_attributes_webvttcue_add (nullptr, -1.0f, 1, 0,
      2, 100.0f, 50.0f, 1, 0);
  // The field name is part of the exchanged format. Correcting its spelling in the builder or the
  // reader would cut them off from structures made elsewhere, so both spellings are checked.
  EXPECT_TRUE (gst_structure_has_field_typed (cue, "positon", G_TYPE_FLOAT));
  EXPECT_FALSE (gst_structure_has_field (cue, "position"));
  gst_structure_free (cue);

  // A cue using the other spelling: line is read, which proves the kind was accepted, while
  // position keeps the caller's 7 because its field counts as missing.
  GstStructure *spelled_out = gst_structure_new ("subtitle-attribute/webvttcue",
      "line", G_TYPE_FLOAT, 2.0f, "position", G_TYPE_FLOAT, 50.0f, NULL);
  gfloat line = 0.0f, position = 7.0f;
  gst_sub_attributes_webvttcue_parse (spelled_out, &line, nullptr, nullptr,
      nullptr, nullptr, &position, nullptr, nullptr);
  EXPECT_EQ (line, 2.0f);
  EXPECT_EQ (position, 7.0f);
  gst_structure_free (spelled_out);
}

/* Font texts. */

TEST_F (Kinds, FontFamilyIsCopiedAndReadBackBorrowed)
{
  gchar *family = g_strdup ("DejaVu Sans");
  GstStructure *font;
  {
    Capture quiet;
    font = gst_sub_attributes_font_add (nullptr, 0, 0, 1, family, 10, 400,
        0, 0, 0, 1, 1, 0, 0, 0, 0, 0);
  }
  // Freed before reading, so the comparison below holds only if the builder copied the name.
  g_free (family);
  const gchar *read = nullptr;
  Capture quiet;
  gst_sub_attributes_font_parse (font, nullptr, nullptr, nullptr, &read,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ (read, "DejaVu Sans");
  // Same address as the structure's own string: the reader lends it, and it ends with the font.
  EXPECT_EQ (read, gst_structure_get_string (font, "family"));
  gst_structure_free (font);
}

TEST_F (Kinds, NullFamilyIsStoredAsNullText)
{
  Capture capture;
  GstStructure *font = gst_sub_attributes_font_add (nullptr, 0, 0, 1, nullptr,
      10, 400, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ (capture.logs ().at (0), debug ("creating a font attribute: scope(0), start_index(0), stop_index(1), family((null)), size(10.000000),weight(400), style(0), color(0), bg_color(0), opacity(1.000000), bg_opacity(1.000000), text_outline_color(0), text_outline_tn(0), text_outline_br(0), v_align(0), h_align(0)"));
  // The field exists with type string although its value is null, which separates "no family
  // named" from "family absent".
  EXPECT_TRUE (gst_structure_has_field_typed (font, "family", G_TYPE_STRING));

  GstStructure *shortcut = gst_sub_attributes_font_sc_family_add (nullptr, 0, 1, nullptr);
  capture.clear ();
  const gchar *family = "kept";
  const gchar *shortcut_family = "kept";
  gst_sub_attributes_font_parse (font, nullptr, nullptr, nullptr, &family,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr);
  gst_sub_attributes_font_sc_family_parse (shortcut, nullptr, nullptr, &shortcut_family);
  // Both readers replace "kept" with null, so a stored null overwrites the caller's value.
  EXPECT_EQ (family, nullptr);
  EXPECT_EQ (shortcut_family, nullptr);
  // A requested family that is null is traced as (null); one that was not requested is traced as
  // empty, as in the rows of kCases.
  EXPECT_EQ (capture.logs (), (Logs {
      debug ("passed a font attribute: scope(0), start_index(0), stop_index(0), family((null)), size(0.000000),weight(0), style(0), color(0), bg_color(0), opacity(0.000000), bg_opacity(0.000000), text_outline_color(0),text_outline_tn(0),text_outline_br(0), v_align(0), h_align(0)\n)"),
      debug ("passed a font attribute: start_index(0), stop_index(0), family((null)).")}));
  gst_structure_free (font);
  gst_structure_free (shortcut);
}

// Leaves out one output in the middle of the list and expects the 15 others to be filled, with the
// trace showing family() for the gap.
TEST_F (Kinds, FontReadWithoutFamilyOutputFillsTheRest)
{
  GstStructure *font;
  {
    Capture quiet;
    font = gst_sub_attributes_font_add (nullptr, 1, 2, 3, "Sans", 24.5f, 700,
        1, 4, 5, 0.25f, 0.75f, 6, 7, -1, 8, 9);
  }
  guint scope = 0, start = 0, stop = 0, color = 0, bg_color = 0, outline = 0, tn = 0;
  gfloat size = 0, opacity = 0, bg_opacity = 0;
  gint weight = 0, style = 0, br = 0, v_align = 0, h_align = 0;
  Capture capture;
  gst_sub_attributes_font_parse (font, &scope, &start, &stop, nullptr, &size,
      &weight, &style, &color, &bg_color, &opacity, &bg_opacity, &outline,
      &tn, &br, &v_align, &h_align);
  EXPECT_EQ (capture.logs (), (Logs {
      debug ("passed a font attribute: scope(1), start_index(2), stop_index(3), family(), size(24.500000),weight(700), style(1), color(4), bg_color(5), opacity(0.250000), bg_opacity(0.750000), text_outline_color(6),text_outline_tn(7),text_outline_br(-1), v_align(8), h_align(9)\n)")}));
  // Values differ within each C type, 1 to 7 for the unsigned ones, so two outputs swapped inside
  // the reader would show up. Comparing tuples reports a whole group at once.
  EXPECT_EQ (std::make_tuple (scope, start, stop, color, bg_color, outline, tn),
      std::make_tuple (1u, 2u, 3u, 4u, 5u, 6u, 7u));
  EXPECT_EQ (std::make_tuple (size, opacity, bg_opacity),
      std::make_tuple (24.5f, 0.25f, 0.75f));
  EXPECT_EQ (std::make_tuple (weight, style, br, v_align, h_align),
      std::make_tuple (700, 1, -1, 8, 9));
  gst_structure_free (font);
}

/* Two font attributes for two character ranges of one cue, from the
 * producer to the consumer. */
TEST_F (Kinds, TwoFontRangesFromProducerToConsumer)
{
  Capture capture;
  GstStructure *a = gst_sub_attributes_font_add (nullptr, 0, 0, 4, "Sans",
      20, 400, 0, 0xffffffffu, 0, 1, 0, 0, 0, 0, 0, 0);
  ASSERT_NE (a, nullptr);
  EXPECT_EQ (capture.logs ().back (), kNoSibling);

  // Range 5 to 9 continues where a ended at 4. b is built on top of a, so the consumer meets the
  // second range first.
  GstStructure *b = gst_sub_attributes_font_add (a, 0, 5, 9, "Serif",
      20, 700, 1, 0xff0000ffu, 0, 1, 0, 0, 0, 0, 0, 0);
  // The producer may drop a at once, because b holds a copy of it.
  gst_structure_free (a);

  GstSubAttriType type;
  ASSERT_TRUE (gst_sub_attributes_get_attri_type (b, &type));
  EXPECT_EQ (type, GST_SUB_ATTRI_TYPE_FONT);

  capture.clear ();
  guint start = 0, stop = 0, color = 0;
  const gchar *family = nullptr;
  gint weight = 0;
  // Writes into the variables above, so the second read replaces the results of the first; that is
  // why the checks stand between the two calls.
  auto read = [&] (GstStructure *attribute) {
    return gst_sub_attributes_font_parse (attribute, nullptr, &start, &stop,
        &family, nullptr, &weight, nullptr, &color, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  // Points into b and must not be freed on its own; freeing b at the end releases it too.
  GstStructure *copy_of_a = read (b);
  ASSERT_NE (copy_of_a, nullptr);
  // Wrapping family in std::string makes the tuples compare text, where a bare pointer would
  // compare addresses.
  EXPECT_EQ (std::make_tuple (start, stop, std::string (family), weight, color),
      std::make_tuple (5u, 9u, std::string ("Serif"), 700, 0xff0000ffu));
  // The copy of a has no sibling of its own, so the chain ends here with null and without another
  // printed line.
  EXPECT_EQ (read (copy_of_a), nullptr);
  EXPECT_EQ (std::make_tuple (start, stop, std::string (family), weight, color),
      std::make_tuple (0u, 4u, std::string ("Sans"), 400, 0xffffffffu));
  EXPECT_EQ (capture.printed (), "we got a valid sibling!\n");
  EXPECT_TRUE (capture.messages ().empty ());
  gst_structure_free (b);
}

}  // namespace
