/* The inspector's WebVTT path: a file that starts with the WebVTT
 * signature is parsed (webvtt/webvtt-parser.h), every cue mapped to its
 * attributes (webvtt/webvtt-mapping.h) and shown with its timing and
 * identifier, then each attribute chain as the structure path shows it.
 * It runs through webvtt::Converter: the parser on the calling thread,
 * and, with worker threads, each cue's mapping, read-back and formatting
 * on the workers, records written in file order.
 * The --cues document is computed by reading the attributes back
 * (webvtt::read_cue), never from the parser's structures; only the times
 * come from the parser, as a host's buffer timestamps would. */
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "inspect-core.h"
#include "inspect-run.h"

namespace inspect {

enum class WebvttOutput { Text, Json, Cues };

/* The standard's signature test ("WebVTT parser algorithm", steps 5 to
 * 8): an optional UTF-8 BOM, "WEBVTT", then the end of the input, a
 * space, a tab, CR or LF. @complete: @head is the whole input. Returns 1
 * for WebVTT, 0 for not, -1 when more bytes are needed to tell. */
int webvtt_signature (std::string_view head, bool complete);

/* Reads one WebVTT input fed in any chunking, writing each cue's record
 * (or, for --cues, the parts of the document) as soon as it is complete.
 * Memory is bounded: a block longer than LineSplitter::kSkipFactor times
 * --max-line-length abandons the input with a message. */
class WebvttInspector
{
public:
  /* @threads: worker threads (webvtt::Converter) that map, read back and
   * format the cues, records still written in file order as each is
   * done; 0 does everything on the calling thread. */
  WebvttInspector (const Source &source, const Limits &limits,
      WebvttOutput format, Output &output, unsigned threads = 0);
  ~WebvttInspector ();

  /* False once the input is abandoned or the output failed. */
  bool feed (const char *data, std::size_t size);
  /* End of the input; false if anything was bad (no signature, a cue
   * whose attributes could not be read, an abandoned input). */
  bool finish ();

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace inspect
