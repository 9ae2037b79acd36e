/* One cue's record, as both reader paths (inspect-webvtt, inspect-subrip)
 * write it: the --cues document's cue object, the human-readable record
 * and the JSON Lines record. The caller gives what its format calls the
 * cue's identifier and text, and its times (as a host's buffer
 * timestamps would be); everything else is read from the attributes. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "inspect-core.h"
#include "inspect-json.h"
#include "webvtt-mapping.h"

namespace inspect {

void write_json_string (JsonWriter &w, const std::string &s);

/* One cue of the --cues document: @placement as the webvttcue kind
 * carries it (webvtt::read_cue), @id and @text as the file wrote them. */
void write_cue_object (JsonWriter &w, const webvtt::CueView &placement,
    const std::string &id, const std::string &text, double start, double end);

/* The chains of @set worth showing, in the order shown. */
struct ShownKinds
{
  const GstSubAttriType *kinds;
  std::size_t size;
};

/* "NAME:LINE: cue "ID" START --> END", then each shown chain as the
 * structure path shows it, then a blank line; appended to result.out. */
void append_text_record (const Source &source, std::uint64_t number,
    const std::string &id, const std::string &start, const std::string &end,
    const webvtt::AttributeSet &set, ShownKinds shown, LineResult &result);

/* One JSON Lines object: source, start, end, id, and the shown chains'
 * attribute objects as the structure path writes them; appended to
 * result.out. */
void append_json_record (const Source &source, std::uint64_t number,
    double start, double end, const std::string &id,
    const webvtt::AttributeSet &set, ShownKinds shown, LineResult &result);

}  // namespace inspect
