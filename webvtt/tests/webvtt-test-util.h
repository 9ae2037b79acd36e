/* Test helpers: everything a parser run yields, as one line per region,
 * style sheet and cue, with only the settings that differ from a new
 * cue's, so that table rows stay readable. */
#pragma once

#include "webvtt-parser.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace webvtt_test {

/* The shortest text that reads back as v. */
inline std::string num(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

inline std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + "\"";
}

inline std::string describe(const webvtt::Region &r) {
  std::string s = "region " + quoted(r.id);
  if (r.width != 100)
    s += " width=" + num(r.width);
  if (r.lines != 3)
    s += " lines=" + std::to_string(r.lines);
  if (r.region_anchor_x != 0 || r.region_anchor_y != 100)
    s += " regionanchor=" + num(r.region_anchor_x) + "," + num(r.region_anchor_y);
  if (r.viewport_anchor_x != 0 || r.viewport_anchor_y != 100)
    s += " viewportanchor=" + num(r.viewport_anchor_x) + "," + num(r.viewport_anchor_y);
  if (r.scroll == webvtt::Scroll::Up)
    s += " scroll=up";
  return s;
}

inline std::string describe(const webvtt::Cue &c) {
  static const char *const line_align[] = {"start", "center", "end"};
  static const char *const position_align[] = {"line-left", "center", "line-right", "auto"};
  static const char *const align[] = {"start", "center", "end", "left", "right"};
  std::string s = "cue " + quoted(c.id) + " " + num(c.start) + " " + num(c.end);
  if (c.region) {
    // The region's own settings too, so that two regions of one
    // identifier tell apart: region="r"(lines=2).
    const std::string named = "region " + quoted(c.region->id);
    const std::string settings = describe(*c.region).substr(named.size());
    s += " region=" + quoted(c.region->id) + (settings.empty() ? "" : "(" + settings.substr(1) + ")");
  }
  if (c.vertical != webvtt::Vertical::Horizontal)
    s += c.vertical == webvtt::Vertical::RightToLeft ? " vertical=rl" : " vertical=lr";
  if (c.line)
    s += " line=" + num(*c.line) + (c.snap_to_lines ? "" : "%");
  else if (!c.snap_to_lines)
    s += " snap=false";
  if (c.line_align != webvtt::LineAlign::Start)
    s += std::string(" lineAlign=") + line_align[static_cast<int>(c.line_align)];
  if (c.position)
    s += " position=" + num(*c.position);
  if (c.position_align != webvtt::PositionAlign::Auto)
    s += std::string(" positionAlign=") + position_align[static_cast<int>(c.position_align)];
  if (c.size != 100)
    s += " size=" + num(c.size);
  if (c.align != webvtt::Align::Center)
    s += std::string(" align=") + align[static_cast<int>(c.align)];
  return s + " " + quoted(c.text);
}

struct Run {
  std::vector<std::string> events;  // in the order the handler saw them
  std::vector<webvtt::Cue> cues;
  bool signature_ok = false, signature_seen = false;
};

inline webvtt::Parser::Handler recorder(Run &run) {
  return {
      [&run](const webvtt::Region &r) { run.events.push_back(describe(r)); },
      [&run](const std::string &sheet) { run.events.push_back("style " + quoted(sheet)); },
      [&run](webvtt::Cue &&c) {
        run.events.push_back(describe(c));
        run.cues.push_back(std::move(c));
      },
  };
}

/* Parses input fed in the given chunk sizes (the rest in one piece). */
inline Run parse(std::string_view input, const std::vector<std::size_t> &chunks = {}) {
  Run run;
  webvtt::Parser parser(recorder(run));
  std::size_t pos = 0;
  for (std::size_t n : chunks) {
    n = std::min(n, input.size() - pos);
    parser.feed(input.data() + pos, n);
    pos += n;
  }
  parser.feed(input.data() + pos, input.size() - pos);
  parser.finish();
  run.signature_ok = parser.signature_ok();
  run.signature_seen = parser.signature_seen();
  return run;
}

}  // namespace webvtt_test
