/* Helpers shared by the file parser and the cue text parser. */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webvtt-parser.h"

namespace webvtt::detail {

/* ASCII whitespace as the WHATWG Infra standard defines it: tab, LF, FF,
 * CR and space (not vertical tab). */
inline bool is_ascii_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

/* "Collect a WebVTT timestamp" from s at pos: on success pos is past the
 * timestamp and seconds holds its value. */
bool collect_timestamp(std::string_view s, std::size_t &pos, double &seconds);

/* The cue text parsing rules as events, for consumers that want no tree
 * (the attribute mapping): the calls a tree builder would make, in
 * document order. open() gets the token's classes as written, each after
 * a '.' (empty ones are the sink's to skip: for_each_class), and may take
 * (move from) its annotation; text() may take the string. An
 * element left open at the end gets no close(). parse_cue_text() is this
 * with a sink that builds the tree. */
class CueTextSink {
 public:
  virtual ~CueTextSink() = default;
  virtual void text(std::string &text) = 0;
  virtual void open(Node::Type type, std::string_view classes, std::string &annotation) = 0;
  virtual void close() = 0;
  virtual void timestamp(double seconds) = 0;
};

void parse_cue_text_events(std::string_view text, CueTextSink &sink);

/* Calls @f with each non-empty class of @joined, classes separated by
 * @separator ('.' as the tokenizer gives them, ' ' as "webvtt-spans"
 * carries them). */
template <typename F>
void for_each_class(std::string_view joined, char separator, F &&f) {
  while (!joined.empty()) {
    const std::size_t end = std::min(joined.find(separator), joined.size());
    if (end > 0)
      f(joined.substr(0, end));
    joined.remove_prefix(std::min(end + 1, joined.size()));
  }
}

/* Writes the UTF-8 form of a Unicode scalar value; returns its length. */
inline std::size_t encode_utf8(char32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

inline void append_utf8(std::string &out, char32_t cp) {
  char bytes[4];
  out.append(bytes, encode_utf8(cp, bytes));
}

}  // namespace webvtt::detail
