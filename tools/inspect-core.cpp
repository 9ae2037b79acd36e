/* The inspector's per-line path; see inspect-core.h. */

#include "inspect-core.h"

#include <gstsubattributes.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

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

/* --- GStreamer's diagnostics while it parses a line --------------------- */

bool verbose_mode = false;
bool in_gstreamer_parser = false;
bool complained = false;

void
on_glib_message (const gchar *domain, GLogLevelFlags level,
    const gchar *message, gpointer)
{
  if (in_gstreamer_parser) {
    /* GStreamer's own words on a line it dislikes: the tool reports the
     * line itself, so these are shown only on request. */
    complained = true;
    if (verbose_mode)
      std::fprintf (stderr, "%s: %s\n", domain ? domain : "", message);
    return;
  }
  g_log_default_handler (domain, level, message, nullptr);
}

/* Parses with GStreamer, keeping its messages to itself (and never fatal,
 * whatever G_DEBUG says: a line of input is no programming error). */
GstStructure *
parse_quietly (const std::string &text, gchar **end)
{
  const GLogLevelFlags fatal = g_log_set_always_fatal (G_LOG_LEVEL_ERROR);
  in_gstreamer_parser = true;
  complained = false;
  GstStructure *s = gst_structure_from_string (text.c_str (), end);
  in_gstreamer_parser = false;
  g_log_set_always_fatal (fatal);
  return s;
}

/* --- The checks before GStreamer parses --------------------------------- */

/* GStreamer's unquoted string characters (GST_ASCII_IS_STRING). */
inline bool
is_simple_char (char c)
{
  return g_ascii_isalnum (c) || c == '_' || c == '-' || c == '+' || c == '/'
      || c == ':' || c == '.';
}

enum class Cast { None, Int, Int64, Double, Fraction, Boolean, String, Structure };

struct CastName
{
  const char *name;
  Cast cast;
};

/* The value types the attribute kinds use, and the plain ones beside
 * them, under GStreamer's abbreviations and GType names. Any other type
 * (caps, buffers, samples, tag lists, enums, GValueArray, ...) has a
 * deserializer of its own with diagnostics of its own, and is refused. */
const CastName kCasts[] = {
  {"int", Cast::Int}, {"i", Cast::Int}, {"gint", Cast::Int},
  {"uint", Cast::Int}, {"u", Cast::Int}, {"guint", Cast::Int},
  {"gint64", Cast::Int64}, {"guint64", Cast::Int64},
  {"float", Cast::Double}, {"f", Cast::Double}, {"gfloat", Cast::Double},
  {"double", Cast::Double}, {"d", Cast::Double}, {"gdouble", Cast::Double},
  {"fraction", Cast::Fraction}, {"GstFraction", Cast::Fraction},
  {"boolean", Cast::Boolean}, {"bool", Cast::Boolean}, {"b", Cast::Boolean},
  {"gboolean", Cast::Boolean},
  {"string", Cast::String}, {"str", Cast::String}, {"s", Cast::String},
  {"gchararray", Cast::String},
  {"structure", Cast::Structure}, {"GstStructure", Cast::Structure},
};

/* A recursive-descent check of GStreamer's structure text form that
 * follows gst_structure_from_string step by step (gststructure.c,
 * gstvalue.c of GStreamer 1.22) and accepts only what it parses without
 * a GLib critical or warning. It is stricter where GStreamer guesses:
 * no ranges, no untyped brackets, no casts inside lists. */
class Checker
{
public:
  Checker (const Limits &limits) : limits_ (limits) {}

  /* The whole line: a structure, then anything (the tool checks what
   * follows once GStreamer has said where the structure ends). */
  bool line (std::string_view text)
  {
    std::size_t pos = 0;
    return structure (text, pos, 0, false);
  }

  std::string error;

private:
  const Limits &limits_;
  unsigned fields_ = 0;

  bool fail (std::string message)
  {
    if (error.empty ())
      error = std::move (message);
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

  bool deeper (unsigned depth)
  {
    if (depth + 1 > limits_.max_depth)
      return fail ("nesting deeper than " + std::to_string (limits_.max_depth)
          + " levels (limit --max-depth)");
    return true;
  }

  /* gst_structure_from_string: a name, then fields. @nested: the text is
   * all of a nested structure (GStreamer parses it without an end
   * pointer and warns about anything after its ';'). */
  bool structure (std::string_view t, std::size_t &pos, unsigned depth,
      bool nested)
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

    /* priv_gst_structure_parse_fields */
    for (;;) {
      skip_structure_blanks (t, pos);
      if (at (t, pos, ';')) {
        ++pos;
        break;
      }
      if (pos >= t.size ())
        break;
      if (t[pos] != ',')
        return fail ("expected ',' or ';' between fields");
      ++pos;
      skip_structure_blanks (t, pos);
      if (pos >= t.size ())
        break;
      if (t[pos] == ';') {
        ++pos;
        break;
      }
      if (!field (t, pos, depth))
        return false;
    }
    if (nested && pos != t.size ())
      return fail ("text after a nested structure");
    return true;
  }

  bool field (std::string_view t, std::size_t &pos, unsigned depth)
  {
    if (++fields_ > limits_.max_fields)
      return fail ("more than " + std::to_string (limits_.max_fields)
          + " fields (limit --max-fields)");
    skip_structure_blanks (t, pos);
    if (simple_string (t, pos).empty ())
      return fail ("a field has no name");
    skip_structure_blanks (t, pos);
    if (!at (t, pos, '='))
      return fail ("a field name is not followed by '='");
    ++pos;
    return value (t, pos, Cast::None, depth, true);
  }

  /* _priv_gst_value_parse_value. @cast_allowed: false inside a list,
   * whose elements take the list's type. */
  bool value (std::string_view t, std::size_t &pos, Cast cast,
      unsigned depth, bool cast_allowed)
  {
    skip_spaces (t, pos);
    if (at (t, pos, '(')) {
      if (!cast_allowed)
        return fail ("a type inside a list (write it before the list)");
      ++pos;
      skip_spaces (t, pos);
      const std::string_view type = simple_string (t, pos);
      skip_spaces (t, pos);
      if (!at (t, pos, ')'))
        return fail ("a type is not closed by ')'");
      ++pos;
      cast = Cast::None;
      for (const CastName &known : kCasts)
        if (type == known.name)
          cast = known.cast;
      if (cast == Cast::None)
        return fail ("values of type (" + std::string (type)
            + ") are not read");
      skip_spaces (t, pos);
    }

    if (pos >= t.size ())
      return fail ("a field has no value");
    const char c = t[pos];
    if (c == '[') {
      if (cast != Cast::Structure)
        return fail ("ranges and untyped nested structures are not read "
            "(write (structure)[...])");
      return bracketed_structure (t, pos, depth);
    }
    if (c == '{' || c == '<')
      return list (t, pos, cast, depth, c == '{' ? '}' : '>');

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
        return fail ("a quoted text is not closed");
      ++pos;
    } else if (simple_string (t, pos).empty ()) {
      return fail ("a field has no value");
    }
    const std::string_view text = t.substr (start, pos - start);

    switch (cast) {
      case Cast::Structure:
        return text_structure (text, depth);
      case Cast::None:
        return untyped (text);
      default:
        return true;
    }
  }

  /* _priv_gst_value_parse_struct_or_caps: up to the matching ']', counting
   * brackets only (quotes are not looked at); the text between is parsed
   * as a whole structure. */
  bool bracketed_structure (std::string_view t, std::size_t &pos,
      unsigned depth)
  {
    if (!deeper (depth))
      return false;
    int openers = 1;
    std::size_t end = pos + 1;
    for (; end < t.size (); ++end) {
      if (t[end] == ']' && --openers == 0)
        break;
      if (t[end] == '[')
        ++openers;
    }
    if (end >= t.size ())
      return fail ("a nested structure is not closed by ']'");
    const std::string_view inner = t.substr (pos + 1, end - pos - 1);
    /* When the text between fails as a structure, GStreamer reads it as a
     * range of structures: its name and its first field's name are then
     * parsed as structure names, which must not be invalid ones. */
    std::size_t first = 0;
    skip_structure_blanks (inner, first);
    simple_string (inner, first);
    skip_structure_blanks (inner, first);
    if (at (inner, first, ',')) {
      ++first;
      skip_spaces (inner, first);
      const std::string_view field_name = simple_string (inner, first);
      if (!field_name.empty () && !valid_name (field_name))
        return fail ("the first field of a nested structure, \""
            + std::string (field_name) + "\", would be read as a structure "
            "name by GStreamer: " + name_problem (field_name));
    }
    std::size_t inner_pos = 0;
    if (!structure (inner, inner_pos, depth + 1, true))
      return false;
    pos = end + 1;
    return true;
  }

  /* gst_value_deserialize_structure on a (structure) value written as
   * text: a quoted one is unwrapped first. */
  bool text_structure (std::string_view text, unsigned depth)
  {
    if (!deeper (depth))
      return false;
    std::string unwrapped;
    if (!text.empty () && text[0] == '"') {
      if (!unwrap (text, unwrapped))
        return fail ("a quoted structure has a bad escape");
      text = unwrapped;
    }
    std::size_t pos = 0;
    return structure (text, pos, depth + 1, true);
  }

  /* gst_string_unwrap: backslash escapes, three octal digits for a byte. */
  static bool unwrap (std::string_view text, std::string &out)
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
    if (out.find ('\0') != std::string::npos)
      return false;
    return i + 1 == text.size ();
  }

  /* An untyped quoted text that another type also reads ("2", "true")
   * makes GStreamer 1.22 warn that it reads it as that type. */
  bool untyped (std::string_view text)
  {
    if (text.size () < 2 || text[0] != '"')
      return true;
    const std::string inner (text.substr (1, text.size () - 2));
    static const GType others[] = {G_TYPE_INT, G_TYPE_DOUBLE,
      GST_TYPE_FRACTION, GST_TYPE_FLAG_SET, G_TYPE_BOOLEAN};
    for (GType type : others) {
      GValue v = G_VALUE_INIT;
      g_value_init (&v, type);
      const bool read = gst_value_deserialize (&v, inner.c_str ());
      g_value_unset (&v);
      if (read)
        return fail ("the quoted value " + std::string (text)
            + " has no type (write (string)" + std::string (text) + ")");
    }
    return true;
  }

  /* _priv_gst_value_parse_any_list */
  bool list (std::string_view t, std::size_t &pos, Cast cast, unsigned depth,
      char close)
  {
    if (!deeper (depth))
      return false;
    ++pos;
    skip_spaces (t, pos);
    while (!at (t, pos, close)) {
      if (pos >= t.size ())
        return fail ("a list is not closed");
      if (t[pos] == ',') {
        ++pos;
        skip_spaces (t, pos);
        if (at (t, pos, ','))
          return fail ("an empty list element");
        continue;
      }
      if (!value (t, pos, cast, depth + 1, false))
        return false;
      skip_spaces (t, pos);
      if (!at (t, pos, ',') && !at (t, pos, close))
        return fail ("expected ',' or the end of the list");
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
 * control characters, UTF-8 kept (GStreamer holds only valid UTF-8). */
void
append_quoted (std::string &out, const char *s)
{
  static const char hex[] = "0123456789abcdef";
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
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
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
    const std::vector<Link> &links)
{
  const auto &fields = kind.info->fields;
  out += source.name;
  out += ':';
  append_int (out, number);
  out += ": ";
  out += kind_name;
  out += " (";
  out += kEnumerators[type];
  out += " = ";
  append_int (out, static_cast<int> (type));
  out += "), ";
  append_int (out, links.size ());
  out += links.size () == 1 ? " link\n" : " links\n";
  for (std::size_t l = 0; l < links.size (); ++l) {
    out += "  link ";
    append_int (out, l + 1);
    if (l == 0 && links.size () > 1)
      out += " (newest)";
    else if (l + 1 == links.size () && l > 0)
      out += " (first built)";
    out += '\n';
    for (std::size_t f = 0; f < fields.size (); ++f) {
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
  out += '\n';
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

/* NaN and the infinities as strings: JSON (RFC 8259) has no such
 * numbers, and JavaScript's Number() reads these names back. */
void
write_json_float (JsonWriter &w, float value)
{
  if (std::isnan (value)) {
    w.String ("NaN");
  } else if (std::isinf (value)) {
    w.String (value > 0 ? "Infinity" : "-Infinity");
  } else {
    char buf[32];
    const auto r = std::to_chars (buf, buf + sizeof buf, value);
    w.RawValue (buf, r.ptr - buf, rapidjson::kNumberType);
  }
}

void
write_json (std::string &out, const Source &source, std::uint64_t number,
    const char *kind_name, GstSubAttriType type, const Kind &kind,
    const std::vector<Link> &links)
{
  thread_local rapidjson::StringBuffer buffer;
  buffer.Clear ();
  JsonWriter w (buffer);
  const auto &fields = kind.info->fields;

  std::string where = source.json_name;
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
        case Ty::F: write_json_float (w, v.f); break;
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
gstreamer_complained ()
{
  return complained;
}

std::string
check_line (std::string_view line, const Limits &limits)
{
  if (std::memchr (line.data (), '\0', line.size ()) != nullptr)
    return "NUL byte in the line";
  if (!g_utf8_validate (line.data (), line.size (), nullptr))
    return "not valid UTF-8";
  Checker checker (limits);
  if (!checker.line (line))
    return "not a GStreamer structure: " + checker.error;
  return {};
}

void
inspect_line (const Source &source, std::uint64_t number,
    std::string_view line, const Limits &limits, Format format,
    LineResult &result)
{
  const bool has_nul = std::memchr (line.data (), '\0', line.size ()) != nullptr;
  if (!has_nul && is_skipped (line))
    return;
  const std::string refused = check_line (line, limits);
  if (!refused.empty ()) {
    message (result, source, number, refused);
    return;
  }

  const std::string text (line);
  gchar *end = nullptr;
  GstStructure *attribute = parse_quietly (text, &end);
  if (complained) {
    /* The checks above should have refused this line; never show a
     * half-parsed structure. */
    if (attribute != nullptr)
      gst_structure_free (attribute);
    message (result, source, number, "not a GStreamer structure this tool "
        "reads (GStreamer's diagnostic is shown with --verbose)");
    return;
  }
  if (attribute == nullptr) {
    message (result, source, number, "not a GStreamer structure");
    return;
  }
  while (end != nullptr && g_ascii_isspace (*end))
    end++;
  if (end != nullptr && *end != '\0') {
    message (result, source, number,
        std::string ("unexpected text after the structure: ") + end);
    gst_structure_free (attribute);
    return;
  }

  /* With --verbose the default category logs at DEBUG while the library
   * classifies and reads, but not while GStreamer parses the line, whose
   * own traces in that category would drown the library's. */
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
  } library_log (source.name + ":" + std::to_string (number));

  GstSubAttriType type = GST_SUB_ATTRI_TYPE_UNKNOWN;
  const char *kind_name = gst_structure_get_name (attribute);
  if (!gst_sub_attributes_get_attri_type (attribute, &type)) {
    message (result, source, number, std::string ("\"") + kind_name
        + "\" is not a known attribute kind");
    gst_structure_free (attribute);
    return;
  }
  const Kind &kind = kinds[type];
  if (kind.info == nullptr) {
    message (result, source, number, std::string ("\"") + kind_name + "\" ("
        + kEnumerators[type] + ") is a placeholder kind with no reader");
    gst_structure_free (attribute);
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
    write_json (result.out, source, number, kind_name, type, kind, links);
  else
    write_text (result.out, source, number, kind_name, type, kind, links);
  gst_structure_free (attribute);
}

}  // namespace inspect
