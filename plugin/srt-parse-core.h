/* The SubRip parser element's core: bytes in, one timestamped text buffer
 * per cue out, each with the cue's attributes (docs/subrip-mapping.md) in
 * a GstSubAttributesMeta. The element (gstsubattrsrtparse.cpp) only feeds
 * it through the element frame. */
#pragma once

#include <deque>
#include <string>

#include "parse-core.h"
#include "subrip-mapping.h"
#include "subrip-parser.h"

namespace subattributes {

class SrtParseCore final : public ParseCore {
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
  GstBuffer *pop() override;
  std::size_t ready() const override { return ready_.size(); }

 private:
  void add_cue(subrip::Cue &&cue);
  void clear();

  Format format_ = Format::PangoMarkup;
  bool attach_meta_ = true;
  bool fed_ = false, finished_ = false;
  std::deque<GstBuffer *> ready_;
  /* A cue's text read and written, kept to reuse their storage. */
  subrip::CueText text_;
  std::string markup_;
  subrip::Parser parser_;   // last: its handler uses the members above
};

}  // namespace subattributes
