/* The inspector's SubRip path: a file that starts with an index or a
 * timing line is read (subrip/subrip-parser.h), every cue mapped to its
 * attributes (subrip/subrip-mapping.h) and shown as the WebVTT path shows
 * its cues: with --json one record per cue, with --cues the same
 * document, every value read back from the attributes (the times from
 * the reader, as a host's buffer timestamps would be). */
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "inspect-core.h"
#include "inspect-run.h"
#include "inspect-webvtt.h"

namespace inspect {

/* Whether @head starts as SubRip does: after an optional UTF-8 BOM and
 * blank lines, a timing line, or an index line and then a timing line.
 * @complete: @head is the whole input. Returns 1 for SubRip, 0 for not,
 * -1 when more bytes are needed to tell. */
int subrip_start (std::string_view head, bool complete);

class SubripInspector
{
public:
  SubripInspector (const Source &source, const Limits &limits,
      WebvttOutput format, Output &output);
  ~SubripInspector ();

  /* False once the output failed. */
  bool feed (const char *data, std::size_t size);
  /* End of the input; false if anything was bad. */
  bool finish ();

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace inspect
