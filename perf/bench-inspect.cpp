/* Benchmark of gst-sub-attributes-inspect's whole path (tools/inspect-run.h:
 * read(2), line splitting, checks, GStreamer's parser, the readers, the
 * record written to /dev/null) on about 10 MB of realistic lines, side by
 * side in one run with the floor: a loop of getline,
 * gst_structure_from_string and gst_structure_free over the same file.
 *
 * The lines: every kind, chains of 1 to 3 links with varied values, each
 * written by gst_structure_serialize (GST_SERIALIZE_FLAG_NONE), as
 * producers write them. Peak heap bytes are counted (alloc-counter) on the
 * whole file and on its first tenth: flat memory means the same peak. */

#include "alloc-counter.h"
#include "inspect-run.h"
#include "tests/kinds.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

std::string lines_path;        /* the whole file */
std::string tenth_path;        /* its first tenth */
// Measured in main() before any case runs; set_counters() turns it into throughput.
std::size_t file_bytes = 0;

void
discard_print (const gchar *)
{
}

// Joins 2 to 11 words with single spaces: rng () % 10 gives 0 to 9, plus 2. Quotes, backslashes,
// markup, commas and multibyte characters are in the list so that the serialized lines need
// quoting and escaping.
std::string
random_text (std::mt19937 &rng)
{
  static const char *const words[] = {"Previously", "on", "our", "show,",
    "a", "quiet", "night", "<i>at", "last</i>", "\"so\"", "they", "thought;",
    "ça", "va", "日本語", "\\o/"};
  std::string text;
  for (int n = 2 + rng () % 10; n > 0; --n) {
    if (!text.empty ())
      text += ' ';
    text += words[rng () % G_N_ELEMENTS (words)];
  }
  return text;
}

/* One chain of 1 to 3 links of @kind, as text. */
std::string
chain_line (const KindInfo &kind, std::mt19937 &rng)
{
  std::vector<std::string> texts;
  // The slots keep c_str() pointers into these strings, and a reallocation would move short
  // strings along with their characters. Three links of at most 16 slots need 48 entries, so 64 is
  // never outgrown; raise it together with the link count or the slot array.
  texts.reserve (64);
  GstStructure *newest = nullptr;
  for (int links = 1 + rng () % 3; links > 0; --links) {
    Slot values[16];
    for (std::size_t f = 0; f < kind.fields.size (); ++f) {
      switch (kind.fields[f].type) {
        // Gives 0.00 to 999.99; the signed case below gives -1000 to 999.
        case Ty::F: values[f].f = (rng () % 100000) / 100.0f; break;
        case Ty::I: values[f].i = static_cast<int> (rng () % 2000) - 1000; break;
        case Ty::U: values[f].u = rng (); break;
        case Ty::S:
          texts.push_back (random_text (rng));
          values[f].s = texts.back ().c_str ();
          break;
      }
    }
    if (kind.type == GST_SUB_ATTRI_TYPE_REGION) {
      values[2].f += 1.0f;   /* no zero width or height */
      values[3].f += 1.0f;
    }
    // The chain so far goes in as the sibling and is freed straight after, so the new link must
    // hold its own copy. The first link gets a null sibling.
    GstStructure *next = kind.build (newest, values);
    if (newest != nullptr)
      gst_structure_free (newest);
    newest = next;
  }
  gchar *text = gst_structure_serialize (newest, GST_SERIALIZE_FLAG_NONE);
  std::string line (text);
  g_free (text);
  gst_structure_free (newest);
  return line;
}

// Writes whole lines until at least the given number of bytes is reached, so the file can run over
// by part of a line. Returns the path, which main() unlinks at the end.
std::string
write_lines (std::size_t bytes, const char *suffix)
{
  // The fixed seed makes runs comparable, and makes the shorter file an exact prefix of the longer
  // one.
  std::mt19937 rng (20261222);
  // The process id keeps benchmarks running at the same time from overwriting each other's files.
  std::string path = std::string (g_get_tmp_dir ()) + "/bench-inspect-"
      + std::to_string (getpid ()) + suffix;
  FILE *f = std::fopen (path.c_str (), "w");
  std::size_t written = 0;
  for (std::size_t i = 0; written < bytes; ++i) {
    // Taking the kinds in turn gives each nearly the same number of lines, whatever the file size.
    const KindInfo &kind = all_kinds ()[i % all_kinds ().size ()];
    const std::string line = chain_line (kind, rng);
    std::fputs (line.c_str (), f);
    std::fputc ('\n', f);
    written += line.size () + 1;
  }
  std::fclose (f);
  return path;
}

// The least work that still parses each line. One getline buffer is reused and grown as needed,
// then freed with std::free. Lines that fail to parse are left out of the count, which is returned
// so that the caller can keep the result alive.
G_GNUC_NO_INLINE std::size_t
run_floor (const std::string &path)
{
  FILE *f = std::fopen (path.c_str (), "r");
  char *line = nullptr;
  size_t capacity = 0;
  std::size_t parsed = 0;
  ssize_t n;
  while ((n = getline (&line, &capacity, f)) > 0) {
    if (line[n - 1] == '\n')
      line[n - 1] = '\0';
    if (GstStructure *s = gst_structure_from_string (line, nullptr)) {
      gst_structure_free (s);
      ++parsed;
    }
  }
  std::free (line);
  std::fclose (f);
  return parsed;
}

// Opens the input anew on each call, so that every iteration reads from the first byte. The result
// of inspect_fd() is passed on for bm_tool() to check.
G_GNUC_NO_INLINE bool
run_tool (const std::string &path, inspect::Format format)
{
  const int in = open (path.c_str (), O_RDONLY);
  const int out = open ("/dev/null", O_WRONLY);
  inspect::Output output (out);
  const bool ok = inspect::inspect_fd (in, "lines.txt", inspect::Limits {},
      format, false, output);
  close (in);
  close (out);
  return ok;
}

void
set_counters (benchmark::State &state)
{
  state.SetBytesProcessed (static_cast<int64_t> (state.iterations () * file_bytes));
}

void
bm_floor (benchmark::State &state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize (run_floor (lines_path));
  set_counters (state);
}

// A false result marks the case as failed, so that a time is not reported for input the tool could
// not decode.
void
bm_tool (benchmark::State &state, inspect::Format format)
{
  for (auto _ : state)
    if (!run_tool (lines_path, format))
      state.SkipWithError ("a line did not decode");
  set_counters (state);
}

/* Peak heap while the tool reads the whole file and its first tenth. */
void
bm_memory (benchmark::State &state, inspect::Format format)
{
  long long peak_tenth = 0, peak_whole = 0;
  for (auto _ : state) {
    // start() clears both totals, so the second peak owes nothing to the first run.
    alloc_counter::start ();
    run_tool (tenth_path, format);
    peak_tenth = alloc_counter::peak_bytes ();
    alloc_counter::stop ();
    alloc_counter::start ();
    run_tool (lines_path, format);
    peak_whole = alloc_counter::peak_bytes ();
    alloc_counter::stop ();
  }
  state.counters["peak_heap_tenth"] = static_cast<double> (peak_tenth);
  state.counters["peak_heap_whole"] = static_cast<double> (peak_whole);
}

}  // namespace

int
main (int argc, char **argv)
{
  // The variable has to be in place before GLib starts allocating, so the program executes itself
  // again with it set. The second pass finds it and goes on; execvp() returns only on failure, and
  // then the run continues in this process.
  if (g_getenv ("G_SLICE") == nullptr) {
    g_setenv ("G_SLICE", "always-malloc", TRUE);
    execvp (argv[0], argv);
  }
  // FALSE keeps a value already set in the environment.
  g_setenv ("GST_REGISTRY_DISABLE", "yes", FALSE);
  gst_init (&argc, &argv);
  gst_debug_remove_log_function (gst_debug_log_default);
  gst_debug_set_default_threshold (GST_LEVEL_NONE);
  g_set_print_handler (discard_print);
  gst_sub_attributes_init ();
  inspect::setup (false);

  std::size_t megabytes = 10;
  if (const char *size = g_getenv ("BENCH_INSPECT_MB"))
    megabytes = std::strtoul (size, nullptr, 10);
  // With the default of 10 the sizes are 10485760 and 1048576 bytes.
  lines_path = write_lines (megabytes << 20, ".txt");
  tenth_path = write_lines ((megabytes << 20) / 10, "-tenth.txt");
  {
    FILE *f = std::fopen (lines_path.c_str (), "r");
    // The real size is read back because write_lines() can overshoot the size asked for.
    std::fseek (f, 0, SEEK_END);
    file_bytes = static_cast<std::size_t> (std::ftell (f));
    std::fclose (f);
  }

  benchmark::RegisterBenchmark ("inspect/floor", bm_floor)
      ->Unit (benchmark::kMillisecond);
  benchmark::RegisterBenchmark ("inspect/text", bm_tool, inspect::Format::Text)
      ->Unit (benchmark::kMillisecond);
  benchmark::RegisterBenchmark ("inspect/json", bm_tool, inspect::Format::Json)
      ->Unit (benchmark::kMillisecond);
  // One iteration is enough, as these cases report the peak counters rather than a time.
  benchmark::RegisterBenchmark ("inspect-memory/text", bm_memory,
      inspect::Format::Text)->Iterations (1)->Unit (benchmark::kMillisecond);
  benchmark::RegisterBenchmark ("inspect-memory/json", bm_memory,
      inspect::Format::Json)->Iterations (1)->Unit (benchmark::kMillisecond);

  benchmark::Initialize (&argc, argv);
  // The status is kept instead of returning early, so that the temporary files are removed on both
  // paths.
  int status = 0;
  if (benchmark::ReportUnrecognizedArguments (argc, argv))
    status = 1;
  else
    benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  unlink (lines_path.c_str ());
  unlink (tenth_path.c_str ());
  return status;
}
