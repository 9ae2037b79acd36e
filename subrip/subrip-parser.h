/* SubRip (.srt) reader: the de-facto format as the common players read
 * it, run incrementally over a byte stream.
 *
 * A file is a sequence of cues, each
 *
 *   [index line]                 digits only; optional
 *   timing line                  [H:]MM:SS(,|.)mmm --> [H:]MM:SS(,|.)mmm [X1:n X2:n Y1:n Y2:n]
 *   text lines                   up to a blank line (or a new timing line)
 *
 * with LF or CRLF line ends. A byte order mark at the start tells UTF-8,
 * UTF-16 or UTF-32 (Encoding); without one, lines that are not valid
 * UTF-8 are decoded from a legacy charset chosen as GStreamer's subparse
 * chooses it (legacy_charset()), never dropped.
 * NUL bytes become U+FFFD. Anything between cues that is not an index or
 * a timing line is skipped.
 *
 * Internal to this project (static library gstsubattributes-subrip). */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace subrip {

/* The optional "X1:… X2:… Y1:… Y2:…" box of a timing line: the cue's
 * rectangle in pixels of the video the file was made for. */
struct Box {
  std::int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  bool operator==(const Box &o) const { return x1 == o.x1 && x2 == o.x2 && y1 == o.y1 && y2 == o.y2; }
};

struct Cue {
  std::string index;          // the index line (digits), "" when the cue has none
  double start = 0.0, end = 0.0;   // seconds
  std::optional<Box> box;
  std::string text;           // the text lines as written, joined by "\n", UTF-8
  std::size_t line_number = 0;     // 1-based line of the timing line
};

/* The most bytes kept of one cue's text, and of a line between cues (an
 * index or timing line is far shorter): what lies beyond is dropped, so
 * that a file without blank lines cannot make one cue hold it all. */
constexpr std::size_t kMaxCueText = 64 * 1024;
constexpr std::size_t kMaxHeaderLine = 1024;

/* The charset that lines which are not valid UTF-8 are decoded from, as
 * subparse picks it: its "subtitle-encoding" property (@configured), else
 * the GST_SUBTITLE_ENCODING environment variable (@environment), else the
 * locale's charset (@locale) unless that is UTF-8, else ISO-8859-15.
 * Empty strings count as unset. */
std::string legacy_charset(std::string_view configured, std::string_view environment,
                           std::string_view locale, bool locale_is_utf8);
/* The same with the process's environment and locale (g_get_charset). */
std::string legacy_charset(std::string_view configured = {});

/* @bytes as UTF-8: unchanged when valid, else converted from @charset
 * (GLib's iconv), else from ISO-8859-15, which maps every byte. */
std::string to_utf8(std::string_view bytes, const std::string &charset);

/* The text encodings a stream may be in. A byte order mark at its start
 * decides (UTF-8, UTF-16LE/BE, UTF-32LE/BE, as GStreamer's subparse
 * detects them); without one it is read as UTF-8, lines that are not
 * decoded from the legacy charset. */
enum class Encoding { Unmarked, Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

/* The encoding that @head, the first bytes of a stream, starts with, and
 * in @bom_size (when not null) the size of its byte order mark; nullopt
 * when more bytes are needed to tell (@complete: @head is the whole
 * stream). */
std::optional<Encoding> encoding_of(std::string_view head, bool complete, std::size_t *bom_size);

/* UTF-16 or UTF-32 code units to UTF-8 in any chunking: a unit or a
 * surrogate pair split between chunks is completed by the next; unpaired
 * surrogates and values beyond U+10FFFF become U+FFFD. */
class WideDecoder {
 public:
  void start(Encoding encoding);   // inactive unless UTF-16 or UTF-32
  bool active() const { return unit_ != 0; }
  void decode(const char *data, std::size_t size, std::string &out);   // appends
  void finish(std::string &out);   // a unit or pair cut off: U+FFFD

 private:
  void take_byte(unsigned char byte, std::string &out);
  void take_unit(std::uint32_t unit, std::string &out);
  unsigned unit_ = 0;   // bytes a code unit
  bool big_endian_ = false;
  std::uint32_t partial_ = 0;
  unsigned partial_bytes_ = 0;
  std::uint32_t high_ = 0;   // a high surrogate waiting for its low one
};

/* A stream's bytes starting with a UTF-16 or UTF-32 byte order mark as
 * UTF-8, the mark left out ("" for other streams); @complete: a unit cut
 * off at the end becomes U+FFFD, else it is left out. */
std::string wide_to_utf8(std::string_view bytes, bool complete, std::size_t *bom_size);

/* Timing line parsing, for tests and the inspector's recognition of a
 * file: true when @line is a timing line. */
bool parse_timing_line(std::string_view line, double &start, double &end, std::optional<Box> &box);

/* Whether @head (the first bytes of a stream) starts as SubRip does:
 * after an optional UTF-8 BOM and blank lines, a timing line, or an index
 * line and then a timing line. @complete: @head is the whole stream.
 * Returns 1 for SubRip, 0 for not, -1 when more bytes are needed to tell
 * (never beyond kMaxHeaderLine * 4 bytes). For typefinding and the
 * inspector. */
int starts_as_subrip(std::string_view head, bool complete);

/* The reader, fed bytes in any chunking: the same bytes give the same
 * cues whatever their split. Memory stays bounded by one cue (see
 * kMaxCueText), not by the file. The handler is called from inside feed()
 * and finish() and must not call back into the parser. */
class Parser {
 public:
  using CueHandler = std::function<void(Cue &&)>;

  /* @charset: see legacy_charset(); empty picks it from the environment. */
  explicit Parser(CueHandler cue, std::string charset = {});
  ~Parser();
  Parser(const Parser &) = delete;
  Parser &operator=(const Parser &) = delete;

  void feed(const char *data, std::size_t size);
  void finish();    // end of stream: a cue cut off in its text completes
  void reset();     // back to the start of a new stream
  /* The same stream again from some byte (after a flush or a seek): as
   * reset(), but the encoding its first bytes told is kept, as subparse
   * keeps it until READY, since the bytes that come now need not start
   * with the byte order mark. */
  void restart();

  /* True once a timing line has been seen: the stream is SubRip. */
  bool seen_cue() const;
  const std::string &charset() const;
  /* Lines from now on that are not UTF-8 are decoded from @charset. */
  void set_charset(std::string charset);

 private:
  bool decide_encoding(bool complete);
  void feed_decoded(const char *data, std::size_t size);
  void feed_utf8(const char *data, std::size_t size);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace subrip
