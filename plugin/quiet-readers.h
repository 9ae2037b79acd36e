/* Keeping the library's reader lines off standard output.
 *
 * The library's readers announce every step along a chain of siblings
 * with g_print. The elements read chains back (the parser writing a
 * cue's text, the overlay laying cues out), and an element in a pipeline
 * must not write to the application's standard output. Lines printed by
 * a thread inside a QuietReaders scope are dropped; everything else goes
 * to the print handler that was installed before, or to stdout.
 *
 * Header-only so that the parser's core and the overlay, linked into one
 * plugin, share one flag and one installed handler. */
#pragma once

#include <glib.h>

#include <cstdio>
#include <mutex>

namespace subattributes {

namespace quiet_readers_detail {

inline thread_local bool quiet = false;
inline GPrintFunc previous_handler = nullptr;
inline std::once_flag installed;

inline void
print_unless_quiet (const gchar *text)
{
  if (quiet)
    return;
  if (previous_handler != nullptr) {
    previous_handler (text);
  } else {
    fputs (text, stdout);
    fflush (stdout);
  }
}

}  // namespace quiet_readers_detail

/* Installs the filtering print handler, once per process. */
inline void
install_quiet_readers ()
{
  using namespace quiet_readers_detail;
  std::call_once (installed, [] { previous_handler = g_set_print_handler (print_unless_quiet); });
}

/* While alive, this thread's g_print lines are dropped. */
class QuietReaders {
 public:
  QuietReaders () : was_ (quiet_readers_detail::quiet) { quiet_readers_detail::quiet = true; }
  ~QuietReaders () { quiet_readers_detail::quiet = was_; }
  QuietReaders (const QuietReaders &) = delete;
  QuietReaders &operator= (const QuietReaders &) = delete;

 private:
  bool was_;
};

}  // namespace subattributes
