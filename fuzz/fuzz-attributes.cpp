/* Fuzz target: whatever arrives, classification, the readers and chain
 * walks must not crash, leak, print an unexpected critical or store a
 * wrong value.
 *
 * The input is used twice. Its text (up to the first NUL byte) is parsed
 * with gst_structure_from_string and gst_caps_from_string; every structure
 * obtained is classified, read by all twelve readers and walked to the end
 * of its chain, each output checked against the structure's own fields.
 * The bytes after the first NUL (or all of them when there is none) drive
 * the builders directly: a kind, a chain length and the values of every
 * link, which must read back unchanged, also after a trip through text.
 *
 * A GLib critical aborts, unless it is the one precondition message the
 * current call is documented to print. Built with libFuzzer for fuzzing;
 * linked with replay-main.cpp it replays the corpus in the test suite. */

#include <gstsubattributes.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kinds.h"

#if defined(__has_feature)
# if __has_feature(address_sanitizer)
#  define FUZZ_HAS_LSAN 1
# endif
#endif
#if defined(__SANITIZE_ADDRESS__)
# define FUZZ_HAS_LSAN 1
#endif
#ifdef FUZZ_HAS_LSAN
# include <sanitizer/lsan_interface.h>
#endif

namespace {

/* --- Diagnostics ------------------------------------------------------ */

const char *expected_critical = nullptr;  /* the one allowed right now */
bool expected_critical_seen = false;
bool in_gstreamer_parser = false;

[[noreturn]] void
finding (const std::string &what)
{
  std::fprintf (stderr, "FINDING: %s\n", what.c_str ());
  std::fflush (stderr);
  std::abort ();
}

void
on_glib_message (const gchar *domain, GLogLevelFlags level,
    const gchar *message, gpointer)
{
  const bool severe = (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0;
  if (!severe)
    return;   /* GStreamer's own warnings on odd text are not the library's */
  /* GStreamer's parser itself prints criticals on some malformed text
   * (a nested structure with an invalid name); no library code runs
   * inside it. */
  if (in_gstreamer_parser)
    return;
  if (expected_critical != nullptr && domain == nullptr
      && std::strcmp (message, expected_critical) == 0) {
    expected_critical_seen = true;
    return;
  }
  finding (std::string ("unexpected critical [") + (domain ? domain : "")
      + "] " + message);
}

void on_print (const gchar *) {}

/* Formats every message, so that each trace's formatting runs. */
void
on_gst_log (GstDebugCategory *, GstDebugLevel, const gchar *, const gchar *,
    gint, GObject *, GstDebugMessage *message, gpointer)
{
  const gchar *text = gst_debug_message_get (message);
  if (text == nullptr)
    finding ("log line without text");
}

/* Runs call, which must print exactly the given precondition message when
 * fails is true, and none otherwise. */
template <typename Call>
auto
with_precondition (bool fails, const char *message, Call call)
{
  expected_critical = message;
  expected_critical_seen = false;
  auto result = call ();
  expected_critical = nullptr;
  if (expected_critical_seen != fails)
    finding (std::string (fails ? "missing" : "stray") + " precondition: "
        + message);
  return result;
}

/* Runs GStreamer's text parser. It leaks on some malformed text (the
 * value of a malformed list, GStreamer 1.22), so its allocations are
 * kept out of leak detection; what it returns is freed by the caller and
 * every allocation made by the library stays checked. */
template <typename Parse>
auto
gstreamer_parse (Parse parse)
{
  in_gstreamer_parser = true;
#ifdef FUZZ_HAS_LSAN
  __lsan_disable ();
#endif
  auto result = parse ();
#ifdef FUZZ_HAS_LSAN
  __lsan_enable ();
#endif
  in_gstreamer_parser = false;
  return result;
}

void
setup_once ()
{
  static bool done = false;
  if (done)
    return;
  done = true;
  gst_init (nullptr, nullptr);
  gst_debug_remove_log_function (gst_debug_log_default);
  gst_debug_add_log_function (on_gst_log, nullptr, nullptr);
  gst_debug_set_active (TRUE);
  gst_debug_set_threshold_for_name ("default", GST_LEVEL_DEBUG);
  g_log_set_default_handler (on_glib_message, nullptr);
  g_set_print_handler (on_print);
  gst_sub_attributes_init ();
}

/* --- Reading structures from elsewhere ---------------------------------- */

const gchar kSentinelText[] = "caller's own";

Slot
sentinel (Ty type)
{
  Slot s {};
  switch (type) {
    case Ty::F: s.f = -12345.5f; break;
    case Ty::I: s.i = 0x5a5a5a5a; break;
    case Ty::U: s.u = 0xa5a5a5a5u; break;
    case Ty::S: s.s = kSentinelText; break;
  }
  return s;
}

bool
stored_value (const GstStructure *s, const FieldInfo &field, Slot *value)
{
  const GValue *v = gst_structure_get_value (s, field.name);
  if (v == nullptr || G_VALUE_TYPE (v) != gtype_of (field.type))
    return false;
  switch (field.type) {
    case Ty::F: value->f = g_value_get_float (v); break;
    case Ty::I: value->i = g_value_get_int (v); break;
    case Ty::U: value->u = g_value_get_uint (v); break;
    case Ty::S: value->s = g_value_get_string (v); break;
  }
  return true;
}

/* The sibling a reader may return: a structure of the holder's name. */
GstStructure *
expected_sibling (const GstStructure *s)
{
  const GValue *v = gst_structure_get_value (s, "sibling");
  if (v == nullptr || G_VALUE_TYPE (v) != GST_TYPE_STRUCTURE)
    return nullptr;
  auto *sibling = static_cast<GstStructure *> (g_value_get_boxed (v));
  if (sibling == nullptr
      || gst_structure_get_name_id (sibling) != gst_structure_get_name_id (s))
    return nullptr;
  return sibling;
}

/* Reads s with kind's reader and checks every output and the result. */
GstStructure *
checked_read (const KindInfo &kind, GstStructure *s, unsigned mask)
{
  Slot out[16];
  for (size_t f = 0; f < kind.fields.size (); ++f)
    out[f] = sentinel (kind.fields[f].type);
  GstStructure *sibling = kind.read (s, out, mask);

  const bool same_kind = gst_structure_has_name (s, kind.name);
  for (size_t f = 0; f < kind.fields.size (); ++f) {
    const FieldInfo &field = kind.fields[f];
    Slot want = sentinel (field.type);
    if (same_kind && ((mask >> f) & 1u))
      stored_value (s, field, &want);
    const bool same = field.type == Ty::S ? out[f].s == want.s
                                          : same_value (field.type, out[f], want);
    if (!same)
      finding (std::string ("wrong value in ") + kind.name + " field "
          + field.name);
  }
  if (sibling != (same_kind ? expected_sibling (s) : nullptr))
    finding (std::string ("wrong sibling from the ") + kind.name + " reader");
  return sibling;
}

void
check_classification (GstStructure *s)
{
  /* 15 is no kind, yet a valid value of the enumeration's range. */
  const GstSubAttriType untouched = static_cast<GstSubAttriType> (15);
  GstSubAttriType type = untouched;
  const gboolean known = gst_sub_attributes_get_attri_type (s, &type);
  const gchar *name = gst_structure_get_name (s);
  if (gst_sub_attributes_get_attri_quark (s) != gst_structure_get_name_id (s))
    finding ("quark differs from the structure's");
  const gchar *attri_name = gst_sub_attributes_get_attri_name (s);
  if (attri_name == nullptr || std::strcmp (attri_name, name) != 0)
    finding ("name differs from the structure's");
  bool listed = false;
  for (int t = 0; t <= GST_SUB_ATTRI_TYPE_UNKNOWN; ++t)
    listed |= std::strcmp (gst_sub_attributes_type_to_name (
        static_cast<GstSubAttriType> (t)), name) == 0;
  if (known != listed)
    finding (std::string ("classification of ") + name);
  if (known && (std::strcmp (gst_sub_attributes_type_to_name (type), name) != 0
          || gst_sub_attributes_type_to_quark (type)
              != gst_structure_get_name_id (s)))
    finding (std::string ("wrong kind for ") + name);
  if (!known && type != untouched)
    finding ("failed classification wrote its output");
}

void
exercise_structure (GstStructure *s, unsigned mask)
{
  check_classification (s);
  for (const KindInfo &kind : all_kinds ()) {
    checked_read (kind, s, mask);
    checked_read (kind, s, 0);
    if (!gst_structure_has_name (s, kind.name))
      continue;
    /* A walk of the whole chain; each link is one level deeper in the
     * text, so the input's size bounds it. */
    size_t links = 0;
    for (GstStructure *link = s; link != nullptr; ++links) {
      if (links > 1000000)
        finding ("chain walk does not end");
      link = checked_read (kind, link, kAllOutputs);
    }
  }

  /* Linking a structure from elsewhere: a same-named one becomes the
   * sibling (a copy), any other is refused. Raw data links anything
   * named "subtitle/raw-data". */
  GstStructure *linked = gst_sub_attributes_rawdata_add (s, "link");
  const bool same_name = gst_structure_has_name (s, "subtitle/raw-data");
  if (gst_structure_has_field (linked, "sibling") != same_name)
    finding ("linking a parsed structure");
  if (same_name) {
    const GstStructure *copy = gst_value_get_structure (
        gst_structure_get_value (linked, "sibling"));
    if (copy == s || gst_structure_n_fields (copy) != gst_structure_n_fields (s))
      finding ("linked sibling is no copy");
  }
  gst_structure_free (linked);
}

/* --- Builders driven by bytes ------------------------------------------- */

struct Bytes
{
  const uint8_t *p;
  size_t n;

  uint8_t byte ()
  {
    if (n == 0)
      return 0;
    --n;
    return *p++;
  }

  uint32_t word ()
  {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
      w = (w << 8) | byte ();
    return w;
  }
};

/* Texts must be valid UTF-8: GStreamer drops any other with a warning. */
const gchar *
text_from (Bytes &in, std::deque<std::string> &storage)
{
  const uint8_t head = in.byte ();
  if (head == 0xff)
    return nullptr;
  std::string raw;
  for (size_t len = head % 40; len > 0 && in.n > 0; --len)
    raw += static_cast<char> (in.byte ());
  gchar *valid = g_utf8_make_valid (raw.data (), raw.size ());
  storage.emplace_back (valid);   /* stops at an embedded NUL */
  g_free (valid);
  return storage.back ().c_str ();
}

void
check_links (const KindInfo &kind, GstStructure *chain,
    const std::vector<std::vector<Slot>> &built, const char *where)
{
  const auto read = read_chain (kind, chain, built.size () + 1);
  if (read.size () != built.size ())
    finding (std::string (where) + ": chain length of " + kind.name);
  for (size_t l = 0; l < read.size (); ++l)
    for (size_t f = 0; f < kind.fields.size (); ++f)
      if (!same_value (kind.fields[f].type, read[l][f],
              built[built.size () - 1 - l][f]))
        finding (std::string (where) + ": " + kind.name + " link "
            + std::to_string (l) + " field " + kind.fields[f].name);
}

void
exercise_builders (Bytes in)
{
  const KindInfo &kind = all_kinds ()[in.byte () % all_kinds ().size ()];
  const size_t wanted = 1 + in.byte () % 8;
  const uint8_t options = in.byte ();

  std::deque<std::string> storage;
  std::vector<std::vector<Slot>> built;
  GstStructure *newest = nullptr;
  bool has_infinity = false;
  bool has_bracket = false;
  for (size_t l = 0; l < wanted; ++l) {
    std::vector<Slot> values (kind.fields.size ());
    for (size_t f = 0; f < values.size (); ++f) {
      const uint32_t w = in.word ();
      switch (kind.fields[f].type) {
        case Ty::F: std::memcpy (&values[f].f, &w, sizeof w);
                    has_infinity |= std::isinf (values[f].f); break;
        case Ty::I: values[f].i = static_cast<gint32> (w); break;
        case Ty::U: values[f].u = w; break;
        case Ty::S: values[f].s = text_from (in, storage);
                    has_bracket |= values[f].s != nullptr
                        && std::strpbrk (values[f].s, "[]") != nullptr;
                    break;
      }
    }
    GstStructure *next;
    if (kind.type == GST_SUB_ATTRI_TYPE_REGION) {
      /* A width or height of 0.0 (or -0.0) is the documented precondition. */
      const bool bad_width = values[2].f == GST_SUB_ATTRI_FLOATE_NONE;
      const bool bad_height = !bad_width && values[3].f == GST_SUB_ATTRI_FLOATE_NONE;
      next = with_precondition (bad_width || bad_height, bad_width
              ? "gst_sub_attributes_region_add: assertion 'width != GST_SUB_ATTRI_FLOATE_NONE' failed"
              : "gst_sub_attributes_region_add: assertion 'height != GST_SUB_ATTRI_FLOATE_NONE' failed",
          [&] { return kind.build (newest, values.data ()); });
      if (next == nullptr) {
        if (!(bad_width || bad_height))
          finding ("region refused valid values");
        continue;
      }
    } else {
      next = kind.build (newest, values.data ());
    }
    if (next == nullptr)
      finding (std::string ("builder of ") + kind.name + " returned NULL");
    if (newest != nullptr)
      gst_structure_free (newest);
    newest = next;
    built.push_back (values);
  }
  if (newest == nullptr)
    return;

  check_links (kind, newest, built, "built");

  /* GStreamer 1.22 cannot parse back the "inf" it writes, nor a nested
   * text with an unbalanced bracket in the bracket form of
   * GST_SERIALIZE_FLAG_NONE; its backward-compatible form carries those. */
  const bool bracket_form = !(options & 1) && !has_bracket;
  if (!has_infinity) {
    gchar *text = bracket_form
        ? gst_structure_serialize (newest, GST_SERIALIZE_FLAG_NONE)
        : gst_structure_to_string (newest);
    GstStructure *parsed = gstreamer_parse (
        [&] { return gst_structure_from_string (text, nullptr); });
    if (parsed == nullptr)
      finding (std::string ("text of a built chain does not parse: ") + text);
    check_links (kind, parsed, built, "parsed");
    gst_structure_free (parsed);
    g_free (text);
  }
  gst_structure_free (newest);

  /* Lookups with any kind value: outside 0 to 12 is a precondition. */
  const gint type = static_cast<gint32> (in.word ());
  const bool out_of_range = static_cast<guint> (type) > GST_SUB_ATTRI_TYPE_UNKNOWN;
  with_precondition (out_of_range,
      "gst_sub_attributes_type_to_name: assertion '(guint) type <= GST_SUB_ATTRI_TYPE_UNKNOWN' failed",
      [&] { return gst_sub_attributes_type_to_name (static_cast<GstSubAttriType> (type)); });
  with_precondition (out_of_range,
      "gst_sub_attributes_type_to_quark: assertion '(guint) type <= GST_SUB_ATTRI_TYPE_UNKNOWN' failed",
      [&] { return gst_sub_attributes_type_to_quark (static_cast<GstSubAttriType> (type)); });
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  setup_once ();

  const uint8_t *nul = static_cast<const uint8_t *> (std::memchr (data, 0, size));
  const std::string text (reinterpret_cast<const char *> (data),
      nul ? static_cast<size_t> (nul - data) : size);
  const unsigned mask = size > 0 ? data[size - 1] * 0x0101u : kAllOutputs;

  if (GstStructure *s = gstreamer_parse (
          [&] { return gst_structure_from_string (text.c_str (), nullptr); })) {
    exercise_structure (s, mask);
    gst_structure_free (s);
  }
  if (GstCaps *caps = gstreamer_parse (
          [&] { return gst_caps_from_string (text.c_str ()); })) {
    for (guint i = 0; i < gst_caps_get_size (caps); ++i)
      exercise_structure (gst_caps_get_structure (caps, i), mask);
    gst_caps_unref (caps);
  }

  Bytes builder_input = nul ? Bytes {nul + 1, size - (nul - data) - 1}
                            : Bytes {data, size};
  exercise_builders (builder_input);
  return 0;
}
