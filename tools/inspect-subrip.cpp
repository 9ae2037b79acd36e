/* The inspector's SubRip path; see inspect-subrip.h. */

#include "inspect-subrip.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <string>

#include "inspect-json.h"
#include "subrip-mapping.h"
#include "subrip-parser.h"

namespace inspect {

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

void
write_string (JsonWriter &w, const std::string &s)
{
  w.String (s.data (), static_cast<rapidjson::SizeType> (s.size ()));
}

/* HH:MM:SS,mmm, as SubRip writes a time. */
std::string
timestamp (double seconds)
{
  const long long ms = std::llround (seconds * 1000.0);
  char buf[48];
  std::snprintf (buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", ms / 3600000,
      ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

/* One cue of the --cues document, in the WebVTT path's shape: the
 * placement as the webvttcue kind carries it (webvtt::read_cue), the
 * index as the identifier and the text as written. */
void
write_cue (JsonWriter &w, const subrip::CueView &s, const webvtt::CueView &c,
    double start, double end)
{
  w.StartObject ();
  w.Key ("id");
  write_string (w, s.index);
  w.Key ("startTime");
  write_json_number (w, start);
  w.Key ("endTime");
  write_json_number (w, end);
  w.Key ("text");
  write_string (w, s.text);
  w.Key ("region");
  w.Null ();
  w.Key ("vertical");
  w.String (webvtt::keyword (c.vertical));
  w.Key ("snapToLines");
  w.Bool (c.snap_to_lines);
  w.Key ("line");
  if (c.line)
    write_json_number (w, *c.line);
  else
    w.String ("auto");
  w.Key ("lineAlign");
  w.String (webvtt::keyword (c.line_align));
  w.Key ("position");
  if (c.position)
    write_json_number (w, *c.position);
  else
    w.String ("auto");
  w.Key ("positionAlign");
  w.String (webvtt::keyword (c.position_align));
  w.Key ("size");
  write_json_number (w, c.size);
  w.Key ("align");
  w.String (webvtt::keyword (c.align));
  w.EndObject ();
}

}  // namespace

struct SubripInspector::State
{
  const Source &source;
  const Limits &limits;
  WebvttOutput format;
  Output &output;
  std::size_t cues = 0;
  bool ok = true;
  subrip::Parser parser;

  State (const Source &s, const Limits &l, WebvttOutput f, Output &o)
    : source (s), limits (l), format (f), output (o),
      parser ([this] (subrip::Cue &&cue) { on_cue (cue); })
  {
  }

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
      const auto view = subrip::read_cue (set);
      const auto placement = webvtt::read_cue (set);
      if (!view || !placement) {
        message (number, "the cue's attributes hold no webvttcue attribute");
        return;
      }
      rapidjson::StringBuffer buffer;
      JsonWriter w (buffer);
      write_cue (w, *view, *placement, cue.start, cue.end);
      result.out = cues++ == 0 ? "" : ",\n";
      result.out.append (buffer.GetString (), buffer.GetSize ());
    } else if (format == WebvttOutput::Text) {
      ++cues;
      result.out += source.name + ":" + std::to_string (number) + ": cue ";
      rapidjson::StringBuffer quoted;
      JsonWriter w (quoted);
      write_string (w, cue.index);
      result.out.append (quoted.GetString (), quoted.GetSize ());
      result.out += " " + timestamp (cue.start) + " --> " + timestamp (cue.end)
          + "\n";
      for (GstSubAttriType kind : kShownKinds)
        if (GstStructure *chain = set.chain (kind))
          inspect_chain (source, number, chain, Format::Text, true, result);
      result.out += '\n';
    } else {
      /* JSON Lines, as the WebVTT path writes them. */
      ++cues;
      rapidjson::StringBuffer buffer;
      JsonWriter w (buffer);
      w.StartObject ();
      w.Key ("source");
      write_string (w, source.json_name + ":" + std::to_string (number));
      w.Key ("start");
      write_json_number (w, cue.start);
      w.Key ("end");
      write_json_number (w, cue.end);
      w.Key ("id");
      write_string (w, cue.index);
      w.Key ("attributes");
      w.StartArray ();
      w.EndArray ();
      w.EndObject ();
      result.out.append (buffer.GetString (), buffer.GetSize () - 2);
      bool first_attribute = true;
      for (GstSubAttriType kind : kShownKinds) {
        GstStructure *chain = set.chain (kind);
        if (chain == nullptr)
          continue;
        const std::size_t before = result.out.size ();
        if (!first_attribute)
          result.out += ',';
        inspect_chain (source, number, chain, Format::Json, true, result);
        if (result.out.size () <= before + (first_attribute ? 0 : 1))
          result.out.resize (before);
        else
          first_attribute = false;
      }
      result.out += "]}\n";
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
  s.parser.finish ();
  if (s.format == WebvttOutput::Cues && !s.output.failed ())
    s.output.write ("]}\n");
  if (!s.parser.seen_cue ())
    s.message (0, "not a SubRip file: it has no timing line");
  return s.ok && !s.output.failed ();
}

}  // namespace inspect
