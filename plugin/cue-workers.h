/* Worker threads that turn a parser element's cues into buffers, each
 * with its meta, and give them back in the order they were added.
 * CueWorkersOf<Item, build> is the typed face: the items are the
 * caller's, kept in its slots; the ring below knows only their slots.
 *
 * The caller (the streaming thread) adds cues one by one; each is on its
 * way at once, so no cue waits for later ones. pop() gives the buffers in
 * order, without ever waiting long for a worker: a cue no worker has
 * taken yet it builds itself, and a cue a worker has been building for
 * many times longer than a cue of its size takes (the worker was
 * preempted: the machine is busy) it builds again, the worker's copy
 * being dropped. So the streaming thread is hardly slower than on its
 * own, and parses, pushes and builds while the workers build.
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace subattributes {

class CueWorkers {
 public:
  static constexpr std::size_t kSlots = 256;
  static constexpr unsigned kMaxThreads = 64;

  /* A cue's buffer, and how many of its elements and timestamps its
   * spans left out (the WebVTT element warns of them in order). */
  struct Built {
    GstBuffer *buffer = nullptr;
    guint spans_left_out = 0;
  };
  /* The caller's items, one per slot: build writes slot @index's cue into
   * an empty buffer and returns it (on any thread, several at once, maybe
   * twice for one cue); release frees the slot's item (on the caller's
   * thread, once its buffer is taken or dropped); bytes gives the size of
   * its text, which says how long its building may take. */
  struct Items {
    Built (*build)(void *context, std::size_t index, GstBuffer *buffer);
    void (*release)(void *context, std::size_t index);
    std::size_t (*bytes)(void *context, std::size_t index);
    void *context;
  };

  CueWorkers(unsigned threads, const Items &items);
  /* Cues not popped yet are dropped; the workers are joined. */
  ~CueWorkers();
  CueWorkers(const CueWorkers &) = delete;
  CueWorkers &operator=(const CueWorkers &) = delete;

  unsigned threads() const;
  /* Adding a cue: the slot to write its item into (free by then), then
   * publish() once it is written. */
  std::size_t next_slot();
  void publish();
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
  std::deque<Built> overflow_;        // built here when every slot was taken, before head_
};

/* The ring with items of one type, built by @Build; an Item has
 * bytes(), its text's size. */
template <typename Item, CueWorkers::Built (*Build)(const Item &, GstBuffer *)>
class CueWorkersOf {
 public:
  explicit CueWorkersOf(unsigned threads)
      : items_(CueWorkers::kSlots), ring_(threads, CueWorkers::Items{&build, &release, &bytes, &items_}) {}

  unsigned threads() const { return ring_.threads(); }
  void add(Item &&item) {
    items_[ring_.next_slot()] = std::move(item);
    ring_.publish();
  }
  CueWorkers::Built pop() { return ring_.pop(); }
  std::size_t pending() const { return ring_.pending(); }
  void drop() { ring_.drop(); }

 private:
  static CueWorkers::Built build(void *items, std::size_t index, GstBuffer *buffer) {
    return Build((*static_cast<std::vector<Item> *>(items))[index], buffer);
  }
  static void release(void *items, std::size_t index) { (*static_cast<std::vector<Item> *>(items))[index] = Item{}; }
  static std::size_t bytes(void *items, std::size_t index) {
    return (*static_cast<std::vector<Item> *>(items))[index].bytes();
  }

  std::vector<Item> items_;   // before ring_: its workers stop before the items go
  CueWorkers ring_;
};

/* A parser core's finished cues, in order: built at once, or on workers
 * once set_workers() has given it some. */
template <typename Item, CueWorkers::Built (*Build)(const Item &, GstBuffer *)>
class CueQueue {
 public:
  CueQueue() = default;
  ~CueQueue() { drop(); }
  CueQueue(const CueQueue &) = delete;
  CueQueue &operator=(const CueQueue &) = delete;

  /* The cues on their way come out first, as they were written. */
  void set_workers(unsigned workers) {
    workers = std::min(workers, CueWorkers::kMaxThreads);
    if (workers == this->workers()) return;
    if (workers_) {
      for (CueWorkers::Built built; (built = workers_->pop()).buffer != nullptr;) built_.push_back(built);
      workers_.reset();
    }
    if (workers > 0) workers_ = std::make_unique<CueWorkersOf<Item, Build>>(workers);
  }
  unsigned workers() const { return workers_ ? workers_->threads() : 0; }

  void add(Item &&item) {
    if (workers_)
      workers_->add(std::move(item));
    else
      built_.push_back(Build(item, gst_buffer_new()));
  }
  /* The oldest cue (caller owns its buffer), or a null buffer. */
  CueWorkers::Built pop() {
    if (built_.empty()) return workers_ ? workers_->pop() : CueWorkers::Built{};
    const CueWorkers::Built built = built_.front();
    built_.pop_front();
    return built;
  }
  std::size_t size() const { return built_.size() + (workers_ ? workers_->pending() : 0); }
  /* Every cue not popped is freed. */
  void drop() {
    if (workers_) workers_->drop();
    for (const CueWorkers::Built &built : built_) gst_buffer_unref(built.buffer);
    built_.clear();
  }

 private:
  std::deque<CueWorkers::Built> built_;   // before the workers' cues
  std::unique_ptr<CueWorkersOf<Item, Build>> workers_;
};

/* The threads a parser element maps cues on by default: none on one CPU. */
unsigned default_cue_workers();

}  // namespace subattributes
