/*
 * Replaces the C allocation functions with wrappers that forward to glibc's __libc_ entry points
 * and keep two atomic totals. Each wrapper passes the block it got or is about to give up to
 * added() or removed(), which do nothing while counting is off. The alloc_counter functions switch
 * the counting and read the totals, so start() has to come before the work measured and the
 * readings after it.
 */
#include "alloc-counter.h"

#include <atomic>
#include <cerrno>
#include <malloc.h>

extern "C" {
void *__libc_malloc (size_t size);
void *__libc_calloc (size_t count, size_t size);
void *__libc_realloc (void *block, size_t size);
void *__libc_memalign (size_t alignment, size_t size);
void __libc_free (void *block);
}

namespace {

std::atomic<bool> counting {false};
std::atomic<long long> live {0};
std::atomic<long long> peak {0};

inline void
added (void *block)
{
  if (block == nullptr || !counting.load (std::memory_order_relaxed))
    return;
  // The usable size, not the requested one, is what removed() can ask for again, so a block adds
  // and subtracts the same number.
  const long long size = static_cast<long long> (malloc_usable_size (block));
  const long long now = live.fetch_add (size, std::memory_order_relaxed) + size;
  long long seen = peak.load (std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once another thread has stored a peak at
  // least as high. With live 100 and peak 120, a block of 50 gives now 150 and peak 150.
  while (now > seen
      && !peak.compare_exchange_weak (seen, now, std::memory_order_relaxed)) {
  }
}

inline void
removed (void *block)
{
  if (block == nullptr || !counting.load (std::memory_order_relaxed))
    return;
  live.fetch_sub (static_cast<long long> (malloc_usable_size (block)),
      std::memory_order_relaxed);
}

}  // namespace

namespace alloc_counter {

void
start ()
{
  live.store (0);
  peak.store (0);
  counting.store (true);
}

void
stop ()
{
  counting.store (false);
}

long long
live_bytes ()
{
  return live.load ();
}

long long
peak_bytes ()
{
  return peak.load ();
}

void
reset_peak ()
{
  peak.store (live.load ());
}

}  // namespace alloc_counter

extern "C" {

void *
malloc (size_t size)
{
  void *block = __libc_malloc (size);
  added (block);
  return block;
}

void *
calloc (size_t count, size_t size)
{
  void *block = __libc_calloc (count, size);
  added (block);
  return block;
}

void *
realloc (void *block, size_t size)
{
  // Must precede the call, since the old block may be gone afterwards and its size unreadable.
  removed (block);
  void *moved = __libc_realloc (block, size);
  /* A failed realloc leaves the old block in place. */
  added (moved != nullptr || size == 0 ? moved : block);
  return moved;
}

void
free (void *block)
{
  removed (block);
  __libc_free (block);
}

void *
memalign (size_t alignment, size_t size)
{
  void *block = __libc_memalign (alignment, size);
  added (block);
  return block;
}

void *
aligned_alloc (size_t alignment, size_t size)
{
  // The memalign() above does the counting, so nothing is added here.
  return memalign (alignment, size);
}

int
posix_memalign (void **result, size_t alignment, size_t size)
{
  void *block = memalign (alignment, size);
  // On failure the error is the return value and *result stays untouched.
  if (block == nullptr)
    return ENOMEM;
  *result = block;
  return 0;
}

}  /* extern "C" */
