/* Fuzz target of the inspector's per-line path (tools/inspect-core.h):
 * whatever the bytes, splitting them into lines and inspecting every line
 * must not crash or leak, must give the same lines in any chunking, and
 * must write strict JSON (RFC 8259, valid UTF-8), one object per line.
 * A line that the checks let through must not draw a single GLib message
 * from GStreamer's parser: the checks exist so that GStreamer never
 * criticizes (or aborts under G_DEBUG=fatal-criticals) on its input.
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

std::vector<Line>
split (const uint8_t *data, size_t size, size_t chunk_seed)
{
  std::vector<Line> lines;
  inspect::LineSplitter splitter (kLimits.max_line_length);
  auto collect = [&] (const inspect::LineSplitter::Event &e) {
    lines.push_back ({e.kind, e.number, std::string (e.text)});
  };
  const char *p = reinterpret_cast<const char *> (data);
  size_t done = 0, state = chunk_seed;
  while (done < size) {
    size_t n = size - done;
    if (chunk_seed != 0) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      n = std::min (n, 1 + (state >> 33) % 7);
    }
    if (!splitter.feed (p + done, n, collect))
      return lines;
    done += n;
  }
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

  static const inspect::Source source ("fuzz\xff.txt");
  for (const Line &line : lines) {
    if (line.kind != inspect::LineSplitter::Event::Kind::Line)
      continue;
    if (line.text.size () > kLimits.max_line_length)
      finding ("line longer than the limit");
    const std::string prefix = source.name + ":" + std::to_string (line.number) + ": ";
    const bool accepted = inspect::check_line (line.text, kLimits).empty ();
    for (inspect::Format format : {inspect::Format::Json, inspect::Format::Text}) {
      inspect::LineResult result;
      inspect::inspect_line (source, line.number, line.text, kLimits, format,
          result);
      check_messages (result, prefix);
      if (accepted && inspect::gstreamer_complained ())
        finding ("GStreamer's parser complained about a line the checks "
            "accepted: " + line.text);
      if (format == inspect::Format::Json)
        check_json (result.out, line.text);
      else if (result.out.find ('\0') != std::string::npos)
        finding ("NUL byte in a text record");
    }
  }
  return 0;
}
