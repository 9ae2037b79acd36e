/* gstsubattributes: subtitle presentation attributes carried as GstStructures
 *
 * Every kind of attribute is described once, as data (a Kind: its fields
 * with their types, and its texts). One builder frame and one reader frame
 * serve all kinds; the exported functions only pack their arguments and
 * name the kind they build or read.
 */

#include "gstsubattributes.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>

namespace {

/* ---------------------------------------------------------------------
 * Preconditions and logging
 * ------------------------------------------------------------------- */

/* g_return_val_if_fail() names the function with G_STRFUNC, which is the
 * full C++ signature here; callers expect the bare C name, as from C. */
#define SUB_RETURN_VAL_IF_FAIL_NAMED(function, expr, expr_text, val) \
  do {                                                               \
    if (G_LIKELY (expr)) {                                           \
    } else {                                                         \
      g_return_if_fail_warning (NULL, (function), (expr_text));      \
      return (val);                                                  \
    }                                                                \
  } while (0)

#define SUB_RETURN_VAL_IF_FAIL(expr, val) \
  SUB_RETURN_VAL_IF_FAIL_NAMED (__func__, expr, #expr, val)

/* The same two-stage test as GStreamer's own logging macros, so that a
 * message is only formatted when the default category would take it. */
inline bool
log_enabled (GstDebugLevel level)
{
  return G_UNLIKELY (level <= _gst_debug_min) && GST_CAT_DEFAULT != nullptr
      && level <= gst_debug_category_get_threshold (GST_CAT_DEFAULT);
}

G_GNUC_NO_INLINE void
log_literal (GstDebugLevel level, const char *function, int line,
    const char *message)
{
  if (log_enabled (level))
    gst_debug_log_literal (GST_CAT_DEFAULT, level, __FILE__, function, line,
        nullptr, message);
}

/* Only the first, global test is inlined into the frames: with logging
 * off a message costs one load and one branch. */
inline void
log_message (GstDebugLevel level, const char *function, int line,
    const char *message)
{
  if (G_UNLIKELY (level <= _gst_debug_min))
    log_literal (level, function, line, message);
}

#define SUB_LOG(level, function, message) \
  log_message ((level), (function), __LINE__, (message))

/* A failure that is logged and also printed for hosts that do not look at
 * the debug log. */
void
log_and_print (GstDebugLevel level, const char *function, int line,
    const char *message)
{
  log_message (level, function, line, message);
  g_print ("%s\n", message);
}

/* ---------------------------------------------------------------------
 * Type table
 * ------------------------------------------------------------------- */

constexpr std::size_t kTypeCount = GST_SUB_ATTRI_TYPE_UNKNOWN + 1;

struct TypeEntry
{
  const gchar *const name;
  GQuark quark;
};

/* Indexed by GstSubAttriType; the quarks stay 0 until
 * gst_sub_attributes_init() and are read-only afterwards. */
TypeEntry type_table[kTypeCount] = {
  {"subtitle-attribute/region", 0},
  {"subtitle-attribute/window", 0},
  {"subtitle-attribute/font", 0},
  {"subtitle-attribute-font-shotcut/size-weight-style-color", 0},
  {"subtitle-attribute-font-shotcut/colors-and-opacities", 0},
  {"subtitle-attribute-font-shotcut/size", 0},
  {"subtitle-attribute-font-shotcut/weight", 0},
  {"subtitle-attribute-font-shotcut/style", 0},
  {"subtitle-attribute-font-shotcut/color", 0},
  {"subtitle-attribute-font-shotcut/family", 0},
  {"subtitle-attribute/webvttcue", 0},
  {"subtitle/raw-data", 0},
  {"sub-attri/unknown", 0},
};

gsize type_table_initialised = 0;

/* A C caller may pass any int as a kind. It is read as the integer it is:
 * loading an enumeration value outside the enumeration's range is
 * undefined in C++, and would happen before the range check. */
inline guint
kind_index (const GstSubAttriType &type)
{
  guint index;
  std::memcpy (&index, &type, sizeof index);
  return index;
}

/* ---------------------------------------------------------------------
 * Kind descriptions
 * ------------------------------------------------------------------- */

enum class FieldType : guint8 { Float, Int, UInt, String };

struct Field
{
  const char *name;
  FieldType type;
};

constexpr std::size_t kMaxFields = 16;

struct FieldList
{
  std::array<Field, kMaxFields> items;
  std::size_t count;
};

constexpr FieldList
fields (std::initializer_list<Field> list)
{
  FieldList result {};
  for (const Field &field : list)
    result.items[result.count++] = field;
  return result;
}

struct BuilderTexts
{
  const char *trace;            /* printf-style, the values in field order */
  const char *creation_failure;
  GstDebugLevel trace_level = GST_LEVEL_DEBUG;
};

struct ReaderTexts
{
  const char *wrong_kind;
  bool wrong_kind_on_stdout;
  const char *summary;          /* printf-style, or nullptr for none */
  const char *before_field = nullptr;   /* logged for each requested output */
  const char *missing_field = nullptr;  /* logged for each one not found */
};

struct Kind
{
  GstSubAttriType type;
  FieldList fields;
  BuilderTexts builder;
  ReaderTexts reader;
};

constexpr FieldType F = FieldType::Float;
constexpr FieldType I = FieldType::Int;
constexpr FieldType U = FieldType::UInt;
constexpr FieldType S = FieldType::String;

constexpr Kind kRawData {
  GST_SUB_ATTRI_TYPE_RAW_DATA,
  fields ({{"raw-subtitle", S}}),
  /* The raw text is traced at ERROR, unlike every other kind. */
  {"[downloadable] creating raw subtitle str:[%s]", "can not create a raw cue!",
   GST_LEVEL_ERROR},
  {"error: this is not a raw type attr!", false, nullptr,
   "parsing raw subtitle", "No subtitle"},
};

constexpr Kind kRegion {
  GST_SUB_ATTRI_TYPE_REGION,
  fields ({{"x-pos", F}, {"y-pos", F}, {"width", F}, {"height", F}}),
  {"creating a reigon attribute: x(%f), y(%f), width(%f), height(%f).",
   "can not create a region attribute!"},
  {"error: this is not a region attribute!", true,
   "parsed new reigon attribute: x(%f), y(%f), width(%f), height(%f)"},
};

constexpr Kind kWindow {
  GST_SUB_ATTRI_TYPE_WINDOW,
  fields ({{"x-padding", F}, {"y-padding", F}, {"l-margin", I},
          {"r-margin", I}, {"t-margin", I}, {"b-margin", I},
          {"bg-color", U}, {"opacity", F}, {"show-bg", U}}),
  {"creating a window attribute: x_padding(%f), y_padding(%f),"
   "l_margin(%d), r_margin(%d), t_margin(%d), b_margin(%d), bg_color(%u),"
   " opacity(%f), show_bg(%u)",
   "can not create a window attribute!"},
  {"error: this is not a window attribute!", true,
   "parsed new window attribute: x_padding(%f), y_padding(%f),"
   "l_margin(%d), r_margin(%d), t_margin(%d), b_margin(%d), bg_color(%u),"
   " opacity(%f), show_bg(%u)."},
};

constexpr Kind kWebVttCue {
  GST_SUB_ATTRI_TYPE_WEBVTTCUE,
  /* "positon" is the exchanged field name. */
  fields ({{"line", F}, {"linenum", I}, {"linealign", I}, {"align", I},
          {"size", F}, {"positon", F}, {"positionalign", I},
          {"vertical", I}}),
  {"creating a webvtt cue attribute: line(%f),linenum(%d),linealign(%d),"
   "align(%d),size(%f),pos(%f),posalign(%d),vertical(%d)",
   "can not create a webvttcue attribute!"},
  {"error: this is not a webvttcue attribute!", true,
   "parsed new webvttcue attribute: line(%f), linenum(%d), linealign(%d),"
   " align(%d),size(%f), position(%f), positionalign(%d), vertical(%d)."},
};

constexpr Kind kFont {
  GST_SUB_ATTRI_TYPE_FONT,
  fields ({{"scope", U}, {"start-index", U}, {"stop-index", U},
          {"family", S}, {"size", F}, {"weight", I}, {"style", I},
          {"color", U}, {"bg-color", U}, {"opacity", F},
          {"bg-opacity", F}, {"text-outline-color", U},
          {"text-outline-thickness", U},
          {"text-outline-blur-radius", I}, {"v-align", I},
          {"h-align", I}}),
  {"creating a font attribute: scope(%u), start_index(%u), stop_index(%u),"
   " family(%s), size(%f),weight(%d), style(%d), color(%u), bg_color(%u),"
   " opacity(%f), bg_opacity(%f), text_outline_color(%u),"
   " text_outline_tn(%u), text_outline_br(%d), v_align(%d), h_align(%d)",
   "can not create a font attribute!"},
  {"error: this is not a font attribute!", false,
   "passed a font attribute: scope(%u), start_index(%u), stop_index(%u),"
   " family(%s), size(%f),weight(%d), style(%d), color(%u), bg_color(%u),"
   " opacity(%f), bg_opacity(%f), text_outline_color(%u),"
   "text_outline_tn(%u),text_outline_br(%d), v_align(%d), h_align(%d)\n)"},
};

constexpr Kind kFontScSizeWeightStyleColor {
  GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR,
  fields ({{"scope", U}, {"start-index", U}, {"stop-index", U},
          {"size", F}, {"weight", I}, {"style", I}, {"color", U}}),
  {"creating a font attribute: scope(%u), start_index(%u), stop_index(%u),"
   " size(%f),weight(%d), style(%d), color(%u).",
   "can not create a font attribute shortcut for size_weight_style_color!"},
  {"error: this is not a font attribute shortcut for size_weight_style_color!",
   false,
   "passed a font attribute: scope(%u), start_index(%u), stop_index(%u),"
   " size(%f),weight(%d), style(%d), color(%u)."},
};

constexpr Kind kFontScColorsAndOpacities {
  GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES,
  fields ({{"scope", U}, {"start-index", U}, {"stop-index", U},
          {"color", U}, {"bg-color", U}, {"opacity", F},
          {"bg-opacity", F}, {"text-outline-color", U}}),
  {"creating a font attribute: scope(%u), start_index(%u), stop_index(%u),"
   " color(%u), bg_color(%u), opacity(%f), bg_opacity(%f),"
   " text_outline_color(%u)",
   "can not create a font attribute shortcut for colors_and_opacities!"},
  {"error: this is not a font attribute shortcut for colors_and_opacities!",
   false,
   "passed a font attribute: scope(%u), start_index(%u), stop_index(%u),"
   "color(%u), bg_color(%u), opacity(%f), bg_opacity(%f),"
   " text_outline_color(%u)"},
};

/* The five single-property shortcuts share one layout (a character range
 * and one property) and one wording; only the property differs. */
#define FONT_SC_SINGLE_PROPERTY(kind_type, property, field_type, conversion) \
  Kind {                                                                \
    kind_type,                                                          \
    fields ({{"start-index", U}, {"stop-index", U},                     \
            {#property, field_type}}),                                  \
    {"creating a font attribute: start_index(%u), stop_index(%u), "     \
     #property "(" conversion ").",                                     \
     "can not create a font attribute shortcut for " #property "!"},    \
    {"error: this is not a font attribute shortcut for " #property "!", \
     false,                                                             \
     "passed a font attribute: start_index(%u), stop_index(%u), "       \
     #property "(" conversion ")."},                                    \
  }

constexpr Kind kFontScSize =
    FONT_SC_SINGLE_PROPERTY (GST_SUB_ATTRI_TYPE_FONT_SC_SIZE, size, F, "%f");
constexpr Kind kFontScWeight =
    FONT_SC_SINGLE_PROPERTY (GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT, weight, I, "%d");
constexpr Kind kFontScStyle =
    FONT_SC_SINGLE_PROPERTY (GST_SUB_ATTRI_TYPE_FONT_SC_STYLE, style, I, "%d");
constexpr Kind kFontScColor =
    FONT_SC_SINGLE_PROPERTY (GST_SUB_ATTRI_TYPE_FONT_SC_COLOR, color, U, "%u");
constexpr Kind kFontScFamily =
    FONT_SC_SINGLE_PROPERTY (GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY, family, S, "%s");

#undef FONT_SC_SINGLE_PROPERTY

/* Every buildable kind, indexed by its type. */
constexpr const Kind *kKinds[] = {
  &kRegion, &kWindow, &kFont, &kFontScSizeWeightStyleColor,
  &kFontScColorsAndOpacities, &kFontScSize, &kFontScWeight, &kFontScStyle,
  &kFontScColor, &kFontScFamily, &kWebVttCue, &kRawData,
};
constexpr std::size_t kKindCount = G_N_ELEMENTS (kKinds);

/* ---------------------------------------------------------------------
 * Field types
 *
 * Everything that depends on a field's type, in one place per type: its C
 * type, its GType, how it is set and read in a GValue, how a trace shows
 * it. visit_field_type() hands the traits of a runtime type to generic
 * code, so the frames never switch over types themselves.
 * ------------------------------------------------------------------- */

/* One value of any field type, as builders receive them and traces show
 * them. */
union Value
{
  gfloat f;
  gint i;
  guint u;
  const gchar *s;
};

/* printf's own formatting, as a C trace would have it. (std::to_string
 * would instantiate libstdc++ templates with default visibility, and so
 * export them.) */
template <typename Number>
void
append_number (std::string &out, const char *conversion, Number x)
{
  char number[64];   /* FLT_MAX as %f takes 46 */
  std::snprintf (number, sizeof number, conversion, x);
  out += number;
}

/* In each: `member` reads a Value as this type; `store` writes it, with
 * a plain member assignment, which is what makes that member of the union
 * the active one. */
template <FieldType> struct FieldTraits;

template <> struct FieldTraits<FieldType::Float>
{
  using CType = gfloat;
  static constexpr GType gtype = G_TYPE_FLOAT;
  static constexpr char conversion = 'f';
  static constexpr CType Value::*member = &Value::f;
  static void store (Value &v, CType x) { v.f = x; }
  static constexpr CType absent = 0.0f;
  static void set (GValue *v, CType x) { g_value_set_float (v, x); }
  static CType get (const GValue *v) { return g_value_get_float (v); }
  static void append (std::string &out, CType x)
  {
    append_number (out, "%f", (double) x);
  }
};

template <> struct FieldTraits<FieldType::Int>
{
  using CType = gint;
  static constexpr GType gtype = G_TYPE_INT;
  static constexpr char conversion = 'd';
  static constexpr CType Value::*member = &Value::i;
  static void store (Value &v, CType x) { v.i = x; }
  static constexpr CType absent = 0;
  static void set (GValue *v, CType x) { g_value_set_int (v, x); }
  static CType get (const GValue *v) { return g_value_get_int (v); }
  static void append (std::string &out, CType x) { append_number (out, "%d", x); }
};

template <> struct FieldTraits<FieldType::UInt>
{
  using CType = guint;
  static constexpr GType gtype = G_TYPE_UINT;
  static constexpr char conversion = 'u';
  static constexpr CType Value::*member = &Value::u;
  static void store (Value &v, CType x) { v.u = x; }
  static constexpr CType absent = 0u;
  static void set (GValue *v, CType x) { g_value_set_uint (v, x); }
  static CType get (const GValue *v) { return g_value_get_uint (v); }
  static void append (std::string &out, CType x) { append_number (out, "%u", x); }
};

template <> struct FieldTraits<FieldType::String>
{
  using CType = const gchar *;
  static constexpr GType gtype = G_TYPE_STRING;
  static constexpr char conversion = 's';
  static constexpr CType Value::*member = &Value::s;
  static void store (Value &v, CType x) { v.s = x; }
  /* A reader's trace shows an output it was not given as empty text. */
  static constexpr CType absent = "";
  static void set (GValue *v, CType x) { g_value_set_string (v, x); }
  static CType get (const GValue *v) { return g_value_get_string (v); }
  static void append (std::string &out, CType x) { out += x ? x : "(null)"; }
};

template <typename Visitor>
constexpr decltype (auto)
visit_field_type (FieldType type, Visitor &&visit)
{
  switch (type) {
    case FieldType::Float:  return visit (FieldTraits<FieldType::Float> {});
    case FieldType::Int:    return visit (FieldTraits<FieldType::Int> {});
    case FieldType::UInt:   return visit (FieldTraits<FieldType::UInt> {});
    case FieldType::String: break;
  }
  return visit (FieldTraits<FieldType::String> {});
}

/* Compile-time checks that each description is consistent with itself:
 * kinds sit at their own index, and every printf-style text converts
 * exactly the kind's fields, in order, with the conversion of their type. */
constexpr char
conversion_of (FieldType type)
{
  return visit_field_type (type, [] (auto traits) {
    return decltype (traits)::conversion;
  });
}

constexpr bool
format_matches_fields (const char *format, const FieldList &list)
{
  if (format == nullptr)
    return true;
  std::size_t next = 0;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%')
      continue;
    ++p;
    if (*p == '%')
      continue;
    if (next >= list.count || *p != conversion_of (list.items[next].type))
      return false;
    ++next;
  }
  return next == list.count;
}

constexpr bool
kinds_are_consistent ()
{
  for (std::size_t i = 0; i < kKindCount; ++i) {
    const Kind &kind = *kKinds[i];
    if (static_cast<std::size_t> (kind.type) != i
        || kind.fields.count == 0 || kind.fields.count > kMaxFields
        || !format_matches_fields (kind.builder.trace, kind.fields)
        || !format_matches_fields (kind.reader.summary, kind.fields))
      return false;
  }
  return kKindCount == GST_SUB_ATTRI_TYPE_UNKNOWN;
}

static_assert (kinds_are_consistent (),
    "a kind description disagrees with its fields or its place");
static_assert (sizeof (GstSubAttriType) == 4, "GstSubAttriType is 32-bit");

/* ---------------------------------------------------------------------
 * Quark cache
 *
 * Field and kind names interned once, so that builders and readers never
 * go through GLib's locked string-to-quark lookup. It is separate from the
 * type table on purpose: builders work before gst_sub_attributes_init(),
 * while readers must keep refusing everything until it has run.
 * ------------------------------------------------------------------- */

struct KindQuarks
{
  GQuark name;
  GQuark fields[kMaxFields];
};

struct QuarkCache
{
  GQuark sibling;
  KindQuarks kinds[kKindCount];
};

QuarkCache quark_cache;

G_GNUC_NO_INLINE const QuarkCache *
fill_quark_cache ()
{
  quark_cache.sibling = g_quark_from_static_string ("sibling");
  for (std::size_t k = 0; k < kKindCount; ++k) {
    const Kind &kind = *kKinds[k];
    quark_cache.kinds[k].name = g_quark_from_static_string (type_table[k].name);
    for (std::size_t f = 0; f < kind.fields.count; ++f)
      quark_cache.kinds[k].fields[f] =
          g_quark_from_static_string (kind.fields.items[f].name);
  }
  return &quark_cache;
}

/* Filled on first use by any builder or reader, under the C++ runtime's
 * guard for local statics (which thread checkers understand). Only the
 * guard test is inlined: the filling stays out of line, so that a lookup
 * is one acquire load and a branch. */
inline const QuarkCache &
quarks ()
{
  static const QuarkCache *const cache = fill_quark_cache ();
  return *cache;
}

/* ---------------------------------------------------------------------
 * Traces
 * ------------------------------------------------------------------- */

/* Formats a kind's trace with one value per field: each conversion of
 * the text stands for the next field, as the static checks above
 * guarantee, and the field's type formats it as printf would. */
std::string
format_trace (const char *format, const FieldList &fields, const Value *values)
{
  std::string out;
  std::size_t next = 0;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (*++p == '%') {
      out += '%';
      continue;
    }
    const Value &value = values[next];
    visit_field_type (fields.items[next++].type, [&] (auto traits) {
      using T = decltype (traits);
      T::append (out, value.*T::member);
    });
  }
  return out;
}

/* ---------------------------------------------------------------------
 * Sibling chain
 * ------------------------------------------------------------------- */

GstStructure *
_gst_sub_attributes_set_sibling (GstStructure *attribute, GstStructure *sibling)
{
  SUB_RETURN_VAL_IF_FAIL ((GST_IS_STRUCTURE (attribute) && GST_IS_STRUCTURE (sibling)), NULL);

  /* The name quarks gst_sub_attributes_get_attri_quark() would return,
   * read directly: both arguments have passed its precondition already. */
  if (gst_structure_get_name_id (attribute)
      != gst_structure_get_name_id (sibling)) {
    log_and_print (GST_LEVEL_ERROR, __func__, __LINE__,
        "error: the sibling has a type different from the attribute!");
    return nullptr;
  }

  /* One deep copy, taken straight into the field. */
  GValue value = G_VALUE_INIT;
  g_value_init (&value, GST_TYPE_STRUCTURE);
  g_value_take_boxed (&value, gst_structure_copy (sibling));
  gst_structure_id_take_value (attribute, quarks ().sibling, &value);
  return attribute;
}

inline GstStructure *
_gst_sub_attributes_get_sibling (GstStructure *attribute)
{
  SUB_RETURN_VAL_IF_FAIL (GST_IS_STRUCTURE (attribute), NULL);

  const GValue *value =
      gst_structure_id_get_value (attribute, quarks ().sibling);
  /* Anything but a structure in "sibling" (text, numbers, caps...) is no
   * sibling; it is never read as one. */
  if (value == nullptr || G_VALUE_TYPE (value) != GST_TYPE_STRUCTURE)
    return nullptr;
  GstStructure *sibling = static_cast<GstStructure *> (g_value_get_boxed (value));
  if (!GST_IS_STRUCTURE (sibling))
    return nullptr;

  if (gst_structure_get_name_id (sibling)
      == gst_structure_get_name_id (attribute)) {
    log_and_print (GST_LEVEL_DEBUG, __func__, __LINE__,
        "we got a valid sibling!");
    return sibling;
  }
  log_and_print (GST_LEVEL_ERROR, __func__, __LINE__,
      "error: we got an invalid sibling!");
  return nullptr;
}

/* ---------------------------------------------------------------------
 * Builder and reader frames
 * ------------------------------------------------------------------- */

GstStructure *
build_attribute (const Kind &kind, const char *function,
    GstStructure *sibling, const Value *values)
{
  const BuilderTexts &texts = kind.builder;
  if (log_enabled (texts.trace_level))
    SUB_LOG (texts.trace_level, function,
        format_trace (texts.trace, kind.fields, values).c_str ());

  const KindQuarks &names = quarks ().kinds[kind.type];
  /* The same structure gst_structure_new() would make from the names and
   * the values, fields in the kind's order, without interning a name. */
  GstStructure *attribute = gst_structure_new_id_empty (names.name);
  if (attribute == nullptr) {
    SUB_LOG (GST_LEVEL_ERROR, function, texts.creation_failure);
    return nullptr;
  }
  for (std::size_t f = 0; f < kind.fields.count; ++f) {
    GValue value = G_VALUE_INIT;
    visit_field_type (kind.fields.items[f].type, [&] (auto traits) {
      using T = decltype (traits);
      g_value_init (&value, T::gtype);
      T::set (&value, values[f].*T::member);
    });
    gst_structure_id_take_value (attribute, names.fields[f], &value);
  }

  if (sibling != nullptr)
    /* A refused link still returns the new attribute, without sibling. */
    _gst_sub_attributes_set_sibling (attribute, sibling);
  else
    SUB_LOG (GST_LEVEL_WARNING, function,
        "warning: we have no sibling to set!");
  return attribute;
}

/* The reader's trace, out of the frame's way: it only runs when DEBUG
 * lines are taken. */
G_GNUC_NO_INLINE void
log_summary (const Kind &kind, const char *function, void *const *outputs)
{
  Value shown[kMaxFields];
  for (std::size_t f = 0; f < kind.fields.count; ++f) {
    const void *output = outputs[f];
    visit_field_type (kind.fields.items[f].type, [&] (auto traits) {
      using T = decltype (traits);
      T::store (shown[f], output
          ? *static_cast<const typename T::CType *> (output) : T::absent);
    });
  }
  SUB_LOG (GST_LEVEL_DEBUG, function,
      format_trace (kind.reader.summary, kind.fields, shown).c_str ());
}

GstStructure *
parse_attribute (const Kind &kind, const char *function,
    GstStructure *attribute, void *const *outputs)
{
  SUB_RETURN_VAL_IF_FAIL_NAMED (function, GST_IS_STRUCTURE (attribute),
      "GST_IS_STRUCTURE (attribute)", NULL);

  const ReaderTexts &texts = kind.reader;
  if (gst_structure_get_name_id (attribute) != type_table[kind.type].quark) {
    if (texts.wrong_kind_on_stdout)
      log_and_print (GST_LEVEL_ERROR, function, __LINE__, texts.wrong_kind);
    else
      SUB_LOG (GST_LEVEL_ERROR, function, texts.wrong_kind);
    return nullptr;
  }

  /* Per-field lines exist for one kind only: with DEBUG off the loop
   * carries a null pointer instead of them. */
  const bool debug_lines = G_UNLIKELY (GST_LEVEL_DEBUG <= _gst_debug_min);
  const ReaderTexts *const trace = debug_lines
      && (texts.before_field != nullptr || texts.missing_field != nullptr)
      ? &texts : nullptr;

  /* Walked by pointer, everything read once: the stores through the
   * outputs could otherwise alias the kind's description. */
  const GQuark *field_quark = quarks ().kinds[kind.type].fields;
  void *const *output_slot = outputs;
  const Field *item = kind.fields.items.data ();
  const Field *const end = item + kind.fields.count;
  for (; item != end; ++item, ++field_quark, ++output_slot) {
    void *const output = *output_slot;
    if (output == nullptr)
      continue;
    if (G_UNLIKELY (trace != nullptr) && trace->before_field != nullptr)
      SUB_LOG (GST_LEVEL_DEBUG, function, trace->before_field);

    const GValue *value = gst_structure_id_get_value (attribute, *field_quark);
    /* A value of another type than the kind's counts as missing: reading
     * it with this type's getter would store garbage. */
    const bool stored = visit_field_type (item->type, [&] (auto traits) {
      using T = decltype (traits);
      if (value == nullptr || G_VALUE_TYPE (value) != T::gtype)
        return false;
      *static_cast<typename T::CType *> (output) = T::get (value);
      return true;
    });
    if (!stored && G_UNLIKELY (trace != nullptr)
        && trace->missing_field != nullptr)
      SUB_LOG (GST_LEVEL_DEBUG, function, trace->missing_field);
  }
  if (G_UNLIKELY (debug_lines) && texts.summary != nullptr
      && log_enabled (GST_LEVEL_DEBUG))
    log_summary (kind, function, outputs);

  return _gst_sub_attributes_get_sibling (attribute);
}

/* Typed entry points into the frames: they check at compile time that an
 * exported function passes exactly its kind's fields, in order. */
template <typename T> struct FieldTypeOf;
template <> struct FieldTypeOf<gfloat> { static constexpr FieldType value = F; };
template <> struct FieldTypeOf<gint> { static constexpr FieldType value = I; };
template <> struct FieldTypeOf<guint> { static constexpr FieldType value = U; };
template <> struct FieldTypeOf<const gchar *> { static constexpr FieldType value = S; };

template <typename... Ts>
constexpr bool
types_match (const FieldList &list)
{
  constexpr FieldType types[] = {FieldTypeOf<Ts>::value...};
  if (sizeof...(Ts) != list.count)
    return false;
  for (std::size_t f = 0; f < list.count; ++f)
    if (types[f] != list.items[f].type)
      return false;
  return true;
}

template <typename T>
inline Value
to_value (T v)
{
  Value packed;
  FieldTraits<FieldTypeOf<T>::value>::store (packed, v);
  return packed;
}

template <const Kind &kind, typename... Ts>
inline GstStructure *
build (const char *function, GstStructure *sibling, Ts... values)
{
  static_assert (types_match<Ts...> (kind.fields),
      "builder arguments differ from the kind's fields");
  const Value packed[] = {to_value (values)...};
  return build_attribute (kind, function, sibling, packed);
}

template <const Kind &kind, typename... Ts>
inline GstStructure *
parse (const char *function, GstStructure *attribute, Ts *... outputs)
{
  static_assert (types_match<std::remove_const_t<Ts>...> (kind.fields),
      "reader outputs differ from the kind's fields");
  void *const packed[] = {const_cast<void *> (static_cast<const void *> (outputs))...};
  return parse_attribute (kind, function, attribute, packed);
}

}  // namespace

/* -----------------------------------------------------------------------
 * Exported operations
 * --------------------------------------------------------------------- */

extern "C" {

void
gst_sub_attributes_init (void)
{
  if (__atomic_load_n (&type_table_initialised, __ATOMIC_ACQUIRE) != 0)
    return;
  if (g_once_init_enter (&type_table_initialised)) {
    for (TypeEntry &entry : type_table)
      entry.quark = g_quark_from_static_string (entry.name);
    g_once_init_leave (&type_table_initialised, 1);
  }
}

const gchar *
gst_sub_attributes_type_to_name (GstSubAttriType type)
{
  const guint index = kind_index (type);
  SUB_RETURN_VAL_IF_FAIL_NAMED (__func__, index <= GST_SUB_ATTRI_TYPE_UNKNOWN,
      "(guint) type <= GST_SUB_ATTRI_TYPE_UNKNOWN", NULL);
  return type_table[index].name;
}

GQuark
gst_sub_attributes_type_to_quark (GstSubAttriType type)
{
  const guint index = kind_index (type);
  SUB_RETURN_VAL_IF_FAIL_NAMED (__func__, index <= GST_SUB_ATTRI_TYPE_UNKNOWN,
      "(guint) type <= GST_SUB_ATTRI_TYPE_UNKNOWN", 0);
  return type_table[index].quark;
}

gboolean
gst_sub_attributes_get_attri_type (GstStructure *attribute,
    GstSubAttriType *type)
{
  SUB_RETURN_VAL_IF_FAIL (GST_IS_STRUCTURE (attribute), FALSE);
  SUB_RETURN_VAL_IF_FAIL (type, FALSE);

  const GQuark name = gst_structure_get_name_id (attribute);
  if (name == 0) {
    SUB_LOG (GST_LEVEL_WARNING, __func__,
        "warning: can not get name id of the attribute!");
    return FALSE;
  }
  for (std::size_t t = 0; t < kTypeCount; ++t) {
    if (type_table[t].quark == name) {
      *type = static_cast<GstSubAttriType> (t);
      return TRUE;
    }
  }
  SUB_LOG (GST_LEVEL_WARNING, __func__,
      "warning: can not get type of the attribute!");
  return FALSE;
}

const gchar *
gst_sub_attributes_get_attri_name (GstStructure *attribute)
{
  SUB_RETURN_VAL_IF_FAIL (GST_IS_STRUCTURE (attribute), NULL);

  const GQuark name = gst_structure_get_name_id (attribute);
  if (name == 0) {
    SUB_LOG (GST_LEVEL_ERROR, __func__,
        "warning: can not get name of the attribute!");
    return nullptr;
  }
  return g_quark_to_string (name);
}

GQuark
gst_sub_attributes_get_attri_quark (GstStructure *attribute)
{
  SUB_RETURN_VAL_IF_FAIL (GST_IS_STRUCTURE (attribute), 0);
  return gst_structure_get_name_id (attribute);
}

GstStructure *
gst_sub_attributes_rawdata_add (GstStructure *sibling, const gchar *str)
{
  return build<kRawData> (__func__, sibling, str);
}

GstStructure *
gst_sub_attributes_raw_data (GstStructure *attribute, const gchar **str)
{
  return parse<kRawData> (__func__, attribute, str);
}

GstStructure *
gst_sub_attributes_region_add (GstStructure *sibling, gfloat x, gfloat y,
    gfloat width, gfloat height)
{
  SUB_RETURN_VAL_IF_FAIL (width != GST_SUB_ATTRI_FLOATE_NONE, NULL);
  SUB_RETURN_VAL_IF_FAIL (height != GST_SUB_ATTRI_FLOATE_NONE, NULL);
  return build<kRegion> (__func__, sibling, x, y, width, height);
}

GstStructure *
gst_sub_attributes_region_parse (GstStructure *attribute, gfloat *x,
    gfloat *y, gfloat *width, gfloat *height)
{
  return parse<kRegion> (__func__, attribute, x, y, width, height);
}

GstStructure *
gst_sub_attributes_window_add (GstStructure *sibling, gfloat x_padding,
    gfloat y_padding, gint l_margin, gint r_margin, gint t_margin,
    gint b_margin, guint bg_color, gfloat opacity, guint show_bg)
{
  return build<kWindow> (__func__, sibling, x_padding, y_padding, l_margin,
      r_margin, t_margin, b_margin, bg_color, opacity, show_bg);
}

GstStructure *
gst_sub_attributes_window_parse (GstStructure *attribute, gfloat *x_padding,
    gfloat *y_padding, gint *l_margin, gint *r_margin, gint *t_margin,
    gint *b_margin, guint *bg_color, gfloat *opacity, guint *show_bg)
{
  return parse<kWindow> (__func__, attribute, x_padding, y_padding, l_margin,
      r_margin, t_margin, b_margin, bg_color, opacity, show_bg);
}

GstStructure *
gst_sub_attributes_webvttcue_add (GstStructure *sibling, gfloat line,
    gint linenum, gint linealign, gint align, gfloat size, gfloat position,
    gint positionalign, gint vertical)
{
  return build<kWebVttCue> (__func__, sibling, line, linenum, linealign,
      align, size, position, positionalign, vertical);
}

GstStructure *
gst_sub_attributes_webvttcue_parse (GstStructure *attribute, gfloat *line,
    gint *linenum, gint *linealign, gint *align, gfloat *size,
    gfloat *position, gint *positionalign, gint *vertical)
{
  return parse<kWebVttCue> (__func__, attribute, line, linenum, linealign,
      align, size, position, positionalign, vertical);
}

GstStructure *
gst_sub_attributes_font_add (GstStructure *sibling, guint scope,
    guint start_index, guint stop_index, const gchar *family, gfloat size,
    gint weight, gint style, guint color, guint bg_color, gfloat opacity,
    gfloat bg_opacity, guint text_outline_color, guint text_outline_tn,
    gint text_outline_br, gint v_align, gint h_align)
{
  return build<kFont> (__func__, sibling, scope, start_index, stop_index,
      family, size, weight, style, color, bg_color, opacity, bg_opacity,
      text_outline_color, text_outline_tn, text_outline_br, v_align, h_align);
}

GstStructure *
gst_sub_attributes_font_parse (GstStructure *attribute, guint *scope,
    guint *start_index, guint *stop_index, const gchar **family,
    gfloat *size, gint *weight, gint *style, guint *color, guint *bg_color,
    gfloat *opacity, gfloat *bg_opacity, guint *text_outline_color,
    guint *text_outline_tn, gint *text_outline_br, gint *v_align,
    gint *h_align)
{
  return parse<kFont> (__func__, attribute, scope, start_index, stop_index,
      family, size, weight, style, color, bg_color, opacity, bg_opacity,
      text_outline_color, text_outline_tn, text_outline_br, v_align, h_align);
}

GstStructure *
gst_sub_attributes_font_sc_size_weight_style_color_add (GstStructure *sibling,
    guint scope, guint start_index, guint stop_index, gfloat size,
    gint weight, gint style, guint color)
{
  return build<kFontScSizeWeightStyleColor> (__func__, sibling, scope,
      start_index, stop_index, size, weight, style, color);
}

GstStructure *
gst_sub_attributes_font_sc_size_weight_style_color_parse (
    GstStructure *attribute, guint *scope, guint *start_index,
    guint *stop_index, gfloat *size, gint *weight, gint *style, guint *color)
{
  return parse<kFontScSizeWeightStyleColor> (__func__, attribute, scope,
      start_index, stop_index, size, weight, style, color);
}

GstStructure *
gst_sub_attributes_font_sc_colors_and_opacities_add (GstStructure *sibling,
    guint scope, guint start_index, guint stop_index, guint color,
    guint bg_color, gfloat opacity, gfloat bg_opacity,
    guint text_outline_color)
{
  return build<kFontScColorsAndOpacities> (__func__, sibling, scope,
      start_index, stop_index, color, bg_color, opacity, bg_opacity,
      text_outline_color);
}

GstStructure *
gst_sub_attributes_font_sc_colors_and_opacities_parse (GstStructure *attribute,
    guint *scope, guint *start_index, guint *stop_index, guint *color,
    guint *bg_color, gfloat *opacity, gfloat *bg_opacity,
    guint *text_outline_color)
{
  return parse<kFontScColorsAndOpacities> (__func__, attribute, scope,
      start_index, stop_index, color, bg_color, opacity, bg_opacity,
      text_outline_color);
}

GstStructure *
gst_sub_attributes_font_sc_size_add (GstStructure *sibling, guint start_index,
    guint stop_index, gfloat size)
{
  return build<kFontScSize> (__func__, sibling, start_index, stop_index, size);
}

GstStructure *
gst_sub_attributes_font_sc_size_parse (GstStructure *attribute,
    guint *start_index, guint *stop_index, gfloat *size)
{
  return parse<kFontScSize> (__func__, attribute, start_index, stop_index, size);
}

GstStructure *
gst_sub_attributes_font_sc_weight_add (GstStructure *sibling,
    guint start_index, guint stop_index, gint weight)
{
  return build<kFontScWeight> (__func__, sibling, start_index, stop_index,
      weight);
}

GstStructure *
gst_sub_attributes_font_sc_weight_parse (GstStructure *attribute,
    guint *start_index, guint *stop_index, gint *weight)
{
  return parse<kFontScWeight> (__func__, attribute, start_index, stop_index,
      weight);
}

GstStructure *
gst_sub_attributes_font_sc_style_add (GstStructure *sibling,
    guint start_index, guint stop_index, gint style)
{
  return build<kFontScStyle> (__func__, sibling, start_index, stop_index,
      style);
}

GstStructure *
gst_sub_attributes_font_sc_style_parse (GstStructure *attribute,
    guint *start_index, guint *stop_index, gint *style)
{
  return parse<kFontScStyle> (__func__, attribute, start_index, stop_index,
      style);
}

GstStructure *
gst_sub_attributes_font_sc_color_add (GstStructure *sibling,
    guint start_index, guint stop_index, guint color)
{
  return build<kFontScColor> (__func__, sibling, start_index, stop_index,
      color);
}

GstStructure *
gst_sub_attributes_font_sc_color_parse (GstStructure *attribute,
    guint *start_index, guint *stop_index, guint *color)
{
  return parse<kFontScColor> (__func__, attribute, start_index, stop_index,
      color);
}

GstStructure *
gst_sub_attributes_font_sc_family_add (GstStructure *sibling,
    guint start_index, guint stop_index, const gchar *family)
{
  return build<kFontScFamily> (__func__, sibling, start_index, stop_index,
      family);
}

GstStructure *
gst_sub_attributes_font_sc_family_parse (GstStructure *attribute,
    guint *start_index, guint *stop_index, const gchar **family)
{
  return parse<kFontScFamily> (__func__, attribute, start_index, stop_index,
      family);
}

}  /* extern "C" */
