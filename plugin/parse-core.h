/* What a subtitle parser element's core is to the element frame
 * (subtitle-parse-frame.h): bytes in, one timestamped text buffer per cue
 * out, each with the cue's attributes in a GstSubAttributesMeta. Plain
 * C++, no pads: tests drive a core without a pipeline. */
#pragma once

#include <gst/gst.h>

#include <cstddef>

namespace subattributes {

class ParseCore {
 public:
  enum class Format { PangoMarkup, Utf8 };           // text/x-raw "format"
  /* Whether the stream is of the core's format: not known yet, known
   * good, or known not to be. */
  enum class Recognition { Pending, Found, Missing };

  virtual ~ParseCore() = default;

  /* How later cues are written: the text format, and whether each buffer
   * carries the meta (when the caps feature was negotiated). */
  virtual void configure(Format format, bool attach_meta) = 0;
  virtual void feed(const guint8 *data, gsize size) = 0;
  virtual void finish() = 0;   // end of the stream: the last cue completes
  virtual void reset() = 0;    // a new stream from its first byte
  /* The same stream from some byte on (after a flush or a seek): what
   * only its first bytes tell (a SubRip file's encoding) is kept. */
  virtual void restart() { reset(); }
  virtual Recognition recognition() const = 0;

  /* The next finished cue (caller owns it), or nullptr. */
  virtual GstBuffer *pop() = 0;
  virtual std::size_t ready() const = 0;
};

}  // namespace subattributes
