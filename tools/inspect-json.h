/* The inspector's JSON writing, shared by its attribute and WebVTT
 * records (rapidjson). */
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>

namespace inspect {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

/* Numbers as JSON: the shortest text that reads back as the same value;
 * NaN and the infinities as strings, since JSON (RFC 8259) has no such
 * numbers and JavaScript's Number() reads these names back. */
template <typename T>
void
write_json_number (JsonWriter &w, T value)
{
  if (std::isnan (value)) {
    w.String ("NaN");
  } else if (std::isinf (value)) {
    w.String (value > 0 ? "Infinity" : "-Infinity");
  } else {
    char buf[64];
    const auto r = std::to_chars (buf, buf + sizeof buf, value);
    w.RawValue (buf, r.ptr - buf, rapidjson::kNumberType);
  }
}

}  // namespace inspect
