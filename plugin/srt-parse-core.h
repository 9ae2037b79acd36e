/* The SubRip parser element's core: bytes in, one timestamped text buffer
 * per cue out, each with the cue's attributes (docs/subrip-mapping.md) in
 * a GstSubAttributesMeta. The element (gstsubattrsrtparse.cpp) only feeds
 * it through the element frame. */
#pragma once

#include <string>

#include "cue-workers.h"
#include "parse-core.h"
#include "subrip-mapping.h"
#include "subrip-parser.h"

namespace subattributes {

/* One cue as the element writes it, on whichever thread builds it. */
struct SrtCueItem {
  subrip::Cue cue;
  bool markup = true, attach_meta = true;
  std::size_t bytes() const { return cue.text.size(); }
};
CueWorkers::Built build_srt_cue(const SrtCueItem &item, GstBuffer *buffer);

class SrtParseCore : public ParseCore {
 public:
  /* @encoding: the "subtitle-encoding" property (subrip::legacy_charset). */
  explicit SrtParseCore(const std::string &encoding = {});
  ~SrtParseCore() override;

  /* Takes effect from the next line on. */
  void set_encoding(const std::string &encoding);

  void configure(Format format, bool attach_meta) override;
  using ParseCore::feed;
  void feed(const guint8 *data, gsize size, const Chunk &chunk) override;
  void finish() override;
  void reset() override;
  void flush() override;
  Recognition recognition() const override;
  void set_workers(unsigned workers) override { cues_.set_workers(workers); }
  unsigned workers() const override { return cues_.workers(); }
  GstBuffer *pop() override;
  std::size_t ready() const override { return cues_.size(); }

 private:
  void add_cue(subrip::Cue &&cue);
  void clear();

  Format format_ = Format::PangoMarkup;
  bool attach_meta_ = true;
  bool fed_ = false, finished_ = false;
  CueQueue<SrtCueItem, build_srt_cue> cues_;
  subrip::Parser parser_;   // last: its handler uses the members above
};

}  // namespace subattributes
