/* What a subtitle parser element's core is to the element frame
 * (subtitle-parse-frame.h): bytes in, one timestamped text buffer per cue
 * out, each with the cue's attributes in a GstSubAttributesMeta. Plain
 * C++, no pads: tests drive a core without a pipeline. */
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <string>
#include <vector>

namespace subattributes {

class ParseCore {
 public:
  enum class Format { PangoMarkup, Utf8 };           // text/x-raw "format"
  /* Whether the stream is of the core's format: not known yet, known
   * good, or known not to be. */
  enum class Recognition { Pending, Found, Missing };

  /* How an input buffer arrived. */
  struct Chunk {
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    bool discont = false;
  };

  virtual ~ParseCore() = default;

  /* Whether the sink caps are of the core's format; the core takes what
   * they say of the stream (a Matroska CodecPrivate, say). Called with
   * take = false for an ACCEPT_CAPS query. */
  virtual bool accept_caps(const GstCaps *, bool take) { (void)take; return true; }
  /* How later cues are written: the text format, and whether each buffer
   * carries the meta (when the caps feature was negotiated). */
  virtual void configure(Format format, bool attach_meta) = 0;
  virtual void feed(const guint8 *data, gsize size, const Chunk &chunk) = 0;
  void feed(const guint8 *data, gsize size) { feed(data, size, Chunk()); }
  virtual void segment() {}    // a new segment: a new document may start
  virtual void finish() = 0;   // the document ends (EOS, STREAM_GROUP_DONE): the last cue completes
  /* Upstream goes on from another point of the same stream: what only its
   * first bytes tell (a SubRip file's encoding) is kept. */
  virtual void flush() { reset(); }
  virtual void reset() = 0;    // a new stream from its first byte
  virtual Recognition recognition() const = 0;

  /* Threads that map the cues and write their buffers (CueWorkers); 0
   * does it on the caller's thread. Whatever the count, every cue a feed
   * completes is ready, in order: pop() gives it, waiting for its worker
   * if need be. */
  virtual void set_workers(unsigned workers) = 0;
  virtual unsigned workers() const = 0;

  /* The next finished cue (caller owns it), or nullptr. */
  virtual GstBuffer *pop() = 0;
  virtual std::size_t ready() const = 0;

  /* What the element posts as WARNINGs since the last call, one sentence
   * each. */
  virtual std::vector<std::string> take_warnings() { return {}; }
};

}  // namespace subattributes
