/* The renderer's work is bounded for any input: hostile or unlucky cue
 * sets (render/hostile-cues.h) at 1080p, each with the limits it must
 * stay within. Work is counted through Renderer::stats(), memory by the
 * peak resident size (getrusage) of a child process that builds the
 * input, notes its peak, renders and notes it again; never by time (the
 * benchmark bench-render times the same inputs). The child renders on a
 * thread with a 256 KiB stack: no chain is walked by recursion. It
 * leaves without freeing its input (freeing a million-link chain
 * recurses in GStreamer itself). Numbers from a foreign meta that are
 * not numbers or far out of range must leave every box and bitmap
 * finite and inside the frame. The 100-cue and the long-text frames are
 * written to RENDER_PNG_DIR. */

#include "cue-renderer.h"
#include "hostile-cues.h"

#include <gstsubattributes.h>
#include <cairo.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using subrender::Bitmap;
using subrender::Renderer;
using subrender::Stats;
namespace limits = subrender::limits;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

/* Under AddressSanitizer (freed blocks held in quarantine) or memcheck
 * the resident size says nothing of the renderer's own peak, and under
 * memcheck the largest inputs take minutes to build: there only the
 * work is checked, on the smaller inputs. */
bool
under_memcheck ()
{
  const char *preload = std::getenv ("LD_PRELOAD");
  return preload != nullptr && std::strstr (preload, "vgpreload") != nullptr;
}

bool
resident_size_means_the_heap ()
{
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
# if __has_feature(address_sanitizer)
  return false;
# endif
#endif
  return !under_memcheck ();
}

long
peak_kib ()
{
  struct rusage usage;
  getrusage (RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

/* Composites the bitmaps over a black frame and writes it as PNG. */
void
write_png (const std::vector<Bitmap> &bitmaps, int w, int h, const std::string &name)
{
  const char *dir = std::getenv ("RENDER_PNG_DIR");
  if (dir == nullptr)
    return;
  cairo_surface_t *frame = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, w, h);
  cairo_t *cr = cairo_create (frame);
  cairo_set_source_rgb (cr, 0.1, 0.2, 0.3);
  cairo_paint (cr);
  for (const Bitmap &b : bitmaps) {
    cairo_surface_t *s = cairo_image_surface_create_for_data (
        reinterpret_cast<unsigned char *> (const_cast<uint32_t *> (b.pixels.data ())),
        CAIRO_FORMAT_ARGB32, b.width, b.height, b.width * 4);
    cairo_set_source_surface (cr, s, b.x, b.y);
    cairo_paint (cr);
    cairo_surface_destroy (s);
  }
  cairo_destroy (cr);
  cairo_surface_write_to_png (frame, (std::string (dir) + "/" + name + ".png").c_str ());
  cairo_surface_destroy (frame);
}

/* What a child reports. */
struct Outcome {
  bool finished = false;
  Stats stats;
  long input_peak_kib = 0, render_peak_kib = 0;
  size_t bitmaps = 0;
  bool inside = true;       /* every bitmap within the frame */
  std::vector<std::string> warnings;
};

std::string
serialize (const Outcome &o)
{
  std::ostringstream out;
  const Stats &s = o.stats;
  out << s.cues_given << ' ' << s.cues_read << ' ' << s.cues_shaped << ' ' << s.cues_shown << ' '
      << s.font_links_read << ' ' << s.text_bytes_shaped << ' ' << s.pango_passes << ' '
      << s.positions_tried << ' ' << s.max_positions_per_cue << ' ' << s.segments << ' '
      << o.input_peak_kib << ' ' << o.render_peak_kib << ' ' << o.bitmaps << ' ' << o.inside << '\n';
  for (const std::string &w : o.warnings)
    out << w << '\n';
  return out.str ();
}

Outcome
parse (const std::string &text)
{
  Outcome o;
  std::istringstream in (text);
  Stats &s = o.stats;
  if (!(in >> s.cues_given >> s.cues_read >> s.cues_shaped >> s.cues_shown >> s.font_links_read
          >> s.text_bytes_shaped >> s.pango_passes >> s.positions_tried >> s.max_positions_per_cue
          >> s.segments >> o.input_peak_kib >> o.render_peak_kib >> o.bitmaps >> o.inside))
    return o;
  o.finished = true;
  std::string line;
  std::getline (in, line);
  while (std::getline (in, line))
    o.warnings.push_back (line);
  return o;
}

/* Builds @make's cues in a child, renders them at 1080p on a small
 * stack and reports; a child that does not report within two minutes
 * is killed and the case fails. */
Outcome
render_in_child (const std::function<std::vector<GstStructure *> ()> &make, const std::string &png)
{
  int fds[2];
  if (pipe (fds) != 0)
    return {};
  const pid_t pid = fork ();
  if (pid == 0) {
    close (fds[0]);
    g_set_print_handler ([] (const gchar *) {});
    static std::vector<GstStructure *> sets;
    sets = make ();
    static Outcome o;
    o.input_peak_kib = peak_kib ();
    static std::string png_name = png;
    pthread_attr_t attr;
    pthread_attr_init (&attr);
    pthread_attr_setstacksize (&attr, 256 * 1024);
    pthread_t thread;
    pthread_create (&thread, &attr, [] (void *) -> void * {
      Renderer renderer;
      const std::vector<const GstStructure *> list (sets.begin (), sets.end ());
      const std::vector<Bitmap> &bitmaps = renderer.render (list, kWidth, kHeight);
      o.stats = renderer.stats ();
      o.warnings = renderer.warnings ();
      o.bitmaps = bitmaps.size ();
      for (const Bitmap &b : bitmaps)
        o.inside &= b.x >= 0 && b.y >= 0 && b.x + b.width <= kWidth && b.y + b.height <= kHeight;
      o.render_peak_kib = peak_kib ();
      if (!png_name.empty ())
        write_png (bitmaps, kWidth, kHeight, png_name);
      return nullptr;
    }, nullptr);
    pthread_join (thread, nullptr);
    const std::string report = serialize (o);
    ssize_t written = write (fds[1], report.data (), report.size ());
    _exit (written == ssize_t (report.size ()) ? 0 : 1);
  }
  close (fds[1]);
  std::string text;
  struct pollfd p = {fds[0], POLLIN, 0};
  char buffer[4096];
  for (;;) {
    if (poll (&p, 1, 120 * 1000) <= 0)
      break;   /* no report in two minutes */
    const ssize_t n = read (fds[0], buffer, sizeof buffer);
    if (n <= 0)
      break;
    text.append (buffer, n);
  }
  close (fds[0]);
  kill (pid, SIGKILL);
  int status = 0;
  waitpid (pid, &status, 0);
  return parse (text);
}

bool
warned (const Outcome &o, const std::string &part)
{
  for (const std::string &w : o.warnings)
    if (w.find (part) != std::string::npos)
      return true;
  return false;
}

/* A hostile input and the limits it must stay within. */
struct Hostile {
  const char *name;
  std::function<std::vector<GstStructure *> ()> make;
  size_t max_cues_shaped;
  size_t max_text_bytes_shaped;   /* over all Pango passes */
  size_t font_links_read;         /* exactly */
  long max_extra_peak_kib;        /* the render's peak above the input's */
  const char *warning;            /* part of one warning, or "" for none */
  size_t min_shown;
  const char *png;
  bool large = false;             /* skipped under memcheck */
};

void
PrintTo (const Hostile &c, std::ostream *out)
{
  *out << c.name;
}

std::vector<GstStructure *>
one (GstStructure *cue)
{
  return {cue};
}

const Hostile kHostile[] = {
  {"PercentageCues100", [] { return hostile::percentage_cues (100); }, limits::kCues, 64 * 1024, 0,
   16 * 1024, "36 of 100 cues not shown", 40, "bounds-percentage-cues-100"},
  {"PercentageCues800", [] { return hostile::percentage_cues (800); }, limits::kCues, 64 * 1024, 0,
   16 * 1024, "736 of 800 cues not shown", 40, "bounds-percentage-cues-800"},
  {"DefaultCues100000", [] { return hostile::default_cues (100000); }, limits::kCues, 64 * 1024, 0,
   16 * 1024, "cues not shown", 17, "", true},
  /* Far taller than the frame: a snap-to-lines cue fits at no line and
   * is removed, known from the lines that fill the frame. */
  {"LongText400KiB", [] { return one (hostile::text_cue (hostile::words (400 << 10, 8))); }, 1,
   16 * 1024, 0, 16 * 1024, "cue 0: taller than the frame, not shown", 0, ""},
  {"Line50MiB", [] { return one (hostile::text_cue (hostile::words (50 << 20))); }, 1, 16 * 1024, 0,
   16 * 1024, "text longer than 65536 bytes", 0, "", true},
  /* At a percentage line: cut after the lines that fill the frame (16 of
   * eight words). */
  {"LongTextAtLine10Percent", [] { return one (hostile::text_cue (hostile::words (400 << 10, 8),
       hostile::settings (10, 2, 100, -1))); }, 1, 16 * 1024, 0, 16 * 1024,
   "bytes of text fill the frame", 1, "bounds-long-text"},
  {"Line50MiBAtLine10Percent", [] { return one (hostile::text_cue (hostile::words (50 << 20),
       hostile::settings (10, 2, 100, -1))); }, 1, 16 * 1024, 0, 16 * 1024,
   "text longer than 65536 bytes", 1, "bounds-long-line", true},
  /* As many links as a frame reads, each cutting the text anew from its
   * first byte: all read, the text cut where the frame is full. */
  {"FontChainAtTheLimit", [] { return one (hostile::font_chain_cue (limits::kFontLinks,
       limits::kFontLinks)); }, 1, 64 * 1024, limits::kFontLinks, 24 * 1024,
   "bytes of text fill the frame", 1, ""},
  /* Read up to the frame's budget, the newest links; drawn. */
  {"FontChain20000", [] { return one (hostile::font_chain_cue (20000, 20000)); }, 1, 64 * 1024,
   limits::kFontLinks, 24 * 1024, "font links past the 16384th of this frame not read, 16384 read",
   1, ""},
  {"FontChain50000", [] { return one (hostile::font_chain_cue (50000, 50000)); }, 1, 64 * 1024,
   limits::kFontLinks, 24 * 1024, "font links past the 16384th of this frame not read, 16384 read",
   1, "", true},
  {"FontChain1000000", [] { return one (hostile::font_chain_cue (1000000, 1000)); }, 1, 64 * 1024,
   limits::kFontLinks, 24 * 1024, "font links past the 16384th of this frame not read, 16384 read",
   1, "", true},
};

class Bounds : public ::testing::TestWithParam<Hostile> {};

TEST_P (Bounds, WorkAndMemoryStayWithinTheLimits)
{
  const Hostile &c = GetParam ();
  if (c.large && under_memcheck ())
    GTEST_SKIP () << "too large to build under memcheck";
  const Outcome o = render_in_child (c.make, c.png);
  ASSERT_TRUE (o.finished) << "the child crashed or did not report";
  const Stats &s = o.stats;
  std::printf ("%s: %zu cues read, %zu shaped, %zu shown, %zu font links, %zu bytes to Pango in "
      "%zu passes, %zu positions tried (%zu at most a cue), peak %ld KiB over the input's %ld KiB\n",
      c.name, s.cues_read, s.cues_shaped, s.cues_shown, s.font_links_read, s.text_bytes_shaped,
      s.pango_passes, s.positions_tried, s.max_positions_per_cue,
      o.render_peak_kib - o.input_peak_kib, o.input_peak_kib);
  EXPECT_LE (s.cues_read, limits::kCues);
  EXPECT_LE (s.cues_shaped, c.max_cues_shaped);
  EXPECT_GE (s.cues_shown, c.min_shown);
  EXPECT_LE (s.text_bytes_shaped, c.max_text_bytes_shaped);
  EXPECT_EQ (s.font_links_read, c.font_links_read);
  EXPECT_LE (s.max_positions_per_cue, limits::kPositions);
  if (resident_size_means_the_heap ()) {
    EXPECT_LE (o.render_peak_kib - o.input_peak_kib, c.max_extra_peak_kib)
        << "input peak " << o.input_peak_kib << " KiB";
  }
  EXPECT_TRUE (o.inside);
  EXPECT_EQ (o.bitmaps, s.cues_shown);
  if (*c.warning)
    EXPECT_TRUE (warned (o, c.warning)) << (o.warnings.empty () ? "no warning" : o.warnings[0]);
  else
    EXPECT_TRUE (o.warnings.empty ()) << o.warnings[0];
}

INSTANTIATE_TEST_SUITE_P (Hostile, Bounds, ::testing::ValuesIn (kHostile),
    [] (const ::testing::TestParamInfo<Hostile> &info) { return std::string (info.param.name); });

/* ---- Numbers from a foreign meta ---------------------------------------- */

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN ();
constexpr float kInf = std::numeric_limits<float>::infinity ();

struct ForeignNumbers {
  const char *name;
  std::function<std::vector<GstStructure *> ()> extra;   /* attributes beside text and settings */
  float line, size, position;
  int linenum;
};

void
PrintTo (const ForeignNumbers &c, std::ostream *out)
{
  *out << c.name;
}

GstStructure *
region (float x, float y, float w, float h)
{
  return gst_sub_attributes_region_add (nullptr, x, y, w, h);
}

GstStructure *
window (float xp, float yp, float opacity)
{
  return gst_sub_attributes_window_add (nullptr, xp, yp, 10, 10, 10, 10, 0xff202020u, opacity, 1);
}

const ForeignNumbers kNumbers[] = {
  {"RegionWidth1e30", [] { return std::vector<GstStructure *> {region (0, 70, 1e30f, 18)}; }, 0, 100, -1, 0},
  {"RegionHeight1e30", [] { return std::vector<GstStructure *> {region (0, 70, 40, 1e30f)}; }, 0, 100, -1, 0},
  {"RegionAt1e30", [] { return std::vector<GstStructure *> {region (1e30f, -1e30f, 40, 18)}; }, 0, 100, -1, 0},
  {"RegionNegative", [] { return std::vector<GstStructure *> {region (-50, -50, 40, 18)}; }, 0, 100, -1, 0},
  {"LineNumber1e30", [] { return std::vector<GstStructure *> {}; }, 1e30f, 100, -1, 1},
  {"LineNumberMinus1e30", [] { return std::vector<GstStructure *> {}; }, -1e30f, 100, -1, 1},
  {"LineInfinity", [] { return std::vector<GstStructure *> {}; }, kInf, 100, -1, 1},
  {"PercentLineNaN", [] { return std::vector<GstStructure *> {}; }, kNaN, 100, -1, 2},
  {"SizeNaNPositionInfinity", [] { return std::vector<GstStructure *> {}; }, 0, kNaN, kInf, 0},
  {"SizeNegativePositionNegative", [] { return std::vector<GstStructure *> {}; }, 0, -5, -1e30f, 0},
  {"WindowPadding1e30", [] { return std::vector<GstStructure *> {window (1e30f, 1e30f, 1)}; }, 0, 100, -1, 0},
  {"WindowPaddingNaN", [] { return std::vector<GstStructure *> {window (kNaN, -kInf, kNaN)}; }, 0, 100, -1, 0},
  {"FontSize1e30", [] { return std::vector<GstStructure *> {
      gst_sub_attributes_font_sc_size_add (nullptr, 0, 5, 1e30f)}; }, 0, 100, -1, 0},
  {"FontSizeNaNOpacityInfinity", [] { return std::vector<GstStructure *> {
      gst_sub_attributes_font_sc_size_add (nullptr, 0, 5, kNaN),
      gst_sub_attributes_font_sc_colors_and_opacities_add (nullptr, 0, 0, 5, 0xffff0000u, 0,
          kInf, -kInf, 0)}; }, 0, 100, -1, 0},
  {"FontSizeTiny", [] { return std::vector<GstStructure *> {
      gst_sub_attributes_font_sc_size_add (nullptr, 0, 11, 1e-30f)}; }, 0, 100, -1, 0},
};

class Numbers : public ::testing::TestWithParam<ForeignNumbers> {};

TEST_P (Numbers, LeaveEveryBoxFiniteAndInsideTheFrame)
{
  const ForeignNumbers &c = GetParam ();
  g_set_print_handler ([] (const gchar *) {});
  std::vector<GstStructure *> attributes = c.extra ();
  attributes.push_back (gst_sub_attributes_rawdata_add (nullptr, "Hello world"));
  attributes.push_back (gst_sub_attributes_webvttcue_add (nullptr, c.line, c.linenum, 0, 1, c.size,
      c.position, 3, 0));
  GstStructure *set = hostile::cue_set (attributes);
  constexpr int w = 640, h = 360;
  Renderer renderer;
  const std::vector<const GstStructure *> list = {set};
  for (const subrender::CueBox &box : renderer.layout (list, w, h)) {
    for (double v : {box.box.x, box.box.y, box.box.width, box.box.height, box.bounds.x,
             box.bounds.y, box.bounds.width, box.bounds.height})
      EXPECT_TRUE (std::isfinite (v));
  }
  for (const Bitmap &b : renderer.render (list, w, h)) {
    EXPECT_GE (b.x, 0);
    EXPECT_GE (b.y, 0);
    EXPECT_LE (b.x + b.width, w);
    EXPECT_LE (b.y + b.height, h);
  }
  /* Read twice, the same cue: the clamped numbers compare equal. */
  renderer.render (list, w, h);
  EXPECT_TRUE (renderer.last_render_reused_layout ());
  gst_structure_free (set);
}

INSTANTIATE_TEST_SUITE_P (Foreign, Numbers, ::testing::ValuesIn (kNumbers),
    [] (const ::testing::TestParamInfo<ForeignNumbers> &info) { return std::string (info.param.name); });

}  // namespace

int
main (int argc, char **argv)
{
  gst_init (&argc, &argv);
  gst_sub_attributes_init ();
  ::testing::InitGoogleTest (&argc, argv);
  return RUN_ALL_TESTS ();
}
