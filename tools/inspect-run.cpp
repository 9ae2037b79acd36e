/* The inspector's input and output; see inspect-run.h. */

#include "inspect-run.h"

#include "inspect-webvtt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace inspect {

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

void
hold_closed_standard_streams ()
{
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl (fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    const int held = open ("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2 (held, fd);
      close (held);
    }
  }
}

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

bool
ends_with_vtt (const std::string &name)
{
  return name.size () >= 4
      && g_ascii_strcasecmp (name.c_str () + name.size () - 4, ".vtt") == 0;
}

}  // namespace

bool
inspect_fd (int fd, const std::string &name, const Limits &limits,
    Format format, bool cues, Output &output, unsigned threads)
{
  const Source source (name);
  LineSplitter splitter (limits.max_line_length);
  std::unique_ptr<WebvttInspector> webvtt;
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
    ok &= result.ok;
  };

  /* The first bytes tell a WebVTT file (its signature) from structure
   * text; --cues and a ".vtt" name always mean WebVTT. */
  std::string head;
  bool decided = false;
  auto decide = [&] (bool complete) {
    const int signature = webvtt_signature (head, complete);
    if (signature < 0 && !complete && !cues)
      return false;
    decided = true;
    if (cues || signature == 1 || ends_with_vtt (name))
      webvtt = std::make_unique<WebvttInspector> (source, limits,
          cues ? WebvttOutput::Cues : format == Format::Json
          ? WebvttOutput::Json : WebvttOutput::Text, output, threads);
    return true;
  };
  auto take = [&] (const char *data, std::size_t size) {
    if (webvtt)
      return webvtt->feed (data, size);
    return splitter.feed (data, size, on_event) && !output.failed ();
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
      head.append (block.data (), static_cast<std::size_t> (n));
      if (!decide (false))
        continue;
      const bool going = take (head.data (), head.size ());
      head.clear ();
      if (!going)
        return webvtt ? (webvtt->finish (), false) : false;
      continue;
    }
    if (!take (block.data (), static_cast<std::size_t> (n)))
      return webvtt ? (webvtt->finish (), false) : false;
  }
  if (!decided) {
    decide (true);
    if (!head.empty () && !take (head.data (), head.size ()))
      return webvtt ? (webvtt->finish (), false) : false;
  }
  if (webvtt)
    return webvtt->finish () && ok;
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
