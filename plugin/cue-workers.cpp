/* The parser element's cue workers; see cue-workers.h.
 *
 * Why it is shaped so (measured on the 200,000-cue file, perf/README.md):
 * a file source hands over 4 KiB, about 40 cues, per buffer, and each
 * buffer's cues must be out before the chain function returns. Handing
 * batches to workers and waiting for them lost to one thread: a sleep and
 * a wake-up per buffer, and on a busy machine a preempted worker held
 * the streaming thread for its time slice. So cues go one by one into a
 * ring of slots that workers claim, idle workers spin a little before
 * they sleep (the next buffer is a read away), and the streaming thread
 * waits for a slot no longer than a cue takes to build (but see
 * next_slot: a slot a preempted worker still holds).
 *
 * A slot's states: Empty -> Ready (a cue in it) -> Claimed (a worker
 * builds it) -> Done (its buffer in it); or Ready -> Mine (the caller
 * builds it, a newer one while it waits for the oldest); or Claimed ->
 * Abandoned (the caller built its own copy) -> Stale (the worker dropped
 * its copy). The caller frees a slot's cue when
 * it pops it, or, for an abandoned one, when it reuses the slot. */

#include "cue-workers.h"

#include "webvtt-converter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace subattributes {

namespace {

/* About 10 µs of pause instructions: a file source's read, not the
 * pushes after it (spinning through those cost more CPU than it saved). */
constexpr int kIdleSpins = 300;
/* About 90 µs: many times a cue's building (4 µs), less than a time
 * slice of a preempted worker; and about 1 µs more for each byte of the
 * cue's text, many times what building a large cue takes (a 1 MB cue
 * takes tens of ms: built again each time, it cost its CPU and its
 * memory twice). */
constexpr long kPatienceSpins = 3000;
constexpr long kPatienceSpinsPerByte = 30;

enum SlotState : int { kEmpty, kReady, kClaimed, kDone, kMine, kAbandoned, kStale };

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

}  // namespace subattributes

/* A worker's pool: buffers released downstream wait in it until their
 * worker frees them. While the worker sleeps (the stream is parsed and
 * played on: no cue may come for a long time) and once it has gone (the
 * element was destroyed before downstream let go), a released buffer is
 * freed at once, on the releasing thread: nothing waits in the pool for
 * a worker that is not coming. */
struct CuePoolState {
  std::mutex lock;   // not a GMutex: ThreadSanitizer sees only pthread's
  std::vector<GstBuffer *> released;   // under lock
  bool idle = false;                   // under lock: the worker sleeps
  bool orphaned = false;               // under lock
};

struct SubAttrCuePool {
  GstBufferPool parent;
  CuePoolState *state;
};

struct SubAttrCuePoolClass {
  GstBufferPoolClass parent_class;
};

static gpointer cue_pool_parent_class;

#define SUB_ATTR_CUE_POOL(obj) (reinterpret_cast<SubAttrCuePool *>(obj))

static GstFlowReturn cue_pool_acquire(GstBufferPool *, GstBuffer **buffer, GstBufferPoolAcquireParams *) {
  *buffer = gst_buffer_new();
  return GST_FLOW_OK;
}

/* The releasing thread leaves the buffer as it is: its worker frees it. */
static void cue_pool_reset(GstBufferPool *, GstBuffer *) {}

static void cue_pool_release(GstBufferPool *pool, GstBuffer *buffer) {
  CuePoolState &state = *SUB_ATTR_CUE_POOL(pool)->state;
  bool now;
  {
    std::lock_guard<std::mutex> lock(state.lock);
    now = state.orphaned || state.idle;
    if (!now) state.released.push_back(buffer);
  }
  if (now) gst_buffer_unref(buffer);   // out of the pool now: freed
}

static void cue_pool_finalize(GObject *object) {
  delete SUB_ATTR_CUE_POOL(object)->state;
  G_OBJECT_CLASS(cue_pool_parent_class)->finalize(object);
}

static void cue_pool_class_init(gpointer klass, gpointer) {
  cue_pool_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = cue_pool_finalize;
  GstBufferPoolClass *pool_class = GST_BUFFER_POOL_CLASS(klass);
  pool_class->acquire_buffer = cue_pool_acquire;
  pool_class->reset_buffer = cue_pool_reset;
  pool_class->release_buffer = cue_pool_release;
}

static void cue_pool_init(GTypeInstance *instance, gpointer) { SUB_ATTR_CUE_POOL(instance)->state = new CuePoolState; }

/* The plugin and a test binary may each hold a copy of this code, in one
 * process: the type is registered once, by whichever comes first (on a
 * streaming thread, before its workers start). */
static GType cue_pool_type() {
  static const GType type = [] {
    if (GType known = g_type_from_name("SubAttrCuePool")) return known;
    return g_type_register_static_simple(GST_TYPE_BUFFER_POOL, "SubAttrCuePool", sizeof(SubAttrCuePoolClass),
                                         cue_pool_class_init, sizeof(SubAttrCuePool), cue_pool_init,
                                         static_cast<GTypeFlags>(0));
  }();
  return type;
}

/* Frees what downstream has released; from now on the releasing thread
 * frees what it releases when the worker is @idle (about to sleep) or
 * gone (@orphan). @spare is the worker's own empty vector. */
enum class Then { Working, Idle, Gone };
static void free_released(SubAttrCuePool *pool, std::vector<GstBuffer *> &spare, Then then) {
  CuePoolState &state = *pool->state;
  {
    std::lock_guard<std::mutex> lock(state.lock);
    if (then == Then::Gone) state.orphaned = true;
    state.idle = then == Then::Idle;
    std::swap(state.released, spare);
  }
  for (GstBuffer *buffer : spare) gst_buffer_unref(buffer);
  spare.clear();
}

namespace subattributes {

struct Slot {
  std::atomic<int> state{kEmpty};
  std::size_t index = 0;     // of its item in the caller's items
  CueWorkers::Built built;   // Done: the worker's
};

struct CueWorkers::Shared {
  Shared(const Items &i) : items(i), slots(kSlots) {
    for (std::size_t n = 0; n < kSlots; n++) slots[n].index = n;
  }

  const Items items;
  std::vector<Slot> slots;
  std::atomic<std::uint64_t> tail{0};    // cues added; the caller writes it
  std::atomic<std::uint64_t> claim{0};   // the next slot a worker looks at
  std::atomic<int> spinning{0};
  std::atomic<int> sleeping{0};
  std::atomic<bool> waking{false};       // a worker woken has not run yet
  std::mutex mutex;
  std::condition_variable wake;          // workers: a cue, or stop
  bool stopping = false;                 // under mutex
  std::vector<std::thread> threads;

  Slot &slot(std::uint64_t index) { return slots[index % kSlots]; }
  Built build(const Slot &s, GstBuffer *buffer) const { return items.build(items.context, s.index, buffer); }

  /* A worker: the next Ready slot, Claimed; nullptr when none is left. */
  Slot *claim_next() {
    std::uint64_t at = claim.load(std::memory_order_relaxed);
    /* seq_cst, as the caller's store of tail and its load of sleeping:
     * a worker going to sleep and a caller publishing see each other. */
    while (at < tail.load(std::memory_order_seq_cst)) {
      if (!claim.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) continue;
      Slot &s = slot(at);
      int expected = kReady;
      if (s.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) return &s;
      at = claim.load(std::memory_order_relaxed);
    }
    return nullptr;
  }

  void build_claimed(Slot &s, GstBufferPool *pool) {
    GstBuffer *buffer = nullptr;
    if (gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr) != GST_FLOW_OK) buffer = gst_buffer_new();
    const CueWorkers::Built built = items.build(items.context, s.index, buffer);
    s.built = built;
    int expected = kClaimed;
    if (s.state.compare_exchange_strong(expected, kDone, std::memory_order_acq_rel)) return;
    /* Abandoned: the caller built its own. */
    s.built = {};
    gst_buffer_unref(built.buffer);
    s.state.store(kStale, std::memory_order_release);
  }

  void work() {
    SubAttrCuePool *pool = SUB_ATTR_CUE_POOL(g_object_new(cue_pool_type(), nullptr));
    gst_object_ref_sink(pool);
    std::vector<GstBuffer *> spare;
    for (;;) {
      Slot *s = nullptr;
      spinning.fetch_add(1);
      for (int i = 0; i < kIdleSpins && s == nullptr; i++) {
        s = claim_next();
        if (s == nullptr) pause();
      }
      spinning.fetch_sub(1);
      if (s == nullptr) {
        free_released(pool, spare, Then::Idle);
        std::unique_lock<std::mutex> lock(mutex);
        sleeping.fetch_add(1, std::memory_order_seq_cst);
        waking.store(false);   // a wake-up lost on its way must not keep the others asleep
        while (!stopping && (s = claim_next()) == nullptr) {
          wake.wait(lock);
          /* Woken for a cue the caller may have built meanwhile: the
           * wake-up has arrived either way, or the next one is never sent. */
          waking.store(false);
        }
        sleeping.fetch_sub(1, std::memory_order_relaxed);
        waking.store(false);
        if (s == nullptr) break;   // stopping
        lock.unlock();
        free_released(pool, spare, Then::Working);   // awake: the pool keeps what is released again
        /* More cues than this one: the next sleeper is woken from here,
         * not by the streaming thread. */
        if (sleeping.load() > 0 && claim.load(std::memory_order_relaxed) < tail.load(std::memory_order_relaxed) &&
            !waking.exchange(true))
          wake.notify_one();
      }
      build_claimed(*s, GST_BUFFER_POOL(pool));
      free_released(pool, spare, Then::Working);
    }
    free_released(pool, spare, Then::Gone);
    gst_object_unref(pool);
  }
};

unsigned default_cue_workers() {
  /* The streaming thread parses and pushes, and builds cues too: two
   * workers keep up with it; more only contend (perf/README.md). */
  constexpr unsigned kMostUseful = 2;
  const unsigned cpus = webvtt::usable_cpus();
  return cpus <= 1 ? 0 : std::min(cpus - 1, kMostUseful);
}

CueWorkers::CueWorkers(unsigned threads, const Items &items) : shared_(std::make_unique<Shared>(items)) {
  cue_pool_type();
  threads = std::min(threads, kMaxThreads);
  for (unsigned i = 0; i < threads; i++) shared_->threads.emplace_back([s = shared_.get()] { s->work(); });
}

CueWorkers::~CueWorkers() {
  drop();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
  }
  for (std::thread &thread : shared_->threads) thread.join();
}

unsigned CueWorkers::threads() const { return static_cast<unsigned>(shared_->threads.size()); }

std::size_t CueWorkers::pending() const {
  return overflow_.size() + static_cast<std::size_t>(shared_->tail.load(std::memory_order_relaxed) - head_);
}

std::size_t CueWorkers::next_slot() {
  Shared &s = *shared_;
  const std::uint64_t tail = s.tail.load(std::memory_order_relaxed);
  if (tail - head_ == kSlots) overflow_.push_back(take_oldest());
  Slot &slot = s.slot(tail);
  /* A slot abandoned to a preempted worker is free once the worker has
   * let go of its cue: kSlots cues later as good as always, but right
   * away when the ring overflowed and take_oldest abandoned this slot
   * (a buffer of more than kSlots cues on a busy machine): then the
   * caller waits for that worker to run again. */
  while (slot.state.load(std::memory_order_acquire) == kAbandoned) std::this_thread::yield();
  return slot.index;
}

void CueWorkers::publish() {
  Shared &s = *shared_;
  const std::uint64_t tail = s.tail.load(std::memory_order_relaxed);
  Slot &slot = s.slot(tail);
  slot.built = {};
  slot.state.store(kReady, std::memory_order_release);
  s.tail.store(tail + 1, std::memory_order_seq_cst);
  /* One sleeping worker is woken when none spins; it wakes the next. */
  if (s.sleeping.load(std::memory_order_seq_cst) > 0 && s.spinning.load() == 0 && !s.waking.exchange(true)) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wake.notify_one();
  }
}

/* Builds the newest cue no worker has taken (workers take the oldest
 * first); false when there is none. */
bool CueWorkers::build_newest() {
  Shared &s = *shared_;
  const std::uint64_t tail = s.tail.load(std::memory_order_relaxed);
  const std::uint64_t first = std::max(head_, s.claim.load(std::memory_order_relaxed));
  for (std::uint64_t i = tail; i > first; i--) {
    Slot &slot = s.slot(i - 1);
    int state = kReady;
    if (slot.state.compare_exchange_strong(state, kMine, std::memory_order_acquire)) {
      slot.built = s.build(slot, gst_buffer_new());   // Mine with its buffer: built here
      return true;
    }
    if (state != kMine) return false;   // the workers got this far
  }
  return false;
}

/* The oldest slot's buffer: the worker's, or built here. */
CueWorkers::Built CueWorkers::take_oldest() {
  Shared &s = *shared_;
  Slot &slot = s.slot(head_++);
  Built built;
  const long patience =
      kPatienceSpins + kPatienceSpinsPerByte * static_cast<long>(s.items.bytes(s.items.context, slot.index));
  for (long spins = 0; built.buffer == nullptr;) {
    int state = slot.state.load(std::memory_order_acquire);
    if (state == kDone || state == kMine) {   // built by a worker, or here meanwhile
      built = std::exchange(slot.built, Built{});
    } else if (state == kReady) {
      if (slot.state.compare_exchange_strong(state, kMine, std::memory_order_acquire))
        built = s.build(slot, gst_buffer_new());
    } else if (build_newest()) {
      // Claimed: a worker is building it, and we a later one meanwhile
    } else if (spins++ < patience) {
      if (spins < kPatienceSpins)
        pause();
      else
        std::this_thread::yield();   // a large cue: its worker needs the time, not this thread
    } else if (slot.state.compare_exchange_strong(state, kAbandoned, std::memory_order_acq_rel)) {
      return s.build(slot, gst_buffer_new());   // its cue is freed when the slot is reused
    }
  }
  s.items.release(s.items.context, slot.index);
  slot.state.store(kEmpty, std::memory_order_relaxed);
  return built;
}

CueWorkers::Built CueWorkers::pop() {
  if (!overflow_.empty()) {
    const Built built = overflow_.front();
    overflow_.pop_front();
    return built;
  }
  if (head_ == shared_->tail.load(std::memory_order_relaxed)) return {};
  return take_oldest();
}

/* Nothing is built for the cues dropped: a worker building one drops
 * its copy. */
void CueWorkers::drop() {
  Shared &s = *shared_;
  for (const Built &built : overflow_) gst_buffer_unref(built.buffer);
  overflow_.clear();
  for (const std::uint64_t tail = s.tail.load(std::memory_order_relaxed); head_ < tail; head_++) {
    Slot &slot = s.slot(head_);
    int state = slot.state.load(std::memory_order_acquire);
    while ((state == kReady && !slot.state.compare_exchange_weak(state, kMine, std::memory_order_acquire)) ||
           (state == kClaimed && !slot.state.compare_exchange_weak(state, kAbandoned, std::memory_order_acq_rel))) {
    }
    if (state == kClaimed) continue;   // now Abandoned
    if (slot.built.buffer != nullptr) gst_buffer_unref(std::exchange(slot.built, Built{}).buffer);   // Done, or Mine
    s.items.release(s.items.context, slot.index);
    slot.state.store(kEmpty, std::memory_order_relaxed);
  }
}

}  // namespace subattributes
