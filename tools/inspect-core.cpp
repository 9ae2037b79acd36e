/* The inspector's per-line path; see inspect-core.h. */

#include "inspect-core.h"

#include <gstsubattributes.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <unordered_map>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "inspect-json.h"
#include "kinds.h"

namespace inspect {

Source::Source (std::string given)
  : name (std::move (given))
{
  gchar *valid = g_utf8_make_valid (name.data (), name.size ());
  json_name = valid;
  g_free (valid);
}

namespace {

/* --- GLib messages while a line is read -------------------------------- */

bool verbose_mode = false;
bool reading_line = false;
bool complained = false;

void
on_glib_message (const gchar *domain, GLogLevelFlags level,
    const gchar *message, gpointer)
{
  if (reading_line) {
    /* GStreamer's deserializers on a value of the line: the tool reports
     * the line itself, so their words are shown only on request. */
    complained = true;
    if (verbose_mode)
      std::fprintf (stderr, "%s: %s\n", domain ? domain : "", message);
    return;
  }
  g_log_default_handler (domain, level, message, nullptr);
}

/* --- Reading a line into a structure ------------------------------------ */

/* GStreamer's unquoted string characters (GST_ASCII_IS_STRING), as a
 * table: the checks run on every byte of every line. */
struct SimpleChars
{
  bool is[256] = {};
  constexpr SimpleChars ()
  {
    for (int c = 0; c < 256; ++c)
      is[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')
          || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '+'
          || c == '/' || c == ':' || c == '.';
  }
};
constexpr SimpleChars kSimpleChars;

inline bool
is_simple_char (char c)
{
  return kSimpleChars.is[static_cast<unsigned char> (c)];
}

/* g_utf8_validate, with a fast path over the ASCII bytes that make up
 * nearly all of a line. */
bool
is_utf8 (std::string_view text)
{
  std::size_t i = 0;
  while (i + 8 <= text.size ()) {
    std::uint64_t word;
    std::memcpy (&word, text.data () + i, 8);
    if (word & 0x8080808080808080u)
      break;
    i += 8;
  }
  return g_utf8_validate (text.data () + i, text.size () - i, nullptr);
}

struct CastName
{
  std::string_view name;
  GType type;
};

/* The value types the attribute kinds use, and the plain ones beside
 * them, under GStreamer's abbreviations and GType names. Any other type
 * (caps, buffers, samples, tag lists, enums, GValueArray, ...) has a
 * deserializer of its own with diagnostics of its own, and is refused. */
const std::vector<CastName> &
casts ()
{
  /* The ones gst_structure_serialize writes for attributes first. */
  static const std::vector<CastName> known = {
    {"float", G_TYPE_FLOAT}, {"uint", G_TYPE_UINT}, {"int", G_TYPE_INT},
    {"string", G_TYPE_STRING}, {"structure", GST_TYPE_STRUCTURE},
    {"i", G_TYPE_INT}, {"gint", G_TYPE_INT},
    {"u", G_TYPE_UINT}, {"guint", G_TYPE_UINT},
    {"gint64", G_TYPE_INT64}, {"guint64", G_TYPE_UINT64},
    {"f", G_TYPE_FLOAT}, {"gfloat", G_TYPE_FLOAT},
    {"double", G_TYPE_DOUBLE}, {"d", G_TYPE_DOUBLE}, {"gdouble", G_TYPE_DOUBLE},
    {"fraction", GST_TYPE_FRACTION}, {"GstFraction", GST_TYPE_FRACTION},
    {"boolean", G_TYPE_BOOLEAN}, {"bool", G_TYPE_BOOLEAN},
    {"b", G_TYPE_BOOLEAN}, {"gboolean", G_TYPE_BOOLEAN},
    {"str", G_TYPE_STRING}, {"s", G_TYPE_STRING},
    {"gchararray", G_TYPE_STRING},
    {"GstStructure", GST_TYPE_STRUCTURE},
  };
  return known;
}

/* Whether GStreamer's deserializer of @type reads @text. */
bool
deserializes (GType type, const std::string &text)
{
  GValue v = G_VALUE_INIT;
  g_value_init (&v, type);
  const bool read = gst_value_deserialize (&v, text.c_str ());
  g_value_unset (&v);
  return read;
}

/* GStreamer's structure text form, read without gst_structure_from_string:
 * a recursive-descent parser that follows that function step by step
 * (gststructure.c, gstvalue.c of GStreamer 1.22) and builds the same
 * structure for every line it accepts, calling GStreamer's own
 * deserializer for every value. It accepts only text that GStreamer
 * parses without a GLib critical or warning, and is stricter where
 * GStreamer guesses: no ranges, no untyped brackets, no casts inside
 * lists, only plain value types. Unlike GStreamer's parser it copies no
 * text per nesting level, and it checks the limits before going deeper.
 * The fuzz target checks that it builds what GStreamer builds. */
class StructureReader
{
public:
  StructureReader (const Limits &limits) : limits_ (limits) {}

  /* The whole line: one structure, an optional ';', then only blanks. */
  GstStructure *line (std::string_view text)
  {
    std::size_t pos = 0;
    GstStructure *s = structure (text, pos, 0, false);
    if (s == nullptr)
      return nullptr;
    std::size_t rest = pos;
    while (rest < text.size () && g_ascii_isspace (text[rest]))
      ++rest;
    if (rest < text.size ()) {
      trailing = text.substr (rest);
      gst_structure_free (s);
      return nullptr;
    }
    return s;
  }

  std::string error;
  std::string_view trailing;   /* text after the structure, if that failed */

private:
  const Limits &limits_;
  unsigned fields_ = 0;
  std::string scratch_;        /* NUL-terminated copies for GLib calls */

  std::nullptr_t fail (std::string message)
  {
    if (error.empty ())
      error = std::move (message);
    return nullptr;
  }

  bool failed (std::string message)
  {
    fail (std::move (message));
    return false;
  }

  static bool at (std::string_view t, std::size_t pos, char c)
  {
    return pos < t.size () && t[pos] == c;
  }

  /* Blanks as the structure level skips them: spaces, and a backslash
   * before a space. */
  static void skip_structure_blanks (std::string_view t, std::size_t &pos)
  {
    while (pos < t.size ()) {
      if (g_ascii_isspace (t[pos]))
        ++pos;
      else if (t[pos] == '\\' && pos + 1 < t.size ()
          && g_ascii_isspace (t[pos + 1]))
        ++pos;
      else
        break;
    }
  }

  static void skip_spaces (std::string_view t, std::size_t &pos)
  {
    while (pos < t.size () && g_ascii_isspace (t[pos]))
      ++pos;
  }

  /* gst_structure_validate_name, without the names it warns about. */
  static bool valid_name (std::string_view name)
  {
    return !name.empty () && g_ascii_isalpha (name[0])
        && name.substr (0, 12) != "video/x-raw-"
        && name.substr (0, 12) != "audio/x-raw-";
  }

  static std::string name_problem (std::string_view name)
  {
    if (!g_ascii_isalpha (name[0]))
      return "the structure name \"" + std::string (name)
          + "\" does not start with a letter";
    return "\"" + std::string (name) + "\" is a 0.10-style raw caps name";
  }

  static std::string_view simple_string (std::string_view t, std::size_t &pos)
  {
    const std::size_t start = pos;
    while (pos < t.size () && is_simple_char (t[pos]))
      ++pos;
    return t.substr (start, pos - start);
  }

  /* g_quark_from_string takes GLib's global lock: names already seen are
   * looked up here first (a bounded cache: a line of made-up names does
   * not grow it past its limit). */
  GQuark quark (std::string_view text)
  {
    thread_local std::unordered_map<std::string_view, GQuark> seen;
    const auto it = seen.find (text);
    if (it != seen.end ())
      return it->second;
    scratch_.assign (text);
    const GQuark q = g_quark_from_string (scratch_.c_str ());
    if (seen.size () < 4096)
      seen.emplace (g_quark_to_string (q), q);
    return q;
  }

  /* The values gst_structure_serialize writes for attributes, read as
   * GStreamer's deserializers read them (gst_value_deserialize_float,
   * _int, _uint and _string of GStreamer 1.22), without the lookup of
   * the deserializer and the copy; anything less plain is left to
   * gst_value_deserialize (false). */
  static bool fast_deserialize (GValue *v, GType type, std::string_view text)
  {
    if (type == G_TYPE_FLOAT) {
      /* Digits, a point and an exponent only: std::from_chars then rounds
       * exactly as g_ascii_strtod does. */
      for (char c : text)
        if (!g_ascii_isdigit (c) && c != '.' && c != '-' && c != 'e'
            && c != 'E' && c != '+')
          return false;
      double x;
      const auto r = std::from_chars (text.data (), text.data () + text.size (), x);
      if (r.ec != std::errc () || r.ptr != text.data () + text.size ()
          || x > G_MAXFLOAT || x < -G_MAXFLOAT)
        return false;
      g_value_set_float (v, static_cast<float> (x));
      return true;
    }
    if (type == G_TYPE_INT || type == G_TYPE_UINT) {
      /* Plain decimal (no leading zero, which would be octal). */
      std::size_t i = text.size () > 0 && text[0] == '-' ? 1 : 0;
      const std::size_t digits = text.size () - i;
      if (digits == 0 || digits > 18 || (text[i] == '0' && digits > 1))
        return false;
      gint64 x = 0;
      for (; i < text.size (); ++i) {
        if (!g_ascii_isdigit (text[i]))
          return false;
        x = x * 10 + (text[i] - '0');
      }
      if (text[0] == '-')
        x = -x;
      /* The helper's range check for 32 bits: up to 2^32 - 1 above zero,
       * down to -2^31 below, for both types. */
      if (x >= (G_GINT64_CONSTANT (1) << 32) || x < -(G_GINT64_CONSTANT (1) << 31))
        return false;
      if (type == G_TYPE_INT)
        g_value_set_int (v, static_cast<gint> (x));
      else
        g_value_set_uint (v, static_cast<guint> (x));
      return true;
    }
    if (type == G_TYPE_STRING) {
      if (text.size () >= 2 && text[0] == '"') {
        std::string unwrapped;
        if (!unwrap (text, unwrapped, true))
          return false;
        if (!g_utf8_validate (unwrapped.c_str (), -1, nullptr))
          return false;
        g_value_set_string (v, unwrapped.c_str ());
        return true;
      }
      return false;
    }
    return false;
  }

  bool deeper (unsigned depth)
  {
    if (depth + 1 > limits_.max_depth)
      return failed ("nesting deeper than " + std::to_string (limits_.max_depth)
          + " levels (limit --max-depth)");
    return true;
  }

  /* Where the ']' closing the '[' at @pos is, as GStreamer counts (every
   * bracket, quoted or not), or t.size (). Each level scans its own text
   * again: at most --max-depth times the line. */
  static std::size_t matching_bracket (std::string_view t, std::size_t pos)
  {
    int openers = 1;
    for (std::size_t end = pos + 1; end < t.size (); ++end) {
      if (t[end] == ']' && --openers == 0)
        return end;
      if (t[end] == '[')
        ++openers;
    }
    return t.size ();
  }

  /* gst_structure_from_string: a name, then fields. @nested: the text is
   * all of a nested structure (GStreamer parses it without an end
   * pointer and warns about anything after its ';'). */
  GstStructure *structure (std::string_view t, std::size_t &pos,
      unsigned depth, bool nested)
  {
    skip_structure_blanks (t, pos);
    if (at (t, pos, '"'))
      return fail ("a structure name must not be quoted");
    const std::string_view name = simple_string (t, pos);
    if (name.empty ())
      return fail ("no structure name");
    if (!valid_name (name))
      return fail (name_problem (name));
    if (pos < t.size () && !g_ascii_isspace (t[pos]) && t[pos] != ','
        && t[pos] != ';' && t[pos] != '\\')
      return fail ("unexpected character after the structure name");

    GstStructure *s = gst_structure_new_id_empty (quark (name));
    /* priv_gst_structure_parse_fields */
    for (;;) {
      skip_structure_blanks (t, pos);
      if (at (t, pos, ';')) {
        ++pos;
        break;
      }
      if (pos >= t.size ())
        break;
      if (t[pos] != ',') {
        gst_structure_free (s);
        return fail ("expected ',' or ';' between fields");
      }
      ++pos;
      skip_structure_blanks (t, pos);
      if (pos >= t.size ())
        break;
      if (t[pos] == ';') {
        ++pos;
        break;
      }
      if (!field (s, t, pos, depth)) {
        gst_structure_free (s);
        return nullptr;
      }
    }
    if (nested && pos != t.size ()) {
      gst_structure_free (s);
      return fail ("text after a nested structure");
    }
    return s;
  }

  bool field (GstStructure *s, std::string_view t, std::size_t &pos,
      unsigned depth)
  {
    if (++fields_ > limits_.max_fields)
      return failed ("more than " + std::to_string (limits_.max_fields)
          + " fields (limit --max-fields)");
    skip_structure_blanks (t, pos);
    const std::string_view name = simple_string (t, pos);
    if (name.empty ())
      return failed ("a field has no name");
    skip_structure_blanks (t, pos);
    if (!at (t, pos, '='))
      return failed ("a field name is not followed by '='");
    ++pos;
    GValue v = G_VALUE_INIT;
    if (!value (&v, t, pos, G_TYPE_INVALID, depth, true))
      return false;
    gst_structure_id_take_value (s, quark (name), &v);
    return true;
  }

  /* _priv_gst_value_parse_value, into @v. @cast_allowed: false inside a
   * list, whose elements take the list's type. */
  bool value (GValue *v, std::string_view t, std::size_t &pos, GType cast,
      unsigned depth, bool cast_allowed)
  {
    skip_spaces (t, pos);
    if (at (t, pos, '(')) {
      if (!cast_allowed)
        return failed ("a type inside a list (write it before the list)");
      ++pos;
      skip_spaces (t, pos);
      const std::string_view type = simple_string (t, pos);
      skip_spaces (t, pos);
      if (!at (t, pos, ')'))
        return failed ("a type is not closed by ')'");
      ++pos;
      cast = G_TYPE_INVALID;
      for (const CastName &known : casts ())
        if (type == known.name) {
          cast = known.type;
          break;
        }
      if (cast == G_TYPE_INVALID)
        return failed ("values of type (" + std::string (type)
            + ") are not read");
      skip_spaces (t, pos);
    }

    if (pos >= t.size ())
      return failed ("a field has no value");
    const char c = t[pos];
    if (c == '[') {
      if (cast != GST_TYPE_STRUCTURE)
        return failed ("ranges and untyped nested structures are not read "
            "(write (structure)[...])");
      return bracketed_structure (v, t, pos, depth);
    }
    if (c == '{' || c == '<')
      return list (v, t, pos, cast, depth, c);

    /* A string, quoted or not, given to the type's deserializer. */
    const std::size_t start = pos;
    if (c == '"') {
      ++pos;
      while (pos < t.size () && t[pos] != '"') {
        if (t[pos] == '\\')
          ++pos;
        ++pos;
      }
      if (pos >= t.size ())
        return failed ("a quoted text is not closed");
      ++pos;
    } else if (simple_string (t, pos).empty ()) {
      return failed ("a field has no value");
    }
    const std::string_view text = t.substr (start, pos - start);

    if (cast == GST_TYPE_STRUCTURE)
      return text_structure (v, text, depth);
    if (cast == G_TYPE_INVALID)
      return untyped (v, text);
    g_value_init (v, cast);
    if (fast_deserialize (v, cast, text))
      return true;
    scratch_.assign (text);
    if (!gst_value_deserialize (v, scratch_.c_str ())) {
      g_value_unset (v);
      return failed ("cannot read " + std::string (text) + " as a "
          + g_type_name (cast));
    }
    return true;
  }

  /* _priv_gst_value_parse_struct_or_caps: up to the matching ']', counting
   * brackets only (quotes are not looked at); the text between is parsed
   * as a whole structure. */
  bool bracketed_structure (GValue *v, std::string_view t, std::size_t &pos,
      unsigned depth)
  {
    if (!deeper (depth))
      return false;
    const std::size_t end = matching_bracket (t, pos);
    if (end >= t.size ())
      return failed ("a nested structure is not closed by ']'");
    const std::string_view inner = t.substr (pos + 1, end - pos - 1);
    std::size_t inner_pos = 0;
    GstStructure *s = structure (inner, inner_pos, depth + 1, true);
    if (s == nullptr)
      return false;
    g_value_init (v, GST_TYPE_STRUCTURE);
    g_value_take_boxed (v, s);
    pos = end + 1;
    return true;
  }

  /* gst_value_deserialize_structure on a (structure) value written as
   * text: a quoted one is unwrapped first. */
  bool text_structure (GValue *v, std::string_view text, unsigned depth)
  {
    if (!deeper (depth))
      return false;
    std::string unwrapped;
    if (!text.empty () && text[0] == '"') {
      if (!unwrap (text, unwrapped))
        return failed ("a quoted structure has a bad escape");
      text = unwrapped;
    }
    std::size_t pos = 0;
    GstStructure *s = structure (text, pos, depth + 1, true);
    if (s == nullptr)
      return false;
    g_value_init (v, GST_TYPE_STRUCTURE);
    g_value_take_boxed (v, s);
    return true;
  }

  /* gst_string_unwrap: backslash escapes, three octal digits for a byte.
   * A NUL byte so written ends the text where C strings end
   * (@nul_ends_text), or makes it unusable. */
  static bool unwrap (std::string_view text, std::string &out,
      bool nul_ends_text = false)
  {
    out.clear ();
    std::size_t i = 1;
    while (i < text.size () && text[i] != '"') {
      if (text[i] == '\\') {
        ++i;
        if (i >= text.size ())
          return false;
        if (text[i] >= '0' && text[i] <= '3') {
          if (i + 2 >= text.size () || text[i + 1] < '0' || text[i + 1] > '7'
              || text[i + 2] < '0' || text[i + 2] > '7')
            return false;
          out += static_cast<char> (((text[i] - '0') << 6)
              + ((text[i + 1] - '0') << 3) + (text[i + 2] - '0'));
          i += 3;
          continue;
        }
      }
      out += text[i++];
    }
    if (i + 1 != text.size ())
      return false;
    const std::size_t nul = out.find ('\0');
    if (nul != std::string::npos) {
      if (!nul_ends_text)
        return false;
      out.resize (nul);
    }
    return true;
  }

  /* An untyped value: the types GStreamer tries in turn. A quoted text
   * that another type than string reads ("2", "true") makes GStreamer
   * 1.22 warn that it reads it as that type: refused. */
  bool untyped (GValue *v, std::string_view text)
  {
    static const GType tried[] = {G_TYPE_INT, G_TYPE_DOUBLE,
      GST_TYPE_FRACTION, GST_TYPE_FLAG_SET, G_TYPE_BOOLEAN, G_TYPE_STRING};
    const bool quoted = text.size () >= 2 && text[0] == '"';
    if (quoted) {
      const std::string inner (text.substr (1, text.size () - 2));
      for (GType type : tried) {
        if (type != G_TYPE_STRING && deserializes (type, inner))
          return failed ("the quoted value " + std::string (text)
              + " has no type (write (string)" + std::string (text) + ")");
      }
    }
    scratch_.assign (text);
    for (GType type : tried) {
      if (quoted && type != G_TYPE_STRING)
        continue;
      g_value_init (v, type);
      if (gst_value_deserialize (v, scratch_.c_str ()))
        return true;
      g_value_unset (v);
    }
    return failed ("cannot read " + std::string (text));
  }

  /* The type of the first value that is no list, looking into lists;
   * G_TYPE_INVALID for an empty one. */
  static GType basic_type (const GValue *v)
  {
    for (;;) {
      if (GST_VALUE_HOLDS_LIST (v)) {
        if (gst_value_list_get_size (v) == 0)
          return G_TYPE_INVALID;
        v = gst_value_list_get_value (v, 0);
      } else if (GST_VALUE_HOLDS_ARRAY (v)) {
        if (gst_value_array_get_size (v) == 0)
          return G_TYPE_INVALID;
        v = gst_value_array_get_value (v, 0);
      } else {
        return G_VALUE_TYPE (v);
      }
    }
  }

  /* What gst_value_list_append_and_take_value accepts (there are no
   * ranges here): an empty side or the same basic type. */
  static bool compatible (const GValue *list, const GValue *element)
  {
    const GType a = basic_type (list), b = basic_type (element);
    return a == G_TYPE_INVALID || b == G_TYPE_INVALID || a == b;
  }

  /* _priv_gst_value_parse_any_list */
  bool list (GValue *v, std::string_view t, std::size_t &pos, GType cast,
      unsigned depth, char open)
  {
    if (!deeper (depth))
      return false;
    const bool is_list = open == '{';
    const char close = is_list ? '}' : '>';
    g_value_init (v, is_list ? GST_TYPE_LIST : GST_TYPE_ARRAY);
    ++pos;
    skip_spaces (t, pos);
    while (!at (t, pos, close)) {
      if (pos >= t.size ()) {
        g_value_unset (v);
        return failed ("a list is not closed");
      }
      if (t[pos] == ',') {
        ++pos;
        skip_spaces (t, pos);
        if (at (t, pos, ',')) {
          g_value_unset (v);
          return failed ("an empty list element");
        }
        continue;
      }
      GValue element = G_VALUE_INIT;
      if (!value (&element, t, pos, cast, depth + 1, false)) {
        g_value_unset (v);
        return false;
      }
      /* GStreamer's parser builds lists of mixed types, which its own
       * list functions refuse with a critical. */
      if (!compatible (v, &element)) {
        g_value_unset (&element);
        g_value_unset (v);
        return failed ("a list mixing value types");
      }
      if (is_list)
        gst_value_list_append_and_take_value (v, &element);
      else
        gst_value_array_append_and_take_value (v, &element);
      skip_spaces (t, pos);
      if (!at (t, pos, ',') && !at (t, pos, close)) {
        g_value_unset (v);
        return failed ("expected ',' or the end of the list");
      }
    }
    ++pos;
    return true;
  }
};

/* --- Reading a chain ---------------------------------------------------- */

const char *const kEnumerators[] = {
  "GST_SUB_ATTRI_TYPE_REGION", "GST_SUB_ATTRI_TYPE_WINDOW",
  "GST_SUB_ATTRI_TYPE_FONT",
  "GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR",
  "GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES",
  "GST_SUB_ATTRI_TYPE_FONT_SC_SIZE", "GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT",
  "GST_SUB_ATTRI_TYPE_FONT_SC_STYLE", "GST_SUB_ATTRI_TYPE_FONT_SC_COLOR",
  "GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY", "GST_SUB_ATTRI_TYPE_WEBVTTCUE",
  "GST_SUB_ATTRI_TYPE_RAW_DATA", "GST_SUB_ATTRI_TYPE_UNKNOWN",
};
static_assert (G_N_ELEMENTS (kEnumerators) == GST_SUB_ATTRI_TYPE_UNKNOWN + 1,
    "one enumerator name per kind");

constexpr std::size_t kMaxFields = 16;

/* A kind as the walker uses it: its row of data, quarks of its fields and
 * the width of its longest field name. */
struct Kind
{
  const KindInfo *info = nullptr;
  std::array<GQuark, kMaxFields> quarks {};
  int width = 0;
};

std::array<Kind, GST_SUB_ATTRI_TYPE_UNKNOWN + 1> kinds;
GQuark sibling_quark;

struct Link
{
  std::array<Slot, kMaxFields> values;
  std::array<bool, kMaxFields> present;
};

/* --- Writing values ----------------------------------------------------- */

/* The shortest text that reads back as the same float (0.8f as 0.8). */
inline void
append_float (std::string &out, float value)
{
  char buf[32];
  const auto r = std::to_chars (buf, buf + sizeof buf, value);
  out.append (buf, r.ptr - buf);
}

template <typename T>
inline void
append_int (std::string &out, T value)
{
  char buf[24];
  const auto r = std::to_chars (buf, buf + sizeof buf, value);
  out.append (buf, r.ptr - buf);
}

/* A text as C writes it: backslash escapes for quotes, backslashes and
 * control characters (three octal digits, as g_strescape writes them,
 * which no following character can extend), UTF-8 kept (GStreamer holds
 * only valid UTF-8). */
void
append_quoted (std::string &out, const char *s)
{
  out += '"';
  for (const char *p = s; *p; ++p) {
    const unsigned char c = *p;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += '\\';
          out += static_cast<char> ('0' + (c >> 6));
          out += static_cast<char> ('0' + ((c >> 3) & 7));
          out += static_cast<char> ('0' + (c & 7));
        } else {
          out += static_cast<char> (c);
        }
    }
  }
  out += '"';
}

bool
is_colour (const FieldInfo &field)
{
  return field.type == Ty::U && std::strstr (field.name, "color") != nullptr;
}

void
append_text_value (std::string &out, const FieldInfo &field, const Slot &v)
{
  static const char hex[] = "0123456789abcdef";
  switch (field.type) {
    case Ty::F: append_float (out, v.f); break;
    case Ty::I: append_int (out, v.i); break;
    case Ty::U:
      append_int (out, v.u);
      if (is_colour (field)) {
        out += " (0x";
        for (int shift = 28; shift >= 0; shift -= 4)
          out += hex[(v.u >> shift) & 15];
        out += ')';
      }
      break;
    case Ty::S:
      if (v.s == nullptr)
        out += "NULL";
      else
        append_quoted (out, v.s);
      break;
  }
}

void
write_text (std::string &out, const Source &source, std::uint64_t number,
    const char *kind_name, GstSubAttriType type, const Kind &kind,
    const std::vector<Link> &links, bool in_cue)
{
  const auto &fields = kind.info->fields;
  /* Inside a cue, whose heading names the place, each chain is indented. */
  const char *indent = in_cue ? "  " : "";
  if (in_cue) {
    out += indent;
  } else {
    out += source.name;
    out += ':';
    append_int (out, number);
    out += ": ";
  }
  out += kind_name;
  out += " (";
  out += kEnumerators[type];
  out += " = ";
  append_int (out, static_cast<int> (type));
  out += "), ";
  append_int (out, links.size ());
  out += links.size () == 1 ? " link\n" : " links\n";
  for (std::size_t l = 0; l < links.size (); ++l) {
    out += indent;
    out += "  link ";
    append_int (out, l + 1);
    if (l == 0 && links.size () > 1)
      out += " (newest)";
    else if (l + 1 == links.size () && l > 0)
      out += " (first built)";
    out += '\n';
    for (std::size_t f = 0; f < fields.size (); ++f) {
      out += indent;
      out += "    ";
      out += fields[f].name;
      out.append (kind.width - std::strlen (fields[f].name) + 2, ' ');
      if (links[l].present[f])
        append_text_value (out, fields[f], links[l].values[f]);
      else
        out += "(absent)";
      out += '\n';
    }
  }
  if (!in_cue)
    out += '\n';
}

void
write_json (std::string &out, const Source &source, std::uint64_t number,
    const char *kind_name, GstSubAttriType type, const Kind &kind,
    const std::vector<Link> &links, bool whole_line)
{
  /* One buffer and one writer (and its level stack) for every record. */
  thread_local rapidjson::StringBuffer buffer;
  thread_local JsonWriter w;
  buffer.Clear ();
  w.Reset (buffer);
  const auto &fields = kind.info->fields;

  thread_local std::string where;   /* a heap block per record otherwise */
  where = source.json_name;
  where += ':';
  append_int (where, number);

  w.StartObject ();
  w.Key ("source");
  w.String (where.data (), where.size ());
  w.Key ("kind");
  w.String (kind_name);
  w.Key ("type");
  w.Int (type);
  w.Key ("links");
  w.StartArray ();
  for (const Link &link : links) {
    w.StartObject ();
    for (std::size_t f = 0; f < fields.size (); ++f) {
      if (!link.present[f])
        continue;
      w.Key (fields[f].name);
      const Slot &v = link.values[f];
      switch (fields[f].type) {
        case Ty::F: write_json_number (w, v.f); break;
        case Ty::I: w.Int (v.i); break;
        case Ty::U: w.Uint (v.u); break;
        case Ty::S:
          if (v.s == nullptr)
            w.Null ();
          else
            w.String (v.s);
          break;
      }
    }
    w.EndObject ();
  }
  w.EndArray ();
  w.EndObject ();
  out.append (buffer.GetString (), buffer.GetSize ());
  if (whole_line)
    out += '\n';
}

/* --- Messages ----------------------------------------------------------- */

void
message (LineResult &result, const Source &source, std::uint64_t number,
    const std::string &text)
{
  result.err += source.name;
  result.err += ':';
  append_int (result.err, number);
  result.err += ": ";
  result.err += text;
  result.err += '\n';
  result.ok = false;
}

const char *
type_word (Ty type)
{
  switch (type) {
    case Ty::F: return "float";
    case Ty::I: return "int";
    case Ty::U: return "uint";
    case Ty::S: return "string";
  }
  return "";
}

/* Why the reader returned NULL although @link has a "sibling" field. */
std::string
describe_broken_sibling (const GstStructure *link)
{
  const GValue *value = gst_structure_id_get_value (link, sibling_quark);
  if (G_VALUE_HOLDS (value, GST_TYPE_STRUCTURE)
      && gst_value_get_structure (value) != nullptr)
    return std::string ("its sibling is a ")
        + gst_structure_get_name (gst_value_get_structure (value))
        + ", not a " + gst_structure_get_name (link);
  return std::string ("its \"sibling\" field holds a ")
      + G_VALUE_TYPE_NAME (value) + " value, not a structure";
}

bool
is_skipped (std::string_view line)
{
  for (char c : line) {
    if (c == '#')
      return true;
    if (!g_ascii_isspace (c))
      return false;
  }
  return true;
}

}  // namespace

void
setup (bool verbose)
{
  verbose_mode = verbose;
  g_log_set_default_handler (on_glib_message, nullptr);
  sibling_quark = g_quark_from_static_string ("sibling");
  for (const KindInfo &info : all_kinds ()) {
    Kind &kind = kinds[info.type];
    kind.info = &info;
    for (std::size_t f = 0; f < info.fields.size (); ++f) {
      kind.quarks[f] = g_quark_from_static_string (info.fields[f].name);
      kind.width = std::max (kind.width,
          static_cast<int> (std::strlen (info.fields[f].name)));
    }
  }
}

bool
glib_complained ()
{
  return complained;
}

GstStructure *
read_line (std::string_view line, const Limits &limits, std::string &error)
{
  if (std::memchr (line.data (), '\0', line.size ()) != nullptr) {
    error = "NUL byte in the line";
    return nullptr;
  }
  if (!is_utf8 (line)) {
    error = "not valid UTF-8";
    return nullptr;
  }
  /* Nothing in a line of input is a programming error: no GLib message
   * is fatal while it is read, whatever G_DEBUG says. */
  const GLogLevelFlags fatal = g_log_set_always_fatal (G_LOG_LEVEL_ERROR);
  reading_line = true;
  complained = false;
  StructureReader reader (limits);
  GstStructure *s = reader.line (line);
  reading_line = false;
  g_log_set_always_fatal (fatal);

  if (s != nullptr && complained) {
    /* Never show what a complaining deserializer left. */
    gst_structure_free (s);
    s = nullptr;
    reader.error = "a value GStreamer's deserializer complains about "
        "(shown with --verbose)";
  }
  if (s == nullptr)
    error = !reader.trailing.empty ()
        ? "unexpected text after the structure: " + std::string (reader.trailing)
        : "not a GStreamer structure: " + reader.error;
  return s;
}

void
inspect_line (const Source &source, std::uint64_t number,
    std::string_view line, const Limits &limits, Format format,
    LineResult &result)
{
  const bool has_nul = std::memchr (line.data (), '\0', line.size ()) != nullptr;
  if (!has_nul && is_skipped (line))
    return;
  std::string refused;
  GstStructure *attribute = read_line (line, limits, refused);
  if (attribute == nullptr) {
    message (result, source, number, refused);
    return;
  }

  inspect_chain (source, number, attribute, format, false, result);
  gst_structure_free (attribute);
}

void
inspect_chain (const Source &source, std::uint64_t number,
    GstStructure *attribute, Format format, bool in_cue, LineResult &result)
{
  /* With --verbose the default category logs at DEBUG while the library
   * classifies and reads, but not while the line is read, whose traces
   * from GStreamer's deserializers would drown the library's. */
  struct LibraryLog
  {
    GstDebugLevel saved = GST_LEVEL_NONE;
    explicit LibraryLog (const std::string &where)
    {
      if (!verbose_mode)
        return;
      std::fprintf (stderr, "--- %s\n", where.c_str ());
      saved = gst_debug_category_get_threshold (GST_CAT_DEFAULT);
      gst_debug_category_set_threshold (GST_CAT_DEFAULT, GST_LEVEL_DEBUG);
    }
    ~LibraryLog ()
    {
      if (verbose_mode)
        gst_debug_category_set_threshold (GST_CAT_DEFAULT, saved);
    }
  } library_log (verbose_mode ? source.name + ":" + std::to_string (number)
      : std::string ());

  GstSubAttriType type = GST_SUB_ATTRI_TYPE_UNKNOWN;
  const char *kind_name = gst_structure_get_name (attribute);
  if (!gst_sub_attributes_get_attri_type (attribute, &type)) {
    message (result, source, number, std::string ("\"") + kind_name
        + "\" is not a known attribute kind");
    return;
  }
  const Kind &kind = kinds[type];
  if (kind.info == nullptr) {
    message (result, source, number, std::string ("\"") + kind_name + "\" ("
        + kEnumerators[type] + ") is a placeholder kind with no reader");
    return;
  }

  thread_local std::vector<Link> links;
  links.clear ();
  const auto &fields = kind.info->fields;
  for (GstStructure *link = attribute; link != nullptr;) {
    Link read {};
    GstStructure *sibling = kind.info->read (link, read.values.data (),
        kAllOutputs);
    for (std::size_t f = 0; f < fields.size (); ++f) {
      const GValue *v = gst_structure_id_get_value (link, kind.quarks[f]);
      read.present[f] = v != nullptr
          && G_VALUE_TYPE (v) == gtype_of (fields[f].type);
      if (!read.present[f])
        message (result, source, number, "link "
            + std::to_string (links.size () + 1) + ": field \""
            + fields[f].name + "\" is "
            + (v != nullptr ? std::string ("not a ") + type_word (fields[f].type)
                : std::string ("missing"))
            + "; the reader leaves it unset");
    }
    links.push_back (read);
    if (sibling == nullptr && gst_structure_id_has_field (link, sibling_quark))
      message (result, source, number, "link " + std::to_string (links.size ())
          + ": the chain ends in an invalid sibling: "
          + describe_broken_sibling (link));
    link = sibling;
  }

  if (format == Format::Json)
    write_json (result.out, source, number, kind_name, type, kind, links,
        !in_cue);
  else
    write_text (result.out, source, number, kind_name, type, kind, links,
        in_cue);
}

}  // namespace inspect
