/* The overlay's cue timeline: which cues each frame shows, when a frame
 * may go out, what flushing and the end of the text stream change. */
#include "cue-timeline.h"

#include "foreign-chain.h"
#include "gstsubattributesmeta.h"

#include <gstsubattributes.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include <string>
#include <vector>

using subattroverlay::CuePtr;
using subattroverlay::CueTimeline;
using subattroverlay::kTimeNone;
using subattroverlay::Time;

namespace {

// The timeline counts in nanoseconds, the tests in milliseconds: GST_MSECOND is 1000000, so ms
// (40) is 40000000.
constexpr Time ms (Time v) { return v * GST_MSECOND; }

/* A cue buffer whose meta holds only its name. */
CuePtr
named (const std::string &name)
{
  GstBuffer *buffer = gst_buffer_new ();
  // The name is set in the structure the meta holds. names () reads it back from a selection,
  // which is how the tests tell one cue from another.
  gst_structure_set (gst_sub_attributes_meta_add (buffer), "name",
      G_TYPE_STRING, name.c_str (), NULL);
  // Nothing is unreffed here: the reference that gst_buffer_new () gave goes to the CuePtr.
  return CuePtr (buffer);
}

// Keeps the order of the selection, so comparing the result checks the order of the cues as well
// as which are shown. Each cue needs its "name" field: without it gst_structure_get_string ()
// gives NULL, from which no std::string can be made.
std::vector<std::string>
names (const CueTimeline::Selection &s)
{
  std::vector<std::string> out;
  for (const GstStructure *c : s.cues)
    out.push_back (gst_structure_get_string (c, "name"));
  return out;
}

struct Cue {
  const char *name;
  Time start, end;
};

// What one select () call must answer. `changed` is relative to the call before it, so the frames
// of a case depend on each other and must stay in their order.
struct Frame {
  Time start, end;
  std::vector<std::string> shown;
  bool changed;
};

struct Case {
  const char *what;
  std::vector<Cue> cues;
  std::vector<Frame> frames;
};

// gtest finds this overload by the argument's type and prints the case's description with a
// failure; without it the parameter would come out as raw bytes.
void PrintTo (const Case &c, std::ostream *os) { *os << c.what; }

class ActiveSets : public ::testing::TestWithParam<Case> {};

// A cue is shown when it starts before the frame's end and ends after the frame's start. A cue
// from 1000 to 2000 ms is therefore absent from the frame 900 to 1000 and from the frame 2000 to
// 2100. A first selection that is empty counts as unchanged.
TEST_P (ActiveSets, FramesShowTheCuesThatIntersectThem)
{
  const Case &c = GetParam ();
  CueTimeline timeline;
  for (const Cue &cue : c.cues)
    timeline.add (cue.start, cue.end, named (cue.name));
  for (const Frame &f : c.frames) {
    // Called once for each frame: a second call with the same times would be compared with the
    // first and report no change.
    const CueTimeline::Selection &s = timeline.select (f.start, f.end);
    EXPECT_EQ (names (s), f.shown) << c.what << ", frame at " << f.start;
    EXPECT_EQ (s.changed, f.changed) << c.what << ", frame at " << f.start;
  }
}

/* 100 ms frames unless said otherwise */
INSTANTIATE_TEST_SUITE_P (Timeline, ActiveSets, ::testing::Values (
    Case { "one cue: shown from its start to its end, end exclusive",
      { { "a", ms (1000), ms (2000) } },
      { { ms (900), ms (1000), {}, false },
        { ms (1000), ms (1100), { "a" }, true },
        { ms (1900), ms (2000), { "a" }, false },
        { ms (2000), ms (2100), {}, true } } },
    Case { "a cue starting inside a frame shows on it",
      { { "a", ms (1050), ms (1060) } },
      { { ms (1000), ms (1100), { "a" }, true },
        { ms (1100), ms (1200), {}, true } } },
    Case { "overlapping cues: both, in start order, then the survivor",
      { { "a", ms (1000), ms (3000) }, { "b", ms (2000), ms (4000) } },
      { { ms (1500), ms (1600), { "a" }, true },
        { ms (2500), ms (2600), { "a", "b" }, true },
        { ms (2600), ms (2700), { "a", "b" }, false },
        { ms (3500), ms (3600), { "b" }, true },
        { ms (4000), ms (4100), {}, true } } },
    Case { "same start: the longer cue first (text track cue order)",
      { { "short", ms (1000), ms (2000) }, { "long", ms (1000), ms (5000) } },
      { { ms (1000), ms (1100), { "long", "short" }, true } } },
    Case { "same times: arrival order",
      { { "first", ms (1000), ms (2000) }, { "second", ms (1000), ms (2000) },
        { "third", ms (1000), ms (2000) } },
      { { ms (1000), ms (1100), { "first", "second", "third" }, true } } },
    Case { "cues given out of order are sorted",
      { { "late", ms (3000), ms (4000) }, { "early", ms (1000), ms (4000) } },
      { { ms (3000), ms (3100), { "early", "late" }, true } } },
    Case { "a cue without end shows on the frame holding its start only",
      { { "once", ms (1050), kTimeNone } },
      { { ms (1000), ms (1100), { "once" }, true },
        { ms (1100), ms (1200), {}, true } } },
    Case { "a cue without end that the video passed is never shown",
      { { "missed", ms (500), kTimeNone } },
      { { ms (1000), ms (1100), {}, false } } },
    Case { "a cue replaced by an equal-looking one counts as changed",
      { { "a", ms (1000), ms (2000) }, { "a", ms (2000), ms (3000) } },
      { { ms (1900), ms (2000), { "a" }, true },
        { ms (2000), ms (2100), { "a" }, true } } },
    Case { "back to back cues: never both",
      { { "a", ms (1000), ms (2000) }, { "b", ms (2000), ms (3000) } },
      { { ms (1950), ms (2000), { "a" }, true },
        { ms (2000), ms (2050), { "b" }, true } } }));

TEST (Timeline, DropsCuesWithoutStartOrWithAnEmptyInterval)
{
  CueTimeline timeline;
  // add () answers false for a cue it does not keep. kTimeNone is refused as a start, though the
  // cases above pass it as an end.
  EXPECT_FALSE (timeline.add (kTimeNone, ms (10), named ("no-start")));
  EXPECT_FALSE (timeline.add (ms (10), ms (10), named ("empty")));
  EXPECT_FALSE (timeline.add (ms (20), ms (10), named ("backwards")));
  EXPECT_FALSE (timeline.add (ms (10), ms (20), CuePtr (gst_buffer_new ())))
      << "a buffer without the meta";
  EXPECT_TRUE (timeline.add (ms (10), ms (11), named ("kept")));
  // The size shows that the four refused cues left nothing behind; an interval of 1 ms is enough
  // to be kept.
  EXPECT_EQ (timeline.size (), 1u);
}

TEST (Timeline, ForgetsCuesTheVideoPassed)
{
  CueTimeline timeline;
  for (int i = 0; i < 100; i++)
    timeline.add (ms (i * 100), ms (i * 100 + 50), named ("c"));
  // Cue i runs from i * 100 to i * 100 + 50 ms. At 5000 ms cue 49 (4900 to 4950) is over, while
  // cue 50 (5000 to 5050) is on this frame and must stay, so 50 of the 100 are left.
  timeline.select (ms (5000), ms (5040));
  EXPECT_EQ (timeline.size (), 50u);   /* cues 50..99 are ahead */
  // The bound is inclusive: cues 90 to 99 start at 9000 ms or later, and cue 90 starts exactly
  // there.
  EXPECT_EQ (timeline.count_from (ms (9000)), 10u);
}

/* A frame may go out once no cue it would show can still come. */
struct Completion {
  const char *what;
  // A plain function pointer, so the lambdas of the cases cannot capture: all they work on is the
  // timeline passed in and constants.
  void (*feed) (CueTimeline &);
  Time frame_start, frame_end;
  bool complete;
};

void PrintTo (const Completion &c, std::ostream *os) { *os << c.what; }

class Completeness : public ::testing::TestWithParam<Completion> {};

// Each case gets a new timeline and select () is not called, so the answer depends only on what
// was fed.
TEST_P (Completeness, AFrameWaitsOnlyForCuesThatCanStillCome)
{
  CueTimeline timeline;
  GetParam ().feed (timeline);
  EXPECT_EQ (timeline.complete_for (GetParam ().frame_start,
          GetParam ().frame_end), GetParam ().complete) << GetParam ().what;
}

// While cues come in order, the latest start is a lower bound for those to follow. After a cue at
// 50 ms another could start at 60, so the frame 0 to 100 waits. After a cue at exactly 100 ms it
// goes, as a cue starting at a frame's end is not shown on it.
INSTANTIATE_TEST_SUITE_P (Timeline, Completeness, ::testing::Values (
    Completion { "nothing arrived", [] (CueTimeline &) {}, 0, ms (100), false },
    Completion { "a cue starting before the frame's end: more may follow",
      [] (CueTimeline &t) { t.add (ms (50), ms (5000), named ("a")); },
      0, ms (100), false },
    Completion { "a cue starting at the frame's end",
      [] (CueTimeline &t) { t.add (ms (100), ms (200), named ("a")); },
      0, ms (100), true },
    Completion { "a gap past the frame",
      [] (CueTimeline &t) { t.advance (ms (150)); }, 0, ms (100), true },
    Completion { "a gap that does not reach it",
      [] (CueTimeline &t) { t.advance (ms (99)); }, 0, ms (100), false },
    Completion { "positions never move back",
      [] (CueTimeline &t) { t.advance (ms (300)); t.advance (ms (10)); },
      ms (100), ms (200), true },
    Completion { "end of stream",
      [] (CueTimeline &t) { t.end_of_stream (); }, 0, ms (100000), true },
    Completion { "cleared after the end of stream",
      [] (CueTimeline &t) { t.end_of_stream (); t.clear (); }, 0, ms (100),
      false },
    Completion { "stalled (GAP without duration, STREAM_GROUP_DONE)",
      [] (CueTimeline &t) { t.add (ms (50), ms (60), named ("a")); t.stall (); },
      0, ms (100000), true },
    Completion { "stalled, then a new segment: waits again",
      [] (CueTimeline &t) { t.stall (); t.resume (); }, 0, ms (100), false },
    Completion { "stalled, then cleared (flush, new stream): waits again",
      [] (CueTimeline &t) { t.stall (); t.clear (); }, 0, ms (100), false },
    Completion { "the text segment ends before the frame starts",
      [] (CueTimeline &t) { t.end_at (ms (1000)); }, ms (1000), ms (1040),
      true },
    Completion { "the text reached its segment's end inside the frame",
      [] (CueTimeline &t) { t.end_at (ms (1020));
        // The position reaches 1020 ms, short of the frame's end at 1040. What completes the frame
        // is that the text's segment ends at 1020 too, so no cue can start in the remaining 20 ms.
        t.add (ms (1010), ms (1020), named ("a")); t.advance (ms (1020)); },
      ms (1000), ms (1040), true },
    Completion { "the text segment ends after the frame: the text decides",
      [] (CueTimeline &t) { t.end_at (ms (5000));
        // The segment's end at 5000 ms lies past the frame and settles nothing. The latest start
        // is 10 ms, so a cue could still start before 1040.
        t.add (ms (10), ms (20), named ("a")); }, ms (1000), ms (1040), false },
    Completion { "in order: a cue far ahead means none comes before it",
      [] (CueTimeline &t) { t.add (ms (5000), ms (6000), named ("a")); },
      0, ms (40), true },
    Completion { "backwards: a later cue may still come before the frame",
      [] (CueTimeline &t) { t.add (ms (5000), ms (6000), named ("a"));
        // A start of 4900 after one of 5000 breaks the order. From then on a start far ahead
        // proves nothing about earlier times, and even the frame 0 to 40 has to wait.
        t.add (ms (4900), ms (6000), named ("b")); }, 0, ms (40), false },
    Completion { "backwards: the end of the stream still ends the wait",
      [] (CueTimeline &t) { t.add (ms (5000), ms (6000), named ("a"));
        t.add (ms (4900), ms (6000), named ("b")); t.end_of_stream (); },
      0, ms (40), true },
    Completion { "a cue inside a gap already passed is late, not backwards",
      [] (CueTimeline &t) { t.advance (ms (5000));
        // The position came to 5000 ms by advance (), not by a cue's start. The cue at 4000 is
        // behind the position but not behind another cue, so the order still counts as kept and
        // the frame may go.
        t.add (ms (4000), ms (6000), named ("a")); }, 0, ms (40), true },
    Completion { "backwards, then taken as in order again",
      [] (CueTimeline &t) { t.add (ms (5000), ms (6000), named ("a"));
        // After assume_in_order () the starts seen count as a lower bound again, and both 5000 and
        // 4900 ms are past the frame's end at 40.
        t.add (ms (4900), ms (6000), named ("b")); t.assume_in_order (); },
      0, ms (40), true },
    Completion { "equal starts are in order",
      [] (CueTimeline &t) { t.add (ms (5000), ms (6000), named ("a"));
        // Only a lower start breaks the order. The second cue's earlier end, 5500 against 6000,
        // plays no part.
        t.add (ms (5000), ms (5500), named ("b")); }, 0, ms (40), true }));

/* Plain text waits as textoverlay does: frames that the same feeding
 * leaves waiting with cues that carry the meta go at once. */
INSTANTIATE_TEST_SUITE_P (PlainText, Completeness, ::testing::Values (
    Completion { "the frame where a cue starts",
      [] (CueTimeline &t) { t.set_plain_text (true);
        // In this mode a held cue that meets the frame is enough to let it go. The last case of
        // this list has the same cue and frame with the mode off, and there the frame waits, since
        // another cue could start before 1040 ms.
        t.add (ms (1000), ms (3000), named ("a")); }, ms (1000), ms (1040), true },
    Completion { "a frame inside a cue held",
      [] (CueTimeline &t) { t.set_plain_text (true);
        t.add (ms (1000), ms (3000), named ("a")); }, ms (2960), ms (3000), true },
    Completion { "the frame at the cue's end waits for more text",
      [] (CueTimeline &t) { t.set_plain_text (true);
        // Ends are exclusive, so the cue that ends at 3000 ms does not meet a frame starting
        // there, and nothing held yet tells what that frame shows.
        t.add (ms (1000), ms (3000), named ("a")); }, ms (3000), ms (3040), false },
    Completion { "a GAP past the frame's start, short of its end",
      [] (CueTimeline &t) { t.set_plain_text (true); t.advance (ms (3010)); },
      ms (3000), ms (3040), true },
    Completion { "text at the frame's start is not past it",
      [] (CueTimeline &t) { t.set_plain_text (true); t.advance (ms (3000)); },
      ms (3000), ms (3040), false },
    Completion { "a cue without end: the text is at its start",
      [] (CueTimeline &t) { t.set_plain_text (true);
        // Unlike a cue with an end, this one does not release the frame at its start: the text has
        // got to 1000 ms, which is not past the frame's start at 1000.
        t.add (ms (1000), kTimeNone, named ("a")); }, ms (1000), ms (1040), false },
    Completion { "backwards, and still as textoverlay",
      [] (CueTimeline &t) { t.set_plain_text (true);
        t.add (ms (5000), ms (6000), named ("a"));
        // The same two cues leave this frame waiting when the mode is off. Here the broken order
        // does not matter.
        t.add (ms (4900), ms (6000), named ("b")); }, 0, ms (40), true },
    Completion { "cues with the meta again: the frame waits for its end",
      [] (CueTimeline &t) { t.set_plain_text (true); t.set_plain_text (false);
        // Turning the mode on and off again must leave no trace: the text has to reach the frame's
        // end at 1040 ms before the frame goes.
        t.add (ms (1000), ms (3000), named ("a")); }, ms (1000), ms (1040), false }));

/* A plain text cue without end (a buffer without duration) lasts until
 * the text moves on. */
struct OpenCue {
  const char *what;
  void (*feed) (CueTimeline &);
  std::vector<Frame> frames;
};

void PrintTo (const OpenCue &c, std::ostream *os) { *os << c.what; }

class OpenCues : public ::testing::TestWithParam<OpenCue> {};

TEST_P (OpenCues, LastUntilTheTextMovesOn)
{
  CueTimeline timeline;
  // Set before the cues are fed, as the mode decides what a missing end means: with it off, such a
  // cue shows only on the frame that holds its start.
  timeline.set_plain_text (true);
  // The whole feed comes before the first selection, so whatever ends the open cue is already
  // known when the frames are asked for.
  GetParam ().feed (timeline);
  for (const Frame &f : GetParam ().frames) {
    const CueTimeline::Selection &s = timeline.select (f.start, f.end);
    EXPECT_EQ (names (s), f.shown) << GetParam ().what << ", frame at " << f.start;
    EXPECT_EQ (s.changed, f.changed) << GetParam ().what << ", frame at " << f.start;
  }
}

INSTANTIATE_TEST_SUITE_P (PlainText, OpenCues, ::testing::Values (
    OpenCue { "until the next cue",
      [] (CueTimeline &t) { t.add (ms (1000), kTimeNone, named ("a"));
        // The start of "b" serves as the end of "a", which so runs from 1000 to 2000 ms: the frame
        // 1900 to 2000 still has it, the next one has "b" alone.
        t.add (ms (2000), ms (3000), named ("b")); },
      { { ms (1000), ms (1100), { "a" }, true },
        { ms (1900), ms (2000), { "a" }, false },
        { ms (2000), ms (2100), { "b" }, true } } },
    OpenCue { "until a GAP that starts after it",
      [] (CueTimeline &t) { t.add (ms (1000), kTimeNone, named ("a"));
        // The two calls for one GAP: end_open_cues () gets its start, 1500 ms, and advance () its
        // end, 4000. The cue must end at the first of these, or the frame 1500 to 1600 would still
        // show it.
        t.end_open_cues (ms (1500)); t.advance (ms (4000)); },
      { { ms (1400), ms (1500), { "a" }, true },
        { ms (1500), ms (1600), {}, true } } },
    OpenCue { "a GAP from its own start (matroskademux's): the frame at its start",
      [] (CueTimeline &t) { t.add (ms (1000), kTimeNone, named ("a"));
        // Ending the cue at its own start would leave the empty interval 1000 to 1000. It must
        // still appear on the frame that holds its start, and on no later one.
        t.end_open_cues (ms (1000)); t.advance (ms (1500)); },
      { { ms (1000), ms (1100), { "a" }, true },
        { ms (1100), ms (1200), {}, true } } },
    OpenCue { "until the end of the text, where the text got to",
      [] (CueTimeline &t) { t.add (ms (1000), kTimeNone, named ("a"));
        // end_of_stream () carries no time, so the position reached before it, 2500 ms, acts as
        // the cue's end.
        t.advance (ms (2500)); t.end_of_stream (); },
      { { ms (2400), ms (2500), { "a" }, true },
        { ms (2500), ms (2600), {}, true } } },
    OpenCue { "until the text stalls",
      [] (CueTimeline &t) { t.add (ms (1000), kTimeNone, named ("a")); t.stall (); },
      { { ms (1000), ms (1100), { "a" }, true },
        { ms (1100), ms (1200), {}, true } } },
    OpenCue { "shown while nothing follows yet",
      [] (CueTimeline &t) { t.add (ms (1000), kTimeNone, named ("a")); },
      { { ms (1000), ms (1100), { "a" }, true },
        { ms (5000), ms (5100), { "a" }, false } } }));

/* When the text pad holds back: far ahead of the video while in order,
 * only at the hard bound once not. */
TEST (Timeline, HoldsBackTheTextFarAheadInOrderAndAtTheBoundOtherwise)
{
  // full () is asked before each add (), so it must be false with kMaxCuesAhead cues held and true
  // with one more.
  CueTimeline ordered;
  for (std::size_t i = 0; i <= CueTimeline::kMaxCuesAhead; i++) {
    EXPECT_FALSE (ordered.full (kTimeNone)) << i;
    // The end is fixed at 5000 ms while the starts grow from 1000, so kMaxCuesAhead has to stay
    // below 4000: add () refuses a cue whose start reaches its end.
    ordered.add (ms (1000 + i), ms (5000), named ("c"));
  }
  EXPECT_TRUE (ordered.full (kTimeNone));
  // At 1001 ms the cues starting at 1000 and 1001 are no longer ahead, which takes the count from
  // one above the limit to one below it.
  EXPECT_FALSE (ordered.full (ms (1001))) << "the video passed two starts";

  CueTimeline backwards;
  for (std::size_t i = 0; i <= CueTimeline::kMaxCuesHeld; i++) {
    ASSERT_FALSE (backwards.full (kTimeNone)) << i;
    // Each start is 1 ms before the last, so the order is broken from the second cue on and the
    // larger bound, kMaxCuesHeld, applies.
    backwards.add (ms (100000 - i), ms (200000), named ("c"));
  }
  EXPECT_FALSE (backwards.in_order ());
  EXPECT_TRUE (backwards.full (kTimeNone));
}

/* 100 cues each starting 100 ms before the one before (the text going
 * backwards past the 64 held ahead): every 40 ms frame shows exactly the
 * cues whose interval meets it. */
TEST (Timeline, BackwardsCuesArePlacedInOrder)
{
  CueTimeline timeline;
  constexpr int n = 100;
  for (int i = 0; i < n; i++) {
    // More cues than the limit for text in order are fed here; the text pad must not be held back,
    // or the earlier cues still to come could not arrive.
    ASSERT_FALSE (timeline.full (kTimeNone)) << i;
    timeline.add (ms (10000 - 100 * i), ms (10000 - 100 * i + 250),
        named (std::to_string (i)));
  }
  int frames_with_cues = 0;
  for (Time t = 0; t < ms (10400); t += ms (40)) {
    std::vector<std::string> expected;
    // The highest number has the earliest start, so counting down lists the expected cues in start
    // order, as select () returns them.
    for (int i = n - 1; i >= 0; i--) {
      const Time start = ms (10000 - 100 * i), end = start + ms (250);
      // The same rule as for single cues. For the frame at 2000 ms, starts after 1750 and before
      // 2040 count: 1800, 1900 and 2000, which are cues 82, 81 and 80.
      if (start < t + ms (40) && end > t)
        expected.push_back (std::to_string (i));
    }
    frames_with_cues += !expected.empty ();
    EXPECT_EQ (names (timeline.select (t, t + ms (40))), expected) << t;
  }
  // The cues cover 100 to 10250 ms without a hole, so the frames from 80 to 10240 ms, 255 of them,
  // have one. The check keeps the loop from passing on empty expectations.
  EXPECT_GT (frames_with_cues, 240);
}
TEST (Timeline, ClearForgetsCuesAndTheNextSelectionReportsTheChange)
{
  CueTimeline timeline;
  timeline.add (ms (0), ms (1000), named ("a"));
  timeline.advance (ms (2000));
  timeline.end_of_stream ();
  // Puts the cue into the last selection, against which the change after clear () is measured.
  EXPECT_EQ (timeline.select (ms (100), ms (200)).cues.size (), 1u);

  timeline.clear ();
  EXPECT_EQ (timeline.size (), 0u);
  EXPECT_FALSE (timeline.eos ());
  EXPECT_EQ (timeline.position (), kTimeNone);
  // The cue would still cover 200 to 300 ms, so the empty result comes from clear () and not from
  // time passing.
  const CueTimeline::Selection &s = timeline.select (ms (200), ms (300));
  EXPECT_TRUE (s.cues.empty ());
  EXPECT_TRUE (s.changed);
  // The change is reported once; the next empty selection equals the one before.
  EXPECT_FALSE (timeline.select (ms (300), ms (400)).changed);
}

/* Chains are counted and freed link by link: a million links freed by
 * gst_structure_free() alone would overflow the stack. */
constexpr const char *kWeight = "subtitle-attribute-font-shotcut/weight";

TEST (CueChains, CountingStopsPastTheLimit)
{
  GstBuffer *buffer = gst_buffer_new ();
  GstStructure *set = gst_sub_attributes_meta_add (buffer);
  take_chain (set, kWeight, foreign_chain (kWeight, 10));
  take_chain (set, "subtitle/raw-data", foreign_chain ("subtitle/raw-data", 5));
  // The links of both fields are added up: 10 and 5.
  EXPECT_EQ (subattroverlay::count_links (set, 100), 15u);
  // With a limit of 7 the answer is 8: counting stops at the first link past the limit, which is
  // enough to tell that there are too many without walking the rest.
  EXPECT_EQ (subattroverlay::count_links (set, 7), 8u);
  subattroverlay::release_cue (buffer);
}

TEST (CueChains, AMillionLinksAreFreedWithoutRecursion)
{
  CueTimeline timeline;
  GstBuffer *buffer = gst_buffer_new ();
  take_chain (gst_sub_attributes_meta_add (buffer), kWeight,
      foreign_chain (kWeight, 1000000));
  // The CuePtr is a temporary and the test keeps no reference, so from here on the timeline
  // decides when the chain is freed.
  ASSERT_TRUE (timeline.add (ms (0), ms (100), CuePtr (buffer)));
  EXPECT_EQ (timeline.select (ms (0), ms (40)).cues.size (), 1u);
  timeline.select (ms (100), ms (140));     /* over: the last reference */
  EXPECT_EQ (timeline.size (), 0u);
}

TEST (CueChains, AChainSomeoneElseHoldsIsLeftWhole)
{
  GstBuffer *buffer = gst_buffer_new ();
  take_chain (gst_sub_attributes_meta_add (buffer), kWeight,
      foreign_chain (kWeight, 3));
  // release_cue () uses up the reference it is given, here the extra one. The test still holds its
  // own, so the three links must stay: taking them apart would change a buffer another owner
  // reads.
  subattroverlay::release_cue (gst_buffer_ref (buffer));
  EXPECT_EQ (subattroverlay::count_links (
          gst_sub_attributes_meta_get_structure (buffer), 100), 3u);
  subattroverlay::release_cue (buffer);
}


/* ISO/IEC 14496-30 cuts a cue into a sample wherever another cue starts
 * or ends; the pieces arrive one by one and are shown as the one cue the
 * author wrote: one placement, no change of selection at the cut. */
struct Piece {
  // The first three make up the newest link of the cue; `sibling` is only the text of the older
  // link below it.
  const char *id, *align, *text, *sibling;
  Time start, end;
};

CuePtr
piece (const Piece &p)
{
  gst_sub_attributes_init ();
  GstBuffer *buffer = gst_buffer_new_memdup (p.text, strlen (p.text));
  GstStructure *cue = gst_structure_new ("subtitle-attribute/webvttcue",
      "webvtt-id", G_TYPE_STRING, p.id, "align", G_TYPE_STRING, p.align,
      "webvtt-text", G_TYPE_STRING, p.text, NULL);
  GstStructure *sibling = gst_structure_new ("subtitle-attribute/webvttcue",
      "webvtt-text", G_TYPE_STRING, p.sibling, NULL);
  // Setting a boxed field copies the structure, so the original remains to be freed here. The same
  // holds for `cue` below.
  gst_structure_set (cue, "sibling", GST_TYPE_STRUCTURE, sibling, NULL);
  gst_structure_free (sibling);
  GstStructure *top = gst_sub_attributes_meta_add (buffer);
  // names () needs this field; with the text as the name, a joined cue is found as "long".
  gst_structure_set (top, "name", G_TYPE_STRING, p.text, NULL);
  // The variant with a quark, because the type's field is looked up as a quark and not as a
  // string.
  gst_structure_id_set (top,
      gst_sub_attributes_type_to_quark (GST_SUB_ATTRI_TYPE_WEBVTTCUE),
      GST_TYPE_STRUCTURE, cue, NULL);
  gst_structure_free (cue);
  return CuePtr (buffer);
}

struct Continuation {
  const char *what;
  Piece second;
  std::size_t cues_held;        /* after both pieces */
};

void PrintTo (const Continuation &c, std::ostream *os) { *os << c.what; }

class Continuations : public ::testing::TestWithParam<Continuation> {};

TEST_P (Continuations, APieceThatContinuesACueExtendsIt)
{
  const Piece first { "a", "left", "long", "x", ms (0), ms (1000) };
  CueTimeline timeline;
  ASSERT_TRUE (timeline.add (first.start, first.end, piece (first)));
  // Shows the first piece before the second arrives, so what gets extended is a cue already in the
  // selection. It ends after this frame's start and is therefore still held.
  timeline.select (ms (960), ms (1000));
  const Piece &second = GetParam ().second;
  ASSERT_TRUE (timeline.add (second.start, second.end, piece (second)));
  EXPECT_EQ (timeline.size (), GetParam ().cues_held);
  // With two cues held, the frame at 1000 ms would replace one by the other and report a change,
  // even though they look alike.
  if (GetParam ().cues_held == 1) {
    /* the frame after the cut shows the same cue: nothing to draw again */
    EXPECT_FALSE (timeline.select (ms (1000), ms (1040)).changed);
    // This frame lies past the first piece's end at 1000 ms, so it shows "long" only if the cue
    // now lasts until 2000.
    EXPECT_EQ (names (timeline.select (ms (1960), ms (2000))),
        std::vector<std::string> { "long" });
  }
}

// Pieces are joined when identifier, settings and text agree and the second starts exactly where
// the first ends: 1000 ms joins, 1100 does not. The descriptions are used unaltered as test names,
// so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Timeline, Continuations, ::testing::Values (
    Continuation { "same_cue_from_its_end",
        { "a", "left", "long", "x", ms (1000), ms (2000) }, 1 },
    /* only the first link is compared: chains may differ further down */
    Continuation { "other_sibling_still_the_same_cue",
        { "a", "left", "long", "y", ms (1000), ms (2000) }, 1 },
    Continuation { "other_settings_another_cue",
        { "a", "right", "long", "x", ms (1000), ms (2000) }, 2 },
    Continuation { "other_identifier_another_cue",
        { "b", "left", "long", "x", ms (1000), ms (2000) }, 2 },
    Continuation { "other_text_another_cue",
        { "a", "left", "lung", "x", ms (1000), ms (2000) }, 2 },
    Continuation { "after_a_gap_another_cue",
        { "a", "left", "long", "x", ms (1100), ms (2000) }, 2 }),
    [] (const auto &info) { return std::string (info.param.what); });

TEST (Timeline, CuesWithoutACueLinkAreNeverJoined)
{
  CueTimeline timeline;
  // Equal names and touching times are not enough: these metas have no cue link to compare, so
  // both cues are kept.
  timeline.add (ms (0), ms (1000), named ("c"));
  timeline.add (ms (1000), ms (2000), named ("c"));
  EXPECT_EQ (timeline.size (), 2u);
}

}  // namespace
