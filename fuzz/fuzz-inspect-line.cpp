/* Fuzz target of the inspector's per-line path (tools/inspect-core.h):
 * whatever the bytes, splitting them into lines and inspecting every line
 * must not crash or leak, must give the same lines in any chunking, and
 * must write strict JSON (RFC 8259, valid UTF-8), one object per line.
 * A line the tool reads must give exactly the structure that
 * gst_structure_from_string gives, and GStreamer's parser must not say a
 * word about it: the tool accepts only text GStreamer itself reads
 * without a critical or warning (which, on other text, it prints, and
 * under G_DEBUG=fatal-criticals aborts on).
 *
 * Small limits, so that the depth, field and length limits are reached by
 * short inputs. Built with libFuzzer for fuzzing; linked with
 * replay-main.cpp it replays the corpus in the test suite. */

#include <gstsubattributes.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inspect-core.h"
#include "inspect-run.h"
#include "inspect-webvtt.h"

namespace {

[[noreturn]] void
finding (const std::string &what)
{
  std::fprintf (stderr, "FINDING: %s\n", what.c_str ());
  std::fflush (stderr);
  std::abort ();
}

void
drop_print (const gchar *)
{
}

const inspect::Limits kLimits = {2048, 24, 256};

void
setup_once ()
{
  static bool done = false;
  if (done)
    return;
  done = true;
  g_setenv ("GST_REGISTRY_DISABLE", "yes", TRUE);
  gst_init (nullptr, nullptr);
  g_set_print_handler (drop_print);
  gst_sub_attributes_init ();
  inspect::setup (false);
  /* Outside GStreamer's parser (where the per-line path makes nothing
   * fatal), any warning or critical is a finding. */
  g_log_set_always_fatal (static_cast<GLogLevelFlags> (G_LOG_LEVEL_CRITICAL
          | G_LOG_LEVEL_WARNING));
}

struct Line
{
  inspect::LineSplitter::Event::Kind kind;
  std::uint64_t number;
  std::string text;

  bool operator== (const Line &o) const
  {
    return kind == o.kind && number == o.number && text == o.text;
  }
};

/* Feeds @data to @take (const char *, size_t) -> bool: whole when @seed is
 * 0, else in pieces of 1 to 7 bytes chosen by @seed. False when @take
 * stopped early. */
template <typename F>
bool
in_pieces (const uint8_t *data, size_t size, size_t seed, F &&take)
{
  const char *p = reinterpret_cast<const char *> (data);
  size_t done = 0, state = seed;
  while (done < size) {
    size_t n = size - done;
    if (seed != 0) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      n = std::min (n, 1 + (state >> 33) % 7);
    }
    if (!take (p + done, n))
      return false;
    done += n;
  }
  return true;
}

std::vector<Line>
split (const uint8_t *data, size_t size, size_t chunk_seed)
{
  std::vector<Line> lines;
  inspect::LineSplitter splitter (kLimits.max_line_length);
  auto collect = [&] (const inspect::LineSplitter::Event &e) {
    lines.push_back ({e.kind, e.number, std::string (e.text)});
  };
  if (in_pieces (data, size, chunk_seed, [&] (const char *p, size_t n) {
        return splitter.feed (p, n, collect);
      }))
    splitter.finish (collect);
  return lines;
}

void
check_json (const std::string &out, const std::string &line)
{
  if (out.empty ())
    return;
  if (out.back () != '\n' || out.find ('\n') != out.size () - 1)
    finding ("JSON record is not exactly one line: " + out);
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseValidateEncodingFlag> (out.data (), out.size () - 1);
  if (doc.HasParseError ())
    finding (std::string ("not strict JSON (") +
        rapidjson::GetParseError_En (doc.GetParseError ()) + "): " + out
        + " from " + line);
  if (!doc.IsObject () || !doc.HasMember ("links") || !doc["links"].IsArray ())
    finding ("JSON record without links: " + out);
}

void
check_messages (const inspect::LineResult &r, const std::string &prefix)
{
  if (r.ok != r.err.empty ())
    finding ("status and messages disagree: " + r.err);
  for (size_t start = 0; start < r.err.size ();) {
    const size_t end = r.err.find ('\n', start);
    if (end == std::string::npos)
      finding ("message without line end: " + r.err);
    if (r.err.compare (start, prefix.size (), prefix) != 0)
      finding ("message not prefixed by FILE:LINE: " + r.err);
    start = end + 1;
  }
}

bool gstreamer_spoke = false;

void
on_glib_message (const gchar *, GLogLevelFlags, const gchar *message, gpointer)
{
  gstreamer_spoke = true;
  std::fprintf (stderr, "GStreamer: %s\n", message);
}

/* The tool's reading against gst_structure_from_string, compared as
 * gst_structure_to_string writes them (which also compares NaN). */
void
check_same_as_gstreamer (const std::string &line)
{
  std::string error;
  GstStructure *ours = inspect::read_line (line, kLimits, error);
  if (ours == nullptr)
    return;
  GLogFunc previous = g_log_set_default_handler (on_glib_message, nullptr);
  const GLogLevelFlags fatal = g_log_set_always_fatal (G_LOG_LEVEL_ERROR);
  gstreamer_spoke = false;
  gchar *end = nullptr;
  GstStructure *theirs = gst_structure_from_string (line.c_str (), &end);
  g_log_set_always_fatal (fatal);
  g_log_set_default_handler (previous, nullptr);
  if (gstreamer_spoke)
    finding ("GStreamer's parser complains about a line the tool reads: " + line);
  if (theirs == nullptr)
    finding ("GStreamer cannot parse a line the tool reads: " + line);
  for (; *end != '\0'; ++end)
    if (!g_ascii_isspace (*end))
      finding ("GStreamer stops early in a line the tool reads: " + line);
  gchar *a = gst_structure_to_string (ours);
  gchar *b = gst_structure_to_string (theirs);
  if (std::strcmp (a, b) != 0)
    finding (std::string ("the tool reads ") + a + " where GStreamer reads "
        + b + " from " + line);
  g_free (a);
  g_free (b);
  gst_structure_free (ours);
  gst_structure_free (theirs);
}

/* The WebVTT path, fed in one piece and in small pieces: the same output,
 * strict JSON in both JSON forms. */
std::string
inspect_webvtt (const uint8_t *data, size_t size, inspect::WebvttOutput format,
    size_t chunk_seed)
{
  static const inspect::Source source ("fuzz\xff.vtt");
  std::string out;
  inspect::Output output (&out);
  inspect::WebvttInspector inspector (source, kLimits, format, output);
  in_pieces (data, size, chunk_seed, [&] (const char *p, size_t n) {
    return inspector.feed (p, n);
  });
  inspector.finish ();
  return out;
}

void
check_webvtt (const uint8_t *data, size_t size, size_t seed)
{
  const std::string text (reinterpret_cast<const char *> (data), size);
  for (inspect::WebvttOutput format : {inspect::WebvttOutput::Json,
           inspect::WebvttOutput::Cues, inspect::WebvttOutput::Text}) {
    const std::string whole = inspect_webvtt (data, size, format, 0);
    /* JSON Lines holds every chain of every cue: one chunked run of it
     * covers the others' input side. */
    if (format == inspect::WebvttOutput::Json
        && inspect_webvtt (data, size, format, seed) != whole)
      finding ("a different chunking gives a different WebVTT output");
    if (format == inspect::WebvttOutput::Cues) {
      rapidjson::Document doc;
      doc.Parse<rapidjson::kParseValidateEncodingFlag> (whole.data (), whole.size ());
      if (doc.HasParseError () || !doc.IsObject () || !doc.HasMember ("cues"))
        finding ("--cues document is not strict JSON: " + whole);
    } else if (format == inspect::WebvttOutput::Json) {
      for (size_t start = 0; start < whole.size ();) {
        const size_t end = whole.find ('\n', start);
        if (end == std::string::npos)
          finding ("JSON record without line end");
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseValidateEncodingFlag> (whole.data () + start,
            end - start);
        if (doc.HasParseError () || !doc.IsObject ())
          finding ("cue record is not strict JSON: " + whole.substr (start, end - start));
        start = end + 1;
      }
    }
  }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  setup_once ();

  const std::vector<Line> lines = split (data, size, 0);
  size_t seed = size;
  for (size_t i = 0; i < size; ++i)
    seed = seed * 31 + data[i];
  if (split (data, size, seed | 1) != lines)
    finding ("a different chunking gives different lines");

  if (inspect::webvtt_signature (std::string_view (
          reinterpret_cast<const char *> (data), size), true) == 1)
    check_webvtt (data, size, seed | 1);

  static const inspect::Source source ("fuzz\xff.txt");
  for (const Line &line : lines) {
    if (line.kind != inspect::LineSplitter::Event::Kind::Line)
      continue;
    if (line.text.size () > kLimits.max_line_length)
      finding ("line longer than the limit");
    const std::string prefix = source.name + ":" + std::to_string (line.number) + ": ";
    check_same_as_gstreamer (line.text);
    for (inspect::Format format : {inspect::Format::Json, inspect::Format::Text}) {
      inspect::LineResult result;
      inspect::inspect_line (source, line.number, line.text, kLimits, format,
          result);
      check_messages (result, prefix);
      if (inspect::glib_complained ())
        finding ("a GLib message while reading: " + line.text);
      if (format == inspect::Format::Json)
        check_json (result.out, line.text);
      else if (result.out.find ('\0') != std::string::npos)
        finding ("NUL byte in a text record");
    }
  }
  return 0;
}
