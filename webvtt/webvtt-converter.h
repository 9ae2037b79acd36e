/* A WebVTT byte stream to attribute sets, cue by cue.
 *
 * Converter runs the file parser (webvtt-parser.h) over the bytes it is
 * fed and maps every cue with map_cue() (webvtt-mapping.h), handing each
 * cue with its attributes to a handler in file order. The attributes are
 * exactly those map_cue() gives for that cue and the style sheets before
 * it: every cue carries them (one shared value, see StyleSheets), so a
 * consumer that joins late has them.
 *
 * With Options::threads > 0 the cue text parsing and the mapping run on
 * that many worker threads (the library's builders may build different
 * attributes on different threads at once). Cues travel to them in
 * batches through a bounded queue, so memory stays flat whatever the
 * file's length: feed() waits when the workers are that far behind. The
 * cues a feed() completes are on their way when it returns (a partly
 * filled batch is sent too), so a live stream's cues never wait for
 * later ones.
 *
 * A consumer with per-cue work of its own (reading the attributes back,
 * formatting them) can have it done on the workers as well: Handler's
 * prepare runs there in place of the mapping, in parallel, and only its
 * result reaches the ordered handler.
 *
 * Internal to this project (static library gstsubattributes-webvtt). */
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "webvtt-mapping.h"
#include "webvtt-parser.h"

namespace webvtt {

/* The CPUs this process may run on: its affinity mask, as taskset or a
 * container sets it (GLib 2.74's g_get_num_processors counts the online
 * ones); at least 1. What a default worker count starts from. */
unsigned usable_cpus();

class Converter {
 public:
  struct Options {
    /* Worker threads for the cue text and the mapping (at most 64); 0
     * does everything on the thread that calls feed() and finish(). */
    unsigned threads = 0;
  };

  /* region and style_sheet are called from inside feed() and finish(), as
   * the parser sees the blocks. cue gets each cue (timing, identifier,
   * text as written) and its attributes, in file order, one call at a
   * time: on the calling thread when threads is 0, otherwise on one of the
   * workers, so possibly after feed() has returned, and never later than
   * the end of finish(). Handlers must not call back into the converter
   * nor throw. An attributes set the handler does not move from is freed
   * by the converter. */
  struct Handler {
    std::function<void(const Region &)> region;
    std::function<void(const std::string &)> style_sheet;
    std::function<void(Cue &&, AttributeSet &&)> cue;
    /* Optional. When set, prepare is called for every cue in place of
     * map_cue(), with the style sheets the cue carries (shared):
     * on the workers, for several cues at once and in no particular order
     * (on the calling thread when threads is 0), so it must be safe to run
     * concurrently with itself. What it returns goes to prepared, which is
     * called instead of cue, as cue would be: in file order, one call at a
     * time. The result is freed on the worker that made it. Neither may
     * call back into the converter nor throw. */
    std::function<std::any(const Cue &, const StyleSheets &)> prepare = nullptr;
    std::function<void(Cue &&, std::any &&)> prepared = nullptr;
  };

  Converter(Handler handler, Options options);
  explicit Converter(Handler handler) : Converter(std::move(handler), Options{}) {}
  /* Cues not handed over yet are dropped; the workers are joined. */
  ~Converter();
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;

  /* Parses @data; the cues it completes are handed over (with threads,
   * on their way to the workers) before it returns. */
  void feed(const char *data, std::size_t size);
  /* Waits until every cue completed so far has been handed to the cue
   * (or prepared) handler, without ending the stream. */
  void drain();
  /* End of stream: the last block completes, and every cue has been
   * handed to the cue handler when this returns. */
  void finish();
  /* Back to the start of a new stream (a flush): cues not handed over yet
   * are dropped, the style sheets forgotten. */
  void reset();

  bool signature_ok() const;
  bool signature_seen() const;
  /* Cues the parser has completed since the start (or the last reset()),
   * handed over or not: what a caller bounding its input by cues reads. */
  std::uint64_t cues_parsed() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace webvtt
