/* The cue-to-attribute mapping: every encoding read back with the
 * library's readers, span ranges over multi-byte text, the extension
 * fields, the buffer-meta layout, Pango markup, and the bundled sample
 * read back equal to the parser's cues. */

#include "webvtt-mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "capture.h"
#include "on-stack.h"

#ifdef HAVE_PANGO
#include <pango/pango.h>
#endif

namespace {

using webvtt::Align;
using webvtt::AttributeSet;
using webvtt::Cue;
using webvtt::CueView;
using webvtt::LineAlign;
using webvtt::Node;
using webvtt::PositionAlign;
using webvtt::Region;
using webvtt::Vertical;
using Type = webvtt::Node::Type;

/* gtest names for the rows of a case table. */
const auto case_name = [](const auto &info) {
  std::string name = info.param.name;
  for (char &ch : name)
    if (!g_ascii_isalnum(ch))
      ch = '_';
  return name;
};

// Base of the fixtures below. The parameterised ones add WithParamInterface to it, so their tests
// get the same set-up and the same muted printing.
class Mapping : public ::testing::Test {
 protected:
  /* The library's readers print each sibling step; keep it off stdout.
   * (Tests that look at diagnostics install a Capture of their own.) */
  void SetUp() override
  {
    gst_sub_attributes_init();
    // The print handler belongs to the whole process, so the one replaced here is kept for
    // TearDown to put back; otherwise output from g_print would stay muted after the test.
    saved_print_ = g_set_print_handler([](const gchar *) {});
  }
  void TearDown() override { g_set_print_handler(saved_print_); }

 private:
  GPrintFunc saved_print_ = nullptr;
};

// Builds a leaf. Offsets expected by the tests count the UTF-8 bytes of this string, not its
// characters.
Node
text(std::string t)
{
  Node n;
  n.type = Type::Text;
  n.text = std::move(t);
  return n;
}

// Builds any node that has children. Classes and annotation default to empty, so a plain bold
// element needs only its type and its children, and an empty child list gives an element that
// covers no text.
Node
element(Type type, std::vector<Node> children, std::vector<std::string> classes = {},
        std::string annotation = {})
{
  Node n;
  n.type = type;
  n.children = std::move(children);
  n.classes = std::move(classes);
  n.annotation = std::move(annotation);
  return n;
}

// Builds a timestamp node from seconds. It holds no text, so its span starts and stops at the same
// byte.
Node
timestamp(double seconds)
{
  Node n;
  n.type = Type::Timestamp;
  n.timestamp = seconds;
  return n;
}

// Wraps the top-level nodes in the Root node that map_cue() is given. With an empty list it stands
// for a cue without text, which the tests use when only settings, regions or extension fields
// matter.
Node
root(std::vector<Node> children)
{
  return element(Type::Root, std::move(children));
}

// The raw numbers of one webvttcue attribute, in the order in which the library's reader hands
// them out. The rows of kSettings are positional initialisers of this struct, so a field that
// moves here changes the meaning of every row.
struct CueFields {
  float line;
  gint linenum, linealign, align;
  float size, position;
  gint positionalign, vertical;
};

// Reads the numbers with the library's own reader and not with read_cue(), so that a mistake
// shared by map_cue() and read_cue() still shows. The reader returns the next sibling, hence the
// nullptr: a cue has one webvttcue link and no chain behind it.
CueFields
cue_fields(const AttributeSet &set)
{
  CueFields f{};
  EXPECT_EQ(gst_sub_attributes_webvttcue_parse(set.chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE), &f.line,
                &f.linenum, &f.linealign, &f.align, &f.size, &f.position, &f.positionalign,
                &f.vertical),
            nullptr);
  return f;
}

/* ------------------------------------------------------------------ */
/* Cue settings: each encoding of docs/webvtt-mapping.md, and back.    */

struct SettingsCase {
  const char *name;
  // Applied to a default-constructed Cue, so a row states only what differs from the defaults. A
  // lambda without captures converts to this plain function pointer.
  void (*set)(Cue &);
  CueFields expected;
};

// gtest finds PrintTo through the namespace of its argument, so it has to stand beside the type.
// With it a failure shows the name of the row in place of the bytes of the struct.
void
PrintTo(const SettingsCase &c, std::ostream *os)
{
  *os << c.name;
}

const SettingsCase kSettings[] = {
  {"defaults", [](Cue &) {}, {0.0f, 0, 0, 1, 100.0f, -1.0f, 3, 0}},
  {"line number", [](Cue &c) { c.line = 3; }, {3.0f, 1, 0, 1, 100.0f, -1.0f, 3, 0}},
  {"negative line", [](Cue &c) { c.line = -2; }, {-2.0f, 1, 0, 1, 100.0f, -1.0f, 3, 0}},
  {"fractional line number", [](Cue &c) { c.line = 1.5; }, {1.5f, 1, 0, 1, 100.0f, -1.0f, 3, 0}},
  {"percentage line, start",
   [](Cue &c) { c.line = 10; c.snap_to_lines = false; },
   {10.0f, 2, 0, 1, 100.0f, -1.0f, 3, 0}},
  {"percentage line, center",
   [](Cue &c) { c.line = 50; c.snap_to_lines = false; c.line_align = LineAlign::Center; },
   {50.0f, 2, 1, 1, 100.0f, -1.0f, 3, 0}},
  {"percentage line, end",
   [](Cue &c) { c.line = 100; c.snap_to_lines = false; c.line_align = LineAlign::End; },
   {100.0f, 2, 2, 1, 100.0f, -1.0f, 3, 0}},
  {"line 0%", [](Cue &c) { c.line = 0; c.snap_to_lines = false; },
   {0.0f, 2, 0, 1, 100.0f, -1.0f, 3, 0}},
  {"position, line-left",
   [](Cue &c) { c.position = 20; c.position_align = PositionAlign::LineLeft; },
   {0.0f, 0, 0, 1, 100.0f, 20.0f, 0, 0}},
  {"position, center",
   [](Cue &c) { c.position = 50; c.position_align = PositionAlign::Center; },
   {0.0f, 0, 0, 1, 100.0f, 50.0f, 1, 0}},
  {"position, line-right",
   [](Cue &c) { c.position = 80; c.position_align = PositionAlign::LineRight; },
   {0.0f, 0, 0, 1, 100.0f, 80.0f, 2, 0}},
  {"position 0%", [](Cue &c) { c.position = 0; }, {0.0f, 0, 0, 1, 100.0f, 0.0f, 3, 0}},
  {"size", [](Cue &c) { c.size = 33.5; }, {0.0f, 0, 0, 1, 33.5f, -1.0f, 3, 0}},
  {"size 0", [](Cue &c) { c.size = 0; }, {0.0f, 0, 0, 1, 0.0f, -1.0f, 3, 0}},
  {"align start", [](Cue &c) { c.align = Align::Start; }, {0.0f, 0, 0, 0, 100.0f, -1.0f, 3, 0}},
  {"align end", [](Cue &c) { c.align = Align::End; }, {0.0f, 0, 0, 2, 100.0f, -1.0f, 3, 0}},
  {"align left", [](Cue &c) { c.align = Align::Left; }, {0.0f, 0, 0, 3, 100.0f, -1.0f, 3, 0}},
  {"align right", [](Cue &c) { c.align = Align::Right; }, {0.0f, 0, 0, 4, 100.0f, -1.0f, 3, 0}},
  {"vertical rl", [](Cue &c) { c.vertical = Vertical::RightToLeft; },
   {0.0f, 0, 0, 1, 100.0f, -1.0f, 3, 1}},
  {"vertical lr", [](Cue &c) { c.vertical = Vertical::LeftToRight; },
   {0.0f, 0, 0, 1, 100.0f, -1.0f, 3, 2}},
  {"beyond float range", [](Cue &c) { c.line = 1e300; },
   {INFINITY, 1, 0, 1, 100.0f, -1.0f, 3, 0}},
};

// Derives from the existing fixture plus WithParamInterface; TestWithParam would bring in a second
// ::testing::Test base.
class Settings : public Mapping, public ::testing::WithParamInterface<SettingsCase> {};

// Checks each row twice: first the stored numbers against the table, then the CueView against the
// Cue that was mapped. The first half pins the encoding, the second proves that it can be undone.
TEST_P(Settings, AreEncodedAndReadBack)
{
  const SettingsCase &c = GetParam();
  Cue cue;
  c.set(cue);
  AttributeSet set = webvtt::map_cue(cue, root({}));
  CueFields f = cue_fields(set);
  // Exact comparison is meant here: the fractions in the table, such as 33.5 and 1.5, have exact
  // float forms, and infinity equals itself.
  EXPECT_EQ(f.line, c.expected.line);
  EXPECT_EQ(f.linenum, c.expected.linenum);
  EXPECT_EQ(f.linealign, c.expected.linealign);
  EXPECT_EQ(f.align, c.expected.align);
  EXPECT_EQ(f.size, c.expected.size);
  EXPECT_EQ(f.position, c.expected.position);
  EXPECT_EQ(f.positionalign, c.expected.positionalign);
  EXPECT_EQ(f.vertical, c.expected.vertical);

  std::optional<CueView> view = webvtt::read_cue(set);
  // An ASSERT and not an EXPECT, because the lines below dereference the optional and must not run
  // when it is empty.
  ASSERT_TRUE(view);
  EXPECT_EQ(view->snap_to_lines, cue.snap_to_lines);
  // Presence is compared before the value: an auto line has to come back as no line at all, not as
  // 0, and the value may be read only when both sides have one.
  ASSERT_EQ(view->line.has_value(), cue.line.has_value());
  if (cue.line) {
    // The cue holds a double and the attribute a float, so the expected value takes the same
    // conversion. With 1e300 a plain cast would leave the range of float, while the table expects
    // infinity.
    EXPECT_EQ(*view->line, webvtt::attribute_float(*cue.line));
  }
  EXPECT_EQ(view->line_align, cue.line_align);
  ASSERT_EQ(view->position.has_value(), cue.position.has_value());
  if (cue.position) {
    EXPECT_EQ(*view->position, webvtt::attribute_float(*cue.position));
  }
  EXPECT_EQ(view->position_align, cue.position_align);
  EXPECT_EQ(view->size, webvtt::attribute_float(cue.size));
  EXPECT_EQ(view->align, cue.align);
  EXPECT_EQ(view->vertical, cue.vertical);
  // None of the setters in the table gives the cue a region, so the view must not invent one.
  EXPECT_FALSE(view->region);
}

// Every row becomes a test of its own, with case_name supplying the last part of its name, for
// example Encodings/Settings.AreEncodedAndReadBack/size_0.
INSTANTIATE_TEST_SUITE_P(Encodings, Settings, ::testing::ValuesIn(kSettings),
                         case_name);

/* A hand-built webvttcue (another producer) with values no parser gives:
 * out-of-range integers read as the VTTCue defaults, any negative
 * position as auto, an unknown line mode as auto. */
TEST_F(Mapping, ForeignCueValuesReadAsDefaults)
{
  AttributeSet set;
  set.set_chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE,
                gst_sub_attributes_webvttcue_add(nullptr, 7.0f, 9, 5, -1, 40.0f, -3.0f, 17, 3));
  std::optional<CueView> view = webvtt::read_cue(set);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->line);
  EXPECT_TRUE(view->snap_to_lines);
  EXPECT_EQ(view->line_align, LineAlign::Start);
  EXPECT_EQ(view->align, Align::Center);
  EXPECT_EQ(view->size, 40.0f);
  EXPECT_FALSE(view->position);
  EXPECT_EQ(view->position_align, PositionAlign::Auto);
  EXPECT_EQ(view->vertical, Vertical::Horizontal);
  // This attribute was built without the extension fields, so the identifier and the cue text are
  // missing; they read as empty strings and do not make the whole read fail.
  EXPECT_EQ(view->id, "");
  EXPECT_EQ(view->text, "");

  // Without a webvttcue chain there is no cue to describe, and read_cue() returns an empty
  // optional.
  EXPECT_FALSE(webvtt::read_cue(AttributeSet()));
}

/* ------------------------------------------------------------------ */
/* Regions: the box and the extension fields.                          */

struct RegionCase {
  const char *name;
  // The input in WebVTT terms: width, number of lines and two anchor points. The box in the next
  // fields is what the mapping has to compute from it.
  Region region;
  float x, y, width, height;   // the box as stored
};

void
PrintTo(const RegionCase &c, std::ostream *os)
{
  *os << c.name;
}

// Arguments are width, lines, region anchor x and y, then viewport anchor x and y, all but the
// line count in percent. The identifier is always "r", which the region tests compare against.
Region
make_region(double width, std::uint32_t lines, double rax, double ray, double vax, double vay)
{
  Region r;
  r.id = "r";
  r.width = width;
  r.lines = lines;
  r.region_anchor_x = rax;
  r.region_anchor_y = ray;
  r.viewport_anchor_x = vax;
  r.viewport_anchor_y = vay;
  return r;
}

// The box places the region anchor on the viewport anchor, with 6 percent of height for each line.
// For "anchored top right" the height is 2 * 6 = 12, x is 95 - 100% of 35.5 = 59.5, and y is 8 -
// 0% of 12 = 8. For "centred" the height is 24, x is 50 - 25 = 25 and y is 50 - 12 = 38.
const RegionCase kRegions[] = {
  {"defaults", make_region(100, 3, 0, 100, 0, 100), 0.0f, 82.0f, 100.0f, 18.0f},
  {"anchored bottom left", make_region(40, 3, 0, 100, 10, 90), 10.0f, 72.0f, 40.0f, 18.0f},
  {"anchored top right", make_region(35.5, 2, 100, 0, 95, 8), 59.5f, 8.0f, 35.5f, 12.0f},
  {"centred", make_region(50, 4, 50, 50, 50, 50), 25.0f, 38.0f, 50.0f, 24.0f},
  /* The builder refuses 0.0: zero extents are stored as -FLT_TRUE_MIN. */
  {"no lines", make_region(20, 0, 0, 100, 0, 100), 0.0f, 100.0f, 20.0f, -FLT_TRUE_MIN},
  {"zero width", make_region(0, 1, 100, 0, 30, 0), 30.0f, 0.0f, -FLT_TRUE_MIN, 6.0f},
};

class Regions : public Mapping, public ::testing::WithParamInterface<RegionCase> {};

// Follows one region through three readings: the library's box reader, the raw extension fields,
// and read_cue(). The box alone cannot give back the anchors and the line count, which is why the
// extension fields exist beside it.
TEST_P(Regions, BoxAndExtensionsReadBack)
{
  const RegionCase &c = GetParam();
  Cue cue;
  // A copy, because the rows are const and the scroll setting has to be filled in before the cue
  // gets the region. With it every row also covers the "webvtt-scroll" field.
  auto region = std::make_shared<Region>(c.region);
  region->scroll = webvtt::Scroll::Up;
  cue.region = region;
  AttributeSet set = webvtt::map_cue(cue, root({}));

  GstStructure *attr = set.chain(GST_SUB_ATTRI_TYPE_REGION);
  ASSERT_NE(attr, nullptr);
  // Starting from NAN makes a value that the reader never wrote fail its comparison, since NAN
  // equals nothing. Starting from 0 would hide this for the rows that expect 0.
  gfloat x = NAN, y = NAN, w = NAN, h = NAN;
  EXPECT_EQ(gst_sub_attributes_region_parse(attr, &x, &y, &w, &h), nullptr);
  // x, y and the height come out of arithmetic, so a few units of rounding are allowed. The width
  // is only converted to float and has to match exactly.
  EXPECT_FLOAT_EQ(x, c.x);
  EXPECT_FLOAT_EQ(y, c.y);
  EXPECT_EQ(w, c.width);
  EXPECT_FLOAT_EQ(h, c.height);

  const gchar *id = nullptr, *scroll = nullptr;
  guint lines = 0;
  gfloat rax = NAN, ray = NAN, vax = NAN, vay = NAN;
  // Returns TRUE only if every named field exists with exactly the type given, so this one call
  // also checks the field types. The NULL ends the variable argument list.
  EXPECT_TRUE(gst_structure_get(attr, "webvtt-region-id", G_TYPE_STRING, &id, "webvtt-lines",
                                G_TYPE_UINT, &lines, "webvtt-region-anchor-x", G_TYPE_FLOAT, &rax,
                                "webvtt-region-anchor-y", G_TYPE_FLOAT, &ray,
                                "webvtt-viewport-anchor-x", G_TYPE_FLOAT, &vax,
                                "webvtt-viewport-anchor-y", G_TYPE_FLOAT, &vay, "webvtt-scroll",
                                G_TYPE_STRING, &scroll, NULL));
  EXPECT_STREQ(id, "r");
  EXPECT_STREQ(scroll, "up");
  EXPECT_EQ(lines, c.region.lines);
  // Only one anchor of each pair is compared here; all four are compared through the view below.
  EXPECT_EQ(rax, static_cast<float>(c.region.region_anchor_x));
  EXPECT_EQ(vay, static_cast<float>(c.region.viewport_anchor_y));
  // gst_structure_get() hands out copies of string fields, so both belong to the test despite the
  // const in their type.
  g_free(const_cast<gchar *>(id));
  g_free(const_cast<gchar *>(scroll));

  std::optional<CueView> view = webvtt::read_cue(set);
  // Both optionals are tested in one ASSERT, since the reference below looks through both of them.
  ASSERT_TRUE(view && view->region);
  const webvtt::RegionView &r = *view->region;
  EXPECT_EQ(r.id, "r");
  EXPECT_EQ(r.width, static_cast<float>(c.region.width));
  EXPECT_EQ(r.lines, c.region.lines);
  EXPECT_EQ(r.region_anchor_x, static_cast<float>(c.region.region_anchor_x));
  EXPECT_EQ(r.region_anchor_y, static_cast<float>(c.region.region_anchor_y));
  EXPECT_EQ(r.viewport_anchor_x, static_cast<float>(c.region.viewport_anchor_x));
  EXPECT_EQ(r.viewport_anchor_y, static_cast<float>(c.region.viewport_anchor_y));
  EXPECT_EQ(r.scroll, webvtt::Scroll::Up);
}

INSTANTIATE_TEST_SUITE_P(Boxes, Regions, ::testing::ValuesIn(kRegions), case_name);

/* ------------------------------------------------------------------ */
/* Cue text: plain text and the font shortcuts' byte ranges.           */

struct Link {
  // The kind tells how to read the last field: a weight such as 700, a style number where 2 is
  // italic, or a colour written 0xAARRGGBB. Start and stop are byte offsets into the plain text,
  // with stop one past the last byte.
  GstSubAttriType kind;
  guint start, stop, value;   // weight, style, colour or background colour

  // Needed so that EXPECT_EQ can compare whole vectors of links, which checks number, order and
  // content at once.
  bool operator==(const Link &o) const
  {
    return kind == o.kind && start == o.start && stop == o.stop && value == o.value;
  }
};

// Prints the value in hexadecimal because most rows hold colours; a weight of 700 therefore shows
// as 0x2bc. The stream is set back to decimal for whatever gtest prints next.
void
PrintTo(const Link &l, std::ostream *os)
{
  *os << "{" << gst_sub_attributes_type_to_name(l.kind) << ", " << l.start << ", " << l.stop
      << ", 0x" << std::hex << l.value << std::dec << "}";
}

/* Every font shortcut link of the set, each chain oldest first, in kind
 * order. */
std::vector<Link>
links(const AttributeSet &set)
{
  std::vector<Link> all;
  // This order decides the order of the result: background colours, weights, styles, then
  // foreground colours. The expected lists in kTexts have to follow it, whatever the nesting of
  // the elements.
  for (GstSubAttriType kind :
       {GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES, GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT,
        GST_SUB_ATTRI_TYPE_FONT_SC_STYLE, GST_SUB_ATTRI_TYPE_FONT_SC_COLOR}) {
    std::vector<Link> chain;
    // The loop header has no step: each reader returns the next sibling or nullptr, and assigning
    // that to s moves the loop on. A new case that forgot the assignment would never end.
    for (GstStructure *s = set.chain(kind); s;) {
      Link l{kind, 0, 0, 0};
      // The weight and style readers write through a pointer to a signed integer, so the value
      // passes through this variable before it goes into the unsigned field of the link.
      gint signed_value = 0;
      guint scope = 0, color = 0, outline = 0;
      gfloat opacity = 0, bg_opacity = 0;
      switch (kind) {
        case GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT:
          s = gst_sub_attributes_font_sc_weight_parse(s, &l.start, &l.stop, &signed_value);
          l.value = static_cast<guint>(signed_value);
          break;
        case GST_SUB_ATTRI_TYPE_FONT_SC_STYLE:
          s = gst_sub_attributes_font_sc_style_parse(s, &l.start, &l.stop, &signed_value);
          l.value = static_cast<guint>(signed_value);
          break;
        case GST_SUB_ATTRI_TYPE_FONT_SC_COLOR:
          s = gst_sub_attributes_font_sc_color_parse(s, &l.start, &l.stop, &l.value);
          break;
        // The remaining kind is the combined colours link, used here for the background alone. Its
        // background colour goes into the value, and the scope and the full background opacity are
        // checked on the spot because Link has no room for them.
        default:
          s = gst_sub_attributes_font_sc_colors_and_opacities_parse(
              s, &scope, &l.start, &l.stop, &color, &l.value, &opacity, &bg_opacity, &outline);
          EXPECT_EQ(scope, 2u) << "background only";
          EXPECT_EQ(bg_opacity, 1.0f);
          break;
      }
      // The head of a chain is the newest link and its siblings are older, so putting each one in
      // front turns the order round to oldest first.
      chain.insert(chain.begin(), l);
    }
    all.insert(all.end(), chain.begin(), chain.end());
  }
  return all;
}

// Short names that keep the rows of kTexts readable. W goes with weights and S with style numbers;
// C and BG go with foreground and background colours.
constexpr auto W = GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT;
constexpr auto S = GST_SUB_ATTRI_TYPE_FONT_SC_STYLE;
constexpr auto C = GST_SUB_ATTRI_TYPE_FONT_SC_COLOR;
constexpr auto BG = GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES;

/* The markup is well-formed; where Pango is built with the tests, its
 * parser accepts it, gives back @plain and, for every non-empty link, an
 * attribute of the link's property, value and byte range. */
void
expect_valid_markup(const std::string &markup, const std::string &plain,
                    const std::vector<Link> &expected_links = {})
{
  // GMarkup wants one element around everything and rejects text outside it, whereas cue markup
  // may begin with plain text. Pango supplies such an element itself and gets the unwrapped string
  // below.
  const std::string wrapped = "<markup>" + markup + "</markup>";
  // A parser without callbacks: nothing is collected, only the verdict on well-formedness counts.
  GMarkupParser none{};
  GMarkupParseContext *context =
      g_markup_parse_context_new(&none, static_cast<GMarkupParseFlags>(0), nullptr, nullptr);
  GError *error = nullptr;
  // An element left open shows only in end_parse(). The && skips that call after a failed parse,
  // so an error that is already set is not written a second time.
  EXPECT_TRUE(g_markup_parse_context_parse(context, wrapped.c_str(), -1, &error) &&
              g_markup_parse_context_end_parse(context, &error))
      << (error ? error->message : "") << ": " << markup;
  // Also sets the pointer back to NULL, which the Pango call below needs, since it reports through
  // the same variable.
  g_clear_error(&error);
  g_markup_parse_context_free(context);
#ifdef HAVE_PANGO
  PangoAttrList *attrs = nullptr;
  char *text = nullptr;
  // The failure of an ASSERT leaves only this helper, and the calling test goes on. It has to stop
  // here because the attribute list and the text are not usable after a failed parse.
  ASSERT_TRUE(pango_parse_markup(markup.c_str(), -1, 0, &attrs, &text, nullptr, &error))
      << (error ? error->message : "") << ": " << markup;
  EXPECT_EQ(text, plain);
  // The list holds copies of the attributes, so they are destroyed together with it at the end,
  // apart from the unref of the attribute list.
  GSList *list = pango_attr_list_get_attributes(attrs);
  for (const Link &l : expected_links) {
    // A link over no bytes, such as the one of an empty bold element, leaves no tag in the markup,
    // so there is no attribute to look for.
    if (l.start == l.stop)
      continue;
    bool found = false;
    for (GSList *item = list; item && !found; item = item->next) {
      auto *a = static_cast<PangoAttribute *>(item->data);
      // The range has to match exactly, so an attribute that covers the right text plus one byte
      // more does not count as found.
      if (a->start_index != l.start || a->end_index != l.stop)
        continue;
      auto colour = [&](PangoAttribute *attr) {
        // Pango keeps 16 bits per channel and the links 8, so the high byte of each is taken:
        // 0xffff becomes 0xff. The alpha byte is set to ff because the links handed in are opaque
        // and the colour attribute carries no alpha.
        const PangoColor &c = reinterpret_cast<PangoAttrColor *>(attr)->color;
        return 0xff000000u | (c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8);
      };
      switch (l.kind) {
        case GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT:
          // The attribute type is tested first, and only then is the attribute cast to the struct
          // that belongs to this type; the && keeps the cast from reading an attribute of another
          // layout.
          found = a->klass->type == PANGO_ATTR_WEIGHT &&
                  reinterpret_cast<PangoAttrInt *>(a)->value == static_cast<int>(l.value);
          break;
        case GST_SUB_ATTRI_TYPE_FONT_SC_STYLE:
          found = a->klass->type == PANGO_ATTR_STYLE &&
                  reinterpret_cast<PangoAttrInt *>(a)->value == static_cast<int>(l.value);
          break;
        case GST_SUB_ATTRI_TYPE_FONT_SC_COLOR:
          found = a->klass->type == PANGO_ATTR_FOREGROUND && colour(a) == l.value;
          break;
        default:
          found = a->klass->type == PANGO_ATTR_BACKGROUND && colour(a) == l.value;
          break;
      }
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(l) << " in " << markup;
  }
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
  pango_attr_list_unref(attrs);
  g_free(text);
#else
  (void) plain;
  (void) expected_links;
#endif
}

struct TextCase {
  const char *name;
  // The tree that the mapping starts from, built by hand so that these rows do not depend on the
  // cue text parser.
  Node tree;
  const char *plain;
  std::vector<Link> links;
};

void
PrintTo(const TextCase &c, std::ostream *os)
{
  *os << c.name;
}

// Offsets count bytes. In "zu groß!" the bold part begins after 3 bytes and "groß" has 5, because
// ß takes two, giving 3 to 8. In the ruby row 灯台 takes 6 bytes and the added parenthesis one, so
// the bold とう runs from 7 to 13. Links are listed by kind as links() returns them, so in the
// nested row the outer colour comes last. Class names are matched with their case: "Yellow" gives
// no link.
const TextCase kTexts[] = {
  {"plain", root({text("Zweite Zeile\ngrößer")}), "Zweite Zeile\ngrößer", {}},
  {"bold over two-byte letters",
   root({text("zu "), element(Type::Bold, {text("groß")}), text("!")}),
   "zu groß!", {{W, 3, 8, 700}}},
  {"italic after three-byte text",
   root({text("灯台"), element(Type::Italic, {text("の光")})}), "灯台の光", {{S, 6, 12, 2}}},
  {"four-byte text inside colour",
   root({element(Type::Class, {text("🌊 sea")}, {"yellow"}), text(" 🌊")}), "🌊 sea 🌊",
   {{C, 0, 8, 0xffffff00}}},
  {"nested: outer link first",
   root({element(Type::Class, {element(Type::Bold, {text("Grün "), element(Type::Italic, {text("und")})})},
                 {"lime"})}),
   "Grün und", {{W, 0, 9, 700}, {S, 6, 9, 2}, {C, 0, 9, 0xff00ff00}}},
  {"background and foreground on one element",
   root({element(Type::Class, {text("both")}, {"yellow", "bg_blue"})}), "both",
   {{BG, 0, 4, 0xff0000ff}, {C, 0, 4, 0xffffff00}}},
  {"two colours: the later class wins, as in CSS",
   root({element(Type::Class, {text("x")}, {"yellow", "red"})}), "x",
   {{C, 0, 1, 0xffff0000}, {C, 0, 1, 0xffffff00}}},
  {"classes apply on every element",
   root({element(Type::Voice, {text("Oskar")}, {"cyan"}, "Oskar")}), "Oskar",
   {{C, 0, 5, 0xff00ffff}}},
  {"unknown classes and underline give no shortcut",
   root({element(Type::Class, {text("a")}, {"keeper", "Yellow"}),
         element(Type::Underline, {text("b")})}),
   "ab", {}},
  {"every default colour",
   root({element(Type::Class, {text("w")}, {"white"}), element(Type::Class, {text("l")}, {"lime"}),
         element(Type::Class, {text("c")}, {"cyan"}), element(Type::Class, {text("r")}, {"red"}),
         element(Type::Class, {text("y")}, {"yellow"}),
         element(Type::Class, {text("m")}, {"magenta"}),
         element(Type::Class, {text("b")}, {"blue"}), element(Type::Class, {text("k")}, {"black"}),
         element(Type::Class, {text("W")}, {"bg_white"}),
         element(Type::Class, {text("L")}, {"bg_lime"}),
         element(Type::Class, {text("C")}, {"bg_cyan"}),
         element(Type::Class, {text("R")}, {"bg_red"}),
         element(Type::Class, {text("Y")}, {"bg_yellow"}),
         element(Type::Class, {text("M")}, {"bg_magenta"}),
         element(Type::Class, {text("B")}, {"bg_blue"}),
         element(Type::Class, {text("K")}, {"bg_black"})}),
   "wlcrymbkWLCRYMBK",
   {{BG, 8, 9, 0xffffffff}, {BG, 9, 10, 0xff00ff00}, {BG, 10, 11, 0xff00ffff},
    {BG, 11, 12, 0xffff0000}, {BG, 12, 13, 0xffffff00}, {BG, 13, 14, 0xffff00ff},
    {BG, 14, 15, 0xff0000ff}, {BG, 15, 16, 0xff000000}, {C, 0, 1, 0xffffffff},
    {C, 1, 2, 0xff00ff00}, {C, 2, 3, 0xff00ffff}, {C, 3, 4, 0xffff0000},
    {C, 4, 5, 0xffffff00}, {C, 5, 6, 0xffff00ff}, {C, 6, 7, 0xff0000ff},
    {C, 7, 8, 0xff000000}}},
  {"ruby text in parentheses after its base",
   root({element(Type::Ruby, {text("灯台"), element(Type::RubyText, {element(Type::Bold, {text("とう")}), text("だい")})}),
         text("の")}),
   "灯台(とうだい)の", {{W, 7, 13, 700}}},
  {"timestamps and voice names add no text",
   root({element(Type::Voice, {text("One "), timestamp(29), text("two")}, {}, "Ina")}),
   "One two", {}},
  {"empty element", root({element(Type::Bold, {}), text("x")}), "x", {{W, 0, 0, 700}}},
};

class Texts : public Mapping, public ::testing::WithParamInterface<TextCase> {};

// The set is checked in two ways: link by link through the library's readers, and as markup, where
// expect_valid_markup() looks for the same links again among the attributes that Pango finds.
TEST_P(Texts, SpansAreByteRangesOverThePlainText)
{
  const TextCase &c = GetParam();
  AttributeSet set = webvtt::map_cue(Cue(), c.tree);
  EXPECT_EQ(webvtt::plain_text(set), c.plain);
  EXPECT_EQ(links(set), c.links);
  for (const Link &l : c.links) {
    // These two checks run over the expected links, which the comparison above ties to the real
    // ones. A row whose range passes the end of the text or cuts a character in two fails here, so
    // a wrong table cannot confirm a wrong mapping.
    EXPECT_LE(l.stop, std::string(c.plain).size());
    EXPECT_TRUE(g_utf8_validate(c.plain + l.start, l.stop - l.start, nullptr));
  }
  /* A renderer given the markup sees the same ranges. */
  expect_valid_markup(webvtt::pango_markup(set), c.plain, c.links);
}

INSTANTIATE_TEST_SUITE_P(CueText, Texts, ::testing::ValuesIn(kTexts), case_name);

/* ------------------------------------------------------------------ */
/* Extension fields.                                                    */

TEST_F(Mapping, CueIdentifierTextAndStyleSheetsAreExtensionFields)
{
  Cue cue;
  cue.id = "intro → 1";
  // The raw cue text with its tags and escapes. The tree passed below is empty, which shows that
  // "webvtt-text" is taken from the cue and not rebuilt from the tree.
  cue.text = "<v Ina>The lamp &amp; the sea</v>";
  const webvtt::StyleSheets sheets({"::cue { color: red }", "::cue(b) {}"});
  AttributeSet set = webvtt::map_cue(cue, root({}), sheets);
  GstStructure *attr = set.chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE);
  EXPECT_STREQ(gst_structure_get_string(attr, "webvtt-id"), "intro → 1");
  EXPECT_STREQ(gst_structure_get_string(attr, "webvtt-text"), cue.text.c_str());

  /* One buffer, each sheet followed by a NUL, shared and not copied; its
   * identifier the FNV-1a digest of those bytes. */
  const GValue *held = gst_structure_get_value(attr, "webvtt-style-sheets");
  // G_VALUE_HOLDS is checked before the boxed pointer is taken out, because a field of another
  // type could not be read as a buffer.
  ASSERT_TRUE(held && G_VALUE_HOLDS(held, GST_TYPE_BUFFER));
  GstBuffer *buffer = GST_BUFFER(g_value_get_boxed(held));
  // Compares addresses: the attribute refers to the very buffer that the StyleSheets value holds.
  EXPECT_EQ(buffer, sheets.buffer());
  // The length has to be given because the literal contains NUL bytes; without it the string would
  // stop after the first sheet. It is 20 + 1 + 11 + 1 = 33.
  const std::string bytes("::cue { color: red }\0::cue(b) {}\0", 33);
  EXPECT_EQ(gst_buffer_get_size(buffer), bytes.size());
  EXPECT_EQ(gst_buffer_memcmp(buffer, 0, bytes.data(), bytes.size()), 0);
  guint64 id = 0;
  ASSERT_TRUE(gst_structure_get_uint64(attr, "webvtt-style-sheets-id", &id));
  EXPECT_EQ(id, webvtt::StyleSheets::digest(bytes.data(), bytes.size()));
  EXPECT_EQ(webvtt::StyleSheets::digest("a", 1), 0xaf63dc4c8601ec8cu);   // FNV-1a's own vector
  // Copying a structure takes a reference on a buffer field and leaves the bytes alone, so the
  // same address is expected in the copy. This is what keeps large style sheets cheap when
  // metadata is copied.
  GstStructure *copy = gst_structure_copy(attr);
  EXPECT_EQ(g_value_get_boxed(gst_structure_get_value(copy, "webvtt-style-sheets")), buffer);
  gst_structure_free(copy);

  std::optional<CueView> view = webvtt::read_cue(set);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->id, cue.id);
  EXPECT_EQ(view->text, cue.text);
  // Reading back shares the buffer too, so a reader can notice unchanged sheets by buffer or
  // identifier without looking at the text.
  EXPECT_EQ(view->style_sheets.buffer(), buffer);
  EXPECT_EQ(view->style_sheets.id(), id);
  EXPECT_EQ(view->style_sheets.texts(),
            (std::vector<std::string>{"::cue { color: red }", "::cue(b) {}"}));

  /* Without style sheets there is no field at all; an empty STYLE block
   * is a sheet of its own. */
  AttributeSet bare = webvtt::map_cue(cue, root({}));
  // The fields are left out entirely, so a reader has to test for their presence; they are not
  // stored as an empty buffer or a zero identifier.
  EXPECT_FALSE(gst_structure_has_field(bare.chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE),
                                       "webvtt-style-sheets"));
  EXPECT_FALSE(gst_structure_has_field(bare.chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE),
                                       "webvtt-style-sheets-id"));
  EXPECT_TRUE(webvtt::read_cue(bare)->style_sheets.empty());
  // With a NUL after each sheet, one empty sheet is one byte and differs from no sheets at all.
  // The second list gives 1 + 4 + 1 = 6 bytes and puts empty sheets at both ends, where a reader
  // that splits carelessly would lose them.
  for (const std::vector<std::string> &texts :
       {std::vector<std::string>{""}, std::vector<std::string>{"", "a\nb", ""}}) {
    AttributeSet one = webvtt::map_cue(cue, root({}), webvtt::StyleSheets(texts));
    EXPECT_EQ(webvtt::read_cue(one)->style_sheets.texts(), texts);
  }
}

/* The collector makes one value per change, however many cues ask. */
TEST_F(Mapping, StyleSheetsCollectorMakesOneValuePerChange)
{
  // Asked twice without a change in between, the collector has to return the same buffer. After
  // another add() it returns a different one that holds both sheets in the order they were added,
  // and after clear() an empty value.
  webvtt::StyleSheetsCollector collector;
  EXPECT_TRUE(collector.current().empty());
  collector.add("::cue { color: lime }");
  GstBuffer *first = collector.current().buffer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(collector.current().buffer(), first);
  collector.add("::cue(b) {}");
  EXPECT_NE(collector.current().buffer(), first);
  EXPECT_EQ(collector.current().texts(),
            (std::vector<std::string>{"::cue { color: lime }", "::cue(b) {}"}));
  collector.clear();
  EXPECT_TRUE(collector.current().empty());
}

TEST_F(Mapping, EveryElementIsASpanInDocumentOrder)
{
  // Byte positions in the resulting text: "Ü " ends at 3 and "u" at 4, 灯台 at 10, 字 at 13, the
  // opening parenthesis at 14, じ at 17, the closing one at 18 and "c" at 19. The expected spans
  // below are read off these numbers.
  Node tree = root({
      element(Type::Voice, {text("Ü "), element(Type::Underline, {text("u")})}, {"keeper"}, "Ina"),
      element(Type::Language, {text("灯台"), timestamp(3723.5)}, {}, "ja"),
      element(Type::Ruby, {text("字"), element(Type::RubyText, {text("じ")}, {"small", "x"})}),
      element(Type::Class, {element(Type::Bold, {element(Type::Italic, {text("c")})})}, {"lime"}),
  });
  AttributeSet set = webvtt::map_cue(Cue(), tree);
  EXPECT_EQ(webvtt::plain_text(set), "Ü u灯台字(じ)c");

  // The spans sit on the raw-data attribute, beside the plain text that their offsets refer to.
  GstStructure *raw = set.chain(GST_SUB_ATTRI_TYPE_RAW_DATA);
  const GValue *spans = gst_structure_get_value(raw, "webvtt-spans");
  ASSERT_TRUE(spans && GST_VALUE_HOLDS_ARRAY(spans));
  // The text form pins the name of the span structure, its field names and their types, which the
  // decoded SpanView no longer shows. The string is newly allocated and freed below.
  gchar *first = gst_structure_to_string(gst_value_get_structure(gst_value_array_get_value(spans, 0)));
  EXPECT_STREQ(first, "v, start-index=(uint)0, stop-index=(uint)4, classes=(string)keeper, "
                      "annotation=(string)Ina;");
  g_free(first);

  // Taken out by value, because the optional that read_cue() returns is a temporary and ends with
  // this statement.
  std::vector<webvtt::SpanView> got = webvtt::read_cue(set)->spans;
  struct Expected {
    Type type;
    std::uint32_t start, stop;
    std::vector<std::string> classes;
    std::string annotation;
    double timestamp;
  };
  // Parents come before their children and siblings follow the text. The ruby span, 10 to 18,
  // includes the added parentheses, while the ruby text, 14 to 17, lies between them. The
  // timestamp is a point, 10 to 10, and 3723.5 seconds is 1 h 2 min 3.5 s. The last three spans
  // share one range and keep their nesting only through their order.
  const std::vector<Expected> expected = {
    {Type::Voice, 0, 4, {"keeper"}, "Ina", 0},
    {Type::Underline, 3, 4, {}, "", 0},
    {Type::Language, 4, 10, {}, "ja", 0},
    {Type::Timestamp, 10, 10, {}, "", 3723.5},
    {Type::Ruby, 10, 18, {}, "", 0},
    {Type::RubyText, 14, 17, {"small", "x"}, "", 0},
    {Type::Class, 18, 19, {"lime"}, "", 0},
    {Type::Bold, 18, 19, {}, "", 0},
    {Type::Italic, 18, 19, {}, "", 0},
  };
  // Stops the test when the counts differ, since the loop uses one index for both vectors.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].type, expected[i].type);
    EXPECT_EQ(got[i].start, expected[i].start);
    EXPECT_EQ(got[i].stop, expected[i].stop);
    EXPECT_EQ(got[i].classes, expected[i].classes);
    EXPECT_EQ(got[i].annotation, expected[i].annotation);
    EXPECT_EQ(got[i].timestamp, expected[i].timestamp);
  }
}

/* Extension fields are invisible to the library: its readers and its
 * classification see a plain attribute of the kind. */
TEST_F(Mapping, LibraryIgnoresExtensionFields)
{
  Cue cue;
  cue.id = "x";
  cue.region = std::make_shared<Region>(make_region(40, 3, 0, 100, 10, 90));
  AttributeSet set = webvtt::map_cue(cue, root({element(Type::Underline, {text("u")})}));
  for (GstSubAttriType kind :
       {GST_SUB_ATTRI_TYPE_WEBVTTCUE, GST_SUB_ATTRI_TYPE_REGION, GST_SUB_ATTRI_TYPE_RAW_DATA}) {
    GstSubAttriType type = GST_SUB_ATTRI_TYPE_UNKNOWN;
    // The type starts as UNKNOWN, so the comparison below passes only if the library really
    // recognised the structure.
    EXPECT_TRUE(gst_sub_attributes_get_attri_type(set.chain(kind), &type));
    EXPECT_EQ(type, kind);
  }
  // Installed after the mapping, so it takes in only what the library's readers say about the
  // finished attributes.
  Capture capture(GST_LEVEL_DEBUG);
  const gchar *plain = nullptr;
  EXPECT_EQ(gst_sub_attributes_raw_data(set.chain(GST_SUB_ATTRI_TYPE_RAW_DATA), &plain), nullptr);
  EXPECT_STREQ(plain, "u");
  gfloat x = 0;
  EXPECT_EQ(gst_sub_attributes_region_parse(set.chain(GST_SUB_ATTRI_TYPE_REGION), &x, nullptr,
                                            nullptr, nullptr),
            nullptr);
  // The region anchor x is 0, so the box starts right at the viewport anchor, 10.
  EXPECT_EQ(x, 10.0f);
  // GStreamer's levels grow with verbosity: ERROR is 1 and WARNING is 2. Greater than WARNING
  // therefore means less serious than a warning.
  for (const LogLine &line : capture.logs())
    EXPECT_GT(line.level, GST_LEVEL_WARNING) << line.text;   // no error, no warning
  // Each chain here has a single link, so the readers take no sibling step and have no line to
  // print.
  EXPECT_EQ(capture.printed(), "");
}

TEST_F(Mapping, FieldTableNamesEveryVttAttribute)
{
  std::vector<std::string> properties;
  for (const webvtt::MappedField &f : webvtt::mapped_fields()) {
    properties.push_back(f.property);
    // The flag and the "webvtt-" prefix have to agree in both directions: an extension without the
    // prefix fails, and so does a library field marked as an extension.
    EXPECT_EQ(f.extension, g_str_has_prefix(f.field, "webvtt-")) << f.field;
  }
  // Checks that each of these names has a row; further rows in the table are allowed. "line,
  // snapToLines" is a single entry, since the line and its mode are documented together.
  for (const char *name : {"id", "text", "vertical", "line, snapToLines", "lineAlign", "position",
                           "positionAlign", "size", "align", "region.id", "width", "lines",
                           "regionAnchorX", "regionAnchorY", "viewportAnchorX",
                           "viewportAnchorY", "scroll"})
    EXPECT_NE(std::find(properties.begin(), properties.end(), name), properties.end()) << name;
}

/* docs/webvtt-mapping.md has a row for every field of the table. */
TEST_F(Mapping, DocumentationListsEveryField)
{
  // The path is a macro that the build has to define. It is streamed into the failure message so
  // that a wrong path shows at once.
  std::ifstream in(WEBVTT_MAPPING_DOC);
  ASSERT_TRUE(in) << WEBVTT_MAPPING_DOC;
  std::stringstream doc;
  doc << in.rdbuf();
  // Searching with the double quotes included keeps a field name from being found inside a longer
  // one: "scope" with its quotes does not match a word that merely contains it.
  for (const webvtt::MappedField &f : webvtt::mapped_fields())
    EXPECT_NE(doc.str().find(std::string("\"") + f.field + "\""), std::string::npos) << f.field;
  // Names that are looked for in addition to the table, among them the fields of the span
  // structures.
  for (const char *field : {"start-index", "stop-index", "classes", "annotation", "timestamp",
                            "scope"})
    EXPECT_NE(doc.str().find(std::string("\"") + field + "\""), std::string::npos) << field;
}

/* ------------------------------------------------------------------ */
/* The buffer-meta layout.                                              */

Cue
rich_cue()
{
  // The identifier contains a comma, quotes and a semicolon, which have a meaning of their own in
  // the text form of a GstStructure. The round trip through text would break on them without
  // proper escaping.
  Cue cue;
  cue.id = "a, \"b\"; c";
  cue.text = "<b>x</b>";
  cue.line = -1;
  cue.position = 12.5;
  cue.size = 60;
  cue.align = Align::Left;
  cue.region = std::make_shared<Region>(make_region(35.5, 2, 100, 0, 95, 8));
  return cue;
}

// Produces one link of each font shortcut kind: background and colour from the classes, weight
// from the bold part, style from the italic one. The underline has no shortcut and survives only
// as a span. The words need not agree with the cue text of rich_cue(), since the two are stored
// separately.
Node
rich_tree()
{
  return root({element(Type::Class,
                       {text("größer "), element(Type::Bold, {text("[x]")}),
                        element(Type::Italic, {text("y")}), element(Type::Underline, {text("z")})},
                       {"yellow", "bg_blue"})});
}

// Compares the main fields of two views, with the spans only by number. That is enough here
// because the caller also compares the whole chains with gst_structure_is_equal(). Floats are
// compared exactly, as both sides come from the same stored values.
void
expect_same_cue(const CueView &a, const CueView &b)
{
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.line, b.line);
  EXPECT_EQ(a.snap_to_lines, b.snap_to_lines);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.align, b.align);
  EXPECT_EQ(a.plain_text, b.plain_text);
  EXPECT_EQ(a.spans.size(), b.spans.size());
  EXPECT_EQ(a.style_sheets.texts(), b.style_sheets.texts());
  EXPECT_EQ(a.style_sheets.id(), b.style_sheets.id());
  ASSERT_EQ(a.region.has_value(), b.region.has_value());
  if (a.region) {
    EXPECT_EQ(a.region->id, b.region->id);
    EXPECT_EQ(a.region->width, b.region->width);
    EXPECT_EQ(a.region->lines, b.region->lines);
    EXPECT_EQ(a.region->viewport_anchor_x, b.region->viewport_anchor_x);
  }
}

TEST_F(Mapping, MetaStructureRoundTrip)
{
  AttributeSet set = webvtt::map_cue(rich_cue(), rich_tree(), webvtt::StyleSheets({"::cue {}"}));
  // A new structure that the test owns and frees at the end. The set keeps its own chains and is
  // still used for comparison below.
  GstStructure *meta = set.to_structure("GstSubAttributesMeta");
  /* One field per kind present, named by the kind, holding the chain. */
  std::vector<std::string> names;
  for (int i = 0; i < gst_structure_n_fields(meta); ++i)
    names.push_back(gst_structure_nth_field_name(meta, i));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "subtitle-attribute/region",
                       "subtitle-attribute-font-shotcut/colors-and-opacities",
                       "subtitle-attribute-font-shotcut/weight",
                       "subtitle-attribute-font-shotcut/style",
                       "subtitle-attribute-font-shotcut/color",
                       "subtitle-attribute/webvttcue",
                       "subtitle/raw-data"}));
  const GstStructure *held = nullptr;
  // Points into meta and must not be freed by itself.
  held = gst_value_get_structure(gst_structure_get_value(meta, "subtitle/raw-data"));
  EXPECT_TRUE(gst_structure_is_equal(held, set.chain(GST_SUB_ATTRI_TYPE_RAW_DATA)));

  std::optional<CueView> direct = webvtt::read_cue(set);
  ASSERT_TRUE(direct);
  // The first pass reads the structure as it is, the second after it was written out as text and
  // parsed again.
  for (bool through_text : {false, true}) {
    SCOPED_TRACE(through_text ? "through gst_structure_to_string" : "structure");
    // In the first pass this is only another name for meta, so the end of the loop frees it only
    // when it is a different structure. Otherwise meta would be freed here and again after the
    // loop.
    GstStructure *copy = meta;
    if (through_text) {
      gchar *serialised = gst_structure_to_string(meta);
      copy = gst_structure_from_string(serialised, nullptr);
      g_free(serialised);
      ASSERT_NE(copy, nullptr);
    }
    AttributeSet back = AttributeSet::from_structure(copy);
    // Goes over every kind and also compares absence, so a kind that appears from nowhere on
    // reading back fails as much as one that got lost.
    for (std::size_t k = 0; k < AttributeSet::kKindCount; ++k) {
      auto kind = static_cast<GstSubAttriType>(k);
      ASSERT_EQ(back.chain(kind) == nullptr, set.chain(kind) == nullptr) << k;
      if (set.chain(kind)) {
        EXPECT_TRUE(gst_structure_is_equal(back.chain(kind), set.chain(kind))) << k;
      }
    }
    // This overload reads the structure directly, without an AttributeSet in between; its result
    // has to equal the one read from the original set.
    std::optional<CueView> view = webvtt::read_cue(copy);
    ASSERT_TRUE(view);
    expect_same_cue(*view, *direct);
    EXPECT_EQ(webvtt::pango_markup(back), webvtt::pango_markup(set));
    if (copy != meta)
      gst_structure_free(copy);
  }
  gst_structure_free(meta);
}

TEST_F(Mapping, FromStructureIgnoresWhatIsNoChain)
{
  GstStructure *meta = gst_structure_new("m", "subtitle/raw-data", G_TYPE_STRING, "not a chain",
                                         "other", G_TYPE_INT, 3, NULL);
  GstStructure *cue = gst_sub_attributes_webvttcue_add(nullptr, 0, 0, 0, 1, 100, -1, 3, 0);
  // gst_structure_set() stores a copy under each name, so the same cue may be given twice and is
  // still freed by the test afterwards. The copy under the region's name is the trap: a structure
  // of the right type but of the wrong kind.
  gst_structure_set(meta, "subtitle-attribute/webvttcue", GST_TYPE_STRUCTURE, cue,
                    "subtitle-attribute/region", GST_TYPE_STRUCTURE, cue, NULL);
  gst_structure_free(cue);
  AttributeSet set = AttributeSet::from_structure(meta);
  EXPECT_EQ(set.chain(GST_SUB_ATTRI_TYPE_RAW_DATA), nullptr);
  EXPECT_EQ(set.chain(GST_SUB_ATTRI_TYPE_REGION), nullptr) << "a webvttcue under the region's name";
  // A second reader with the same duty: it too has to pass over the webvttcue under the region's
  // name and still find the real one.
  std::optional<CueView> direct = webvtt::read_cue(meta);   // reads the meta in place
  ASSERT_TRUE(direct);
  EXPECT_FALSE(direct->region);
  // The cast chooses the overload that takes a structure pointer; a null structure yields no view.
  EXPECT_FALSE(webvtt::read_cue(static_cast<const GstStructure *>(nullptr)));
  EXPECT_NE(set.chain(GST_SUB_ATTRI_TYPE_WEBVTTCUE), nullptr);
  EXPECT_TRUE(AttributeSet::from_structure(nullptr).empty());
  // The set is used again below, after meta is gone, so from_structure() has to hold chains of its
  // own and not pointers into the structure it was given.
  gst_structure_free(meta);

  /* set_fields() replaces fields of the same name in a structure. */
  GstStructure *target = gst_structure_new("t", "subtitle-attribute/webvttcue", G_TYPE_INT, 1, NULL);
  // The target starts with an integer under the cue's field name, so finding a structure there
  // afterwards proves a replacement.
  set.set_fields(target);
  EXPECT_TRUE(GST_VALUE_HOLDS_STRUCTURE(gst_structure_get_value(target, "subtitle-attribute/webvttcue")));
  gst_structure_free(target);
}

TEST_F(Mapping, AttributeSetOwnsAndMoves)
{
  AttributeSet a = webvtt::map_cue(rich_cue(), rich_tree());
  GstStructure *raw = a.chain(GST_SUB_ATTRI_TYPE_RAW_DATA);
  // A move hands over the chain pointers themselves. The same address on the other side shows that
  // nothing was copied, and the source is left empty and can be assigned to again.
  AttributeSet b = std::move(a);
  EXPECT_EQ(b.chain(GST_SUB_ATTRI_TYPE_RAW_DATA), raw);
  EXPECT_TRUE(a.empty());
  a = std::move(b);
  EXPECT_EQ(a.chain(GST_SUB_ATTRI_TYPE_RAW_DATA), raw);
  // From here the caller owns the chain and the set has forgotten it. It is given back with
  // set_chain() below, which makes the set its owner once more; otherwise it would leak.
  GstStructure *taken = a.take_chain(GST_SUB_ATTRI_TYPE_RAW_DATA);
  EXPECT_EQ(taken, raw);
  EXPECT_EQ(a.chain(GST_SUB_ATTRI_TYPE_RAW_DATA), nullptr);
  a.set_chain(GST_SUB_ATTRI_TYPE_RAW_DATA, taken);
  a.set_chain(GST_SUB_ATTRI_TYPE_UNKNOWN, gst_structure_new_empty("x"));   // freed, not kept
  EXPECT_EQ(a.chain(GST_SUB_ATTRI_TYPE_UNKNOWN), nullptr);
}

/* ------------------------------------------------------------------ */
/* Pango markup.                                                        */

struct MarkupCase {
  const char *name;
  // The tree is mapped first and the markup is then made from the attributes alone, so these rows
  // cover both steps.
  Node tree;
  const char *markup;
};

void
PrintTo(const MarkupCase &c, std::ostream *os)
{
  *os << c.name;
}

// Where background and foreground cover the same range, the background tag is the outer one.
// Opaque colours are written with six digits, without alpha. Ruby and voice elements give no tags,
// and a link over an empty range leaves none either.
const MarkupCase kMarkup[] = {
  {"escaped text", root({text("Fish & chips <3 \"quoted\" 'single' > done")}),
   "Fish &amp; chips &lt;3 &quot;quoted&quot; &apos;single&apos; &gt; done"},
  {"bold italic underline",
   root({element(Type::Bold, {text("b")}), element(Type::Italic, {text("i")}),
         element(Type::Underline, {text("u&")})}),
   "<b>b</b><i>i</i><u>u&amp;</u>"},
  {"nested colours",
   root({element(Type::Class, {text("a"), element(Type::Class, {text("b")}, {"red"}), text("c")},
                 {"yellow", "bg_blue"})}),
   "<span background=\"#0000FF\"><span foreground=\"#FFFF00\">a<span foreground=\"#FF0000\">b"
   "</span>c</span></span>"},
  {"multi-byte text with spans",
   root({text("灯"), element(Type::Bold, {text("台 🌊")}), text("é")}),
   "灯<b>台 🌊</b>é"},
  {"ruby and voices", root({element(Type::Voice, {element(Type::Ruby, {text("字"), element(Type::RubyText, {text("じ")})})}, {}, "Ina")}),
   "字(じ)"},
  {"empty spans leave no tags", root({element(Type::Bold, {}), text("x")}), "x"},
};

class Markups : public Mapping, public ::testing::WithParamInterface<MarkupCase> {};

// Beyond the exact string, the markup is parsed again and compared with the links read from the
// same set, so a row with a mistake in its tags also fails against the attributes.
TEST_P(Markups, AreEscapedAndNested)
{
  const MarkupCase &c = GetParam();
  AttributeSet set = webvtt::map_cue(Cue(), c.tree);
  std::string markup = webvtt::pango_markup(set);
  EXPECT_EQ(markup, c.markup);
  expect_valid_markup(markup, webvtt::plain_text(set), links(set));
}

INSTANTIATE_TEST_SUITE_P(Pango, Markups, ::testing::ValuesIn(kMarkup), case_name);

/* Shortcuts from another producer: ranges that cross are split so the
 * tags nest; ranges past the end or inside a character are moved back to
 * a character boundary; colours keep their alpha. */
TEST_F(Mapping, MarkupOfForeignRanges)
{
  AttributeSet set;
  // Six bytes in all, since "é" takes two: it covers bytes 4 and 5. The bold range 0 to 3 stays as
  // it is, the style range 2 to 5 shrinks to 2 to 4, and the colour range 1 to 99 becomes 1 to 6.
  set.set_chain(GST_SUB_ATTRI_TYPE_RAW_DATA, gst_sub_attributes_rawdata_add(nullptr, "abcdé"));
  set.set_chain(GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT,
                gst_sub_attributes_font_sc_weight_add(nullptr, 0, 3, 700));
  set.set_chain(GST_SUB_ATTRI_TYPE_FONT_SC_STYLE,
                gst_sub_attributes_font_sc_style_add(nullptr, 2, 5, 2));   // 5: inside "é"
  // Alpha comes first in the attribute and last in the markup: 0x80ff0000 is written #FF000080.
  // The colour crosses the end of the bold range at byte 3, so the colour and italic tags are
  // closed before the bold one and opened again behind it.
  set.set_chain(GST_SUB_ATTRI_TYPE_FONT_SC_COLOR,
                gst_sub_attributes_font_sc_color_add(nullptr, 1, 99, 0x80ff0000));
  EXPECT_EQ(webvtt::pango_markup(set),
            "<b>a<span foreground=\"#FF000080\">b<i>c</i></span></b>"
            "<span foreground=\"#FF000080\"><i>d</i>é</span>");
}

/* The markup reads the font shortcut links itself, as the library's
 * readers read them (a field of another type counts as missing, a sibling
 * of another kind or no structure ends the chain), without their printed
 * line per step; links it cannot read plainly, and every link while the
 * readers' DEBUG lines are taken (as the other tests here run), go
 * through the readers. Both ways give the same text; only the readers
 * print. */
struct WeightChainCase {
  const char *name;
  // A function and not a finished structure, because the AttributeSet takes ownership of the chain
  // and each run needs a fresh one.
  std::function<GstStructure *()> chain;   // the weight kind's chain
  const char *markup;
  const char *printed;                     // without the readers' DEBUG lines
};

// Makes the second structure the older neighbour of the first. The field gets a copy, so the
// original sibling is freed here and the caller has only the returned link to look after.
GstStructure *
with_sibling(GstStructure *link, GstStructure *sibling)
{
  gst_structure_set(link, "sibling", GST_TYPE_STRUCTURE, sibling, nullptr);
  gst_structure_free(sibling);
  return link;
}

// The text is "abcdef". In "field of another type" the start index 1 is stored as a signed
// integer; it counts as missing and reads as 0, so the bold begins at "a" and not at "b". A
// sibling that is not a weight link ends the chain but keeps the links before it, and a style link
// as the head gives no weight at all. Only the sibling of the wrong kind prints a line.
const WeightChainCase kWeightChains[] = {
  {"two links",
   [] { return with_sibling(gst_sub_attributes_font_sc_weight_add(nullptr, 0, 4, 700),
                            gst_sub_attributes_font_sc_weight_add(nullptr, 1, 2, 400)); },
   "<b>a<span weight=\"400\">b</span>cd</b>ef", ""},
  {"sibling of another kind",
   [] { return with_sibling(gst_sub_attributes_font_sc_weight_add(nullptr, 0, 4, 700),
                            gst_sub_attributes_font_sc_style_add(nullptr, 1, 2, 2)); },
   "<b>abcd</b>ef", "error: we got an invalid sibling!\n"},
  {"sibling that is no structure",
   [] {
     GstStructure *link = gst_sub_attributes_font_sc_weight_add(nullptr, 0, 4, 700);
     // The field exists but holds a string, which is a different case from a structure of the
     // wrong kind: the chain ends without a message.
     gst_structure_set(link, "sibling", G_TYPE_STRING, "x", nullptr);
     return link;
   },
   "<b>abcd</b>ef", ""},
  {"field of another type",
   [] {
     GstStructure *link = gst_sub_attributes_font_sc_weight_add(nullptr, 1, 4, 700);
     gst_structure_set(link, "start-index", G_TYPE_INT, 1, nullptr);
     return link;
   },
   "<b>abcd</b>ef", ""},
  {"link of another kind", [] { return gst_sub_attributes_font_sc_style_add(nullptr, 1, 2, 2); },
   "abcdef", ""},
};

class WeightChains : public Mapping, public ::testing::WithParamInterface<WeightChainCase> {};

TEST_P(WeightChains, ReadAsTheLibrarysReadersReadThem)
{
  const WeightChainCase &c = GetParam();
  AttributeSet set;
  set.set_chain(GST_SUB_ATTRI_TYPE_RAW_DATA, gst_sub_attributes_rawdata_add(nullptr, "abcdef"));
  set.set_chain(GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT, c.chain());
  // Debugging is still active at this point, so this call goes through the library's readers.
  // Their output falls to the silent handler of the fixture.
  const std::string through_readers = webvtt::pango_markup(set);
  // This switch is global. It has to be turned on again below, or later tests that rely on DEBUG
  // lines would run under other conditions.
  gst_debug_set_active(FALSE);   // no DEBUG lines taken: the markup's own reading
  std::string markup, printed;
  {
    // Lives in a scope of its own, so the printed text is copied out while the capture exists and
    // the earlier handlers are back before anything is compared.
    Capture capture(GST_LEVEL_NONE);
    markup = webvtt::pango_markup(set);
    printed = capture.printed();
  }
  gst_debug_set_active(TRUE);
  EXPECT_EQ(markup, c.markup);
  EXPECT_EQ(through_readers, c.markup);
  EXPECT_EQ(printed, c.printed);
}

INSTANTIATE_TEST_SUITE_P(Pango, WeightChains, ::testing::ValuesIn(kWeightChains), case_name);

/* ------------------------------------------------------------------ */
/* Cue text of any depth and length: no recursion, bounded chains.      */

std::size_t
chain_length(GstStructure *link)
{
  // Follows the "sibling" fields by hand and not with the library's readers, which would print a
  // line for each step. An empty chain has length 0.
  std::size_t n = 0;
  for (; link; ++n) {
    const GValue *sibling = gst_structure_get_value(link, "sibling");
    link = sibling ? const_cast<GstStructure *>(gst_value_get_structure(sibling)) : nullptr;
  }
  return n;
}

TEST_F(Mapping, DeepAndLongCueTextsStayBounded)
{
  // The text holds this many nested, unclosed bold elements around everything, followed by as many
  // short italic ones: the first half tests depth, the second length.
  constexpr int kElements = 20000;
  std::string text;
  for (int i = 0; i < kElements; ++i)
    text += "<b>";
  text += "x";
  for (int i = 0; i < kElements; ++i)
    text += "<i>y</i>";
  Cue cue;
  cue.text = text;
  // Runs the work with a 256 KiB stack. Recursion over 20000 levels would leave about 13 bytes for
  // each call, far less than a stack frame, so code that recurses per level cannot pass here.
  on_stack(256 * 1024, [&] {
    // This overload takes no tree and works from the cue text itself, so parsing and mapping both
    // run on the small stack.
    AttributeSet set = webvtt::map_cue(cue);
    EXPECT_EQ(webvtt::plain_text(set), "x" + std::string(kElements, 'y'));
    /* The first 4096 elements are spans, the others counted; the text
     * keeps them all. Each shortcut chain stops at 256 links, the
     * outermost and first elements; the <i> lie past the spans. */
    std::optional<CueView> view = webvtt::read_cue(set);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->spans.size(), 4096u);
    // 40000 elements less the 4096 that are kept leaves 35904.
    EXPECT_EQ(view->spans_left_out, 2u * kElements - 4096u);
    EXPECT_EQ(view->text, text);
    EXPECT_EQ(chain_length(set.chain(GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT)), 256u);
    EXPECT_EQ(chain_length(set.chain(GST_SUB_ATTRI_TYPE_FONT_SC_STYLE)), 0u);
    std::string markup = webvtt::pango_markup(set);
    // The first 768 bytes have to be the 256 opening bold tags, one for each link in the chain;
    // compare() returns 0 when they are equal.
    EXPECT_EQ(markup.compare(0, 3 * 256, [] {
      std::string b;
      for (int i = 0; i < 256; ++i)
        b += "<b>";
      return b;
    }()), 0);
    // No links are passed, so only the well-formedness and the plain text are checked.
    expect_valid_markup(markup, "x" + std::string(kElements, 'y'));
  });
}

/* Past the first 4096 elements and timestamps, the text is what it is
 * with all of them (a ruby text still in its parentheses), from the
 * parsing rules and from a tree alike. */
struct PastTheSpans {
  const char *name;
  std::string text;
  std::string plain;
  // How many elements and timestamps the text contains. The test derives from it both the number
  // of spans kept and the number left out.
  std::size_t elements;
};

void
PrintTo(const PastTheSpans &c, std::ostream *out)
{
  *out << c.name;
}

// Repeats a string, which std::string's own constructor offers only for a single character.
std::string
times(const std::string &unit, std::size_t n)
{
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += unit;
  return out;
}

class SpansBound : public Mapping, public testing::WithParamInterface<PastTheSpans> {};

TEST_P(SpansBound, TheTextKeepsWhatLiesPastThem)
{
  const PastTheSpans &c = GetParam();
  Cue cue;
  cue.text = c.text;
  // Both ways of calling map_cue() share the limit and have to agree on every row: one works from
  // the cue text, the other from a tree parsed beforehand.
  for (int path = 0; path < 2; ++path) {
    SCOPED_TRACE(path == 0 ? "from the parsing rules" : "from a tree");
    AttributeSet set = path == 0 ? webvtt::map_cue(cue)
                                 : webvtt::map_cue(cue, webvtt::parse_cue_text(cue.text));
    EXPECT_EQ(webvtt::plain_text(set), c.plain);
    std::optional<CueView> view = webvtt::read_cue(set);
    ASSERT_TRUE(view);
    // At or below the limit every element has a span and nothing is counted as left out; above it
    // the two numbers add up to all the elements.
    EXPECT_EQ(view->spans.size(), std::min<std::size_t>(c.elements, 4096));
    EXPECT_EQ(view->spans_left_out, c.elements > 4096 ? c.elements - 4096 : 0);
    // Parentheses may be added to the text after the last span was recorded, so it is checked that
    // no span reaches past the final text.
    for (const webvtt::SpanView &span : view->spans)
      EXPECT_LE(span.stop, c.plain.size());
  }
}

// The limit falls in a different place in each row. Behind 4096 class elements a whole ruby lies
// beyond it: 4098 elements, 2 left out. With 2100 rubies of two elements each it falls after the
// 2048th, leaving out 104. The unclosed row needs its 3000 closing parentheses at the end of the
// text although 1904 elements have no span. The last row meets the limit exactly and leaves out
// none.
INSTANTIATE_TEST_SUITE_P(
    Mapping, SpansBound,
    testing::Values(
        PastTheSpans{"ruby_nested_past_them", times("<c>", 4096) + "<ruby>a<rt>b</rt></ruby>",
                     "a(b)", 4098},
        PastTheSpans{"ruby_siblings_across_them", times("<ruby>a<rt>b</rt></ruby>", 2100),
                     times("a(b)", 2100), 4200},
        PastTheSpans{"timestamps_past_them", times("<00:00:01.000>w", 5000), times("w", 5000),
                     5000},
        PastTheSpans{"unclosed_past_them", times("<ruby><rt>", 3000) + "z",
                     times("(", 3000) + "z" + times(")", 3000), 6000},
        PastTheSpans{"exactly_as_many", times("<b>", 4096) + "x", "x", 4096}),
    [](const testing::TestParamInfo<PastTheSpans> &info) { return std::string(info.param.name); });

/* ------------------------------------------------------------------ */
/* Diagnostics: mapping and reading back write nothing to stdout.       */

TEST_F(Mapping, MappingAndReadingPrintNothing)
{
  // Takes the place of the fixture's silent handler, so that printed text is collected and can be
  // compared with nothing.
  Capture capture(GST_LEVEL_NONE);
  AttributeSet set = webvtt::map_cue(rich_cue(), rich_tree());
  std::optional<CueView> view = webvtt::read_cue(set);
  EXPECT_EQ(capture.printed(), "");
  EXPECT_TRUE(capture.messages().empty());
  /* The markup walks the font shortcut chains; while the readers' DEBUG
   * lines are taken (as here) it reads them with the readers, which print
   * one line per step, and only those (WeightChains: without DEBUG lines,
   * nothing). Here: one colour, one background, one weight, one style
   * link, so no step. */
  webvtt::pango_markup(set);
  EXPECT_EQ(capture.printed(), "");
  // Two bold elements side by side make a weight chain of two links. Reading it takes one sibling
  // step, hence exactly one printed line below.
  AttributeSet two = webvtt::map_cue(Cue(), root({element(Type::Bold, {text("a")}),
                                                  element(Type::Bold, {text("b")})}));
  webvtt::pango_markup(two);
  EXPECT_EQ(capture.printed(), "we got a valid sibling!\n");
}

/* ------------------------------------------------------------------ */
/* The bundled sample: each cue read back equals the parser's cue.      */

TEST_F(Mapping, SampleCuesReadBackEqualTheParsersCues)
{
  std::ifstream in(WEBVTT_SAMPLE);
  ASSERT_TRUE(in) << WEBVTT_SAMPLE;
  std::stringstream body;
  body << in.rdbuf();
  std::vector<Cue> cues;
  std::vector<std::string> sheets;
  // The second callback receives each style sheet as text and the third receives each cue by move,
  // so the vectors hold the complete result once the input has ended.
  webvtt::Parser parser({nullptr, [&](const std::string &s) { sheets.push_back(s); },
                         [&](Cue &&cue) { cues.push_back(std::move(cue)); }});
  const std::string data = body.str();
  parser.feed(data.data(), data.size());
  // Ends the input. The cues and sheets are counted only after this call.
  parser.finish();
  // Fixed counts stop the test early if the sample or the parser changes; with an empty list the
  // loop below would pass without checking anything.
  ASSERT_EQ(cues.size(), 14u);
  ASSERT_EQ(sheets.size(), 1u);

  std::size_t with_region = 0, with_spans = 0;
  for (const Cue &cue : cues) {
    SCOPED_TRACE(cue.text);
    // Maps from the cue text with no tree, the short way into map_cue(). All cues get the full
    // list of sheets, so each view has to return the same list.
    AttributeSet set = webvtt::map_cue(cue, webvtt::StyleSheets(sheets));
    std::optional<CueView> view = webvtt::read_cue(set);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->id, cue.id);
    EXPECT_EQ(view->text, cue.text);
    EXPECT_EQ(view->vertical, cue.vertical);
    EXPECT_EQ(view->snap_to_lines, cue.snap_to_lines);
    ASSERT_EQ(view->line.has_value(), cue.line.has_value());
    if (cue.line) {
      EXPECT_EQ(*view->line, static_cast<float>(*cue.line));
    }
    EXPECT_EQ(view->line_align, cue.line_align);
    ASSERT_EQ(view->position.has_value(), cue.position.has_value());
    if (cue.position) {
      EXPECT_EQ(*view->position, static_cast<float>(*cue.position));
    }
    EXPECT_EQ(view->position_align, cue.position_align);
    EXPECT_EQ(view->size, static_cast<float>(cue.size));
    EXPECT_EQ(view->align, cue.align);
    EXPECT_EQ(view->style_sheets.texts(), sheets);
    // In the cue a missing region is a null pointer, in the view an empty optional. The two have
    // to agree before either is dereferenced.
    ASSERT_EQ(view->region.has_value(), cue.region != nullptr);
    if (cue.region) {
      ++with_region;
      EXPECT_EQ(view->region->id, cue.region->id);
      EXPECT_EQ(view->region->width, static_cast<float>(cue.region->width));
      EXPECT_EQ(view->region->lines, cue.region->lines);
      EXPECT_EQ(view->region->region_anchor_x, static_cast<float>(cue.region->region_anchor_x));
      EXPECT_EQ(view->region->region_anchor_y, static_cast<float>(cue.region->region_anchor_y));
      EXPECT_EQ(view->region->viewport_anchor_x, static_cast<float>(cue.region->viewport_anchor_x));
      EXPECT_EQ(view->region->viewport_anchor_y, static_cast<float>(cue.region->viewport_anchor_y));
      EXPECT_EQ(view->region->scroll, cue.region->scroll);
    }
    if (!view->spans.empty())
      ++with_spans;
    /* The markup the parser element would send is what a renderer wants. */
    expect_valid_markup(webvtt::pango_markup(set), view->plain_text, links(set));
  }
  // Makes sure that the region branch above really ran, for three cues. For spans a lower bound is
  // enough.
  EXPECT_EQ(with_region, 3u);
  EXPECT_GE(with_spans, 9u);
}

}  // namespace
