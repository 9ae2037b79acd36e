/* Worker threads that turn the parser element's cues into buffers, each
 * with its meta, and give them back in the order they were added.
 *
 * The caller (the streaming thread) adds cues one by one; each is on its
 * way at once, so no cue waits for later ones. pop() gives the buffers in
 * order, without ever waiting long for a worker: a cue no worker has
 * taken yet it builds itself, and a cue a worker has been building for
 * longer than a cue takes (the worker was preempted: the machine is
 * busy) it builds again, the worker's copy being dropped. So the
 * streaming thread is never slower than on its own, and parses, pushes
 * and builds while the workers build.
 *
 * Memory stays with the thread that made it where that is cheap: a cue
 * (the parser's strings) is freed by the caller; a worker's buffers come
 * from a pool of its own (see cue-workers.cpp), so that when downstream
 * drops one, its attributes are freed by the worker that built them, not
 * on the thread that dropped it. At most kSlots cues are on their way;
 * more in one go (a whole file in one buffer) are built by the caller
 * and kept in order. */
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "webvtt-mapping.h"
#include "webvtt-parser.h"

namespace subattributes {

class CueWorkers {
 public:
  /* One cue as the element writes it. */
  struct Item {
    webvtt::Cue cue;
    webvtt::StyleSheets sheets;
    GstClockTime start, end;
    bool markup, attach_meta;
  };
  /* A cue's buffer, and how many of its elements and timestamps its
   * spans left out (the element warns of them in order). */
  struct Built {
    GstBuffer *buffer = nullptr;
    guint spans_left_out = 0;
  };
  /* Writes a cue into an empty buffer and returns it; runs on any
   * thread, several at once, and may run twice for one cue. */
  using Build = Built (*)(const Item &, GstBuffer *);

  CueWorkers(unsigned threads, Build build);
  /* Cues not popped yet are dropped; the workers are joined. */
  ~CueWorkers();
  CueWorkers(const CueWorkers &) = delete;
  CueWorkers &operator=(const CueWorkers &) = delete;

  unsigned threads() const;
  void add(Item &&item);
  /* The next buffer in order (caller owns it), or a null buffer when
   * every cue added has been popped. */
  Built pop();
  /* Cues added and not popped yet. */
  std::size_t pending() const;
  /* Every cue not popped yet is freed. */
  void drop();

 private:
  struct Shared;
  Built take_oldest();
  bool build_newest();

  std::unique_ptr<Shared> shared_;
  std::uint64_t head_ = 0;            // the oldest cue not popped
  std::deque<Built> overflow_;  // built here when every slot was taken, before head_
};

}  // namespace subattributes
