/* The W3C WebVTT standard's "WebVTT file parsing", run incrementally.
 *
 * Three layers, each keeping only what it must across feed() calls:
 *  - a UTF-8 decoder (WHATWG Encoding "UTF-8 decode": a leading BOM is
 *    dropped, each maximal invalid subpart becomes U+FFFD), which also
 *    replaces NUL by U+FFFD and turns CR, LF and CRLF into one line break;
 *  - a line splitter holding the current, unfinished line;
 *  - the block machine ("collect a WebVTT block"), holding the block
 *    being collected.  The standard's only rewind ("let position be
 *    previous position") always moves back to the start of the current
 *    line, so the machine re-dispatches that line instead of rereading
 *    input. */

#include "webvtt-parser.h"
#include "webvtt-parser-private.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <unordered_map>

namespace webvtt {

using detail::is_ascii_digit;
using detail::is_ascii_whitespace;

namespace detail {

bool collect_timestamp(std::string_view s, std::size_t &pos, double &seconds) {
  const std::size_t n = s.size();
  auto collect_digits = [&](double &value) {
    std::size_t start = pos;
    value = 0;
    while (pos < n && is_ascii_digit(s[pos]))
      value = value * 10 + (s[pos++] - '0');
    return pos - start;
  };
  bool hours = false;
  if (pos >= n || !is_ascii_digit(s[pos]))
    return false;
  double v1, v2, v3, v4;
  std::size_t len = collect_digits(v1);
  if (len != 2 || v1 > 59)
    hours = true;
  if (pos >= n || s[pos] != ':')
    return false;
  pos++;
  if (collect_digits(v2) != 2)
    return false;
  if (hours || (pos < n && s[pos] == ':')) {
    if (pos >= n || s[pos] != ':')
      return false;
    pos++;
    if (collect_digits(v3) != 2)
      return false;
  } else {
    v3 = v2;
    v2 = v1;
    v1 = 0;
  }
  if (pos >= n || s[pos] != '.')
    return false;
  pos++;
  if (collect_digits(v4) != 3)
    return false;
  if (v2 > 59 || v3 > 59)
    return false;
  // Whole milliseconds first: one division then gives the double nearest
  // to the decimal timestamp (exact below 2^53 ms, 285,000 years).
  seconds = (((v1 * 60 + v2) * 60 + v3) * 1000 + v4) / 1000;
  return true;
}

}  // namespace detail

namespace {

constexpr std::string_view kArrow = "-->";

/* HTML "rules for parsing floating-point number values", for strings the
 * callers have already checked to be -?DIGITS(.DIGITS)? : the nearest
 * double, an error beyond the largest finite one, never -0. */
std::optional<double> parse_decimal(std::string_view s) {
  // Exact fast path: at most 15 significant digits and 22 decimals give a
  // mantissa and a power of ten that are both exact doubles, so one
  // division rounds correctly.
  std::uint64_t mantissa = 0;
  int digits = 0, decimals = 0;
  bool negative = false, after_dot = false, fast = true;
  for (char c : s) {
    if (c == '-') {
      negative = true;
    } else if (c == '.') {
      after_dot = true;
    } else {
      if (digits == 0 && c == '0') {
        if (after_dot)
          decimals++;
        continue;  // leading zeros are not significant
      }
      if (++digits > 15) {
        fast = false;
        break;
      }
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      if (after_dot)
        decimals++;
    }
  }
  double value;
  if (fast && decimals <= 22) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    value = static_cast<double>(mantissa) / kPow10[decimals];
  } else {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    std::string copy(s);
    value = strtod_l(copy.c_str(), nullptr, c_locale);  // glibc rounds correctly
    if (std::isinf(value))
      return std::nullopt;
    negative = false;  // strtod kept the sign
  }
  if (negative)
    value = -value;
  if (value == 0)
    value = 0;  // the standard's set of results has no -0
  return value;
}

/* "Parse a percentage string": DIGITS(.DIGITS)?% in 0..100. */
std::optional<double> parse_percentage(std::string_view s) {
  std::size_t i = 0, n = s.size();
  std::size_t start = i;
  while (i < n && is_ascii_digit(s[i]))
    i++;
  if (i == start)
    return std::nullopt;
  if (i < n && s[i] == '.') {
    i++;
    std::size_t frac = i;
    while (i < n && is_ascii_digit(s[i]))
      i++;
    if (i == frac)
      return std::nullopt;
  }
  if (i + 1 != n || s[i] != '%')
    return std::nullopt;
  auto value = parse_decimal(s.substr(0, n - 1));
  if (!value || *value < 0 || *value > 100)
    return std::nullopt;
  return value;
}

/* Calls f(token) for each token of "split a string on spaces". */
template <typename F>
void split_on_spaces(std::string_view s, F &&f) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    while (i < n && is_ascii_whitespace(s[i]))
      i++;
    std::size_t start = i;
    while (i < n && !is_ascii_whitespace(s[i]))
      i++;
    if (i > start)
      f(s.substr(start, i - start));
  }
}

/* Splits "name:value" at the first colon; false when the token has no
 * colon or the colon is its first or last character. */
bool split_setting(std::string_view setting, std::string_view &name, std::string_view &value) {
  std::size_t colon = setting.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == setting.size())
    return false;
  name = setting.substr(0, colon);
  value = setting.substr(colon + 1);
  return true;
}

/* Splits at the first comma (or not at all). */
void split_comma(std::string_view value, std::string_view &head,
                 std::optional<std::string_view> &tail) {
  std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) {
    head = value;
    tail.reset();
  } else {
    head = value.substr(0, comma);
    tail = value.substr(comma + 1);
  }
}

bool parse_anchor(std::string_view value, double &x, double &y) {
  std::string_view head;
  std::optional<std::string_view> tail;
  split_comma(value, head, tail);
  if (!tail)
    return false;
  auto px = parse_percentage(head), py = parse_percentage(*tail);
  if (!px || !py)
    return false;
  x = *px;
  y = *py;
  return true;
}

/* "Collect WebVTT region settings". */
void parse_region_settings(std::string_view input, Region &region) {
  split_on_spaces(input, [&](std::string_view setting) {
    std::string_view name, value;
    if (!split_setting(setting, name, value))
      return;
    if (name == "id") {
      region.id = std::string(value);
    } else if (name == "width") {
      if (auto p = parse_percentage(value))
        region.width = *p;
    } else if (name == "lines") {
      std::uint64_t number = 0;
      for (char c : value) {
        if (!is_ascii_digit(c))
          return;
        number = number * 10 + static_cast<unsigned>(c - '0');
        if (number > UINT32_MAX)
          number = UINT32_MAX + std::uint64_t{1};  // saturate; clamped below
      }
      region.lines = static_cast<std::uint32_t>(number > UINT32_MAX ? UINT32_MAX : number);
    } else if (name == "regionanchor") {
      parse_anchor(value, region.region_anchor_x, region.region_anchor_y);
    } else if (name == "viewportanchor") {
      parse_anchor(value, region.viewport_anchor_x, region.viewport_anchor_y);
    } else if (name == "scroll") {
      if (value == "up")
        region.scroll = Scroll::Up;
    }
  });
}

using RegionMap = std::unordered_map<std::string, std::shared_ptr<const Region>>;

/* "Parse the WebVTT cue settings". */
void parse_cue_settings(std::string_view input, const RegionMap &regions, Cue &cue) {
  split_on_spaces(input, [&](std::string_view setting) {
    std::string_view name, value;
    if (!split_setting(setting, name, value))
      return;
    if (name == "region") {
      auto it = regions.find(std::string(value));
      cue.region = it == regions.end() ? nullptr : it->second;
    } else if (name == "vertical") {
      if (value == "rl")
        cue.vertical = Vertical::RightToLeft;
      else if (value == "lr")
        cue.vertical = Vertical::LeftToRight;
      if (cue.vertical != Vertical::Horizontal)
        cue.region = nullptr;
    } else if (name == "line") {
      std::string_view linepos;
      std::optional<std::string_view> linealign;
      split_comma(value, linepos, linealign);
      bool has_digit = false;
      for (char c : linepos)
        has_digit |= is_ascii_digit(c);
      if (!has_digit)
        return;
      bool percent = linepos.back() == '%';
      std::optional<double> number;
      if (percent) {
        number = parse_percentage(linepos);
      } else {
        std::size_t dots = 0, n = linepos.size();
        for (std::size_t i = 0; i < n; i++) {
          char c = linepos[i];
          if (c == '-') {
            if (i != 0)
              return;
          } else if (c == '.') {
            if (++dots > 1 || i == 0 || i + 1 == n || !is_ascii_digit(linepos[i - 1]) ||
                !is_ascii_digit(linepos[i + 1]))
              return;
          } else if (!is_ascii_digit(c)) {
            return;
          }
        }
        number = parse_decimal(linepos);
      }
      if (!number)
        return;
      if (!linealign) {
        // the line alignment keeps its value
      } else if (*linealign == "start") {
        cue.line_align = LineAlign::Start;
      } else if (*linealign == "center") {
        cue.line_align = LineAlign::Center;
      } else if (*linealign == "end") {
        cue.line_align = LineAlign::End;
      } else {
        return;
      }
      cue.line = number;
      cue.snap_to_lines = !percent;
      cue.region = nullptr;
    } else if (name == "position") {
      std::string_view colpos;
      std::optional<std::string_view> colalign;
      split_comma(value, colpos, colalign);
      auto number = parse_percentage(colpos);
      if (!number)
        return;
      if (!colalign) {
      } else if (*colalign == "line-left") {
        cue.position_align = PositionAlign::LineLeft;
      } else if (*colalign == "center") {
        cue.position_align = PositionAlign::Center;
      } else if (*colalign == "line-right") {
        cue.position_align = PositionAlign::LineRight;
      } else {
        return;
      }
      cue.position = number;
    } else if (name == "size") {
      auto number = parse_percentage(value);
      if (!number)
        return;
      cue.size = *number;
      if (cue.size != 100)
        cue.region = nullptr;
    } else if (name == "align") {
      static constexpr std::pair<std::string_view, Align> kAligns[] = {
          {"start", Align::Start}, {"center", Align::Center}, {"end", Align::End},
          {"left", Align::Left},   {"right", Align::Right}};
      for (const auto &[word, align] : kAligns)
        if (value == word)
          cue.align = align;
    }
  });
}

/* "Collect WebVTT cue timings and settings". */
bool parse_timings_and_settings(std::string_view line, const RegionMap &regions, Cue &cue) {
  std::size_t pos = 0, n = line.size();
  auto skip_whitespace = [&] {
    while (pos < n && is_ascii_whitespace(line[pos]))
      pos++;
  };
  skip_whitespace();
  if (!detail::collect_timestamp(line, pos, cue.start))
    return false;
  skip_whitespace();
  for (char c : kArrow) {
    if (pos >= n || line[pos] != c)
      return false;
    pos++;
  }
  skip_whitespace();
  if (!detail::collect_timestamp(line, pos, cue.end))
    return false;
  parse_cue_settings(line.substr(pos), regions, cue);
  return true;
}

/* buffer starts with keyword and the rest is ASCII whitespace. */
bool is_block_keyword(std::string_view buffer, std::string_view keyword) {
  if (buffer.substr(0, keyword.size()) != keyword)
    return false;
  for (char c : buffer.substr(keyword.size()))
    if (!is_ascii_whitespace(c))
      return false;
  return true;
}

/* Length of the complete, valid UTF-8 sequence at p (of at most avail
 * bytes) whose lead byte is >= 0x80, or 0 when it is invalid or cut off:
 * the byte-wise decoder then handles it. */
inline std::size_t valid_sequence_length(const unsigned char *p, std::size_t avail) {
  unsigned char b = p[0];
  auto cont = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
  if (b >= 0xC2 && b <= 0xDF)
    return avail >= 2 && cont(p[1], 0x80, 0xBF) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return avail >= 3 && cont(p[1], lo, hi) && cont(p[2], 0x80, 0xBF) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return avail >= 4 && cont(p[1], lo, hi) && cont(p[2], 0x80, 0xBF) && cont(p[3], 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

struct Parser::State {
  explicit State(Handler h) : handler(std::move(h)) {}

  Handler handler;

  // UTF-8 decoder (WHATWG Encoding, "UTF-8 decoder").
  char32_t code_point = 0;
  int bytes_needed = 0, bytes_seen = 0;
  unsigned char lower_boundary = 0x80, upper_boundary = 0xBF;
  bool at_stream_start = true;  // a first U+FEFF is the BOM
  bool pending_cr = false;      // an LF right after a CR ends no line

  // Line splitter.
  std::string line;
  std::size_t lines_done = 0;
  bool discard_line = false;  // the rest of the signature line is not kept

  // Parser algorithm.
  enum class Phase { Signature, AfterSignature, Header, BetweenBlocks, Block, Done, Failed };
  Phase phase = Phase::Signature;
  bool signature_seen = false;
  bool seen_cue = false;
  RegionMap regions;

  // The block being collected.
  std::size_t line_count = 0;
  bool seen_arrow = false;
  bool have_cue = false, is_style = false, is_region = false;
  bool drop_buffer = false;  // a block that can no longer become anything
  std::string buffer;
  Cue cue;
  std::size_t block_line = 0;

  void reset() {
    State fresh(std::move(handler));
    *this = std::move(fresh);
  }

  void resume() {
    RegionMap kept = std::move(regions);
    reset();
    regions = std::move(kept);
    at_stream_start = false;
    signature_seen = seen_cue = true;
    phase = Phase::BetweenBlocks;
  }

  bool stopped() const { return phase == Phase::Failed || phase == Phase::Done; }

  // --- decoder ---

  void feed(const unsigned char *p, std::size_t n) {
    // Bytes that go to the current line unchanged.
    static const auto plain = [] {
      std::array<bool, 128> t{};
      for (int c = 0; c < 128; c++)
        t[c] = c != 0 && c != '\r' && c != '\n';
      return t;
    }();
    // Eight bytes at a time while they are ASCII without NUL, CR or LF.
    auto plain_word = [](const unsigned char *q) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
      auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
      return (w & highs) == 0 && !has_zero(w) && !has_zero(w ^ (ones * '\n')) &&
             !has_zero(w ^ (ones * '\r'));
    };
    std::size_t i = 0;
    while (i < n && !stopped()) {
      if (bytes_needed == 0 && !at_stream_start) {
        std::size_t j = i;
        while (j + 8 <= n && plain_word(p + j))
          j += 8;
        while (j < n) {
          unsigned char b = p[j];
          if (b < 0x80) {
            if (!plain[b])
              break;
            j++;
          } else {
            std::size_t len = valid_sequence_length(p + j, n - j);
            if (len == 0)
              break;
            j += len;
          }
        }
        if (j > i) {
          pending_cr = false;
          const char *run = reinterpret_cast<const char *>(p + i);
          if (j < n && (p[j] == '\n' || p[j] == '\r') && line.empty() && phase != Phase::Signature) {
            // A whole line inside this chunk: no copy into the line buffer.
            lines_done++;
            dispatch(std::string_view(run, j - i), false);
            pending_cr = p[j] == '\r';
            i = j + 1;
            continue;
          }
          append(run, j - i);
          i = j;
          continue;
        }
      }
      decode_byte(p[i++]);
    }
  }

  void decode_byte(unsigned char b) {
    for (;;) {
      if (bytes_needed == 0) {
        if (b < 0x80) {
          put(b);
        } else if (b >= 0xC2 && b <= 0xDF) {
          bytes_needed = 1;
          code_point = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
          if (b == 0xE0)
            lower_boundary = 0xA0;
          if (b == 0xED)
            upper_boundary = 0x9F;
          bytes_needed = 2;
          code_point = b & 0xF;
        } else if (b >= 0xF0 && b <= 0xF4) {
          if (b == 0xF0)
            lower_boundary = 0x90;
          if (b == 0xF4)
            upper_boundary = 0x8F;
          bytes_needed = 3;
          code_point = b & 0x7;
        } else {
          put(0xFFFD);
        }
        return;
      }
      if (b < lower_boundary || b > upper_boundary) {
        // The sequence so far is a maximal invalid subpart; b starts anew.
        code_point = 0;
        bytes_needed = bytes_seen = 0;
        lower_boundary = 0x80;
        upper_boundary = 0xBF;
        put(0xFFFD);
        if (stopped())
          return;
        continue;
      }
      lower_boundary = 0x80;
      upper_boundary = 0xBF;
      code_point = (code_point << 6) | (b & 0x3F);
      if (++bytes_seen != bytes_needed)
        return;
      char32_t cp = code_point;
      code_point = 0;
      bytes_needed = bytes_seen = 0;
      put(cp);
      return;
    }
  }

  void put(char32_t cp) {
    if (at_stream_start) {
      at_stream_start = false;
      if (cp == 0xFEFF)
        return;
    }
    if (pending_cr) {
      pending_cr = false;
      if (cp == '\n')
        return;
    }
    if (cp == '\r') {
      pending_cr = true;
      end_line();
    } else if (cp == '\n') {
      end_line();
    } else if (cp == 0) {
      append(kReplacement.data(), kReplacement.size());
    } else {
      char bytes[4];
      append(bytes, detail::encode_utf8(cp, bytes));
    }
  }

  void finish() {
    if (bytes_needed != 0) {
      code_point = 0;
      bytes_needed = bytes_seen = 0;
      lower_boundary = 0x80;
      upper_boundary = 0xBF;
      put(0xFFFD);
    }
    pending_cr = false;
    at_stream_start = false;
    if (stopped())
      return;
    switch (phase) {
      case Phase::Signature:
        // Six characters and the end: the signature alone.
        if (!signature_seen && line == "WEBVTT")
          signature_seen = true;
        phase = signature_seen ? Phase::Done : Phase::Failed;
        break;
      case Phase::AfterSignature:
      case Phase::BetweenBlocks:
        if (!line.empty())
          dispatch(line, true);
        break;
      case Phase::Header:
      case Phase::Block:
        dispatch(line, true);
        break;
      default:
        break;
    }
    phase = phase == Phase::Failed ? Phase::Failed : Phase::Done;
    line.clear();
  }

  // --- lines ---

  void append(const char *s, std::size_t n) {
    if (phase == Phase::Signature) {
      if (discard_line)
        return;
      // Seven bytes decide; the rest of the line is not kept.
      line.append(s, std::min(n, 7 - line.size()));
      check_signature_prefix();
      return;
    }
    line.append(s, n);
  }

  /* Fails as soon as the first line cannot start with the signature, so
   * that a file of another format is neither buffered nor read on. */
  void check_signature_prefix() {
    static constexpr std::string_view kSignature = "WEBVTT";
    std::size_t n = std::min(line.size(), kSignature.size());
    if (line.compare(0, n, kSignature, 0, n) != 0) {
      fail();
      return;
    }
    if (line.size() > kSignature.size()) {
      if (line[6] != ' ' && line[6] != '\t') {
        fail();
        return;
      }
      signature_seen = true;
      discard_line = true;
      line.clear();
    }
  }

  void fail() {
    phase = Phase::Failed;
    line.clear();
    line.shrink_to_fit();
  }

  void end_line() {
    if (stopped())
      return;
    lines_done++;
    if (phase == Phase::Signature) {
      if (!signature_seen && line == "WEBVTT")
        signature_seen = true;
      if (!signature_seen) {
        fail();
        return;
      }
      discard_line = false;
      line.clear();
      phase = Phase::AfterSignature;
      return;
    }
    dispatch(line, false);
    line.clear();
  }

  // --- blocks ---

  /* One line of input, ended by a line feed or, when eof, by the end. */
  void dispatch(std::string_view text, bool eof) {
    switch (phase) {
      case Phase::AfterSignature:
        if (text.empty()) {
          phase = Phase::BetweenBlocks;
          return;
        }
        phase = Phase::Header;
        header_line(text, eof);
        return;
      case Phase::Header:
        header_line(text, eof);
        return;
      case Phase::BetweenBlocks:
        if (text.empty())
          return;
        start_block();
        block_line_in(text, eof);
        return;
      case Phase::Block:
        block_line_in(text, eof);
        return;
      default:
        return;
    }
  }

  /* A line of the header block ("collect a WebVTT block" with in header
   * set): nothing in it is kept. */
  void header_line(std::string_view text, bool eof) {
    if (text.find(kArrow) != std::string_view::npos) {
      phase = Phase::BetweenBlocks;
      dispatch(text, eof);  // the line starts the first block
    } else if (text.empty()) {
      phase = Phase::BetweenBlocks;
    } else if (eof) {
      phase = Phase::Done;
    }
  }

  void start_block() {
    phase = Phase::Block;
    line_count = 0;
    seen_arrow = have_cue = is_style = is_region = drop_buffer = false;
    buffer.clear();
  }

  void block_line_in(std::string_view text, bool eof) {
    if (line_count == 0)
      block_line = eof ? lines_done + 1 : lines_done;  // lines_done counts this line unless eof
    line_count++;
    if (text.find(kArrow) != std::string_view::npos) {
      if (line_count == 1 || (line_count == 2 && !seen_arrow)) {
        seen_arrow = true;
        cue = Cue{};
        cue.line_number = block_line;
        if (parse_timings_and_settings(text, regions, cue)) {
          cue.id = std::move(buffer);
          buffer.clear();
          seen_cue = true;
          have_cue = true;
        } else {
          have_cue = false;
          drop_buffer = true;  // nothing can use this block's lines now
          buffer.clear();
        }
      } else {
        // The line belongs to the next block.
        end_block();
        phase = Phase::BetweenBlocks;
        dispatch(text, eof);
        return;
      }
    } else if (text.empty()) {
      end_block();
      phase = Phase::BetweenBlocks;
      return;
    } else {
      if (line_count == 2 && !seen_cue) {
        if (is_block_keyword(buffer, "STYLE")) {
          is_style = true;
          buffer.clear();
        } else if (is_block_keyword(buffer, "REGION")) {
          is_region = true;
          buffer.clear();
        }
      }
      if (line_count >= 2 && !have_cue && !is_style && !is_region)
        drop_buffer = true;  // a comment or an unknown block
      if (drop_buffer) {
        buffer.clear();
      } else {
        if (!buffer.empty())
          buffer += '\n';
        buffer.append(text);
      }
    }
    if (eof) {
      end_block();
      phase = Phase::Done;
    }
  }

  void end_block() {
    if (have_cue) {
      cue.text = std::move(buffer);
      Cue done = std::move(cue);
      cue = Cue{};
      if (handler.cue)
        handler.cue(std::move(done));
    } else if (is_style) {
      if (handler.style_sheet)
        handler.style_sheet(buffer);
    } else if (is_region) {
      auto region = std::make_shared<Region>();
      parse_region_settings(buffer, *region);
      regions[region->id] = region;
      if (handler.region)
        handler.region(*region);
    }
    buffer.clear();
    have_cue = is_style = is_region = drop_buffer = false;
    line_count = 0;
  }
};

Parser::Parser(Handler handler) : state_(std::make_unique<State>(std::move(handler))) {}

Parser::~Parser() = default;

void Parser::feed(const char *data, std::size_t size) {
  if (data != nullptr && size > 0)
    state_->feed(reinterpret_cast<const unsigned char *>(data), size);
}

void Parser::finish() { state_->finish(); }

void Parser::reset() { state_->reset(); }

void Parser::resume() { state_->resume(); }

bool Parser::signature_ok() const { return state_->phase != State::Phase::Failed; }

bool Parser::signature_seen() const { return state_->signature_seen; }

bool Parser::at_line_start() const {
  return state_->line.empty() && state_->bytes_needed == 0 && !state_->discard_line;
}

}  // namespace webvtt
