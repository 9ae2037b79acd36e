/* Benchmarks of the attribute builders and readers, each case run side by
 * side as library, baseline and floor (see kinds.h). Names follow
 * "<case>/<implementation>[/<argument>]"; perf/report.py turns the JSON
 * output into the table of perf/README.md and the chain-building plot.
 *
 * GStreamer's debug logging is off (its default) except in the "debug-on"
 * cases. Standard output printed by the library (one line per sibling
 * step) goes to /dev/null through a g_print handler, so that the
 * benchmark's own report stays readable. */

#include "alloc-counter.h"
#include "kinds.h"

#include <benchmark/benchmark.h>
#ifdef HAVE_CALLGRIND_H
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <cstdio>
#include <malloc.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

GQuark sibling_quark;

enum class Impl { Library, Baseline, Floor };

const char *
impl_name (Impl impl)
{
  switch (impl) {
    case Impl::Library:  return "library";
    case Impl::Baseline: return "baseline";
    case Impl::Floor:    return "floor";
  }
  return "?";
}

/* Linking as the literal implementation does it: the sibling is copied
 * into a GValue, and gst_structure_set_value() copies it again. */
G_GNUC_NO_INLINE void
baseline_link (GstStructure *attribute, GstStructure *sibling)
{
  if (gst_structure_get_name_id (attribute) != gst_structure_get_name_id (sibling))
    return;
  GValue value = G_VALUE_INIT;
  g_value_init (&value, GST_TYPE_STRUCTURE);
  g_value_set_boxed (&value, sibling);
  gst_structure_set_value (attribute, "sibling", &value);
  g_value_unset (&value);
}

/* The sibling held by an attribute, if it is a structure of the same
 * name; by name for the baseline, by quark for the floor. */
GstStructure *
sibling_of (GstStructure *attribute, const GValue *value)
{
  if (value == nullptr || G_VALUE_TYPE (value) != GST_TYPE_STRUCTURE)
    return nullptr;
  GstStructure *sibling = static_cast<GstStructure *> (g_value_get_boxed (value));
  if (sibling == nullptr
      || gst_structure_get_name_id (sibling) != gst_structure_get_name_id (attribute))
    return nullptr;
  return sibling;
}

/* The floor: one deep copy, taken straight into the field. */
G_GNUC_NO_INLINE void
floor_link (GstStructure *attribute, GstStructure *sibling)
{
  if (gst_structure_get_name_id (attribute) != gst_structure_get_name_id (sibling))
    return;
  GValue value = G_VALUE_INIT;
  g_value_init (&value, GST_TYPE_STRUCTURE);
  g_value_take_boxed (&value, gst_structure_copy (sibling));
  gst_structure_id_take_value (attribute, sibling_quark, &value);
}

template <typename Kind, Impl impl>
inline GstStructure *
build (GstStructure *sibling)
{
  if constexpr (impl == Impl::Library) {
    return Kind::library_build (sibling);
  } else if constexpr (impl == Impl::Baseline) {
    GstStructure *attribute = Kind::baseline_new ();
    if (sibling != nullptr)
      baseline_link (attribute, sibling);
    return attribute;
  } else {
    GstStructure *attribute = Kind::floor_new ();
    if (sibling != nullptr)
      floor_link (attribute, sibling);
    return attribute;
  }
}

template <typename Kind, Impl impl>
inline GstStructure *
read (GstStructure *attribute, typename Kind::Outputs *out)
{
  if constexpr (impl == Impl::Library)
    return Kind::library_read (attribute, out);
  else if constexpr (impl == Impl::Baseline)
    return Kind::baseline_read (attribute, out);
  else
    return Kind::floor_read (attribute, out);
}

/* A chain of n attributes of one kind, built one by one, newest returned. */
template <typename Kind, Impl impl>
GstStructure *
build_chain (int n)
{
  GstStructure *newest = build<Kind, impl> (nullptr);
  for (int k = 1; k < n; ++k) {
    GstStructure *next = build<Kind, impl> (newest);
    gst_structure_free (newest);
    newest = next;
  }
  return newest;
}

/* Keeps the attributes built by timed iterations and frees them with the
 * timer paused, so that build cases time the building alone. */
class Batch
{
public:
  Batch (benchmark::State &state, std::size_t capacity)
      : state_ (state), capacity_ (capacity)
  {
    items_.reserve (capacity);
  }
  ~Batch () { release (); }

  void add (GstStructure *attribute)
  {
    items_.push_back (attribute);
    if (items_.size () == capacity_) {
      state_.PauseTiming ();
      /* Freeing is neither timed nor counted under callgrind. */
      CALLGRIND_TOGGLE_COLLECT;
      release ();
      CALLGRIND_TOGGLE_COLLECT;
      state_.ResumeTiming ();
    }
  }

private:
  void release ()
  {
    for (GstStructure *attribute : items_)
      gst_structure_free (attribute);
    items_.clear ();
  }

  benchmark::State &state_;
  std::size_t capacity_;
  std::vector<GstStructure *> items_;
};

/* ---------------------------------------------------------------------
 * Cases
 * ------------------------------------------------------------------- */

template <typename Kind, Impl impl>
void
bm_build (benchmark::State &state)
{
  Batch batch (state, 256);
  for (auto _ : state)
    batch.add (build<Kind, impl> (nullptr));
}

template <typename Kind, Impl impl>
void
bm_read (benchmark::State &state)
{
  GstStructure *attribute = Kind::floor_new ();
  typename Kind::Outputs out {};
  for (auto _ : state) {
    benchmark::DoNotOptimize (read<Kind, impl> (attribute, &out));
    benchmark::DoNotOptimize (out);
  }
  gst_structure_free (attribute);
}

/* A font attribute linked onto a chain of state.range(0) links. */
template <Impl impl>
void
bm_link (benchmark::State &state)
{
  GstStructure *chain = build_chain<Font, Impl::Floor> (state.range (0));
  Batch batch (state, 64);
  for (auto _ : state)
    batch.add (build<Font, impl> (chain));
  gst_structure_free (chain);
}

/* A whole chain of n font attributes built one by one, each older one
 * freed once the newer holds its copy: n (n + 1) / 2 structures made. */
template <Impl impl>
void
bm_chain (benchmark::State &state)
{
  const int n = static_cast<int> (state.range (0));
  for (auto _ : state)
    gst_structure_free (build_chain<Font, impl> (n));
  state.counters["structures"] = n * (n + 1) / 2.0;
}

/* Reads a chain of 16 font attributes from the newest to the first: 15
 * sibling steps, each printing its standard-output line (to /dev/null). */
template <Impl impl>
void
bm_walk (benchmark::State &state)
{
  GstStructure *chain = build_chain<Font, Impl::Floor> (16);
  Font::Outputs out {};
  for (auto _ : state) {
    for (GstStructure *link = chain; link != nullptr;) {
      link = read<Font, impl> (link, &out);
      if constexpr (impl == Impl::Baseline)
        if (link != nullptr)
          g_print ("we got a valid sibling!\n");
    }
    benchmark::DoNotOptimize (out);
  }
  gst_structure_free (chain);
}

template <Impl impl>
void
bm_classify (benchmark::State &state)
{
  gst_sub_attributes_init ();
  GstStructure *attribute = RawData::floor_new ();
  GstSubAttriType type = GST_SUB_ATTRI_TYPE_UNKNOWN;
  GQuark kind_quarks[GST_SUB_ATTRI_TYPE_UNKNOWN + 1];
  for (int t = 0; t <= GST_SUB_ATTRI_TYPE_UNKNOWN; ++t)
    kind_quarks[t] = gst_sub_attributes_type_to_quark (static_cast<GstSubAttriType> (t));
  for (auto _ : state) {
    if constexpr (impl == Impl::Library) {
      benchmark::DoNotOptimize (gst_sub_attributes_get_attri_type (attribute, &type));
    } else {
      for (int t = 0; t <= GST_SUB_ATTRI_TYPE_UNKNOWN; ++t) {
        const GstSubAttriType candidate = static_cast<GstSubAttriType> (t);
        const bool match = impl == Impl::Baseline
            ? gst_structure_has_name (attribute,
                  gst_sub_attributes_type_to_name (candidate))
            : gst_structure_get_name_id (attribute) == kind_quarks[t];
        if (match) {
          type = candidate;
          break;
        }
      }
    }
    benchmark::DoNotOptimize (type);
  }
  gst_structure_free (attribute);
}

/* Every thread builds a font attribute, reads it back and frees it. */
template <Impl impl>
void
bm_threads (benchmark::State &state)
{
  Font::Outputs out {};
  for (auto _ : state) {
    GstStructure *attribute = build<Font, impl> (nullptr);
    benchmark::DoNotOptimize (read<Font, impl> (attribute, &out));
    gst_structure_free (attribute);
  }
  state.SetItemsProcessed (state.iterations ());
}

/* The font builder and reader with the default category at DEBUG; the
 * lines go to a log function that renders and drops them. */
void
discard_log (GstDebugCategory *, GstDebugLevel, const gchar *, const gchar *,
    gint, GObject *, GstDebugMessage *message, gpointer)
{
  benchmark::DoNotOptimize (gst_debug_message_get (message));
}

class DebugLogging
{
public:
  DebugLogging () : saved_min_ (_gst_debug_min)
  {
    gst_debug_add_log_function (discard_log, nullptr, nullptr);
    gst_debug_set_default_threshold (GST_LEVEL_DEBUG);
  }
  ~DebugLogging ()
  {
    gst_debug_set_default_threshold (GST_LEVEL_NONE);
    gst_debug_remove_log_function (discard_log);
    /* GStreamer only ever raises its global fast-path level; lower it
     * again, or every case run after this one (cases are interleaved)
     * would pay the second, per-category test on each message. */
    _gst_debug_min = saved_min_;
  }

private:
  GstDebugLevel saved_min_;
};

void
bm_debug_build (benchmark::State &state)
{
  DebugLogging logging;
  Batch batch (state, 256);
  for (auto _ : state)
    batch.add (build<Font, Impl::Library> (nullptr));
}

void
bm_debug_read (benchmark::State &state)
{
  DebugLogging logging;
  GstStructure *attribute = Font::floor_new ();
  Font::Outputs out {};
  for (auto _ : state) {
    benchmark::DoNotOptimize (read<Font, Impl::Library> (attribute, &out));
    benchmark::DoNotOptimize (out);
  }
  gst_structure_free (attribute);
}

/* ---------------------------------------------------------------------
 * Memory: heap bytes held, counted by the malloc interposer
 * ------------------------------------------------------------------- */

/* Bytes held by one attribute of a kind without sibling, and what is
 * left once it is freed. */
template <typename Kind, Impl impl>
void
bm_memory_attribute (benchmark::State &state)
{
  long long held = 0, left = 0;
  for (auto _ : state) {
    alloc_counter::start ();
    GstStructure *attribute = build<Kind, impl> (nullptr);
    held = alloc_counter::live_bytes ();
    gst_structure_free (attribute);
    left = alloc_counter::live_bytes ();
    alloc_counter::stop ();
  }
  state.counters["bytes"] = held;
  state.counters["leaked_bytes"] = left;
}

/* A chain of 1000 font links built one by one: the peak while building,
 * what the finished chain holds, and what is left once it is freed. */
template <Impl impl>
void
bm_memory_chain (benchmark::State &state)
{
  const int n = static_cast<int> (state.range (0));
  long long peak = 0, held = 0, left = 0;
  for (auto _ : state) {
    alloc_counter::start ();
    GstStructure *chain = build_chain<Font, impl> (n);
    peak = alloc_counter::peak_bytes ();
    held = alloc_counter::live_bytes ();
    gst_structure_free (chain);
    left = alloc_counter::live_bytes ();
    alloc_counter::stop ();
  }
  state.counters["peak_bytes"] = peak;
  state.counters["bytes"] = held;
  state.counters["leaked_bytes"] = left;
}

/* ---------------------------------------------------------------------
 * Registration
 * ------------------------------------------------------------------- */

/* With BENCH_ITERATIONS=N every timed case runs exactly N iterations, for
 * instruction counts under callgrind (perf/count-instructions.py). */
benchmark::internal::Benchmark *
fixed_iterations (benchmark::internal::Benchmark *case_)
{
  static const char *iterations = g_getenv ("BENCH_ITERATIONS");
  if (iterations != nullptr)
    case_->Iterations (std::atoll (iterations));
  return case_;
}

struct RegisterKind
{
  template <typename Kind>
  void operator() () const
  {
    const std::string label = Kind::kLabel;
    add<Kind, Impl::Library> (label);
    add<Kind, Impl::Baseline> (label);
    add<Kind, Impl::Floor> (label);
  }

  template <typename Kind, Impl impl>
  static void add (const std::string &label)
  {
    const std::string suffix = std::string ("/") + impl_name (impl);
    fixed_iterations (benchmark::RegisterBenchmark (
        ("build/" + label + suffix).c_str (), bm_build<Kind, impl>));
    fixed_iterations (benchmark::RegisterBenchmark (
        ("read/" + label + suffix).c_str (), bm_read<Kind, impl>));
    benchmark::RegisterBenchmark (("memory/" + label + suffix).c_str (),
        bm_memory_attribute<Kind, impl>)->Iterations (1);
  }
};

template <Impl impl>
void
register_impl ()
{
  const std::string suffix = std::string ("/") + impl_name (impl);
  fixed_iterations (benchmark::RegisterBenchmark (
      ("link/font" + suffix).c_str (), bm_link<impl>))
      ->Arg (1)->Arg (4)->Arg (16)->Arg (64);
  benchmark::RegisterBenchmark (("chain/font" + suffix).c_str (), bm_chain<impl>)
      ->Arg (1)->Arg (2)->Arg (5)->Arg (10)->Arg (20)->Arg (50)->Arg (100)
      ->Arg (200)->Arg (500)->Arg (1000)->Unit (benchmark::kMicrosecond);
  fixed_iterations (benchmark::RegisterBenchmark (
      ("walk/font-16" + suffix).c_str (), bm_walk<impl>));
  fixed_iterations (benchmark::RegisterBenchmark (
      ("classify/raw-data" + suffix).c_str (), bm_classify<impl>));
  benchmark::RegisterBenchmark (("threads/font-build-read" + suffix).c_str (),
      bm_threads<impl>)
      ->Threads (1)->Threads (2)->Threads (4)->Threads (8)->UseRealTime ();
  benchmark::RegisterBenchmark (("memory/chain-1000" + suffix).c_str (),
      bm_memory_chain<impl>)->Arg (1000)->Iterations (1);
}

void
discard_print (const gchar *text)
{
  static FILE *null_output = std::fopen ("/dev/null", "w");
  std::fputs (text, null_output);
}

struct InternKind
{
  template <typename Kind> void operator() () const
  {
    Kind::intern ();
    gst_structure_free (Kind::library_build (nullptr));
    gst_structure_free (Kind::baseline_new ());
  }
};

}  // namespace

GstStructure *
baseline_sibling (GstStructure *attribute)
{
  return sibling_of (attribute, gst_structure_get_value (attribute, "sibling"));
}

GstStructure *
floor_sibling (GstStructure *attribute)
{
  return sibling_of (attribute, gst_structure_id_get_value (attribute, sibling_quark));
}

int
main (int argc, char **argv)
{
  /* GLib 2.74's slice allocator would hide structure allocations from the
   * malloc counter; run with plain malloc, as newer GLib always does. */
  if (g_getenv ("G_SLICE") == nullptr) {
    g_setenv ("G_SLICE", "always-malloc", TRUE);
    execvp (argv[0], argv);
  }

  /* Freed memory stays in the process: the batches of freed chains would
   * otherwise be trimmed and faulted in again, adding page-fault noise. */
  mallopt (M_TRIM_THRESHOLD, 512 << 20);
  mallopt (M_MMAP_THRESHOLD, 64 << 20);

  gst_init (&argc, &argv);
  gst_debug_remove_log_function (gst_debug_log_default);
  gst_debug_set_default_threshold (GST_LEVEL_NONE);
  g_set_print_handler (discard_print);
  g_print ("%s", "");

  /* Everything interned up front, so that no case pays for first use. */
  gst_sub_attributes_init ();
  sibling_quark = g_quark_from_static_string ("sibling");
  for_each_kind (InternKind {});

  for_each_kind (RegisterKind {});
  register_impl<Impl::Library> ();
  register_impl<Impl::Baseline> ();
  register_impl<Impl::Floor> ();
  fixed_iterations (benchmark::RegisterBenchmark (
      "debug-on/build/font/library", bm_debug_build));
  fixed_iterations (benchmark::RegisterBenchmark (
      "debug-on/read/font/library", bm_debug_read));

  benchmark::Initialize (&argc, argv);
  if (benchmark::ReportUnrecognizedArguments (argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
