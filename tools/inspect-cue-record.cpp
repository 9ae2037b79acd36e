/* One cue's record; see inspect-cue-record.h. */

#include "inspect-cue-record.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <optional>
#include <utility>

namespace inspect {

void
write_json_string (JsonWriter &w, const std::string &s)
{
  w.String (s.data (), static_cast<rapidjson::SizeType> (s.size ()));
}

/* A setting that is a number or "auto" (the WebVTT cue's line and
 * position), as the standard's objects give it. */
static void
write_number_or_auto (JsonWriter &w, const std::optional<double> &v)
{
  if (v)
    write_json_number (w, *v);
  else
    w.String ("auto");
}

void
write_cue_object (JsonWriter &w, const webvtt::CueView &c,
    const std::string &id, const std::string &text, double start, double end)
{
  w.StartObject ();
  w.Key ("id");
  write_json_string (w, id);
  w.Key ("startTime");
  write_json_number (w, start);
  w.Key ("endTime");
  write_json_number (w, end);
  w.Key ("text");
  write_json_string (w, text);
  w.Key ("region");
  if (c.region)
    write_json_string (w, c.region->id);
  else
    w.Null ();
  w.Key ("vertical");
  w.String (webvtt::keyword (c.vertical));
  w.Key ("snapToLines");
  w.Bool (c.snap_to_lines);
  w.Key ("line");
  write_number_or_auto (w, c.line);
  w.Key ("lineAlign");
  w.String (webvtt::keyword (c.line_align));
  w.Key ("position");
  write_number_or_auto (w, c.position);
  w.Key ("positionAlign");
  w.String (webvtt::keyword (c.position_align));
  w.Key ("size");
  write_json_number (w, c.size);
  w.Key ("align");
  w.String (webvtt::keyword (c.align));
  w.EndObject ();
}

void
append_text_record (const Source &source, std::uint64_t number,
    const std::string &id, const std::string &start, const std::string &end,
    const webvtt::AttributeSet &set, ShownKinds shown, LineResult &result)
{
  result.out += source.name + ":" + std::to_string (number) + ": cue ";
  rapidjson::StringBuffer quoted;
  JsonWriter w (quoted);
  write_json_string (w, id);
  result.out.append (quoted.GetString (), quoted.GetSize ());
  result.out += " " + start + " --> " + end + "\n";
  for (std::size_t i = 0; i < shown.size; i++)
    if (GstStructure *chain = set.chain (shown.kinds[i]))
      inspect_chain (source, number, chain, Format::Text, true, result);
  result.out += '\n';
}

void
append_json_record (const Source &source, std::uint64_t number,
    double start, double end, const std::string &id,
    const webvtt::AttributeSet &set, ShownKinds shown, LineResult &result)
{
  /* The record grows in a buffer of this thread and is copied out once:
   * growing each record's own string would reallocate it several times a
   * cue (with workers, glibc's allocator takes an arena lock for each). */
  thread_local std::string record;
  record.clear ();
  std::swap (record, result.out);
  thread_local rapidjson::StringBuffer buffer;
  thread_local JsonWriter w;
  buffer.Clear ();
  w.Reset (buffer);
  thread_local std::string where;
  where = source.json_name;
  where += ':';
  where += std::to_string (number);
  w.StartObject ();
  w.Key ("source");
  write_json_string (w, where);
  w.Key ("start");
  write_json_number (w, start);
  w.Key ("end");
  write_json_number (w, end);
  w.Key ("id");
  write_json_string (w, id);
  w.Key ("attributes");
  w.StartArray ();
  w.EndArray ();
  w.EndObject ();
  /* The attribute objects go between the brackets of "attributes". */
  result.out.append (buffer.GetString (), buffer.GetSize () - 2);
  bool first_attribute = true;
  for (std::size_t i = 0; i < shown.size; i++) {
    GstStructure *chain = set.chain (shown.kinds[i]);
    if (chain == nullptr)
      continue;
    const std::size_t before = result.out.size ();
    if (!first_attribute)
      result.out += ',';
    inspect_chain (source, number, chain, Format::Json, true, result);
    if (result.out.size () <= before + (first_attribute ? 0 : 1))
      result.out.resize (before);   /* nothing written for this chain */
    else
      first_attribute = false;
  }
  result.out += "]}\n";
  std::swap (record, result.out);
  result.out.append (record);   /* one block of the record's size */
}

}  // namespace inspect
