/* The inspector's SubRip path; see inspect-subrip.h. */

#include "inspect-subrip.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <string>

#include "inspect-cue-record.h"
#include "inspect-json.h"
#include "subrip-mapping.h"
#include "subrip-parser.h"

namespace inspect {

// Turns SubRip bytes into the inspector's records. feed() passes them to the parser, whose
// callback, on_cue(), parses one cue's text, bounds its spans, maps it to attributes and writes it
// in the chosen format. Bad cues are reported and clear a shared ok flag, which finish() folds
// into its result. finish() must come once, after the last feed(), because it closes the --cues
// document the constructor opened.
int
subrip_start (std::string_view head, bool complete)
{
  return subrip::starts_as_subrip (head, complete);
}

namespace {

const GstSubAttriType kShownKinds[] = {
  GST_SUB_ATTRI_TYPE_WEBVTTCUE, GST_SUB_ATTRI_TYPE_RAW_DATA,
  GST_SUB_ATTRI_TYPE_FONT_SC_SIZE, GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT,
  GST_SUB_ATTRI_TYPE_FONT_SC_STYLE, GST_SUB_ATTRI_TYPE_FONT_SC_COLOR,
  GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY,
};

/* HH:MM:SS,mmm, as SubRip writes a time. */
std::string
timestamp (double seconds)
{
  // Rounding to whole milliseconds before splitting lets a carry reach every field: 59.9996
  // becomes 60000 ms and prints as 00:01:00,000. Hours do not wrap, so 360000 seconds gives
  // 100:00:00,000.
  const long long ms = std::llround (seconds * 1000.0);
  char buf[48];
  std::snprintf (buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", ms / 3600000,
      ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

}  // namespace

struct SubripInspector::State
{
  // Held by reference, as are the limits and the output: the caller's objects must outlive the
  // inspector.
  const Source &source;
  const Limits &limits;
  WebvttOutput format;
  Output &output;
  std::size_t cues = 0;
  bool ok = true;
  // Declared last, so it is built after, and destroyed before, the members its callback uses.
  subrip::Parser parser;

  State (const Source &s, const Limits &l, WebvttOutput f, Output &o)
    : source (s), limits (l), format (f), output (o),
      parser ([this] (subrip::Cue &&cue) { on_cue (cue); })
  {
  }

  // Number 0 stands for the whole input and leaves the line number out.
  void message (std::uint64_t number, const std::string &text)
  {
    std::string line = source.name;
    if (number > 0)
      line += ":" + std::to_string (number);
    line += ": " + text + "\n";
    write_all (2, line.data (), line.size ());
    ok = false;
  }

  void on_cue (const subrip::Cue &cue)
  {
    if (output.failed ())
      return;
    const std::uint64_t number = cue.line_number;
    const subrip::CueText text = subrip::parse_cue_text (cue.text);
    // Checked before map_cue(), so no over-deep chain is ever built; exactly max_depth spans still
    // pass.
    if (text.elements.size () > limits.max_depth) {
      message (number, "cue with more than " + std::to_string (limits.max_depth)
          + " spans, whose chains would be deeper than allowed "
          "(limit --max-depth); skipped");
      return;
    }
    const webvtt::AttributeSet set = subrip::map_cue (cue, text);
    LineResult result;
    result.ok = true;

    if (format == WebvttOutput::Cues) {
      // Both readers take the same set: one gives the index and text, the other the placement.
      const auto view = subrip::read_cue (set);
      const auto placement = webvtt::read_cue (set);
      if (!view || !placement) {
        message (number, "the cue's attributes hold no webvttcue attribute");
        return;
      }
      rapidjson::StringBuffer buffer;
      JsonWriter w (buffer);
      /* the WebVTT path's shape: the index as the identifier, the text as written */
      write_cue_object (w, *placement, view->index, view->text, cue.start,
          cue.end);
      // Counted only once the cue has read back, so a skipped cue leaves no stray comma: if the
      // first fails, the second still starts the array.
      result.out = cues++ == 0 ? "" : ",\n";
      result.out.append (buffer.GetString (), buffer.GetSize ());
    } else {
      ++cues;
      const ShownKinds shown {kShownKinds, G_N_ELEMENTS (kShownKinds)};
      if (format == WebvttOutput::Text)
        append_text_record (source, number, cue.index, timestamp (cue.start),
            timestamp (cue.end), set, shown, result);
      else   /* JSON Lines, as the WebVTT path writes them */
        append_json_record (source, number, cue.start, cue.end, cue.index,
            set, shown, result);
    }
    output.write (result.out);
    write_all (2, result.err.data (), result.err.size ());
    if (!result.ok)
      ok = false;
  }
};

SubripInspector::SubripInspector (const Source &source, const Limits &limits,
    WebvttOutput format, Output &output)
  : state_ (std::make_unique<State> (source, limits, format, output))
{
  if (format == WebvttOutput::Cues)
    output.write ("{\"regions\": [], \"styleSheets\": [], \"cues\": [");
}

// Defined here because unique_ptr needs the complete State to delete it.
SubripInspector::~SubripInspector () = default;

bool
SubripInspector::feed (const char *data, std::size_t size)
{
  state_->parser.feed (data, size);
  return !state_->output.failed ();
}

bool
SubripInspector::finish ()
{
  State &s = *state_;
  // Runs before the closing bracket, so that a cue delivered at the end still lands inside the
  // array.
  s.parser.finish ();
  if (s.format == WebvttOutput::Cues && !s.output.failed ())
    s.output.write ("]}\n");
  if (!s.parser.seen_cue ())
    s.message (0, "not a SubRip file: it has no timing line");
  return s.ok && !s.output.failed ();
}

}  // namespace inspect
