/* vtt-dump-cues [--chunk N] [FILE]: parses a WebVTT file (standard input
 * without FILE) and prints the parser's own regions, style sheets and
 * cues as one JSON document with the VTTCue and VTTRegion attribute
 * names, the shape the web-platform-tests runner reads:
 *   {"regions": [...], "styleSheets": ["..."], "cues": [...]}
 * Non-finite numbers are written as the strings "NaN", "Infinity" and
 * "-Infinity". --chunk N feeds the input N bytes at a time. Output is
 * streamed: every region and style sheet precedes the first cue. */

#include "webvtt-parser.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bytes from 0x80 up are copied as they are, so UTF-8 text stays UTF-8. The loop variable is
// unsigned because a signed char would make those bytes negative and send them into the control
// character branch.
void put_string(std::string &out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// JSON has no literals for NaN and the infinities, hence the strings. Finite values use the
// shortest digits that read back as the same double, whatever the locale.
void put_number(std::string &out, double v) {
  if (std::isnan(v)) {
    out += "\"NaN\"";
  } else if (std::isinf(v)) {
    out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating NUL, so the end comes from res.ptr.
    out.append(buf, res.ptr);
  }
}

void put_region(std::string &out, const webvtt::Region &r) {
  out += "{\"id\": ";
  put_string(out, r.id);
  out += ", \"width\": ";
  put_number(out, r.width);
  out += ", \"lines\": " + std::to_string(r.lines);
  out += ", \"regionAnchorX\": ";
  put_number(out, r.region_anchor_x);
  out += ", \"regionAnchorY\": ";
  put_number(out, r.region_anchor_y);
  out += ", \"viewportAnchorX\": ";
  put_number(out, r.viewport_anchor_x);
  out += ", \"viewportAnchorY\": ";
  put_number(out, r.viewport_anchor_y);
  out += ", \"scroll\": ";
  put_string(out, webvtt::keyword(r.scroll));
  out += '}';
}

void put_cue(std::string &out, const webvtt::Cue &c) {
  out += "{\"id\": ";
  put_string(out, c.id);
  out += ", \"startTime\": ";
  put_number(out, c.start);
  out += ", \"endTime\": ";
  put_number(out, c.end);
  out += ", \"text\": ";
  put_string(out, c.text);
  out += ", \"region\": ";
  // Writes only the region's id; its settings are found in the regions list.
  if (c.region)
    put_string(out, c.region->id);
  else
    out += "null";
  out += ", \"vertical\": ";
  put_string(out, webvtt::keyword(c.vertical));
  out += c.snap_to_lines ? ", \"snapToLines\": true" : ", \"snapToLines\": false";
  out += ", \"line\": ";
  // An unset line is written as the string "auto", so a reader has to expect either a number or a
  // string; position works the same way.
  if (c.line)
    put_number(out, *c.line);
  else
    out += "\"auto\"";
  out += ", \"lineAlign\": ";
  put_string(out, webvtt::keyword(c.line_align));
  out += ", \"position\": ";
  if (c.position)
    put_number(out, *c.position);
  else
    out += "\"auto\"";
  out += ", \"positionAlign\": ";
  put_string(out, webvtt::keyword(c.position_align));
  out += ", \"size\": ";
  put_number(out, c.size);
  out += ", \"align\": ";
  put_string(out, webvtt::keyword(c.align));
  out += '}';
}

}  // namespace

int main(int argc, char **argv) {
  std::size_t chunk = 65536;
  const char *path = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--chunk") == 0 && i + 1 < argc) {
      chunk = std::strtoul(argv[++i], nullptr, 10);
      // Zero, which strtoul also returns for text that is no number, would give an empty buffer:
      // fread would return 0 at once and the input would go unread.
      if (chunk == 0)
        chunk = 1;
    } else if (path == nullptr) {
      path = argv[i];
    } else {
      std::fprintf(stderr, "usage: %s [--chunk N] [FILE]\n", argv[0]);
      return 2;
    }
  }
  // Binary mode keeps CR LF pairs and all other bytes as they are in the file, for the parser to
  // interpret.
  FILE *in = path ? std::fopen(path, "rb") : stdin;
  if (in == nullptr) {
    std::perror(path);
    return 1;
  }

  // Regions and style sheets collect apart from out, because both lists have to be complete before
  // the cues array can open.
  std::string regions, sheets, out;
  std::size_t cue_count = 0;
  auto flush = [&] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  };
  // Must run exactly once: at the first cue, or after parsing if there was none.
  auto open_cues = [&] {
    out += "{\"regions\": [" + regions + "], \"styleSheets\": [" + sheets + "], \"cues\": [";
  };
  webvtt::Parser parser({
      [&](const webvtt::Region &r) {
        if (!regions.empty())
          regions += ", ";
        put_region(regions, r);
      },
      [&](const std::string &sheet) {
        if (!sheets.empty())
          sheets += ", ";
        put_string(sheets, sheet);
      },
      [&](webvtt::Cue &&cue) {
        if (cue_count++ == 0)
          open_cues();
        else
          out += ",\n";
        put_cue(out, cue);
        // Writes out in pieces of about 64 KiB, so memory does not grow with the number of cues.
        if (out.size() > 65536)
          flush();
      },
  });
  std::vector<char> buf(chunk);
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
    parser.feed(buf.data(), n);
  // May still deliver a last cue that no blank line ended, so it has to come before the check of
  // cue_count and the closing brackets.
  parser.finish();
  if (path)
    std::fclose(in);
  if (cue_count == 0)
    open_cues();
  out += "]}\n";
  flush();
  // The JSON document is already complete by now, so for a bad signature it is the exit status,
  // not broken output, that tells the caller.
  if (!parser.signature_ok()) {
    std::fprintf(stderr, "%s: not a WebVTT file\n", path ? path : "<stdin>");
    return 1;
  }
  return 0;
}
