/* The inspector's per-line path, shared by gst-sub-attributes-inspect, its
 * fuzz target and its benchmark: splitting input into lines, reading a
 * line of structure text into a structure within the limits (without
 * GStreamer's parser), walking every chain with its kind's reader and
 * writing the record (text or JSON Lines).
 *
 * Internal to this project; it uses only the library's public API. */
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace inspect {

/* Bounds on one line, checked while it is read, before anything deeper
 * is built. Memory for a line stays linear in its length (the structure
 * built, and the unescaped copy a quoted nested structure needs); the
 * stack grows with the depth. */
struct Limits
{
  std::size_t max_line_length = 1024 * 1024;   /* bytes, without the end */
  unsigned max_depth = 128;                     /* nested structures and lists */
  unsigned max_fields = 4096;                   /* over all levels of the line */
};

/* The highest --max-depth accepted: reading, walking and freeing a chain
 * that deep fit in an 8 MiB stack. */
constexpr unsigned kDepthCeiling = 4096;

enum class Format { Text, Json };

/* Where a line came from, in the two forms the outputs need: as given
 * (messages, text records) and as valid UTF-8 (JSON). */
struct Source
{
  std::string name;        /* file name as given, or "<stdin>" */
  std::string json_name;   /* the same, invalid UTF-8 replaced by U+FFFD */

  explicit Source (std::string given);
};

/* Output of one line: the record for standard output and the messages
 * for standard error, each message a full "FILE:LINE: ...\n" line. */
struct LineResult
{
  std::string out;
  std::string err;
  bool ok = true;
};

/* Sets up what the per-line path needs, once, after gst_init and
 * gst_sub_attributes_init: quarks of every field, and the log handler that
 * keeps GStreamer's own diagnostics on a bad line away from the user
 * (they go to standard error only when @verbose). */
void setup (bool verbose);

/* Reads one line (no line end) of GStreamer's structure text form into
 * the structure gst_structure_from_string would give, without calling it:
 * checks NUL bytes and UTF-8, then parses with the limits checked before
 * each deeper level (see StructureReader in inspect-core.cpp for the
 * text accepted). Returns NULL with the reason in @error (the message
 * without "FILE:LINE: "). No GLib message it causes is fatal. */
GstStructure *read_line (std::string_view line, const Limits &limits,
    std::string &error);

/* Whether a GLib message was logged while the last line was read (a
 * deserializer complaining; the line is then refused). */
bool glib_complained ();

/* The whole per-line path for one line of input (no line end). Blank and
 * '#' lines give nothing. Appends to @result. */
void inspect_line (const Source &source, std::uint64_t number,
    std::string_view line, const Limits &limits, Format format,
    LineResult &result);

/* Classifies @attribute (borrowed), walks its chain with its kind's
 * reader and appends its record to result.out: as for a line, or, with
 * @in_cue, as a part of a cue's record (text: indented, without the
 * FILE:LINE heading; JSON: the object alone, without a line end).
 * Problems go to result.err as "FILE:NUMBER: ..." messages. */
void inspect_chain (const Source &source, std::uint64_t number,
    GstStructure *attribute, Format format, bool in_cue, LineResult &result);

/* Splits bytes into lines exactly: a line ends at LF, and a CR just before
 * that LF is dropped (CRLF); no other byte ends a line. A UTF-8 byte order
 * mark at the very start is skipped. A line longer than the limit is
 * reported once and skipped up to its end; when no end comes within
 * kSkipFactor times the limit, the rest of the input is abandoned (so that
 * /dev/zero ends). Any chunking of the bytes gives the same calls. */
class LineSplitter
{
public:
  static constexpr std::size_t kSkipFactor = 64;

  struct Event
  {
    enum class Kind { Line, TooLong, Abandoned } kind;
    std::uint64_t number;
    std::string_view text;   /* Line only; valid until the next feed */
  };

  explicit LineSplitter (std::size_t max_line_length);

  /* Calls @on_event (const Event &) for every event completed by @data;
   * returns false once the input is abandoned (later bytes are ignored). */
  template <typename F> bool feed (const char *data, std::size_t size, F &&on_event);
  /* End of input: a last line without LF is a line. */
  template <typename F> void finish (F &&on_event);

private:
  std::size_t max_;
  std::string pending_;          /* the current line's bytes so far */
  std::uint64_t number_ = 0;     /* lines completed */
  std::size_t skipped_ = 0;      /* bytes of an overlong line skipped */
  bool skipping_ = false;
  bool abandoned_ = false;
  std::size_t bom_seen_ = 0;     /* bytes of the BOM matched at the start */
  bool started_ = false;         /* past the place where a BOM may be */
};

/* --- LineSplitter, inline for the tool's and the fuzzer's loops. --- */

inline
LineSplitter::LineSplitter (std::size_t max_line_length)
  : max_ (max_line_length)
{
}

template <typename F>
bool
LineSplitter::feed (const char *data, std::size_t size, F &&on_event)
{
  static const char bom[] = "\xEF\xBB\xBF";
  const char *p = data, *end = data + size;

  while (!started_ && p < end) {
    if (*p == bom[bom_seen_]) {
      ++p;
      if (++bom_seen_ == 3) {
        started_ = true;
        bom_seen_ = 0;
      }
      continue;
    }
    /* Not a BOM after all: the bytes matched so far are the line's. */
    pending_.assign (bom, bom_seen_);
    bom_seen_ = 0;
    started_ = true;
  }

  while (p < end && !abandoned_) {
    const char *lf = static_cast<const char *> (std::memchr (p, '\n', end - p));
    const char *stop = lf ? lf : end;
    const std::size_t n = stop - p;

    if (skipping_) {
      skipped_ += n;
      if (lf == nullptr && skipped_ > kSkipFactor * max_) {
        abandoned_ = true;
        on_event (Event {Event::Kind::Abandoned, number_ + 1, {}});
        return false;
      }
    } else if (pending_.size () + n > max_ + 1) {
      /* One byte over is allowed for the CR of a CRLF. */
      skipping_ = true;
      skipped_ = pending_.size () + n;
      pending_.clear ();
      on_event (Event {Event::Kind::TooLong, number_ + 1, {}});
      if (lf == nullptr && skipped_ > kSkipFactor * max_) {
        abandoned_ = true;
        on_event (Event {Event::Kind::Abandoned, number_ + 1, {}});
        return false;
      }
    } else if (lf != nullptr && pending_.empty ()) {
      /* The whole line is in this chunk: no copy. */
      std::size_t len = n;
      if (len > 0 && p[len - 1] == '\r')
        --len;
      ++number_;
      if (len > max_)
        on_event (Event {Event::Kind::TooLong, number_, {}});
      else
        on_event (Event {Event::Kind::Line, number_, std::string_view (p, len)});
      p = lf + 1;
      continue;
    } else {
      pending_.append (p, n);
    }

    if (lf == nullptr)
      break;
    ++number_;
    if (skipping_) {
      skipping_ = false;
      skipped_ = 0;
    } else {
      std::size_t len = pending_.size ();
      if (len > 0 && pending_[len - 1] == '\r')
        --len;
      if (len > max_)
        on_event (Event {Event::Kind::TooLong, number_, {}});
      else
        on_event (Event {Event::Kind::Line, number_,
            std::string_view (pending_.data (), len)});
    }
    pending_.clear ();
    p = lf + 1;
  }
  return !abandoned_;
}

template <typename F>
void
LineSplitter::finish (F &&on_event)
{
  if (abandoned_)
    return;
  if (!started_ && bom_seen_ > 0)
    pending_.assign ("\xEF\xBB\xBF", bom_seen_);
  if (skipping_ || !pending_.empty ()) {
    ++number_;
    /* Without its LF, a trailing CR is part of the line. */
    if (!skipping_ && pending_.size () <= max_)
      on_event (Event {Event::Kind::Line, number_, pending_});
    else if (!skipping_)
      on_event (Event {Event::Kind::TooLong, number_, {}});
  }
  pending_.clear ();
  skipping_ = false;
}

}  // namespace inspect
