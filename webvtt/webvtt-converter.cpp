/* The converter: the parser on the caller's thread, the cue text and the
 * mapping on the workers, cues handed over in file order.
 *
 * Cues go to the workers in batches (one lock round trip per batch, not
 * per cue), numbered as they are submitted. A worker maps a whole batch,
 * waits for its number's turn and hands the batch to the handler itself,
 * so handler calls never overlap and keep the file's order; what the
 * handler leaves of the attributes is freed after the turn has passed to
 * the next batch. Memory is
 * freed by the thread that allocated it (glibc's allocator serialises
 * frees into another thread's arena): attributes by their worker after
 * the handler, cues by the caller's thread when it refills a batch. At
 * most a few batches per worker exist: feed() waits for a free one, which
 * bounds memory. Each worker sleeps on a condition variable of its own:
 * a batch for an idle worker wakes one (the last to fall asleep), the end
 * of a turn wakes the worker whose batch is next, and no other; waking
 * every waiting worker at each turn cost more CPU than the turns. */

#include "webvtt-converter.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace webvtt {

namespace {

/* Each batch costs its worker a sleep until its turn and a wake-up: at
 * 64 cues a batch the kernel (scheduling, futex wake-ups) took 11% of the
 * threaded inspector's CPU samples on a busy machine, against 4% on one
 * thread. Two batches per worker hold twice the cues four of 64 did. */
constexpr std::size_t kBatchCues = 256;
constexpr std::size_t kBatchesPerWorker = 2;
constexpr unsigned kMaxWorkers = 64;

/* The style sheets from cue @first on (they change only at a STYLE block
 * or a new stream): one reference per run, not one per cue, since every
 * copy of the shared value touches the same reference count from every
 * thread. */
struct SheetsRun {
  std::size_t first;
  StyleSheets sheets;
};

struct Batch {
  std::vector<Cue> cues;
  std::vector<SheetsRun> sheets;   // in cue order, the first at cue 0
  std::vector<AttributeSet> sets;  // filled by the worker
  std::vector<std::any> prepared;  // the same, with Handler::prepare
  std::uint64_t number = 0;        // submission order
  unsigned mapper = 0;             // the worker that mapped it
  bool mapped = false;             // and waits for its turn
};

}  // namespace

unsigned
usable_cpus()
{
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0)
    return static_cast<unsigned>(std::max(CPU_COUNT(&mask), 1));
  /* More CPUs than a cpu_set_t holds. */
  return static_cast<unsigned>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

struct Converter::State {
  State(Handler h, Options o)
      : handler(std::move(h)), options(o),
        parser(Parser::Handler{
            [this](const Region &region) {
              if (handler.region)
                handler.region(region);
            },
            [this](const std::string &sheet) { add_style_sheet(sheet); },
            [this](Cue &&cue) { add_cue(std::move(cue)); }})
  {
    const unsigned threads = std::min(options.threads, kMaxWorkers);
    max_batches = kBatchesPerWorker * threads;
    by_number.assign(max_batches, nullptr);
    sleepers = std::vector<Sleeper>(threads);
    for (unsigned i = 0; i < threads; ++i)
      workers.emplace_back([this, i] { work(i); });
  }

  ~State()
  {
    drop_pending();
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      for (unsigned i = 0; i < sleepers.size(); ++i)
        wake(i);
    }
    for (std::thread &worker : workers)
      worker.join();
  }

  Handler handler;
  const Options options;
  Parser parser;

  // Caller's thread only.
  StyleSheetsCollector sheets;    // shared by every cue after them
  Batch *filling = nullptr;
  std::uint64_t cues_parsed = 0;

  // Shared with the workers, under mutex.
  struct Sleeper {
    std::condition_variable wake;
    bool asleep = false;
  };
  std::mutex mutex;
  std::vector<Sleeper> sleepers;        // per worker: a batch to map, its turn, or stop
  std::vector<unsigned> idle;           // waiting for a batch, the last to sleep last
  std::condition_variable progress;     // caller: a spare batch, or drained
  std::vector<std::unique_ptr<Batch>> batches;   // all of them, owned here
  std::vector<Batch *> spare;
  std::deque<Batch *> pending;          // submitted, not claimed yet
  std::vector<Batch *> by_number;       // in flight, at number % max_batches
  std::size_t in_flight = 0;            // submitted, not handed over yet
  std::size_t max_batches = 0;
  std::uint64_t next_number = 0, next_to_hand_over = 0;
  bool discarding = false;              // reset(): mapped batches are dropped
  bool stopping = false;
  std::vector<std::thread> workers;

  void add_style_sheet(const std::string &sheet)
  {
    sheets.add(sheet);
    if (handler.style_sheet)
      handler.style_sheet(sheet);
  }

  void add_cue(Cue &&cue)
  {
    const StyleSheets &cue_sheets = sheets.current();
    ++cues_parsed;
    if (workers.empty()) {
      if (handler.prepare) {
        std::any result = handler.prepare(cue, cue_sheets);
        if (handler.prepared)
          handler.prepared(std::move(cue), std::move(result));
        return;
      }
      AttributeSet set = map_cue(cue, cue_sheets);
      if (handler.cue)
        handler.cue(std::move(cue), std::move(set));
      return;
    }
    if (filling == nullptr)
      filling = take_spare();
    if (filling->sheets.empty() || filling->sheets.back().sheets.buffer() != cue_sheets.buffer())
      filling->sheets.push_back({filling->cues.size(), cue_sheets});
    filling->cues.push_back(std::move(cue));
    if (filling->cues.size() == kBatchCues)
      submit();
  }

  /* A batch to fill: a spare one (its old cues freed here, where they were
   * allocated), a new one while there are fewer than max_batches, or the
   * first one a worker gives back. */
  Batch *take_spare()
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (spare.empty() && batches.size() < max_batches) {
      batches.push_back(std::make_unique<Batch>());
      Batch *batch = batches.back().get();
      lock.unlock();
      batch->cues.reserve(kBatchCues);
      if (handler.prepare)
        batch->prepared.reserve(kBatchCues);
      else
        batch->sets.reserve(kBatchCues);
      return batch;
    }
    progress.wait(lock, [this] { return !spare.empty(); });
    Batch *batch = spare.back();
    spare.pop_back();
    lock.unlock();
    batch->cues.clear();
    batch->sheets.clear();
    return batch;
  }

  void submit()
  {
    if (filling == nullptr)
      return;
    std::lock_guard<std::mutex> lock(mutex);
    filling->number = next_number++;
    by_number[filling->number % max_batches] = filling;
    pending.push_back(filling);
    ++in_flight;
    filling = nullptr;
    if (!idle.empty())
      wake(idle.back());
  }

  /* A worker waiting for a batch (or the end); under mutex. */
  void wake(unsigned worker)
  {
    Sleeper &sleeper = sleepers[worker];
    if (!sleeper.asleep)
      return;
    sleeper.asleep = false;
    idle.erase(std::find(idle.begin(), idle.end(), worker));
    sleeper.wake.notify_one();
  }

  /* Waits until every batch submitted has been handed over (or dropped). */
  void drain()
  {
    std::unique_lock<std::mutex> lock(mutex);
    progress.wait(lock, [this] { return in_flight == 0; });
  }

  void drop_pending()
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (filling != nullptr) {
      spare.push_back(filling);
      filling = nullptr;
    }
    discarding = true;
    /* The batches not claimed yet are the newest: their numbers are
     * given out again. */
    if (!pending.empty()) {
      next_number = pending.front()->number;
      in_flight -= pending.size();
      spare.insert(spare.end(), pending.begin(), pending.end());
      pending.clear();
    }
    progress.wait(lock, [this] { return in_flight == 0; });
    discarding = false;
  }

  void work(unsigned me)
  {
    Sleeper &self = sleepers[me];
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (stopping)
        return;
      if (pending.empty()) {
        self.asleep = true;
        idle.push_back(me);
        self.wake.wait(lock, [&] { return !self.asleep; });
        continue;
      }
      Batch &batch = *pending.front();
      pending.pop_front();
      lock.unlock();
      const bool preparing = static_cast<bool>(handler.prepare);
      std::size_t run = 0;
      for (std::size_t i = 0; i < batch.cues.size(); ++i) {
        while (run + 1 < batch.sheets.size() && batch.sheets[run + 1].first <= i)
          ++run;
        const StyleSheets &sheets = batch.sheets[run].sheets;
        if (preparing)
          batch.prepared.push_back(handler.prepare(batch.cues[i], sheets));
        else
          batch.sets.push_back(map_cue(batch.cues[i], sheets));
      }
      lock.lock();
      batch.mapper = me;
      batch.mapped = true;
      self.wake.wait(lock, [&] { return next_to_hand_over == batch.number; });
      batch.mapped = false;
      const bool drop = discarding;
      lock.unlock();
      for (std::size_t i = 0; i < batch.cues.size() && !drop; ++i) {
        if (preparing) {
          if (handler.prepared)
            handler.prepared(std::move(batch.cues[i]), std::move(batch.prepared[i]));
        } else if (handler.cue) {
          handler.cue(std::move(batch.cues[i]), std::move(batch.sets[i]));
        }
      }
      lock.lock();
      ++next_to_hand_over;
      Batch *next = by_number[next_to_hand_over % max_batches];
      if (next != nullptr && next->mapped && next->number == next_to_hand_over)
        sleepers[next->mapper].wake.notify_one();
      lock.unlock();
      /* What the handler left is freed here, once the next batch's turn
       * has come: freeing is a good part of the work and needs no order. */
      batch.sets.clear();
      batch.prepared.clear();
      lock.lock();
      --in_flight;
      spare.push_back(&batch);
      progress.notify_all();
    }
  }
};

Converter::Converter(Handler handler, Options options)
    : state_(std::make_unique<State>(std::move(handler), options))
{
}

Converter::~Converter() = default;

void
Converter::feed(const char *data, std::size_t size)
{
  state_->parser.feed(data, size);
  state_->submit();
}

void
Converter::drain()
{
  state_->submit();
  state_->drain();
}

void
Converter::finish()
{
  state_->parser.finish();
  state_->submit();
  state_->drain();
}

void
Converter::reset()
{
  state_->drop_pending();
  state_->parser.reset();
  state_->sheets.clear();
  state_->cues_parsed = 0;
}

bool
Converter::signature_ok() const
{
  return state_->parser.signature_ok();
}

bool
Converter::signature_seen() const
{
  return state_->parser.signature_seen();
}

std::uint64_t
Converter::cues_parsed() const
{
  return state_->cues_parsed;
}

}  // namespace webvtt
