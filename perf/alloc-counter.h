/* Heap accounting for the memory cases: the benchmark binary interposes
 * malloc and friends (alloc-counter.cpp) and, while counting is on, keeps
 * the bytes live (malloc_usable_size of every block) and their peak.
 * Counting is off during the timed cases, where the interposer only adds
 * one predictable branch, the same for every implementation. */

#pragma once

#include <cstddef>

namespace alloc_counter {

/* Starts counting from zero. Blocks allocated before must not be freed
 * while counting, or the live count goes below zero. */
void start ();
void stop ();
long long live_bytes ();
long long peak_bytes ();
/* Restarts the peak from the current live count. */
void reset_peak ();

}  // namespace alloc_counter
