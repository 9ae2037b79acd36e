#include "subrip-parser.h"

#include <glib.h>

#include <cstring>
#include <utility>

namespace subrip {

namespace {

constexpr const char *kReplacement = "\xEF\xBF\xBD";   // U+FFFD

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_blank(std::string_view line) { return trim(line).empty(); }

/* The length of the leading run of ASCII without NUL, eight bytes at a
 * time: most text needs no further UTF-8 check. */
std::size_t ascii_prefix(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  std::size_t at = 0;
  for (; at + 8 <= s.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + at, 8);
    /* A byte with its high bit set, or a zero byte. */
    if (((word | ((word - kOnes) & ~word)) & kHighs) != 0) break;
  }
  while (at < s.size() && s[at] != '\0' && static_cast<unsigned char>(s[at]) < 0x80) ++at;
  return at;
}

bool is_index_line(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.size() > 18) return false;
  for (char c : line)
    if (!is_digit(c)) return false;
  return true;
}

/* Up to 9 digits at pos (none is a failure). */
bool digits(std::string_view s, std::size_t &pos, std::uint32_t &value, std::size_t &count) {
  value = 0;
  count = 0;
  while (pos < s.size() && is_digit(s[pos])) {
    if (count == 9) return false;
    value = value * 10 + static_cast<std::uint32_t>(s[pos++] - '0');
    ++count;
  }
  return count > 0;
}

/* HH:MM:SS,mmm (or .mmm) with no digit after it: most timestamps, read
 * without timestamp()'s general loop (which gives the same). */
bool canonical_timestamp(std::string_view s, std::size_t &pos, double &seconds) {
  static constexpr std::string_view kShape = "99:99:99,999";
  if (s.size() - pos < kShape.size() || (s.size() - pos > kShape.size() && is_digit(s[pos + kShape.size()])))
    return false;
  const char *t = s.data() + pos;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool ok = kShape[i] == '9' ? is_digit(t[i]) : kShape[i] == ':' ? t[i] == ':' : (t[i] == ',' || t[i] == '.');
    if (!ok) return false;
  }
  auto two = [t](std::size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
  const std::uint32_t millis = static_cast<std::uint32_t>((t[9] - '0') * 100 + two(10));
  seconds = two(0) * 3600.0 + two(3) * 60.0 + two(6) + millis / 1000.0;
  pos += kShape.size();
  return true;
}

/* [H:]M:S(,|.)F, where F is a decimal fraction of which the first three
 * digits count (",5" is 500 ms, as subparse reads it). */
bool timestamp(std::string_view s, std::size_t &pos, double &seconds) {
  if (canonical_timestamp(s, pos, seconds)) return true;
  std::uint32_t fields[3];
  std::size_t n = 0, count = 0;
  for (;;) {
    if (!digits(s, pos, fields[n], count)) return false;
    ++n;
    if (n == 3 || pos >= s.size() || s[pos] != ':') break;
    ++pos;
  }
  if (n < 2 || pos >= s.size() || (s[pos] != ',' && s[pos] != '.')) return false;
  ++pos;
  std::uint32_t millis = 0;
  std::size_t fraction_digits = 0;
  while (pos < s.size() && is_digit(s[pos])) {
    if (fraction_digits < 3) millis = millis * 10 + static_cast<std::uint32_t>(s[pos] - '0');
    ++fraction_digits;
    ++pos;
  }
  if (fraction_digits == 0) return false;
  for (std::size_t d = fraction_digits; d < 3; ++d) millis *= 10;
  const double h = n == 3 ? fields[0] : 0.0;
  const double m = fields[n - 2], sec = fields[n - 1];
  seconds = h * 3600.0 + m * 60.0 + sec + millis / 1000.0;
  return true;
}

/* "X1:n X2:n Y1:n Y2:n" among the words after the end time. */
std::optional<Box> box_of(std::string_view rest) {
  Box box;
  unsigned found = 0;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && is_space(rest[pos])) ++pos;
    const std::size_t word = pos;
    while (pos < rest.size() && !is_space(rest[pos])) ++pos;
    std::string_view w = rest.substr(word, pos - word);
    if (w.size() < 4 || w[2] != ':') continue;
    const char axis = static_cast<char>(g_ascii_toupper(w[0]));
    const int which = w[1] - '1';
    if ((axis != 'X' && axis != 'Y') || (which != 0 && which != 1)) continue;
    std::size_t at = 3;
    bool negative = at < w.size() && w[at] == '-';
    if (negative) ++at;
    std::uint32_t value;
    std::size_t count;
    if (!digits(w, at, value, count) || at != w.size() || value > 0x7fffffffu) continue;
    const std::int32_t v = negative ? -static_cast<std::int32_t>(value) : static_cast<std::int32_t>(value);
    std::int32_t *fields[2][2] = {{&box.x1, &box.x2}, {&box.y1, &box.y2}};
    *fields[axis == 'Y'][which] = v;
    found |= 1u << ((axis == 'Y') * 2 + which);
  }
  if (found != 0xf) return std::nullopt;
  return box;
}

}  // namespace

/* The byte order marks a stream may start with, longest first where one
 * begins another (UTF-32LE's begins with UTF-16LE's): as subparse detects
 * them, except that FF FE 00 00 is UTF-32LE (subparse takes it for
 * UTF-16LE and cannot read such a file). */
struct ByteOrderMark {
  std::string_view bytes;
  Encoding encoding;
};
constexpr ByteOrderMark kByteOrderMarks[] = {
    {std::string_view("\xFF\xFE\0\0", 4), Encoding::Utf32LE},
    {std::string_view("\0\0\xFE\xFF", 4), Encoding::Utf32BE},
    {"\xFF\xFE", Encoding::Utf16LE},
    {"\xFE\xFF", Encoding::Utf16BE},
    {"\xEF\xBB\xBF", Encoding::Utf8},
};

std::optional<Encoding> encoding_of(std::string_view head, bool complete, std::size_t *bom_size) {
  for (const ByteOrderMark &bom : kByteOrderMarks) {
    /* Bytes that may yet become a longer mark wait for more. */
    if (!complete && head.size() < bom.bytes.size() && bom.bytes.substr(0, head.size()) == head)
      return std::nullopt;
    if (head.substr(0, bom.bytes.size()) == bom.bytes) {
      if (bom_size) *bom_size = bom.bytes.size();
      return bom.encoding;
    }
  }
  if (bom_size) *bom_size = 0;
  return Encoding::Unmarked;
}

void WideDecoder::start(Encoding encoding) {
  *this = WideDecoder();
  unit_ = encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE ? 2
          : encoding == Encoding::Utf32LE || encoding == Encoding::Utf32BE ? 4 : 0;
  big_endian_ = encoding == Encoding::Utf16BE || encoding == Encoding::Utf32BE;
}

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool is_high_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void append_utf8(std::string &out, char32_t c) {
  char buf[6];
  out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), buf)));
}

}  // namespace

/* A code unit complete: UTF-16 pairs its surrogates, anything that is not
 * a Unicode scalar value becomes U+FFFD. */
void WideDecoder::take_unit(std::uint32_t u, std::string &out) {
  if (unit_ == 4) {
    append_utf8(out, u > 0x10FFFF || is_high_surrogate(u) || is_low_surrogate(u) ? kReplacementCharacter : u);
    return;
  }
  if (high_ != 0) {
    const std::uint32_t high = high_;
    high_ = 0;
    if (is_low_surrogate(u)) {
      append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
      return;
    }
    append_utf8(out, kReplacementCharacter);   // and u is read on its own
  }
  if (is_high_surrogate(u))
    high_ = u;
  else
    append_utf8(out, is_low_surrogate(u) ? kReplacementCharacter : u);
}

void WideDecoder::take_byte(unsigned char byte, std::string &out) {
  partial_ = big_endian_ ? (partial_ << 8) | byte : partial_ | (std::uint32_t(byte) << (8 * partial_bytes_));
  if (++partial_bytes_ == unit_) {
    take_unit(partial_, out);
    partial_ = 0;
    partial_bytes_ = 0;
  }
}

void WideDecoder::decode(const char *data, std::size_t size, std::string &out) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(data);
  std::size_t i = 0;
  /* A unit begun in the last chunk, then whole units, then the start of
   * one that the next chunk completes. */
  while (partial_bytes_ != 0 && i < size) take_byte(bytes[i++], out);
  auto unit_at = [&](std::size_t at) -> std::uint32_t {
    const unsigned char *b = bytes + at;
    return unit_ == 2 ? (big_endian_ ? b[0] << 8 | b[1] : b[1] << 8 | b[0])
           : big_endian_ ? std::uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]
                         : std::uint32_t(b[3]) << 24 | b[2] << 16 | b[1] << 8 | b[0];
  };
  while (i + unit_ <= size) {
    if (high_ == 0 && unit_ == 2) {
      /* Most text is ASCII: a run of it measured, then written in one
       * piece, one byte a unit (locals: the writes may alias members). */
      const unsigned char *run = bytes + i;
      const std::size_t units = (size - i) / 2, low = big_endian_ ? 1 : 0, high = 1 - low;
      std::size_t n = 0;
      while (n < units && run[2 * n + high] == 0 && run[2 * n + low] < 0x80) ++n;
      const std::size_t at = out.size();
      out.resize(at + n);
      char *to = &out[at];
      for (std::size_t k = 0; k < n; ++k) to[k] = static_cast<char>(run[2 * k + low]);
      i += 2 * n;
      if (i + unit_ > size) break;
    }
    take_unit(unit_at(i), out);
    i += unit_;
  }
  while (i < size) take_byte(bytes[i++], out);
}

void WideDecoder::finish(std::string &out) {
  /* A stream cut inside a code unit or a surrogate pair: one U+FFFD, as the
   * WHATWG Encoding Standard's UTF-16 decoder gives at the end of a queue. */
  if (partial_bytes_ != 0 || high_ != 0) append_utf8(out, kReplacementCharacter);
  partial_ = 0;
  partial_bytes_ = 0;
  high_ = 0;
}

std::string wide_to_utf8(std::string_view bytes, bool complete, std::size_t *bom_size) {
  std::size_t bom = 0;
  const std::optional<Encoding> encoding = encoding_of(bytes, complete, &bom);
  if (bom_size) *bom_size = bom;
  WideDecoder decoder;
  decoder.start(encoding.value_or(Encoding::Unmarked));
  if (!decoder.active()) return {};
  std::string out;
  decoder.decode(bytes.data() + bom, bytes.size() - bom, out);
  if (complete) decoder.finish(out);
  return out;
}

bool parse_timing_line(std::string_view line, double &start, double &end, std::optional<Box> &box) {
  std::size_t pos = 0;
  while (pos < line.size() && is_space(line[pos])) ++pos;
  if (!timestamp(line, pos, start)) return false;
  while (pos < line.size() && is_space(line[pos])) ++pos;
  if (line.substr(pos, 3) != "-->") return false;
  pos += 3;
  while (pos < line.size() && is_space(line[pos])) ++pos;
  if (!timestamp(line, pos, end)) return false;
  if (pos < line.size() && !is_space(line[pos])) return false;
  box = box_of(line.substr(pos));
  return true;
}

int starts_as_subrip(std::string_view head, bool complete) {
  constexpr std::size_t kLookahead = 4 * kMaxHeaderLine;
  /* UTF-16 and UTF-32 (by their byte order marks) are read as UTF-8. */
  const std::optional<Encoding> encoding = encoding_of(head, complete, nullptr);
  if (!encoding) return -1;
  if (*encoding != Encoding::Unmarked && *encoding != Encoding::Utf8)
    return starts_as_subrip(wide_to_utf8(head, complete, nullptr), complete);
  static constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (head.substr(0, bom.size()) == bom)
    head.remove_prefix(bom.size());
  else if (!complete && bom.substr(0, head.size()) == head)
    return -1;
  bool after_index = false;
  for (std::size_t seen = 0;; ) {
    const std::size_t end = head.find('\n');
    if (end == std::string_view::npos && !complete) return seen + head.size() > kLookahead ? 0 : -1;
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    double start, stop;
    std::optional<Box> box;
    if (line.size() <= kMaxHeaderLine && parse_timing_line(line, start, stop, box)) return 1;
    if (after_index || (!is_blank(line) && !is_index_line(line))) return 0;
    after_index = !is_blank(line);
    if (end == std::string_view::npos) return 0;
    seen += end + 1;
    if (seen > kLookahead) return 0;
    head.remove_prefix(end + 1);
  }
}

std::string legacy_charset(std::string_view configured, std::string_view environment,
                           std::string_view locale, bool locale_is_utf8) {
  if (!configured.empty()) return std::string(configured);
  if (!environment.empty()) return std::string(environment);
  if (!locale_is_utf8 && !locale.empty()) return std::string(locale);
  return "ISO-8859-15";
}

std::string legacy_charset(std::string_view configured) {
  const char *environment = g_getenv("GST_SUBTITLE_ENCODING");
  const char *locale = nullptr;
  const bool utf8 = g_get_charset(&locale);
  return legacy_charset(configured, environment ? environment : "", locale ? locale : "", utf8);
}

namespace {

/* Valid UTF-8, NUL allowed (g_utf8_validate refuses NUL). */
bool is_utf8(std::string_view bytes) {
  for (;;) {
    const std::size_t nul = bytes.find('\0');
    const std::string_view part = bytes.substr(0, nul);
    if (!g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    bytes.remove_prefix(nul + 1);
  }
}

}  // namespace

std::string to_utf8(std::string_view bytes, const std::string &charset) {
  if (is_utf8(bytes)) return std::string(bytes);
  /* As subparse converts: unconvertible characters become "*"; a charset
   * iconv does not know, or bytes it refuses, fall back to ISO-8859-15. */
  for (const char *from : {charset.c_str(), "ISO-8859-15"}) {
    gsize written = 0;
    gchar *converted = g_convert_with_fallback(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                                               from, "*", nullptr, &written, nullptr);
    if (converted != nullptr) {
      std::string out(converted, written);
      g_free(converted);
      return out;
    }
  }
  /* Not reached with a working iconv: ISO-8859-15 maps every byte. */
  gchar *valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

struct Parser::State {
  enum class Phase { Between, AfterIndex, Text };

  CueHandler handler;
  std::string charset;

  /* The stream's encoding, from its first bytes (kept in head until they
   * tell), and for UTF-16 and UTF-32 the decoder to UTF-8. */
  std::optional<Encoding> encoding;
  std::string head;
  WideDecoder wide;
  std::string decoded_bytes;   // a block of the stream as UTF-8

  Phase phase = Phase::Between;
  std::string line;             // the line being read, without its end
  bool line_cut = false;        // bytes of it past the bound were dropped
  bool first_line = true;
  std::size_t line_number = 0;  // of the line being read, 1-based
  std::string pending_index;
  Cue cue;
  std::size_t last_line_start = 0;   // in cue.text
  bool seen_cue = false;

  std::size_t line_bound() const { return phase == Phase::Text ? kMaxCueText : kMaxHeaderLine; }

  /* The cue's strings are cleared, not replaced: when the handler does not
   * take them, the next cue reuses their storage. */
  void clear_cue() {
    cue.index.clear();
    cue.text.clear();
    cue.start = cue.end = 0.0;
    cue.box.reset();
    cue.line_number = 0;
  }

  void emit() {
    handler(std::move(cue));
    clear_cue();
    phase = Phase::Between;
  }

  void start_cue(std::string_view index, double start, double end, std::optional<Box> box) {
    clear_cue();
    cue.index.assign(index.data(), index.size());
    cue.start = start;
    cue.end = end;
    cue.box = box;
    cue.line_number = line_number;
    phase = Phase::Text;
    cue_has_line = false;
    seen_cue = true;
  }

  /* Lines of the cue's text are joined by "\n"; last_line_start is where
   * the newest one begins. */
  void append_text(std::string_view text) {
    if (cue_has_line) {
      if (cue.text.size() >= kMaxCueText) return;
      cue.text += '\n';
    }
    last_line_start = cue.text.size();
    cue_has_line = true;
    std::size_t take = std::min(text.size(), kMaxCueText - std::min(kMaxCueText, cue.text.size()));
    /* Cut at a character boundary. */
    while (take < text.size() && take > 0 && (static_cast<unsigned char>(text[take]) & 0xc0) == 0x80) --take;
    cue.text.append(text.data(), take);
  }
  bool cue_has_line = false;

  /* @raw: one line without its LF; @cut: bytes of it past the bound were
   * dropped. */
  void take_line(std::string_view raw, bool cut) {
    ++line_number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (first_line) {
      first_line = false;
      if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    }
    /* Most lines are valid UTF-8 without NUL (g_utf8_validate refuses NUL
     * within the length): read in place. */
    std::string_view text = raw;
    const std::size_t ascii = ascii_prefix(raw);
    if (ascii < raw.size() &&
        !g_utf8_validate(raw.data() + ascii, static_cast<gssize>(raw.size() - ascii), nullptr)) {
      decoded = to_utf8(raw, charset);
      /* NUL would end the text where attributes carry it as a C string. */
      for (std::size_t at = decoded.find('\0'); at != std::string::npos; at = decoded.find('\0', at))
        decoded.replace(at, 1, kReplacement);
      text = decoded;
    }
    take_text_line(text, cut);
  }
  std::string decoded;   // a line converted to UTF-8

  /* The line gathered over chunks in @line. */
  void take_buffered_line() {
    take_line(line, line_cut);
    line.clear();
    line_cut = false;
  }

  void take_text_line(std::string_view text, bool cut) {
    double start = 0, end = 0;
    std::optional<Box> box;
    const bool timing = !cut && text.size() <= kMaxHeaderLine && parse_timing_line(text, start, end, box);
    switch (phase) {
      case Phase::Between:
        if (timing) {
          start_cue({}, start, end, box);
        } else if (!cut && is_index_line(text)) {
          pending_index.assign(trim(text));
          phase = Phase::AfterIndex;
        }
        break;
      case Phase::AfterIndex:
        if (timing) {
          start_cue(pending_index, start, end, box);
        } else if (!cut && is_index_line(text)) {
          pending_index.assign(trim(text));
        } else {
          phase = Phase::Between;
        }
        break;
      case Phase::Text:
        if (is_blank(text)) {
          emit();
        } else if (timing) {
          /* A cue not ended by a blank line: the timing line starts the
           * next one, and a digits-only line just before it is that cue's
           * index. */
          std::string index;
          if (cue_has_line && is_index_line(std::string_view(cue.text).substr(last_line_start))) {
            index.assign(trim(std::string_view(cue.text).substr(last_line_start)));
            if (last_line_start == 0) {
              cue.text.clear();
            } else {
              cue.text.resize(last_line_start - 1);
            }
          }
          emit();
          start_cue(std::move(index), start, end, box);
        } else {
          append_text(text);
        }
        break;
    }
  }
};

Parser::Parser(CueHandler cue, std::string charset) : state_(std::make_unique<State>()) {
  state_->handler = std::move(cue);
  state_->charset = charset.empty() ? legacy_charset() : std::move(charset);
}

Parser::~Parser() = default;

void Parser::feed(const char *data, std::size_t size) {
  State &s = *state_;
  if (!s.encoding) {
    /* The first bytes, up to the longest byte order mark, decide. */
    constexpr std::size_t kLongestMark = 4;
    const std::size_t take = std::min(size, kLongestMark - s.head.size());
    s.head.append(data, take);
    data += take;
    size -= take;
    if (!decide_encoding(false)) return;
  }
  feed_decoded(data, size);
}

/* Once the stream's first bytes tell its encoding: the bytes held until
 * then are read, a UTF-16 or UTF-32 byte order mark left out. */
bool Parser::decide_encoding(bool complete) {
  State &s = *state_;
  std::size_t bom = 0;
  s.encoding = encoding_of(s.head, complete, &bom);
  if (!s.encoding) return false;
  s.wide.start(*s.encoding);
  const std::string head = std::move(s.head);
  s.head.clear();
  if (s.wide.active())
    feed_decoded(head.data() + bom, head.size() - bom);
  else
    feed_utf8(head.data(), head.size());   // a UTF-8 mark goes with the first line
  return true;
}

void Parser::feed_decoded(const char *data, std::size_t size) {
  State &s = *state_;
  if (!s.wide.active()) {
    feed_utf8(data, size);
    return;
  }
  /* In blocks, so that a large chunk does not make a large copy. */
  constexpr std::size_t kBlock = 16 * 1024;
  while (size > 0) {
    const std::size_t block = std::min(size, kBlock);
    s.decoded_bytes.clear();
    s.wide.decode(data, block, s.decoded_bytes);
    feed_utf8(s.decoded_bytes.data(), s.decoded_bytes.size());
    data += block;
    size -= block;
  }
}

void Parser::feed_utf8(const char *data, std::size_t size) {
  State &s = *state_;
  while (size > 0) {
    const char *newline = static_cast<const char *>(std::memchr(data, '\n', size));
    const std::size_t part = newline ? static_cast<std::size_t>(newline - data) : size;
    const std::size_t bound = s.line_bound() + 1;   // + a CR
    if (newline != nullptr && s.line.empty() && !s.line_cut) {
      /* A whole line in this chunk: read where it lies. */
      s.take_line(std::string_view(data, std::min(part, bound)), part > bound);
      data += part + 1;
      size -= part + 1;
      continue;
    }
    if (!s.line_cut) {
      const std::size_t room = bound - std::min(bound, s.line.size());
      s.line.append(data, std::min(part, room));
      if (part > room) s.line_cut = true;
    }
    if (newline == nullptr) return;
    s.take_buffered_line();
    data += part + 1;
    size -= part + 1;
  }
}

void Parser::finish() {
  State &s = *state_;
  if (!s.encoding) decide_encoding(true);
  if (s.wide.active()) {
    s.decoded_bytes.clear();
    s.wide.finish(s.decoded_bytes);
    feed_utf8(s.decoded_bytes.data(), s.decoded_bytes.size());
  }
  if (!s.line.empty() || s.line_cut) s.take_buffered_line();
  if (s.phase == State::Phase::Text) s.emit();
  s.phase = State::Phase::Between;
}

void Parser::reset() {
  std::string charset = std::move(state_->charset);
  CueHandler handler = std::move(state_->handler);
  state_ = std::make_unique<State>();
  state_->charset = std::move(charset);
  state_->handler = std::move(handler);
}

void Parser::restart() {
  const std::optional<Encoding> encoding = state_->encoding;
  reset();
  state_->encoding = encoding;
  if (encoding) state_->wide.start(*encoding);
}

bool Parser::seen_cue() const { return state_->seen_cue; }
const std::string &Parser::charset() const { return state_->charset; }
void Parser::set_charset(std::string charset) { state_->charset = std::move(charset); }

}  // namespace subrip
