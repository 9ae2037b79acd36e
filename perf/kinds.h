/* The twelve kinds as the benchmarks see them: one X-macro list of fields
 * per kind (index, field name, type letter, sample value), from which each
 * kind gets three straight-line implementations of "build" and "read":
 *
 *   library   the exported builder and reader;
 *   baseline  the literal way: string-keyed gst_structure_new() and
 *             gst_structure_get_*() by name, the sibling set through a
 *             GValue copy with gst_structure_set_value();
 *   floor     quark-keyed gst_structure_new_id() and
 *             gst_structure_id_get_value(), one copy of the sibling taken
 *             into the field, no logging checks, no generic loop.
 *
 * The baseline's and the floor's functions are never inlined, so that all
 * three are called the same way: one call per build or read, as a
 * consumer calls the library.
 *
 * Type letters: F float, I int, U unsigned, S string. */

#pragma once

#include "gstsubattributes.h"

/* The type letter of a field is pasted onto four prefixes: CTYPE_, GTYPE_, GET_ and
   BASELINE_READ_. A new letter needs an entry in each family. CTYPE_S is a bare pointer, so a
   string taken by the floor or baseline reader is borrowed from the structure and lasts no longer
   than the field it came from. */
#define CTYPE_F gfloat
#define CTYPE_I gint
#define CTYPE_U guint
#define CTYPE_S const gchar *

/* Passed before each value to the variadic constructors, and compared with the stored type by the
   floor reader, so one entry fixes both the type written and the type accepted. */
#define GTYPE_F G_TYPE_FLOAT
#define GTYPE_I G_TYPE_INT
#define GTYPE_U G_TYPE_UINT
#define GTYPE_S G_TYPE_STRING

/* Used by the floor reader alone, after its type check: these getters require a GValue that holds
   the matching type. */
#define GET_F g_value_get_float
#define GET_I g_value_get_int
#define GET_U g_value_get_uint
#define GET_S g_value_get_string

/* The order of a list is the argument order of the kind's library builder and reader, because the
   entries are pasted by position. The index must also equal the position: intern() fills
   quarks.fields by position, while the floor code looks them up by index. Were "x-pos" given index
   1, floor_new() would store 10.0f under the quark of "y-pos". */
#define REGION_FIELDS(X) \
  X (0, "x-pos", F, 10.0f) X (1, "y-pos", F, 20.0f) \
  X (2, "width", F, 640.0f) X (3, "height", F, 48.0f)

/* "bg-color" has to be U: 0x80000000 is beyond the range of a gint. "show-bg" is an unsigned
   number here, not a boolean, so it is stored and read back as G_TYPE_UINT. */
#define WINDOW_FIELDS(X) \
  X (0, "x-padding", F, 1.5f) X (1, "y-padding", F, 2.5f) \
  X (2, "l-margin", I, 3) X (3, "r-margin", I, 4) X (4, "t-margin", I, 5) \
  X (5, "b-margin", I, 6) X (6, "bg-color", U, 0x80000000u) \
  X (7, "opacity", F, 0.75f) X (8, "show-bg", U, 1u)

/* The floor and the baseline use the names as keys exactly as spelled here, "positon" included;
   their builders and readers agree because both take the key from this list. */
#define WEBVTTCUE_FIELDS(X) \
  X (0, "line", F, 90.0f) X (1, "linenum", I, 2) X (2, "linealign", I, 1) \
  X (3, "align", I, 2) X (4, "size", F, 80.0f) X (5, "positon", F, 50.0f) \
  X (6, "positionalign", I, 1) X (7, "vertical", I, 0)

/* The longest list: indices 0 to 15 fill KindQuarkSet::fields exactly. A seventeenth entry needs a
   larger array first, since intern() writes one quark per field without a bounds check. */
#define FONT_FIELDS(X) \
  X (0, "scope", U, 1u) X (1, "start-index", U, 0u) \
  X (2, "stop-index", U, 12u) X (3, "family", S, "Sans Serif") \
  X (4, "size", F, 24.0f) X (5, "weight", I, 400) X (6, "style", I, 0) \
  X (7, "color", U, 0xffffffffu) X (8, "bg-color", U, 0x000000ffu) \
  X (9, "opacity", F, 1.0f) X (10, "bg-opacity", F, 0.5f) \
  X (11, "text-outline-color", U, 0x000000ffu) \
  X (12, "text-outline-thickness", U, 2u) \
  X (13, "text-outline-blur-radius", I, 1) X (14, "v-align", I, 2) \
  X (15, "h-align", I, 1)

/* Indices restart at 0 in each list and mean nothing across kinds: "size" is 3 here and 4 in
   FONT_FIELDS. */
#define FONT_SC_SWSC_FIELDS(X) \
  X (0, "scope", U, 1u) X (1, "start-index", U, 0u) \
  X (2, "stop-index", U, 12u) X (3, "size", F, 24.0f) \
  X (4, "weight", I, 700) X (5, "style", I, 1) X (6, "color", U, 0xff0000ffu)

#define FONT_SC_COLORS_FIELDS(X) \
  X (0, "scope", U, 1u) X (1, "start-index", U, 0u) \
  X (2, "stop-index", U, 12u) X (3, "color", U, 0xffffffffu) \
  X (4, "bg-color", U, 0x000000ffu) X (5, "opacity", F, 1.0f) \
  X (6, "bg-opacity", F, 0.5f) X (7, "text-outline-color", U, 0x000000ffu)

/* This list and the four after it hold the two index fields and a single attribute, with no
   "scope" entry, so the attribute is always f2 in Outputs. */
#define FONT_SC_SIZE_FIELDS(X) \
  X (0, "start-index", U, 0u) X (1, "stop-index", U, 12u) \
  X (2, "size", F, 24.0f)
#define FONT_SC_WEIGHT_FIELDS(X) \
  X (0, "start-index", U, 0u) X (1, "stop-index", U, 12u) \
  X (2, "weight", I, 700)
#define FONT_SC_STYLE_FIELDS(X) \
  X (0, "start-index", U, 0u) X (1, "stop-index", U, 12u) \
  X (2, "style", I, 1)
#define FONT_SC_COLOR_FIELDS(X) \
  X (0, "start-index", U, 0u) X (1, "stop-index", U, 12u) \
  X (2, "color", U, 0x00ff00ffu)
#define FONT_SC_FAMILY_FIELDS(X) \
  X (0, "start-index", U, 0u) X (1, "stop-index", U, 12u) \
  X (2, "family", S, "Serif")

#define RAW_DATA_FIELDS(X) X (0, "raw-subtitle", S, "a line of subtitle text")

/* Pieces expanded once per field. */
#define KIND_OUTPUT_MEMBER(i, name, t, v) CTYPE_##t f##i;
/* The comma leads, so that the list can follow a fixed first argument: for Region the call becomes
   add_fn (sibling, (gfloat) (10.0f), (gfloat) (20.0f), ...). */
#define KIND_VALUE_ARG(i, name, t, v) , (CTYPE_##t) (v)
#define KIND_OUTPUT_ARG(i, name, t, v) , &out->f##i
/* The cast matters because the value travels through variadic arguments, where no prototype
   converts it: its C type must suit the GType named just before it. The first Region field expands
   to , "x-pos", G_TYPE_FLOAT, (gfloat) (10.0f). */
#define KIND_BASELINE_FIELD(i, name, t, v) , name, GTYPE_##t, (CTYPE_##t) (v)
/* The unqualified quarks resolves to the static member of the kind in whose function the list is
   expanded. It is all zeros until that kind's intern() has run. */
#define KIND_FLOOR_FIELD(i, name, t, v) , quarks.fields[i], GTYPE_##t, (CTYPE_##t) (v)
/* Summed after a leading 0: Region gives 0 +1 +1 +1 +1, which is 4, as a compile-time constant. */
#define KIND_COUNT_FIELD(i, name, t, v) +1
#define KIND_FIELD_NAME(i, name, t, v) name,

/* Expects a, out and quarks in the enclosing function. A field that is absent or of another type
   leaves its output untouched, so the caller must initialise Outputs if it reads them regardless.
   The braces give each expansion its own value variable. */
#define KIND_FLOOR_READ(i, name, t, v)                                       \
  {                                                                          \
    const GValue *value = gst_structure_id_get_value (a, quarks.fields[i]);  \
    if (value != nullptr && G_VALUE_TYPE (value) == GTYPE_##t)               \
      out->f##i = GET_##t (value);                                           \
  }

/* The literal reader: gst_structure_get_int/uint/string take a field name;
 * GStreamer has no by-name float getter, so floats go through
 * gst_structure_get_value() by name. */
#define BASELINE_READ_F(i, name)                                             \
  {                                                                          \
    const GValue *value = gst_structure_get_value (a, name);                 \
    if (value != nullptr && G_VALUE_HOLDS_FLOAT (value))                     \
      out->f##i = g_value_get_float (value);                                 \
  }
/* The result is dropped on purpose of speed or not at all: a missing or differently typed field
   simply leaves the output as it was. */
#define BASELINE_READ_I(i, name) gst_structure_get_int (a, name, &out->f##i);
#define BASELINE_READ_U(i, name) gst_structure_get_uint (a, name, &out->f##i);
#define BASELINE_READ_S(i, name)                                             \
  {                                                                          \
    const gchar *text = gst_structure_get_string (a, name);                  \
    if (text != nullptr)                                                     \
      out->f##i = text;                                                      \
  }
/* Selects the reader by type letter, as GStreamer's by-name getters differ per type: F becomes
   BASELINE_READ_F (i, name). */
#define KIND_BASELINE_READ(i, name, t, v) BASELINE_READ_##t (i, name)

/* One set per kind, held as an inline static in its struct, so all translation units that include
   this header share the interned values. */
struct KindQuarkSet
{
  /* Compared with the structure's name id by floor_read(). While it is still 0, before intern(),
     no named structure matches and the read returns nullptr. */
  GQuark name;
  /* Sized for Font, the kind with the most fields; shorter kinds leave the tail at 0. */
  GQuark fields[16];
};

/* The sibling as the floor and the baseline link and follow it. */
GstStructure *floor_sibling (GstStructure *a);
GstStructure *baseline_sibling (GstStructure *a);

/* FIELDS is the name of a list macro, expanded once per purpose with a different X, so names,
   types, values and outputs cannot drift apart. Call intern() before floor_new() or floor_read().
   Only library_build() takes the sibling; the floor and baseline constructors make an unlinked
   structure, and linking it is a separate step. Their readers check the structure's name first and
   return nullptr on a mismatch with no output written, otherwise fill the fields and then follow
   the sibling. */
#define DEFINE_KIND(Tag, label, type_id, FIELDS, add_fn, parse_fn)           \
  struct Tag                                                                 \
  {                                                                          \
    static constexpr const char *kLabel = label;                             \
    static constexpr GstSubAttriType kType = type_id;                        \
    static constexpr int kFieldCount = 0 FIELDS (KIND_COUNT_FIELD);          \
    static inline const char *const kFieldNames[] = {FIELDS (KIND_FIELD_NAME)}; \
    static inline KindQuarkSet quarks {};                                    \
    struct Outputs { FIELDS (KIND_OUTPUT_MEMBER) };                          \
                                                                             \
    static void intern ()                                                    \
    {                                                                        \
      quarks.name = g_quark_from_static_string (                             \
          gst_sub_attributes_type_to_name (kType));                          \
      for (int f = 0; f < kFieldCount; ++f)                                  \
        quarks.fields[f] = g_quark_from_static_string (kFieldNames[f]);      \
    }                                                                        \
    static GstStructure *library_build (GstStructure *sibling)               \
    {                                                                        \
      return add_fn (sibling FIELDS (KIND_VALUE_ARG));                       \
    }                                                                        \
    static GstStructure *library_read (GstStructure *a, Outputs *out)        \
    {                                                                        \
      return parse_fn (a FIELDS (KIND_OUTPUT_ARG));                          \
    }                                                                        \
    G_GNUC_NO_INLINE static GstStructure *baseline_new ()                                     \
    {                                                                        \
      return gst_structure_new (gst_sub_attributes_type_to_name (kType)      \
          FIELDS (KIND_BASELINE_FIELD), NULL);                               \
    }                                                                        \
    G_GNUC_NO_INLINE static GstStructure *baseline_read (GstStructure *a, Outputs *out)       \
    {                                                                        \
      if (!gst_structure_has_name (a, gst_sub_attributes_type_to_name (kType))) \
        return nullptr;                                                      \
      FIELDS (KIND_BASELINE_READ)                                            \
      return baseline_sibling (a);                                           \
    }                                                                        \
    G_GNUC_NO_INLINE static GstStructure *floor_new ()                                        \
    {                                                                        \
      return gst_structure_new_id (quarks.name FIELDS (KIND_FLOOR_FIELD),    \
          NULL);                                                             \
    }                                                                        \
    G_GNUC_NO_INLINE static GstStructure *floor_read (GstStructure *a, Outputs *out)          \
    {                                                                        \
      if (gst_structure_get_name_id (a) != quarks.name)                      \
        return nullptr;                                                      \
      FIELDS (KIND_FLOOR_READ)                                               \
      return floor_sibling (a);                                              \
    }                                                                        \
  }

/* With REGION_FIELDS, Outputs holds four gfloats, f0 to f3, and library_read() passes &out->f0 to
   &out->f3 after the structure. */
DEFINE_KIND (Region, "region", GST_SUB_ATTRI_TYPE_REGION, REGION_FIELDS,
    gst_sub_attributes_region_add, gst_sub_attributes_region_parse);
DEFINE_KIND (Window, "window", GST_SUB_ATTRI_TYPE_WINDOW, WINDOW_FIELDS,
    gst_sub_attributes_window_add, gst_sub_attributes_window_parse);
DEFINE_KIND (Font, "font", GST_SUB_ATTRI_TYPE_FONT, FONT_FIELDS,
    gst_sub_attributes_font_add, gst_sub_attributes_font_parse);
DEFINE_KIND (FontScSizeWeightStyleColor, "font-sc-size-weight-style-color",
    GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR, FONT_SC_SWSC_FIELDS,
    gst_sub_attributes_font_sc_size_weight_style_color_add,
    gst_sub_attributes_font_sc_size_weight_style_color_parse);
DEFINE_KIND (FontScColorsAndOpacities, "font-sc-colors-and-opacities",
    GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES, FONT_SC_COLORS_FIELDS,
    gst_sub_attributes_font_sc_colors_and_opacities_add,
    gst_sub_attributes_font_sc_colors_and_opacities_parse);
DEFINE_KIND (FontScSize, "font-sc-size", GST_SUB_ATTRI_TYPE_FONT_SC_SIZE,
    FONT_SC_SIZE_FIELDS, gst_sub_attributes_font_sc_size_add,
    gst_sub_attributes_font_sc_size_parse);
DEFINE_KIND (FontScWeight, "font-sc-weight", GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT,
    FONT_SC_WEIGHT_FIELDS, gst_sub_attributes_font_sc_weight_add,
    gst_sub_attributes_font_sc_weight_parse);
DEFINE_KIND (FontScStyle, "font-sc-style", GST_SUB_ATTRI_TYPE_FONT_SC_STYLE,
    FONT_SC_STYLE_FIELDS, gst_sub_attributes_font_sc_style_add,
    gst_sub_attributes_font_sc_style_parse);
DEFINE_KIND (FontScColor, "font-sc-color", GST_SUB_ATTRI_TYPE_FONT_SC_COLOR,
    FONT_SC_COLOR_FIELDS, gst_sub_attributes_font_sc_color_add,
    gst_sub_attributes_font_sc_color_parse);
DEFINE_KIND (FontScFamily, "font-sc-family", GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY,
    FONT_SC_FAMILY_FIELDS, gst_sub_attributes_font_sc_family_add,
    gst_sub_attributes_font_sc_family_parse);
DEFINE_KIND (WebVttCue, "webvttcue", GST_SUB_ATTRI_TYPE_WEBVTTCUE,
    WEBVTTCUE_FIELDS, gst_sub_attributes_webvttcue_add,
    gst_sub_attributes_webvttcue_parse);
/* The two functions are macro parameters rather than names pasted from the tag, because they
   follow no single pattern: this reader has no _parse suffix. */
DEFINE_KIND (RawData, "raw-data", GST_SUB_ATTRI_TYPE_RAW_DATA, RAW_DATA_FIELDS,
    gst_sub_attributes_rawdata_add, gst_sub_attributes_raw_data);

/* Calls fn.template operator()<Kind> () for every kind, in type order. */
template <typename Fn>
void
for_each_kind (Fn &&fn)
{
  /* The kind is passed only as a template argument, so fn must be a generic callable such as
     []<typename K> () { K::intern (); }. It is called as the same object each time, so state it
     holds carries over from kind to kind. The list is kept by hand: a kind defined above is not
     visited until it is added here. */
  fn.template operator()<Region> ();
  fn.template operator()<Window> ();
  fn.template operator()<Font> ();
  fn.template operator()<FontScSizeWeightStyleColor> ();
  fn.template operator()<FontScColorsAndOpacities> ();
  fn.template operator()<FontScSize> ();
  fn.template operator()<FontScWeight> ();
  fn.template operator()<FontScStyle> ();
  fn.template operator()<FontScColor> ();
  fn.template operator()<FontScFamily> ();
  fn.template operator()<WebVttCue> ();
  fn.template operator()<RawData> ();
}
