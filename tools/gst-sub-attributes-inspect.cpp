/* gst-sub-attributes-inspect: shows what subtitle attribute chains hold.
 *
 * Reads attributes in GStreamer's structure text form, one per line, from
 * files or standard input; classifies each, walks its whole chain with the
 * kind's reader exactly as a consumer does, and prints every link newest
 * first, for a person or (--json) as JSON Lines. The per-line path is in
 * inspect-core.cpp, shared with the fuzz target and the benchmark.
 *
 * Whatever the input, the tool ends: every line is bounded (see the
 * limits), each record and message is written as soon as its line is
 * done, and a failed write stops the run with a message.
 *
 * The library prints a line with g_print on every sibling step and on some
 * failures. Those lines must never reach this tool's standard output, so
 * g_print is redirected (dropped, or sent to stderr with --verbose) and the
 * tool itself writes with write(2) only. The handler is process-wide and
 * installed before any thread starts: the WebVTT path's workers read
 * chains back, so it is called from them too (both handlers keep no
 * state; with --verbose the WebVTT path stays on one thread). */

#include <gstsubattributes.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "inspect-core.h"
#include "inspect-run.h"
#include "webvtt-converter.h"

namespace {

gboolean json_flag = FALSE;
gboolean cues_flag = FALSE;
gboolean verbose_flag = FALSE;
inspect::Limits limits;

/* The highest --threads: the converter's own ceiling. */
constexpr unsigned kMaxThreads = 64;

/* The WebVTT path's worker threads by default: the CPUs this process may
 * run on (webvtt::usable_cpus, its affinity mask), at most 8 (beyond
 * that the ordered writing and GLib's type lock gain little). On one CPU
 * workers only add hand-overs: none, everything on the main thread. */
unsigned
default_threads ()
{
  const unsigned usable = webvtt::usable_cpus ();
  return usable <= 1 ? 0 : std::min (usable, 8u);
}

unsigned threads = default_threads ();


void
drop_print (const gchar *)
{
}

void
print_to_stderr (const gchar *text)
{
  inspect::write_all (STDERR_FILENO, text, std::strlen (text));
}

void
log_to_stderr (GstDebugCategory *category, GstDebugLevel level,
    const gchar *, const gchar *, gint, GObject *, GstDebugMessage *message,
    gpointer)
{
  gchar *line = g_strdup_printf ("%s %s: %s\n",
      gst_debug_level_get_name (level), gst_debug_category_get_name (category),
      gst_debug_message_get (message));
  inspect::write_all (STDERR_FILENO, line, std::strlen (line));
  g_free (line);
}

/* GOption would read "--json=false" as --json: the tool takes --FLAG,
 * its short form and --FLAG=true or --FLAG=false (also yes/no, 1/0,
 * on/off) itself, in order, so that the last one given wins. GOption
 * still lists them in --help. Returns false on a bad value. */
bool
take_boolean_values (int &argc, char **argv, std::string &bad)
{
  static const struct { const char *prefix, *plain, *short_form;
    gboolean *target; } flags[] = {
    {"--json=", "--json", "-j", &json_flag},
    {"--verbose=", "--verbose", "-v", &verbose_flag},
    {"--cues=", "--cues", "--cues", &cues_flag},
  };
  static const char *const yes[] = {"true", "yes", "1", "on"};
  static const char *const no[] = {"false", "no", "0", "off"};
  int kept = 1;
  bool after_dashes = false;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    bool taken = false;
    after_dashes |= std::strcmp (arg, "--") == 0;
    for (const auto &flag : flags) {
      if (after_dashes)
        continue;
      if (std::strcmp (arg, flag.plain) == 0
          || std::strcmp (arg, flag.short_form) == 0) {
        taken = true;
        *flag.target = TRUE;
        continue;
      }
      if (!g_str_has_prefix (arg, flag.prefix))
        continue;
      const char *value = arg + std::strlen (flag.prefix);
      taken = true;
      bool known = false;
      for (const char *word : yes)
        if (g_ascii_strcasecmp (value, word) == 0)
          known = true, *flag.target = TRUE;
      for (const char *word : no)
        if (g_ascii_strcasecmp (value, word) == 0)
          known = true, *flag.target = FALSE;
      if (!known) {
        bad = std::string (arg) + ": the value must be true or false";
        return false;
      }
    }
    if (!taken)
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  return true;
}

gboolean
parse_limit (const gchar *name, const gchar *value, gpointer, GError **error)
{
  guint64 minimum = 1, maximum = G_MAXUINT;
  if (std::strcmp (name, "--max-line-length") == 0)
    maximum = 1u << 30;
  else if (std::strcmp (name, "--max-depth") == 0)
    maximum = inspect::kDepthCeiling;
  else if (std::strcmp (name, "--threads") == 0)
    minimum = 0, maximum = kMaxThreads;
  guint64 number = 0;
  GError *parse_error = nullptr;
  if (!g_ascii_string_to_unsigned (value, 10, minimum, maximum, &number,
          &parse_error)) {
    g_set_error (error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
        "%s: %s", name, parse_error->message);
    g_error_free (parse_error);
    return FALSE;
  }
  if (std::strcmp (name, "--max-line-length") == 0)
    limits.max_line_length = number;
  else if (std::strcmp (name, "--max-depth") == 0)
    limits.max_depth = static_cast<unsigned> (number);
  else if (std::strcmp (name, "--threads") == 0)
    threads = static_cast<unsigned> (number);
  else
    limits.max_fields = static_cast<unsigned> (number);
  return TRUE;
}

}  // namespace

int
main (int argc, char **argv)
{
  /* A closed standard stream stays unusable (reads or writes fail with
   * EBADF) and its number is not handed to a file opened later. */
  inspect::hold_closed_standard_streams ();
  {
    gchar *name = g_path_get_basename (argv[0]);
    g_set_prgname (name);
    g_free (name);
  }

  gboolean show_version = FALSE;
  gchar **paths = nullptr;
  const std::string line_length_help = "Longest line read, in bytes "
      "(default " + std::to_string (limits.max_line_length) + ")";
  const std::string depth_help = "Deepest nesting of structures and lists "
      "in a line (default " + std::to_string (limits.max_depth) + ", at most "
      + std::to_string (inspect::kDepthCeiling) + ")";
  const std::string fields_help = "Most fields in a line, all levels "
      "together (default " + std::to_string (limits.max_fields) + ")";
  const std::string threads_help = "Worker threads that map, read back and "
      "write the cues of a WebVTT file, records still in file order "
      "(default " + std::to_string (threads) + ": the CPUs it may run on, up "
      "to 8, and 0 on one; 0: all on one thread; at most " + std::to_string (kMaxThreads) + ")";
  const GOptionEntry entries[] = {
    {"json", 'j', 0, G_OPTION_ARG_NONE, &json_flag,
        "Write one JSON object per attribute (JSON Lines); "
        "--json=false turns it off", nullptr},
    {"cues", 0, 0, G_OPTION_ARG_NONE, &cues_flag,
        "Read WebVTT (or SubRip) and write one JSON document for each "
        "input, its regions, style sheets and cues read back from their "
        "attributes",
        nullptr},
    {"verbose", 'v', 0, G_OPTION_ARG_NONE, &verbose_flag,
        "Send the library's printed lines and its DEBUG log to stderr",
        nullptr},
    {"max-line-length", 0, 0, G_OPTION_ARG_CALLBACK, (gpointer) parse_limit,
        line_length_help.c_str (), "BYTES"},
    {"max-depth", 0, 0, G_OPTION_ARG_CALLBACK, (gpointer) parse_limit,
        depth_help.c_str (), "LEVELS"},
    {"max-fields", 0, 0, G_OPTION_ARG_CALLBACK, (gpointer) parse_limit,
        fields_help.c_str (), "N"},
    {"threads", 0, 0, G_OPTION_ARG_CALLBACK, (gpointer) parse_limit,
        threads_help.c_str (), "N"},
    {"version", 0, 0, G_OPTION_ARG_NONE, &show_version,
        "Print the version and exit", nullptr},
    {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &paths, nullptr,
        "[FILE...]"},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}
  };
  GOptionContext *context = g_option_context_new (nullptr);
  g_option_context_add_main_entries (context, entries, nullptr);
  g_option_context_set_summary (context,
      "Decode subtitle attributes given in GStreamer's structure text form,\n"
      "one per line (blank lines and lines starting with # are skipped),\n"
      "from each FILE or, with none or \"-\", from standard input. Every\n"
      "chain is walked with its kind's reader and shown newest link first.\n"
      "A WebVTT file (one that starts with \"WEBVTT\") is shown cue by cue:\n"
      "its timing and identifier, then the chains of its attributes; so is\n"
      "a SubRip file (one that starts with an index or a timing line).\n"
      "\n"
      "A line ends at LF (or CRLF). A line longer than --max-line-length,\n"
      "with a NUL byte, not UTF-8, nested deeper than --max-depth or with\n"
      "more fields than --max-fields is reported and skipped before\n"
      "anything is built from it.\n"
      "\n"
      "Exit status: 0 if every line was decoded, 1 if any line failed, an\n"
      "input could not be read or the output could not be written,\n"
      "2 on a usage error.");
  GError *error = nullptr;
  std::string bad_value;
  if (!take_boolean_values (argc, argv, bad_value))
    g_set_error_literal (&error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
        bad_value.c_str ());
  if (error != nullptr
      || !g_option_context_parse (context, &argc, &argv, &error)) {
    std::string text = std::string (g_get_prgname ()) + ": " + error->message
        + "\nTry '" + g_get_prgname () + " --help'.\n";
    inspect::write_all (STDERR_FILENO, text.data (), text.size ());
    g_error_free (error);
    g_option_context_free (context);
    return 2;
  }
  g_option_context_free (context);

  inspect::Output output;
  if (show_version) {
    output.write (std::string ("gst-sub-attributes-inspect ")
        + GST_SUB_ATTRIBUTES_VERSION + "\n");
    return output.failed () ? 1 : 0;
  }

  const bool verbose = verbose_flag;
  g_set_print_handler (verbose ? print_to_stderr : drop_print);
  /* The tool loads no plugin: without the registry, start-up does not
   * read (or rebuild) GStreamer's plugin cache. */
  g_setenv ("GST_REGISTRY_DISABLE", "yes", FALSE);
  gst_init (nullptr, nullptr);
  if (verbose) {
    /* One plain line per message, without the default handler's colours,
     * timestamps and thread addresses. */
    gst_debug_remove_log_function (gst_debug_log_default);
    gst_debug_add_log_function (log_to_stderr, nullptr, nullptr);
  }
  gst_sub_attributes_init ();
  inspect::setup (verbose);

  const inspect::Format format = json_flag ? inspect::Format::Json
      : inspect::Format::Text;
  /* --verbose shows the library's lines and DEBUG log of each cue after
   * its heading, and turns the DEBUG threshold on and off around it: that
   * needs the cues one after the other, on one thread. */
  const unsigned workers = verbose ? 0 : threads;
  bool ok = true;
  if (paths == nullptr || paths[0] == nullptr) {
    ok = inspect::inspect_path ("-", limits, format, cues_flag, output,
        workers);
  } else {
    for (guint i = 0; paths[i] != nullptr && !output.failed (); i++)
      ok &= inspect::inspect_path (paths[i], limits, format, cues_flag,
          output, workers);
  }
  g_strfreev (paths);
  return ok && !output.failed () ? 0 : 1;
}
