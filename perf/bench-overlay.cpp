/* subattroverlay against textoverlay on 1080p video, in one run.
 *
 *   videotestsrc pattern=black num-buffers=N ! FORMAT 1920x1080 25/1
 *     ! OVERLAY name=o ! fakesink      (text: appsrc ! o.text_sink)
 *
 * Both overlays get the same cues: every second one cue of two lines, or
 * four such cues at once, each shown for its second, so both draw anew
 * once a second and reuse their drawing for the 24 frames between.
 * subattroverlay's cues carry the attributes (raw text, WebVTT settings
 * "auto"; four cues are stacked, each with its own background);
 * textoverlay keeps one text buffer, so it gets the plain text, the four
 * cues joined into one of eight lines. The pipeline without overlay is
 * timed too, and its time subtracted: what is left is each overlay's own
 * cost per frame (waiting for text, drawing, blending). Blending
 * dominates; the WebVTT default style's translucent background behind
 * each line is blended pixel by pixel, textoverlay's glyphs alone are
 * not. Its shaded-background=true (a darkened box under the text) is the
 * nearest picture drawn by textoverlay. Runs alternate between the four
 * pipelines; the least CPU time of the process over the runs is
 * reported. A last run of subattroverlay counts its layouts through its
 * debug log ("laid out ..." at DEBUG): one per change of the active cues,
 * none for the frames in between.
 *
 *   ninja -C build bench-overlay     # or build/perf/bench-overlay [N] [RUNS] [FORMAT...]
 *   build/perf/bench-overlay --one OVERLAY FORMAT CUES [N]
 *                                    # one pipeline, for callgrind or perf
 */
#include "gstsubattributesmeta.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gstsubattributes.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int FPS = 25;

const char *const LINES[] = {
  "The keeper climbs the stairs at dusk,",
  "and the lamp turns over the sea.",
};

std::string
cue_text (int i)
{
  return std::string (LINES[0]) + " (" + std::to_string (i) + ")\n" + LINES[1];
}

/* Cue i shown over second `second`; with the attributes, or the plain
 * text of `cues` cues from i on joined by line breaks. */
GstBuffer *
cue_buffer (int second, int i, bool with_meta, int cues = 1)
{
  std::string text = cue_text (i);
  for (int k = 1; k < cues; k++)
    text += "\n" + cue_text (i + k);
  GstBuffer *buf = gst_buffer_new_memdup (text.data (), text.size ());
  GST_BUFFER_PTS (buf) = second * GST_SECOND;
  GST_BUFFER_DURATION (buf) = GST_SECOND;
  if (with_meta) {
    GstStructure *set = gst_sub_attributes_meta_add (buf);
    GstStructure *raw = gst_sub_attributes_rawdata_add (NULL, text.c_str ());
    GstStructure *vtt = gst_sub_attributes_webvttcue_add (NULL, 0.0f, 0, 0, 1,
        100.0f, -1.0f, 3, 0);
    gst_structure_set (set, "subtitle/raw-data", GST_TYPE_STRUCTURE, raw,
        "subtitle-attribute/webvttcue", GST_TYPE_STRUCTURE, vtt, NULL);
    gst_structure_free (raw);
    gst_structure_free (vtt);
  }
  return buf;
}

/* CPU seconds of the process (all its threads) from PLAYING to EOS: on a
 * shared machine, time spent preempted is not charged. */
double
cpu_seconds ()
{
  struct timespec ts;
  clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

/* CPU seconds from PLAYING to EOS, `cues` cues a second. */
double
run (const char *overlay, int frames, const char *format = "I420", int cues = 1)
{
  std::string video = "videotestsrc pattern=black num-buffers="
      + std::to_string (frames) + " ! video/x-raw, format=" + format
      + ", width=1920, height=1080, framerate=" + std::to_string (FPS) + "/1";
  std::string desc;
  bool meta = overlay && strcmp (overlay, "subattroverlay") == 0;
  if (overlay == nullptr) {
    desc = video + " ! fakesink";
  } else {
    desc = std::string ("appsrc name=text format=time caps=\"text/x-raw")
        + (meta ? "(meta:GstSubAttributesMeta)" : "") + ", format=utf8\" ! o.text_sink "
        + video + " ! " + overlay + " name=o ! fakesink";
  }
  GError *err = NULL;
  GstElement *pipeline = gst_parse_launch (desc.c_str (), &err);
  if (pipeline == nullptr) {
    std::fprintf (stderr, "%s: %s\n", desc.c_str (), err->message);
    std::exit (1);
  }
  if (overlay) {
    GstElement *text = gst_bin_get_by_name (GST_BIN (pipeline), "text");
    for (int second = 0; second * FPS < frames; second++) {
      if (meta) {
        for (int k = 0; k < cues; k++)
          gst_app_src_push_buffer (GST_APP_SRC (text), cue_buffer (second,
                  second * cues + k, true));
      } else {
        gst_app_src_push_buffer (GST_APP_SRC (text), cue_buffer (second,
                second * cues, false, cues));
      }
    }
    gst_app_src_end_of_stream (GST_APP_SRC (text));
    gst_object_unref (text);
  }

  const double start = cpu_seconds ();
  gst_element_set_state (pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus (pipeline);
  GstMessage *msg = gst_bus_timed_pop_filtered (bus, GST_CLOCK_TIME_NONE,
      (GstMessageType) (GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const double end = cpu_seconds ();
  if (GST_MESSAGE_TYPE (msg) == GST_MESSAGE_ERROR) {
    gst_message_parse_error (msg, &err, NULL);
    std::fprintf (stderr, "%s: %s\n", desc.c_str (), err->message);
    std::exit (1);
  }
  gst_message_unref (msg);
  gst_object_unref (bus);
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);
  return end - start;
}

std::atomic<int> layouts { 0 };

void
count_layouts (GstDebugCategory *category, GstDebugLevel level, const gchar *,
    const gchar *, gint, GObject *, GstDebugMessage *message, gpointer)
{
  if (level == GST_LEVEL_DEBUG
      && strcmp (gst_debug_category_get_name (category), "subattroverlay") == 0
      && g_str_has_prefix (gst_debug_message_get (message), "laid out "))
    layouts++;
}

/* The least time of the runs: what the work costs when nothing else on
 * the machine gets in its way (a shared machine only ever adds time). */
double
least (const std::vector<double> &v)
{
  return *std::min_element (v.begin (), v.end ());
}

struct Ratios {
  std::string format;
  int cues;
  double text, shaded;
};

/* The three overlays and the pipeline without overlay on frames of one
 * format, interleaved; prints their table. */
Ratios
compare (const char *format, int cues, int frames, int runs)
{
  /* textoverlay draws no background by default; the WebVTT default
   * style has one, behind each line: shaded-background is the nearest */
  const char *const overlays[] = { nullptr, "subattroverlay", "textoverlay",
    "textoverlay shaded-background=true" };
  std::vector<double> times[4];
  for (const char *o : overlays)
    run (o, std::min (frames, FPS), format, cues);      /* warm up: plugins, fonts */
  for (int r = 0; r < runs; r++)
    for (int k = 0; k < 4; k++)
      times[k].push_back (run (overlays[k], frames, format, cues));

  const double ms = 1000.0 / frames;
  const double base = least (times[0]) * ms;
  const double sub = least (times[1]) * ms, text = least (times[2]) * ms;
  const double shaded = least (times[3]) * ms;
  std::printf ("1080p %s, %d frames at %d fps, %s every second, %d runs, "
      "least CPU time\n\n", format, frames, FPS, cues == 1 ? "a new two-line cue"
      : (std::to_string (cues) + " new two-line cues (textoverlay: one of "
          + std::to_string (2 * cues) + " lines)").c_str (), runs);
  std::printf ("| pipeline | ms per frame | overlay's own ms per frame |\n");
  std::printf ("|---|---|---|\n");
  std::printf ("| videotestsrc ! fakesink | %.3f | |\n", base);
  std::printf ("| with subattroverlay | %.3f | %.3f |\n", sub, sub - base);
  std::printf ("| with textoverlay | %.3f | %.3f |\n", text, text - base);
  std::printf ("| with textoverlay shaded-background=true | %.3f | %.3f |\n",
      shaded, shaded - base);
  Ratios ratios { format, cues, (sub - base) / (text - base), (sub - base) / (shaded - base) };
  std::printf ("\nsubattroverlay / textoverlay: %.2f (whole pipeline %.2f); "
      "/ textoverlay shaded: %.2f\n\n", ratios.text, sub / text, ratios.shaded);
  return ratios;
}

}  // namespace

int
main (int argc, char **argv)
{
  gst_init (&argc, &argv);
  gst_sub_attributes_init ();
  if (!gst_element_factory_find ("subattroverlay")
      || !gst_element_factory_find ("textoverlay")) {
    std::fprintf (stderr, "needs subattroverlay (GST_PLUGIN_PATH) and textoverlay\n");
    return 77;
  }
  if (argc > 4 && strcmp (argv[1], "--one") == 0) {
    const int frames = argc > 5 ? std::atoi (argv[5]) : 250;
    const char *overlay = strcmp (argv[2], "none") == 0 ? nullptr : argv[2];
    std::printf ("%.3f ms per frame\n", run (overlay, frames, argv[3],
            std::atoi (argv[4])) * 1000.0 / frames);
    return 0;
  }
  const int frames = argc > 1 ? std::atoi (argv[1]) : 250;
  const int runs = argc > 2 ? std::atoi (argv[2]) : 5;
  std::vector<const char *> formats (argv + std::min (argc, 3), argv + argc);
  if (formats.empty ())
    formats = { "I420", "NV12", "BGRx", "RGBx", "xRGB", "BGRA", "ARGB", "RGBA" };

  std::vector<Ratios> all;
  for (const char *format : formats)
    for (int cues : { 1, 4 })
      all.push_back (compare (format, cues, frames, runs));
  std::printf ("| frames | cues | subattroverlay / textoverlay | / textoverlay shaded |\n");
  std::printf ("|---|---|---|---|\n");
  for (const Ratios &r : all)
    std::printf ("| %s | %d | %.2f | %.2f |\n", r.format.c_str (), r.cues, r.text, r.shaded);
  std::printf ("\n");

  /* the layouts, with the element's DEBUG lines on (not timed) */
  gst_debug_remove_log_function (gst_debug_log_default);
  gst_debug_add_log_function (count_layouts, NULL, NULL);
  gst_debug_set_threshold_for_name ("subattroverlay", GST_LEVEL_DEBUG);
  for (int cues : { 1, 4 }) {
    layouts = 0;
    run ("subattroverlay", frames, "I420", cues);
    std::printf ("subattroverlay layouts: %d for %d frames and %d cues, %d at a time\n",
        layouts.load (), frames, (frames + FPS - 1) / FPS * cues, cues);
  }
  gst_debug_set_threshold_for_name ("subattroverlay", GST_LEVEL_NONE);
  return 0;
}
