/* The overlay's cue timeline: which cues each frame shows, when a frame
 * may go out, what flushing and the end of the text stream change. */
#include "cue-timeline.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

using subattroverlay::CueTimeline;
using subattroverlay::kTimeNone;
using subattroverlay::StructurePtr;
using subattroverlay::Time;

namespace {

constexpr Time ms (Time v) { return v * GST_MSECOND; }

StructurePtr
named (const std::string &name)
{
  return StructurePtr (gst_structure_new (name.c_str (), NULL, NULL));
}

std::vector<std::string>
names (const CueTimeline::Selection &s)
{
  std::vector<std::string> out;
  for (const GstStructure *c : s.cues)
    out.push_back (gst_structure_get_name (c));
  return out;
}

struct Cue {
  const char *name;
  Time start, end;
};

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

void PrintTo (const Case &c, std::ostream *os) { *os << c.what; }

class ActiveSets : public ::testing::TestWithParam<Case> {};

TEST_P (ActiveSets, FramesShowTheCuesThatIntersectThem)
{
  const Case &c = GetParam ();
  CueTimeline timeline;
  for (const Cue &cue : c.cues)
    timeline.add (cue.start, cue.end, named (cue.name));
  for (const Frame &f : c.frames) {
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
  EXPECT_FALSE (timeline.add (kTimeNone, ms (10), named ("no-start")));
  EXPECT_FALSE (timeline.add (ms (10), ms (10), named ("empty")));
  EXPECT_FALSE (timeline.add (ms (20), ms (10), named ("backwards")));
  EXPECT_TRUE (timeline.add (ms (10), ms (11), named ("kept")));
  EXPECT_EQ (timeline.size (), 1u);
}

TEST (Timeline, ForgetsCuesTheVideoPassed)
{
  CueTimeline timeline;
  for (int i = 0; i < 100; i++)
    timeline.add (ms (i * 100), ms (i * 100 + 50), named ("c"));
  timeline.select (ms (5000), ms (5040));
  EXPECT_EQ (timeline.size (), 50u);   /* cues 50..99 are ahead */
  EXPECT_EQ (timeline.count_from (ms (9000)), 10u);
}

/* A frame may go out once every cue that starts before its end is in. */
struct Completion {
  const char *what;
  void (*feed) (CueTimeline &);
  Time frame_end;
  bool complete;
};

void PrintTo (const Completion &c, std::ostream *os) { *os << c.what; }

class Completeness : public ::testing::TestWithParam<Completion> {};

TEST_P (Completeness, AFrameWaitsUntilTheTextReachesItsEnd)
{
  CueTimeline timeline;
  GetParam ().feed (timeline);
  EXPECT_EQ (timeline.complete_until (GetParam ().frame_end),
      GetParam ().complete) << GetParam ().what;
}

INSTANTIATE_TEST_SUITE_P (Timeline, Completeness, ::testing::Values (
    Completion { "nothing arrived", [] (CueTimeline &) {}, ms (100), false },
    Completion { "a cue starting before the frame's end: more may follow",
      [] (CueTimeline &t) { t.add (ms (50), ms (5000), named ("a")); },
      ms (100), false },
    Completion { "a cue starting at the frame's end",
      [] (CueTimeline &t) { t.add (ms (100), ms (200), named ("a")); },
      ms (100), true },
    Completion { "a gap past the frame",
      [] (CueTimeline &t) { t.advance (ms (150)); }, ms (100), true },
    Completion { "a gap that does not reach it",
      [] (CueTimeline &t) { t.advance (ms (99)); }, ms (100), false },
    Completion { "positions never move back",
      [] (CueTimeline &t) { t.advance (ms (300)); t.advance (ms (10)); },
      ms (200), true },
    Completion { "end of stream",
      [] (CueTimeline &t) { t.end_of_stream (); }, ms (100000), true },
    Completion { "cleared after the end of stream",
      [] (CueTimeline &t) { t.end_of_stream (); t.clear (); }, ms (100),
      false }));

TEST (Timeline, ClearForgetsCuesAndTheNextSelectionReportsTheChange)
{
  CueTimeline timeline;
  timeline.add (ms (0), ms (1000), named ("a"));
  timeline.advance (ms (2000));
  timeline.end_of_stream ();
  EXPECT_EQ (timeline.select (ms (100), ms (200)).cues.size (), 1u);

  timeline.clear ();
  EXPECT_EQ (timeline.size (), 0u);
  EXPECT_FALSE (timeline.eos ());
  EXPECT_EQ (timeline.position (), kTimeNone);
  const CueTimeline::Selection &s = timeline.select (ms (200), ms (300));
  EXPECT_TRUE (s.cues.empty ());
  EXPECT_TRUE (s.changed);
  EXPECT_FALSE (timeline.select (ms (300), ms (400)).changed);
}

}  // namespace
