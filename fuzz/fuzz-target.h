/* What the reader fuzz targets share: a finding aborts with its reason,
 * GLib's warnings and criticals are findings, and a document is fed to a
 * parser whole or in chunks whose sizes the input chooses. */
#pragma once

#include <gst/gst.h>
#include <gstsubattributes.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

[[noreturn]] inline void finding(const std::string &what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void on_glib_message(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
    finding(std::string("GLib message [") + (domain ? domain : "") + "] " + message);
}

/* GStreamer and the library, once a process; g_print() (the library's
 * readers print what they refuse) goes nowhere. */
inline void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  gst_init(nullptr, nullptr);
  gst_sub_attributes_init();
  g_log_set_default_handler(on_glib_message, nullptr);
  g_set_print_handler([](const gchar *) {});
}

/* Feeds @size bytes to @feed(const char *, size_t): whole when
 * @chunk_seed is 0, else in chunks of 1, 2, ... up to @chunk_seed bytes,
 * then again. */
template <typename Feed>
void feed_in_chunks(const std::uint8_t *data, std::size_t size, std::size_t chunk_seed, Feed &&feed) {
  const char *bytes = reinterpret_cast<const char *>(data);
  if (chunk_seed == 0) {
    feed(bytes, size);
    return;
  }
  for (std::size_t at = 0, chunk = 1; at < size; chunk = chunk % chunk_seed + 1) {
    const std::size_t n = std::min(chunk, size - at);
    feed(bytes + at, n);
    at += n;
  }
}

}  // namespace fuzz
