/* Threads racing the first gst_sub_attributes_init of the process, then
 * building, linking, classifying and reading attributes of every kind at
 * once, each checking every value it reads back. Bounded in iterations.
 * This program holds nothing else, so that the race really is the first
 * initialisation; it also runs under ThreadSanitizer. */

#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kinds.h"

namespace {

constexpr int kThreads = 8;
constexpr int kIterations = 400;
constexpr size_t kLinks = 3;

std::atomic<long> sibling_lines {0};
std::atomic<long> other_output {0};
std::atomic<long> log_lines {0};
std::mutex messages_mutex;
std::vector<std::string> messages;

void
on_print (const gchar *text)
{
  if (std::strcmp (text, "we got a valid sibling!\n") == 0)
    ++sibling_lines;
  else
    ++other_output;
}

void
on_glib_message (const gchar *, GLogLevelFlags, const gchar *text, gpointer)
{
  std::lock_guard<std::mutex> lock (messages_mutex);
  messages.push_back (text);
}

/* Formats every line, so that traces are built on all threads at once. */
void
on_log (GstDebugCategory *, GstDebugLevel, const gchar *, const gchar *, gint,
    GObject *, GstDebugMessage *message, gpointer)
{
  if (gst_debug_message_get (message) != nullptr)
    ++log_lines;
}

Slot
value_for (Ty type, int thread, int iteration, size_t link, size_t field,
    std::vector<std::string> &texts)
{
  const int seed = thread * 100000 + iteration * 100 + static_cast<int> (link * 17 + field);
  Slot slot {};
  switch (type) {
    /* Never 0.0, which a region refuses as width or height. */
    case Ty::F: slot.f = -0.5f - static_cast<gfloat> (seed); break;
    case Ty::I: slot.i = -seed; break;
    case Ty::U: slot.u = 0xffffffffu - static_cast<guint> (seed); break;
    case Ty::S:
      texts.push_back ("t" + std::to_string (seed) + ", \xe2\x82\xac;");
      slot.s = texts.back ().c_str ();
      break;
  }
  return slot;
}

/* One thread's work; returns the number of failed checks. */
int
work (int thread, const std::atomic<bool> &go)
{
  while (!go.load (std::memory_order_acquire))
    std::this_thread::yield ();
  gst_sub_attributes_init ();

  int failures = 0;
  const std::vector<KindInfo> &kinds = all_kinds ();
  for (int i = 0; i < kIterations; ++i) {
    const KindInfo &kind = kinds[(thread + i) % kinds.size ()];
    if (gst_sub_attributes_type_to_quark (kind.type)
        != g_quark_from_static_string (kind.name))
      ++failures;

    std::vector<std::string> texts;
    texts.reserve (kLinks * kind.fields.size ());
    std::vector<std::vector<Slot>> built;
    GstStructure *newest = nullptr;
    for (size_t l = 0; l < kLinks; ++l) {
      std::vector<Slot> values;
      for (size_t f = 0; f < kind.fields.size (); ++f)
        values.push_back (value_for (kind.fields[f].type, thread, i, l, f, texts));
      GstStructure *next = kind.build (newest, values.data ());
      if (newest != nullptr)
        gst_structure_free (newest);
      newest = next;
      built.push_back (values);
    }

    GstSubAttriType type = GST_SUB_ATTRI_TYPE_UNKNOWN;
    if (!gst_sub_attributes_get_attri_type (newest, &type) || type != kind.type)
      ++failures;
    const auto read = read_chain (kind, newest, kLinks + 1);
    if (read.size () != kLinks)
      ++failures;
    for (size_t l = 0; l < read.size () && l < kLinks; ++l)
      for (size_t f = 0; f < kind.fields.size (); ++f)
        if (!same_value (kind.fields[f].type, read[l][f], built[kLinks - 1 - l][f]))
          ++failures;
    gst_structure_free (newest);
  }
  return failures;
}

TEST (Concurrency, RacedFirstInitThenEveryKindOnEveryThread)
{
  ASSERT_EQ (gst_sub_attributes_type_to_quark (GST_SUB_ATTRI_TYPE_REGION), 0u)
      << "initialised before the race";

  g_set_print_handler (on_print);
  GLogFunc saved = g_log_set_default_handler (on_glib_message, nullptr);
  gst_debug_add_log_function (on_log, nullptr, nullptr);
  gst_debug_category_set_threshold (GST_CAT_DEFAULT, GST_LEVEL_DEBUG);

  std::atomic<bool> go {false};
  std::vector<int> failures (kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back ([t, &go, &failures] { failures[t] = work (t, go); });
  go.store (true, std::memory_order_release);
  for (std::thread &thread : threads)
    thread.join ();

  gst_debug_remove_log_function (on_log);
  g_log_set_default_handler (saved, nullptr);
  g_set_print_handler (nullptr);

  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ (failures[t], 0) << "thread " << t;
  EXPECT_TRUE (messages.empty ()) << messages.front ();
  /* Every step to a sibling printed its line once, none got lost or
   * doubled, and nothing else was printed. */
  EXPECT_EQ (sibling_lines.load (), long (kThreads) * kIterations * (kLinks - 1));
  EXPECT_EQ (other_output.load (), 0);
  EXPECT_GT (log_lines.load (), 0);
  for (const KindInfo &kind : all_kinds ())
    EXPECT_EQ (gst_sub_attributes_type_to_quark (kind.type),
        g_quark_from_static_string (kind.name));
}

}  // namespace
