/* The WebVTT parser element's core: bytes in, one timestamped text buffer
 * per cue out, each with the cue's attributes in a GstSubAttributesMeta.
 * No pads and no pipeline; the element (gstsubattrvttparse.cpp) only
 * feeds it and pushes what it gives. */
#pragma once

#include <gst/gst.h>

#include <deque>
#include <string>
#include <vector>

#include "webvtt-mapping.h"
#include "webvtt-parser.h"

namespace subattributes {

class VttParseCore {
 public:
  enum class Format { PangoMarkup, Utf8 };           // text/x-raw "format"
  enum class Signature { Pending, Found, Missing };  // the "WEBVTT" line

  VttParseCore();
  ~VttParseCore();
  VttParseCore(const VttParseCore &) = delete;
  VttParseCore &operator=(const VttParseCore &) = delete;

  /* How later cues are written: the text format, and whether each buffer
   * carries the meta (when the caps feature was negotiated). */
  void configure(Format format, bool attach_meta);

  void feed(const guint8 *data, gsize size);
  void finish();   // end of stream: the last cue completes
  void reset();    // a new stream from its first byte (after a flush)

  Signature signature() const;

  /* The next finished cue (caller owns it), or nullptr. */
  GstBuffer *pop();
  std::size_t ready() const { return ready_.size(); }

 private:
  void add_cue(webvtt::Cue &&cue);

  Format format_ = Format::PangoMarkup;
  bool attach_meta_ = true;
  webvtt::StyleSheetsCollector style_sheets_;   // one shared value for every cue
  std::deque<GstBuffer *> ready_;
  webvtt::Parser parser_;   // last: its handler uses the members above
};

/* Seconds (as the parser gives them) to nanoseconds, rounded: a cue at
 * 00:01.001 starts at exactly 1001 ms. Negative and NaN give 0. */
GstClockTime clock_time_from_seconds(double seconds);

}  // namespace subattributes
