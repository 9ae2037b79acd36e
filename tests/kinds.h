/* Every buildable kind as a row of data, for tests (and the fuzz target)
 * that treat all kinds alike: its fields with their types, and calls into
 * its builder and reader with the values packed in an array of slots. */

#pragma once

#include <gstsubattributes.h>

#include <cmath>
#include <cstring>
#include <vector>

enum class Ty { F, I, U, S };

union Slot
{
  gfloat f;
  gint i;
  guint u;
  const gchar *s;
};

struct FieldInfo
{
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
  std::vector<FieldInfo> fields;
  BuildFn build;
  ReadFn read;
};

#define KIND_OUT(n, member) (((mask >> (n)) & 1u) ? &out[n].member : nullptr)

inline const std::vector<KindInfo> &
all_kinds ()
{
  static const std::vector<KindInfo> kinds = {
    {GST_SUB_ATTRI_TYPE_REGION, "subtitle-attribute/region",
     {{"x-pos", Ty::F}, {"y-pos", Ty::F}, {"width", Ty::F}, {"height", Ty::F}},
     [] (GstStructure *s, const Slot *v) {
       return gst_sub_attributes_region_add (s, v[0].f, v[1].f, v[2].f, v[3].f);
     },
     [] (GstStructure *a, Slot *out, unsigned mask) {
       return gst_sub_attributes_region_parse (a, KIND_OUT (0, f),
           KIND_OUT (1, f), KIND_OUT (2, f), KIND_OUT (3, f));
     }},
    {GST_SUB_ATTRI_TYPE_WINDOW, "subtitle-attribute/window",
     {{"x-padding", Ty::F}, {"y-padding", Ty::F}, {"l-margin", Ty::I},
      {"r-margin", Ty::I}, {"t-margin", Ty::I}, {"b-margin", Ty::I},
      {"bg-color", Ty::U}, {"opacity", Ty::F}, {"show-bg", Ty::U}},
     [] (GstStructure *s, const Slot *v) {
       return gst_sub_attributes_window_add (s, v[0].f, v[1].f, v[2].i,
           v[3].i, v[4].i, v[5].i, v[6].u, v[7].f, v[8].u);
     },
     [] (GstStructure *a, Slot *out, unsigned mask) {
       return gst_sub_attributes_window_parse (a, KIND_OUT (0, f),
           KIND_OUT (1, f), KIND_OUT (2, i), KIND_OUT (3, i), KIND_OUT (4, i),
           KIND_OUT (5, i), KIND_OUT (6, u), KIND_OUT (7, f), KIND_OUT (8, u));
     }},
    {GST_SUB_ATTRI_TYPE_FONT, "subtitle-attribute/font",
     {{"scope", Ty::U}, {"start-index", Ty::U}, {"stop-index", Ty::U},
      {"family", Ty::S}, {"size", Ty::F}, {"weight", Ty::I},
      {"style", Ty::I}, {"color", Ty::U}, {"bg-color", Ty::U},
      {"opacity", Ty::F}, {"bg-opacity", Ty::F},
      {"text-outline-color", Ty::U}, {"text-outline-thickness", Ty::U},
      {"text-outline-blur-radius", Ty::I}, {"v-align", Ty::I},
      {"h-align", Ty::I}},
     [] (GstStructure *s, const Slot *v) {
       return gst_sub_attributes_font_add (s, v[0].u, v[1].u, v[2].u, v[3].s,
           v[4].f, v[5].i, v[6].i, v[7].u, v[8].u, v[9].f, v[10].f, v[11].u,
           v[12].u, v[13].i, v[14].i, v[15].i);
     },
     [] (GstStructure *a, Slot *out, unsigned mask) {
       return gst_sub_attributes_font_parse (a, KIND_OUT (0, u),
           KIND_OUT (1, u), KIND_OUT (2, u), KIND_OUT (3, s), KIND_OUT (4, f),
           KIND_OUT (5, i), KIND_OUT (6, i), KIND_OUT (7, u), KIND_OUT (8, u),
           KIND_OUT (9, f), KIND_OUT (10, f), KIND_OUT (11, u),
           KIND_OUT (12, u), KIND_OUT (13, i), KIND_OUT (14, i),
           KIND_OUT (15, i));
     }},
    {GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR,
     "subtitle-attribute-font-shotcut/size-weight-style-color",
     {{"scope", Ty::U}, {"start-index", Ty::U}, {"stop-index", Ty::U},
      {"size", Ty::F}, {"weight", Ty::I}, {"style", Ty::I}, {"color", Ty::U}},
     [] (GstStructure *s, const Slot *v) {
       return gst_sub_attributes_font_sc_size_weight_style_color_add (s,
           v[0].u, v[1].u, v[2].u, v[3].f, v[4].i, v[5].i, v[6].u);
     },
     [] (GstStructure *a, Slot *out, unsigned mask) {
       return gst_sub_attributes_font_sc_size_weight_style_color_parse (a,
           KIND_OUT (0, u), KIND_OUT (1, u), KIND_OUT (2, u), KIND_OUT (3, f),
           KIND_OUT (4, i), KIND_OUT (5, i), KIND_OUT (6, u));
     }},
    {GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES,
     "subtitle-attribute-font-shotcut/colors-and-opacities",
     {{"scope", Ty::U}, {"start-index", Ty::U}, {"stop-index", Ty::U},
      {"color", Ty::U}, {"bg-color", Ty::U}, {"opacity", Ty::F},
      {"bg-opacity", Ty::F}, {"text-outline-color", Ty::U}},
     [] (GstStructure *s, const Slot *v) {
       return gst_sub_attributes_font_sc_colors_and_opacities_add (s, v[0].u,
           v[1].u, v[2].u, v[3].u, v[4].u, v[5].f, v[6].f, v[7].u);
     },
     [] (GstStructure *a, Slot *out, unsigned mask) {
       return gst_sub_attributes_font_sc_colors_and_opacities_parse (a,
           KIND_OUT (0, u), KIND_OUT (1, u), KIND_OUT (2, u), KIND_OUT (3, u),
           KIND_OUT (4, u), KIND_OUT (5, f), KIND_OUT (6, f), KIND_OUT (7, u));
     }},
    {GST_SUB_ATTRI_TYPE_FONT_SC_SIZE, "subtitle-attribute-font-shotcut/size",
     {{"start-index", Ty::U}, {"stop-index", Ty::U}, {"size", Ty::F}},
     [] (GstStructure *s, const Slot *v) {
       return gst_sub_attributes_font_sc_size_add (s, v[0].u, v[1].u, v[2].f);
     },
     [] (GstStructure *a, Slot *out, unsigned mask) {
       return gst_sub_attributes_font_sc_size_parse (a, KIND_OUT (0, u),
           KIND_OUT (1, u), KIND_OUT (2, f));
     }},
    {GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT, "subtitle-attribute-font-shotcut/weight",
     {{"start-index", Ty::U}, {"stop-index", Ty::U}, {"weight", Ty::I}},
     [] (GstStructure *s, const Slot *v) {
       return gst_sub_attributes_font_sc_weight_add (s, v[0].u, v[1].u, v[2].i);
     },
     [] (GstStructure *a, Slot *out, unsigned mask) {
       return gst_sub_attributes_font_sc_weight_parse (a, KIND_OUT (0, u),
           KIND_OUT (1, u), KIND_OUT (2, i));
     }},
    {GST_SUB_ATTRI_TYPE_FONT_SC_STYLE, "subtitle-attribute-font-shotcut/style",
     {{"start-index", Ty::U}, {"stop-index", Ty::U}, {"style", Ty::I}},
     [] (GstStructure *s, const Slot *v) {
       return gst_sub_attributes_font_sc_style_add (s, v[0].u, v[1].u, v[2].i);
     },
     [] (GstStructure *a, Slot *out, unsigned mask) {
       return gst_sub_attributes_font_sc_style_parse (a, KIND_OUT (0, u),
           KIND_OUT (1, u), KIND_OUT (2, i));
     }},
    {GST_SUB_ATTRI_TYPE_FONT_SC_COLOR, "subtitle-attribute-font-shotcut/color",
     {{"start-index", Ty::U}, {"stop-index", Ty::U}, {"color", Ty::U}},
     [] (GstStructure *s, const Slot *v) {
       return gst_sub_attributes_font_sc_color_add (s, v[0].u, v[1].u, v[2].u);
     },
     [] (GstStructure *a, Slot *out, unsigned mask) {
       return gst_sub_attributes_font_sc_color_parse (a, KIND_OUT (0, u),
           KIND_OUT (1, u), KIND_OUT (2, u));
     }},
    {GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY, "subtitle-attribute-font-shotcut/family",
     {{"start-index", Ty::U}, {"stop-index", Ty::U}, {"family", Ty::S}},
     [] (GstStructure *s, const Slot *v) {
       return gst_sub_attributes_font_sc_family_add (s, v[0].u, v[1].u, v[2].s);
     },
     [] (GstStructure *a, Slot *out, unsigned mask) {
       return gst_sub_attributes_font_sc_family_parse (a, KIND_OUT (0, u),
           KIND_OUT (1, u), KIND_OUT (2, s));
     }},
    {GST_SUB_ATTRI_TYPE_WEBVTTCUE, "subtitle-attribute/webvttcue",
     {{"line", Ty::F}, {"linenum", Ty::I}, {"linealign", Ty::I},
      {"align", Ty::I}, {"size", Ty::F}, {"positon", Ty::F},
      {"positionalign", Ty::I}, {"vertical", Ty::I}},
     [] (GstStructure *s, const Slot *v) {
       return gst_sub_attributes_webvttcue_add (s, v[0].f, v[1].i, v[2].i,
           v[3].i, v[4].f, v[5].f, v[6].i, v[7].i);
     },
     [] (GstStructure *a, Slot *out, unsigned mask) {
       return gst_sub_attributes_webvttcue_parse (a, KIND_OUT (0, f),
           KIND_OUT (1, i), KIND_OUT (2, i), KIND_OUT (3, i), KIND_OUT (4, f),
           KIND_OUT (5, f), KIND_OUT (6, i), KIND_OUT (7, i));
     }},
    {GST_SUB_ATTRI_TYPE_RAW_DATA, "subtitle/raw-data",
     {{"raw-subtitle", Ty::S}},
     [] (GstStructure *s, const Slot *v) {
       return gst_sub_attributes_rawdata_add (s, v[0].s);
     },
     [] (GstStructure *a, Slot *out, unsigned mask) {
       return gst_sub_attributes_raw_data (a, KIND_OUT (0, s));
     }},
  };
  return kinds;
}

#undef KIND_OUT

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
    case Ty::F:
      return std::memcmp (&a.f, &b.f, sizeof a.f) == 0
          || (std::isnan (a.f) && std::isnan (b.f));
    case Ty::I: return a.i == b.i;
    case Ty::U: return a.u == b.u;
    case Ty::S:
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
  for (GstStructure *link = attribute; link != nullptr && links.size () < limit;) {
    std::vector<Slot> out (kind.fields.size ());
    for (Slot &slot : out)
      std::memset (&slot, 0, sizeof slot);
    link = kind.read (link, out.data (), kAllOutputs);
    links.push_back (out);
  }
  return links;
}
