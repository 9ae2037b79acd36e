/* Every buildable kind as a row of data, for tests (and the fuzz targets,
 * the inspector and its benchmark)
 * that treat all kinds alike: its fields with their types, and calls into
 * its builder and reader with the values packed in an array of slots. */

#pragma once

#include <gstsubattributes.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

/* Gives builders and readers with different signatures one common shape, so that a loop over
   all_kinds() can call any of them. Templates deduce a function's parameter types and move its
   values to or from an array of Slots; each table row pairs the resulting pointers with the names
   and types of the fields. gtype_of() and same_value() interpret a slot by its Ty, and
   read_chain() follows a chain of structures through a row's reader. */
enum class Ty { F, I, U, S };

/* Carries no tag: the Ty of the field at the same position says which member is valid. Texts are
   bare pointers that the slot does not own. */
union Slot
{
  gfloat f;
  gint i;
  guint u;
  const gchar *s;
};

struct FieldInfo
{
  /* Tests set fields in a structure by this name, so it must match what the kind's reader looks
     up, letter for letter. */
  const char *name;
  Ty type;
};

using BuildFn = GstStructure *(*) (GstStructure *sibling, const Slot *in);
/* Bit f of mask set: output f is passed, otherwise NULL. */
using ReadFn = GstStructure *(*) (GstStructure *attribute, Slot *out,
    unsigned mask);

struct KindInfo
{
  GstSubAttriType type;
  const char *name;
  /* Must list the function's parameters after the first, in order, with matching types. Callers
     size their slot arrays by this list, while the adapters index them by the signature, and
     nothing compares the two. */
  std::vector<FieldInfo> fields;
  BuildFn build;
  ReadFn read;
};

/* Adapters from an array of slots to a builder's or reader's own
 * signature, deduced from the function itself. */
template <typename T> struct SlotMember;
/* The general template has no definition, so a builder or reader with a parameter type not listed
   below fails to compile. GLib typedefs such as gboolean, which is gint, need no entry. */
#define SLOT_MEMBER(type, member)                                 \
  template <> struct SlotMember<type>                             \
  {                                                               \
    static type get (const Slot &s) { return s.member; }          \
    static type *of (Slot &s) { return &s.member; }               \
  }
SLOT_MEMBER (gfloat, f);
SLOT_MEMBER (gint, i);
SLOT_MEMBER (guint, u);
SLOT_MEMBER (const gchar *, s);
#undef SLOT_MEMBER

template <auto builder> struct BuildThunk;
/* Matches a pointer to a function and deduces Ts from the parameters after sibling. */
template <typename... Ts, GstStructure *(*builder) (GstStructure *, Ts...)>
struct BuildThunk<builder>
{
  static GstStructure *call (GstStructure *sibling, const Slot *in)
  {
    return call (sibling, in, std::index_sequence_for<Ts...> {});
  }

  template <std::size_t... I>
  static GstStructure *call (GstStructure *sibling, const Slot *in,
      std::index_sequence<I...>)
  {
    /* For parameters (gfloat, gint) this expands to builder (sibling, in[0].f, in[1].i). */
    return builder (sibling, SlotMember<Ts>::get (in[I])...);
  }
};

template <auto reader> struct ReadThunk;
/* Ts is the type pointed to: a gfloat * parameter gives gfloat, and a const gchar ** gives const
   gchar *, which selects the member s. */
template <typename... Ts, GstStructure *(*reader) (GstStructure *, Ts *...)>
struct ReadThunk<reader>
{
  static GstStructure *call (GstStructure *attribute, Slot *out, unsigned mask)
  {
    return call (attribute, out, mask, std::index_sequence_for<Ts...> {});
  }

  template <std::size_t... I>
  static GstStructure *call (GstStructure *attribute, Slot *out,
      unsigned mask, std::index_sequence<I...>)
  {
    /* With mask 5, binary 101, outputs 0 and 2 get the addresses of their slots and output 1 gets
       NULL. An unsigned has 32 bits, enough for the widest kind's 16 fields. */
    return reader (attribute,
        ((mask >> I) & 1u ? SlotMember<Ts>::of (out[I]) : nullptr)...);
  }
};

/* call is overloaded; the declared type BuildFn picks the version with two parameters. */
template <auto builder> constexpr BuildFn build_with = &BuildThunk<builder>::call;
template <auto reader> constexpr ReadFn read_with = &ReadThunk<reader>::call;

inline const std::vector<KindInfo> &
all_kinds ()
{
  /* Built on the first call and kept until the program ends, so references to rows stay valid. */
  static const std::vector<KindInfo> kinds = {
    {GST_SUB_ATTRI_TYPE_REGION, "subtitle-attribute/region",
     {{"x-pos", Ty::F}, {"y-pos", Ty::F}, {"width", Ty::F}, {"height", Ty::F}},
     build_with<gst_sub_attributes_region_add>,
     read_with<gst_sub_attributes_region_parse>},
    {GST_SUB_ATTRI_TYPE_WINDOW, "subtitle-attribute/window",
     {{"x-padding", Ty::F}, {"y-padding", Ty::F}, {"l-margin", Ty::I},
      {"r-margin", Ty::I}, {"t-margin", Ty::I}, {"b-margin", Ty::I},
      {"bg-color", Ty::U}, {"opacity", Ty::F}, {"show-bg", Ty::U}},
     build_with<gst_sub_attributes_window_add>,
     read_with<gst_sub_attributes_window_parse>},
    {GST_SUB_ATTRI_TYPE_FONT, "subtitle-attribute/font",
     {{"scope", Ty::U}, {"start-index", Ty::U}, {"stop-index", Ty::U},
      {"family", Ty::S}, {"size", Ty::F}, {"weight", Ty::I}, {"style", Ty::I},
      {"color", Ty::U}, {"bg-color", Ty::U}, {"opacity", Ty::F},
      {"bg-opacity", Ty::F}, {"text-outline-color", Ty::U},
      {"text-outline-thickness", Ty::U}, {"text-outline-blur-radius", Ty::I},
      {"v-align", Ty::I}, {"h-align", Ty::I}},
     build_with<gst_sub_attributes_font_add>,
     read_with<gst_sub_attributes_font_parse>},
    {GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR, "subtitle-attribute-font-shotcut/size-weight-style-color",
     {{"scope", Ty::U}, {"start-index", Ty::U}, {"stop-index", Ty::U},
      {"size", Ty::F}, {"weight", Ty::I}, {"style", Ty::I}, {"color", Ty::U}},
     build_with<gst_sub_attributes_font_sc_size_weight_style_color_add>,
     read_with<gst_sub_attributes_font_sc_size_weight_style_color_parse>},
    {GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES, "subtitle-attribute-font-shotcut/colors-and-opacities",
     {{"scope", Ty::U}, {"start-index", Ty::U}, {"stop-index", Ty::U},
      {"color", Ty::U}, {"bg-color", Ty::U}, {"opacity", Ty::F},
      {"bg-opacity", Ty::F}, {"text-outline-color", Ty::U}},
     build_with<gst_sub_attributes_font_sc_colors_and_opacities_add>,
     read_with<gst_sub_attributes_font_sc_colors_and_opacities_parse>},
    {GST_SUB_ATTRI_TYPE_FONT_SC_SIZE, "subtitle-attribute-font-shotcut/size",
     {{"start-index", Ty::U}, {"stop-index", Ty::U}, {"size", Ty::F}},
     build_with<gst_sub_attributes_font_sc_size_add>,
     read_with<gst_sub_attributes_font_sc_size_parse>},
    {GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT, "subtitle-attribute-font-shotcut/weight",
     {{"start-index", Ty::U}, {"stop-index", Ty::U}, {"weight", Ty::I}},
     build_with<gst_sub_attributes_font_sc_weight_add>,
     read_with<gst_sub_attributes_font_sc_weight_parse>},
    {GST_SUB_ATTRI_TYPE_FONT_SC_STYLE, "subtitle-attribute-font-shotcut/style",
     {{"start-index", Ty::U}, {"stop-index", Ty::U}, {"style", Ty::I}},
     build_with<gst_sub_attributes_font_sc_style_add>,
     read_with<gst_sub_attributes_font_sc_style_parse>},
    {GST_SUB_ATTRI_TYPE_FONT_SC_COLOR, "subtitle-attribute-font-shotcut/color",
     {{"start-index", Ty::U}, {"stop-index", Ty::U}, {"color", Ty::U}},
     build_with<gst_sub_attributes_font_sc_color_add>,
     read_with<gst_sub_attributes_font_sc_color_parse>},
    {GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY, "subtitle-attribute-font-shotcut/family",
     {{"start-index", Ty::U}, {"stop-index", Ty::U}, {"family", Ty::S}},
     build_with<gst_sub_attributes_font_sc_family_add>,
     read_with<gst_sub_attributes_font_sc_family_parse>},
    {GST_SUB_ATTRI_TYPE_WEBVTTCUE, "subtitle-attribute/webvttcue",
     {{"line", Ty::F}, {"linenum", Ty::I}, {"linealign", Ty::I},
      {"align", Ty::I}, {"size", Ty::F}, {"positon", Ty::F},
      {"positionalign", Ty::I}, {"vertical", Ty::I}},
     build_with<gst_sub_attributes_webvttcue_add>,
     read_with<gst_sub_attributes_webvttcue_parse>},
    {GST_SUB_ATTRI_TYPE_RAW_DATA, "subtitle/raw-data",
     {{"raw-subtitle", Ty::S}},
     build_with<gst_sub_attributes_rawdata_add>,
     read_with<gst_sub_attributes_raw_data>},
  };
  return kinds;
}

/* Bits beyond a kind's last field are not looked at, so one value fits all kinds. */
constexpr unsigned kAllOutputs = ~0u;

inline GType
gtype_of (Ty type)
{
  switch (type) {
    case Ty::F: return G_TYPE_FLOAT;
    case Ty::I: return G_TYPE_INT;
    case Ty::U: return G_TYPE_UINT;
    case Ty::S: return G_TYPE_STRING;
  }
  return G_TYPE_INVALID;
}

/* Equal as stored values: floats bit for bit (so NaN equals the same NaN
 * and -0.0 differs from 0.0), texts by content, NULL only to NULL. */
inline bool
same_value (Ty type, const Slot &a, const Slot &b)
{
  switch (type) {
    /* The bit comparison tells -0.0 from 0.0; the second test makes any two NaNs equal, even with
       different bits. */
    case Ty::F:
      return std::memcmp (&a.f, &b.f, sizeof a.f) == 0
          || (std::isnan (a.f) && std::isnan (b.f));
    case Ty::I: return a.i == b.i;
    case Ty::U: return a.u == b.u;
    case Ty::S:
      /* Equal pointers cover the case of two NULLs; strcmp runs only when neither is NULL. */
      return a.s == b.s
          || (a.s != nullptr && b.s != nullptr && std::strcmp (a.s, b.s) == 0);
  }
  return false;
}

/* Walks a chain with the kind's reader, newest first; every link's
 * outputs, and NULL past the last one. The walk is bounded by limit. */
inline std::vector<std::vector<Slot>>
read_chain (const KindInfo &kind, GstStructure *attribute, size_t limit = 100000)
{
  std::vector<std::vector<Slot>> links;
  /* A NULL attribute gives an empty list. The limit also ends the walk if a chain loops back on
     itself, so a result of exactly limit links may be incomplete. */
  for (GstStructure *link = attribute; link != nullptr && links.size () < limit;) {
    std::vector<Slot> out (kind.fields.size ());
    /* Readers leave the output of a missing field untouched, so such a slot shows up as 0 or NULL. */
    for (Slot &slot : out)
      std::memset (&slot, 0, sizeof slot);
    link = kind.read (link, out.data (), kAllOutputs);
    /* Copies the slots but not the texts, whose pointers stay as the reader set them. */
    links.push_back (out);
  }
  return links;
}
