/* Cue timeline of the overlay element: which cues a video frame shows.
 *
 * Plain C++17 over running times, no locking and no GObject: the element
 * (gstsubattroverlay.cpp) converts timestamps through its segments and
 * holds its lock around every call; tests drive it directly.
 *
 * A subtitle buffer is a cue shown from its running time for its
 * duration. Unlike textoverlay, which keeps one text buffer, any number
 * of cues may be active at once (WebVTT cues overlap freely). A frame
 * covering [start, end) shows every cue whose interval intersects it, in
 * the standard's text track cue order (start time ascending, then end
 * time descending, then arrival order), the order in which the WebVTT
 * rendering rules place them. */
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace subattroverlay {

/* A running time in nanoseconds; kTimeNone for none (GST_CLOCK_TIME_NONE). */
using Time = std::uint64_t;
constexpr Time kTimeNone = GST_CLOCK_TIME_NONE;

struct StructureFree {
  void operator() (GstStructure *s) const { gst_structure_free (s); }
};
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;

class CueTimeline {
 public:
  /* The cues one frame shows. `changed` is false when the set is the one
   * the previous select() returned (same cues, same order), so the
   * drawing made for it can be reused. */
  struct Selection {
    std::vector<const GstStructure *> cues;
    bool changed = false;
  };

  /* Adds a cue shown over [start, end). A cue without end (end ==
   * kTimeNone, a buffer without duration) is shown on the frame that
   * covers its start only. A cue with end <= start other than that is
   * dropped; so is one without start. Returns whether it was kept. */
  bool add (Time start, Time end, StructurePtr attributes);

  /* No cue starts before `position` any more (a GAP event, the start of
   * a new text segment): frames before it need not wait. */
  void advance (Time position);

  /* End of the text stream: no cue comes any more. */
  void end_of_stream ();
  bool eos () const { return eos_; }

  /* Forgets every cue, the position and the end of stream (a flush or a
   * new text stream). The last selection's pointers die with the cues;
   * the next selection counts as changed when the one before showed
   * cues. */
  void clear ();

  /* True when every cue that starts before `frame_end` has arrived: the
   * text stream ended or reached `frame_end`. A frame that is not
   * complete waits for text (when the element waits at all). */
  bool complete_until (Time frame_end) const;

  /* The cues that the frame [start, end) shows. Cues that ended at or
   * before `start` are dropped for good (video only moves forward within
   * a segment), as are cues without end once a frame has shown them. */
  const Selection &select (Time start, Time end);

  /* The number of cues held that start at or after `time`: the text pad
   * blocks while too many cues wait ahead of the video. */
  std::size_t count_from (Time time) const;

  std::size_t size () const { return cues_.size (); }
  /* The highest start time or position seen, kTimeNone before any. */
  Time position () const { return position_; }

 private:
  struct Cue {
    Time start, end;            /* end kTimeNone: this frame only */
    std::uint64_t serial;       /* arrival order, identity */
    StructurePtr attributes;
  };

  std::vector<Cue> cues_;       /* in text track cue order */
  std::vector<Cue> shown_once_; /* cues without end the last selection showed */
  std::vector<std::uint64_t> selected_;   /* serials of the last selection */
  std::vector<std::uint64_t> serials_;    /* select()'s scratch, reused per frame */
  Selection selection_;
  Time position_ = kTimeNone;
  std::uint64_t next_serial_ = 0;
  bool eos_ = false;
};

}  // namespace subattroverlay
