/* The inspector's input and output; see inspect-run.h. */

#include "inspect-run.h"

#include "inspect-subrip.h"
#include "inspect-webvtt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace inspect {

// A single write may take only part of the data, so this loops until everything is out. On failure
// errno is still the one the failed write set, which Output::write puts in its message.
bool
write_all (int fd, const char *data, std::size_t size)
{
  while (size > 0) {
    const ssize_t n = ::write (fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t> (n);
  }
  return true;
}

// Fills closed descriptors 0 to 2, so that an input file opened later cannot get one of these
// numbers and have records or messages written into it. It has to run before such files are
// opened.
void
hold_closed_standard_streams ()
{
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl (fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // Opened in the wrong direction on purpose: reading descriptor 0 or writing 1 or 2 still
    // fails, instead of looking like empty input or successful output.
    const int held = open ("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    // open gives the lowest free number, and the loop goes upwards, so held normally equals fd
    // already and must then stay open.
    if (held >= 0 && held != fd) {
      dup2 (held, fd);
      close (held);
    }
  }
}

// A sink takes the text in place of the descriptor. The first failed write sets failed_, so the
// error is reported once and later text is dropped.
void
Output::write (const std::string &text)
{
  if (failed_ || text.empty ())
    return;
  if (sink_ != nullptr) {
    *sink_ += text;
    return;
  }
  if (write_all (fd_, text.data (), text.size ()))
    return;
  failed_ = true;
  const std::string message = std::string (g_get_prgname () ? g_get_prgname ()
      : "gst-sub-attributes-inspect") + ": cannot write the output: "
      + std::strerror (errno) + "\n";
  write_all (STDERR_FILENO, message.data (), message.size ());
}

namespace {

void
report (const std::string &text)
{
  write_all (STDERR_FILENO, text.data (), text.size ());
}

}  // namespace

namespace {

// Ignores ASCII case, so "A.SRT" ends with ".srt". The length test comes first because a shorter
// name would put the pointer before its start.
bool
ends_with (const std::string &name, const char *suffix)
{
  const std::size_t n = std::strlen (suffix);
  return name.size () >= n
      && g_ascii_strcasecmp (name.c_str () + name.size () - n, suffix) == 0;
}

}  // namespace

// Bytes collect in head until decide picks a reader, then take passes them on; with neither webvtt
// nor subrip set, the splitter reads structure text. The caller keeps ownership of fd.
bool
inspect_fd (int fd, const std::string &name, const Limits &limits,
    Format format, bool cues, Output &output, unsigned threads)
{
  const Source source (name);
  LineSplitter splitter (limits.max_line_length);
  std::unique_ptr<WebvttInspector> webvtt;
  std::unique_ptr<SubripInspector> subrip;
  LineResult result;
  bool ok = true;

  auto on_event = [&] (const LineSplitter::Event &event) {
    if (output.failed ())
      return;
    result.out.clear ();
    result.err.clear ();
    result.ok = true;
    auto where = [&] { return name + ":" + std::to_string (event.number) + ": "; };
    switch (event.kind) {
      case LineSplitter::Event::Kind::Line:
        inspect_line (source, event.number, event.text, limits, format, result);
        break;
      case LineSplitter::Event::Kind::TooLong:
        result.err = where () + "line longer than "
            + std::to_string (limits.max_line_length)
            + " bytes (limit --max-line-length)\n";
        result.ok = false;
        break;
      case LineSplitter::Event::Kind::Abandoned:
        result.err = where () + "no line end within "
            + std::to_string (LineSplitter::kSkipFactor)
            + " times --max-line-length; the rest of " + name
            + " is not read\n";
        result.ok = false;
        break;
    }
    output.write (result.out);
    report (result.err);
    // One bad line makes the final result false, but reading goes on.
    ok &= result.ok;
  };

  /* The first bytes tell a WebVTT file (its signature) or a SubRip file
   * (an index or timing line first) from structure text; a ".vtt" name,
   * and --cues for anything but SubRip, mean WebVTT; a ".srt" name means
   * SubRip unless the signature says WebVTT. */
  std::string head;
  bool decided = false;
  const WebvttOutput cue_format = cues ? WebvttOutput::Cues
      : format == Format::Json ? WebvttOutput::Json : WebvttOutput::Text;
  auto decide = [&] (bool complete) {
    const int signature = webvtt_signature (head, complete);
    const int srt = signature == 1 ? 0 : subrip_start (head, complete);
    // A negative answer means more bytes are needed. With cues set, an open signature need not
    // hold things up, since input not taken as SubRip goes to the WebVTT reader either way.
    if (!complete && ((signature < 0 && !cues) || srt < 0))
      return false;
    decided = true;
    // Content wins over the name: a ".vtt" file that starts like SubRip is read as SubRip.
    if (srt == 1 || (signature != 1 && ends_with (name, ".srt")))
      subrip = std::make_unique<SubripInspector> (source, limits, cue_format,
          output);
    else if (cues || signature == 1 || ends_with (name, ".vtt"))
      webvtt = std::make_unique<WebvttInspector> (source, limits, cue_format,
          output, threads);
    return true;
  };
  auto take = [&] (const char *data, std::size_t size) {
    if (webvtt)
      return webvtt->feed (data, size);
    if (subrip)
      return subrip->feed (data, size);
    return splitter.feed (data, size, on_event) && !output.failed ();
  };
  /* A reader stopped early still finishes its document. */
  auto stop = [&] {
    if (webvtt)
      webvtt->finish ();
    if (subrip)
      subrip->finish ();
    return false;
  };

  std::vector<char> block (1 << 16);
  for (;;) {
    const ssize_t n = ::read (fd, block.data (), block.size ());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      report (name + ": cannot read: " + std::strerror (errno) + "\n");
      return false;
    }
    if (n == 0)
      break;
    if (!decided) {
      // A read from a pipe may return a single byte, so the tests see everything gathered so far.
      head.append (block.data (), static_cast<std::size_t> (n));
      if (!decide (false))
        continue;
      // head already contains this block, so only head is passed on.
      const bool going = take (head.data (), head.size ());
      head.clear ();
      if (!going)
        return stop ();
      continue;
    }
    if (!take (block.data (), static_cast<std::size_t> (n)))
      return stop ();
  }
  if (!decided) {
    // The input ended while still undecided, perhaps empty; passing true forces a choice, so a
    // chosen reader's finish still runs.
    decide (true);
    if (!head.empty () && !take (head.data (), head.size ()))
      return stop ();
  }
  if (webvtt)
    return webvtt->finish () && ok;
  if (subrip)
    return subrip->finish () && ok;
  // This may deliver a last line without LF, which can still clear ok.
  splitter.finish (on_event);
  return ok;
}

bool
inspect_path (const char *path, const Limits &limits, Format format,
    bool cues, Output &output, unsigned threads)
{
  if (std::strcmp (path, "-") == 0)
    return inspect_fd (STDIN_FILENO, "<stdin>", limits, format, cues, output,
        threads);
  const int fd = open (path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report (std::string (path) + ": cannot read: " + std::strerror (errno)
        + "\n");
    return false;
  }
  const bool ok = inspect_fd (fd, path, limits, format, cues, output,
      threads);
  close (fd);
  return ok;
}

}  // namespace inspect
