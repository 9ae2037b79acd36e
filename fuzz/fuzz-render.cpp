/* Fuzz target: the cue renderer, given attribute sets built from the
 * input bytes, must neither crash, nor hang, nor print a GLib critical,
 * nor return a bitmap outside the frame, whatever the sets hold.
 *
 * The bytes are read in order: the frame size (16 to 271 × 16 to 143
 * pixels), then up to eight cues. A cue is up to eight fields; each
 * field names a kind (or a name of no kind), is built either by the
 * kind's builder from input values or field by field with input types
 * (float, double, int, uint, string, boolean, structure) under the
 * kind's field names, is chained up to 512 links, and is stored under
 * its own kind's name or another's. Floats are taken bit for bit, so
 * NaN, infinities, huge and negative numbers all come. Each set is laid
 * out and drawn, drawn again (the reused layout), then laid out once
 * more after one cue is dropped, by one renderer for the process (its
 * display state forgotten between inputs). Built with libFuzzer for fuzzing;
 * linked with replay-main.cpp it replays the corpus in the test suite. */

#include "cue-renderer.h"

#include <gstsubattributes.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kinds.h"

namespace {

[[noreturn]] void
finding (const std::string &what)
{
  std::fprintf (stderr, "FINDING: %s\n", what.c_str ());
  std::fflush (stderr);
  std::abort ();
}

/* Builders refuse some input values with a critical; those are the
 * input's making. Inside the renderer none may come. */
bool in_renderer = false;

void
on_glib_message (const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
  if (in_renderer && (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)))
    finding (std::string ("critical [") + (domain ? domain : "") + "] " + message);
}

void
setup_once ()
{
  static bool done = false;
  if (done)
    return;
  done = true;
  gst_init (nullptr, nullptr);
  gst_sub_attributes_init ();
  gst_debug_set_default_threshold (GST_LEVEL_NONE);
  /* The readers print a line per chain link. */
  g_set_print_handler ([] (const gchar *) {});
  g_log_set_default_handler (on_glib_message, nullptr);
}

/* The input, read front to back; zeros once it is used up. */
struct Bytes {
  const uint8_t *data;
  size_t size;
  size_t at = 0;
  bool done () const { return at >= size; }
  uint8_t u8 () { return at < size ? data[at++] : 0; }
  uint32_t u32 ()
  {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
      v = v << 8 | u8 ();
    return v;
  }
  float f32 ()
  {
    uint32_t bits = u32 ();
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
  }
  std::string text ()
  {
    size_t n = std::min<size_t> (u8 (), size - std::min (at, size));
    std::string s (reinterpret_cast<const char *> (data + at), n);
    at += n;
    return s;
  }
};

constexpr size_t kMaxLinks = 512;

/* A value of a type the input picks. */
void
any_value (Bytes &in, GValue *v, std::vector<std::string> &texts)
{
  switch (in.u8 () % 7) {
    case 0: g_value_init (v, G_TYPE_FLOAT); g_value_set_float (v, in.f32 ()); break;
    case 1: {
      g_value_init (v, G_TYPE_DOUBLE);
      uint64_t bits = uint64_t (in.u32 ()) << 32 | in.u32 ();
      double d;
      std::memcpy (&d, &bits, sizeof d);
      g_value_set_double (v, d);
      break;
    }
    case 2: g_value_init (v, G_TYPE_INT); g_value_set_int (v, gint (in.u32 ())); break;
    case 3: g_value_init (v, G_TYPE_UINT); g_value_set_uint (v, in.u32 ()); break;
    case 4: texts.push_back (in.text ()); g_value_init (v, G_TYPE_STRING);
      g_value_set_string (v, texts.back ().c_str ()); break;
    case 5: g_value_init (v, G_TYPE_BOOLEAN); g_value_set_boolean (v, in.u8 () & 1); break;
    default: g_value_init (v, GST_TYPE_STRUCTURE);
      g_value_take_boxed (v, gst_structure_new_empty ("subtitle-attribute/font")); break;
  }
}

/* One link of @kind: by its builder, or field by field. */
GstStructure *
one_link (Bytes &in, const KindInfo &kind)
{
  std::vector<std::string> texts;
  const uint8_t how = in.u8 ();
  if (how & 1) {
    std::vector<Slot> slots (kind.fields.size ());
    texts.reserve (kind.fields.size ());
    for (size_t f = 0; f < slots.size (); f++) {
      switch (kind.fields[f].type) {
        case Ty::F: slots[f].f = in.f32 (); break;
        case Ty::I: slots[f].i = gint (in.u32 ()); break;
        case Ty::U: slots[f].u = in.u32 (); break;
        case Ty::S: texts.push_back (in.text ()); slots[f].s = texts.back ().c_str (); break;
      }
    }
    if (GstStructure *s = kind.build (nullptr, slots.data ()))
      return s;
    return gst_structure_new_empty (kind.name);
  }
  GstStructure *s = gst_structure_new_empty (kind.name);
  for (const FieldInfo &field : kind.fields) {
    if (in.u8 () % 4 == 0)
      continue;   /* missing */
    GValue v = G_VALUE_INIT;
    any_value (in, &v, texts);
    gst_structure_take_value (s, field.name, &v);
  }
  return s;
}

GstStructure *
chain (Bytes &in, const KindInfo &kind)
{
  const size_t links = 1 + (size_t (in.u8 ()) << 8 | in.u8 ()) % kMaxLinks;
  /* Every link alike past the first few, so that long chains cost few
   * input bytes. */
  const size_t read_at = in.at;
  GstStructure *newest = nullptr;
  for (size_t i = 0; i < links; i++) {
    if (i >= 4)
      in.at = read_at;
    GstStructure *link = one_link (in, kind);
    if (newest) {
      GValue v = G_VALUE_INIT;
      g_value_init (&v, GST_TYPE_STRUCTURE);
      g_value_take_boxed (&v, newest);
      gst_structure_take_value (link, "sibling", &v);
    }
    newest = link;
  }
  return newest;
}

GstStructure *
cue_set (Bytes &in)
{
  const std::vector<KindInfo> &kinds = all_kinds ();
  GstStructure *set = gst_structure_new_empty ("GstSubAttributesMeta");
  const int fields = 1 + in.u8 () % 8;
  for (int f = 0; f < fields && !in.done (); f++) {
    const KindInfo &kind = kinds[in.u8 () % kinds.size ()];
    const uint8_t where = in.u8 ();
    /* Mostly under its own name; else another kind's or no kind's. */
    const char *name = where % 8 ? kind.name
        : where & 8 ? kinds[(where >> 4) % kinds.size ()].name : "subtitle-attribute/none";
    GValue v = G_VALUE_INIT;
    g_value_init (&v, GST_TYPE_STRUCTURE);
    g_value_take_boxed (&v, chain (in, kind));
    gst_structure_take_value (set, name, &v);
  }
  return set;
}

void
check (const std::vector<subrender::Bitmap> &bitmaps, int w, int h)
{
  for (const subrender::Bitmap &b : bitmaps) {
    if (b.x < 0 || b.y < 0 || b.width <= 0 || b.height <= 0 || b.x + b.width > w
        || b.y + b.height > h)
      finding ("bitmap outside the frame");
    if (b.pixels.size () != size_t (b.width) * b.height)
      finding ("bitmap of the wrong size");
  }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  setup_once ();
  Bytes in {data, size};
  const int width = 16 + in.u8 ();
  const int height = 16 + in.u8 () / 2;
  subrender::Options options;
  options.safe_area = (in.u8 () % 6) * 0.05;
  std::vector<GstStructure *> sets;
  const int cues = 1 + in.u8 () % 8;
  for (int c = 0; c < cues && !in.done (); c++)
    sets.push_back (cue_set (in));
  std::vector<const GstStructure *> list (sets.begin (), sets.end ());

  in_renderer = true;
  /* One renderer for the process, as an element keeps one: a Pango font
   * map freed while its font-matching thread still runs leaks that
   * thread's result (Pango 1.50), and making one per input is slow. */
  static subrender::Renderer renderer;
  renderer.set_options (options);
  check (renderer.render (list, width, height), width, height);
  check (renderer.render (list, width, height), width, height);
  if (!renderer.last_render_reused_layout ())
    finding ("the same cues laid out again");
  for (const subrender::CueBox &box : renderer.layout (list, width, height))
    if (box.shown && !(box.bounds.width >= 0 && box.bounds.height >= 0))
      finding ("a shown cue without a box");
  if (!list.empty ()) {
    list.erase (list.begin ());
    check (renderer.render (list, width, height), width, height);
  }
  in_renderer = false;
  for (GstStructure *s : sets)
    gst_structure_free (s);
  return 0;
}
