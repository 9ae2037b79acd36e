/* The inspector's input and output: files read with read(2) in large
 * blocks, split by inspect::LineSplitter (or, for WebVTT, parsed cue by
 * cue), every record written to standard output and its messages to
 * standard error as soon as its line or cue is done. Shared by the tool
 * and its benchmark. */
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "inspect-core.h"

namespace inspect {

/* Writes everything, retrying on EINTR; false on any other error. */
bool write_all (int fd, const char *data, std::size_t size);

/* Opens /dev/null over any of descriptors 0, 1 and 2 that is closed, in
 * the direction that keeps it failing as a closed one does (reads of 0
 * and writes to 1 and 2 give EBADF). */
void hold_closed_standard_streams ();

/* Standard output (or @fd): after the first failed write, the error is
 * reported on standard error once and nothing more is written. Writes
 * come from one thread at a time (the WebVTT path's ordered handler may
 * run on its workers); failed() may be asked from any thread. */
class Output
{
public:
  explicit Output (int fd = 1) : fd_ (fd) {}
  /* Collects into @sink instead (tests and the fuzz target). */
  explicit Output (std::string *sink) : fd_ (-1), sink_ (sink) {}
  void write (const std::string &text);
  bool failed () const { return failed_; }

private:
  int fd_;
  std::string *sink_ = nullptr;
  std::atomic<bool> failed_ {false};
};

/* Inspects everything readable from @fd, named @name in the records and
 * messages: a WebVTT file (its signature, or a ".vtt" name, or @cues) cue
 * by cue, with @threads worker threads (0: on this thread alone), anything
 * else line by line as structure text. Returns false if anything was bad
 * or the input could not be read; stops early once @output has failed. */
bool inspect_fd (int fd, const std::string &name, const Limits &limits,
    Format format, bool cues, Output &output, unsigned threads = 0);

/* The same for a path, "-" being standard input ("<stdin>"). */
bool inspect_path (const char *path, const Limits &limits, Format format,
    bool cues, Output &output, unsigned threads = 0);

}  // namespace inspect
