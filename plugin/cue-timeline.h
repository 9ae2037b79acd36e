/* Cue timeline of the overlay element: which cues a video frame shows,
 * and whether a frame must still wait for cues that can come.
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
 * rendering rules place them.
 *
 * A cue is held as a reference to the buffer that carried it: its
 * attributes are read from the buffer's meta, never copied. */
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

/* Drops a reference to a cue's buffer. The last reference takes the
 * attribute chains apart link by link first: a foreign chain of a million
 * links freed by gst_structure_free() would recurse once per link. */
void release_cue (GstBuffer *buffer);

struct CueRelease {
  void operator() (GstBuffer *b) const { release_cue (b); }
};
using CuePtr = std::unique_ptr<GstBuffer, CueRelease>;

/* How many links the chains of one cue may hold (every structure reached
 * through structure-valued fields, the meta's own excluded); counting
 * stops at the first one past it. */
std::size_t count_links (const GstStructure *attributes, std::size_t limit);

/* Whether the cue `later` continues `earlier` as one cue cut in pieces
 * (ISO/IEC 14496-30 samples): the same identifier, settings, text and
 * region. Only the first link of the cue and region chains and the
 * buffers' texts are compared, never whole chains. */
bool continues (const GstStructure *earlier, GstBuffer *earlier_buffer,
    const GstStructure *later, GstBuffer *later_buffer);

class CueTimeline {
 public:
  /* While the text arrives in order (no cue starts before one that came
   * earlier), the text pad waits once this many cues lie ahead of the
   * video: they all start later, so the frames before them are complete. */
  static constexpr std::size_t kMaxCuesAhead = 64;
  /* Once the text has gone backwards (a cue starts before one that came
   * earlier), any later cue may belong before the video: cues are sorted
   * in as they come, and the text pad waits only once this many are
   * held. Past it the video plays on, and cues that then arrive after the
   * video passed their end are dropped (the element says so on the bus). */
  static constexpr std::size_t kMaxCuesHeld = 4096;

  /* The cues one frame shows. `changed` is false when the set is the one
   * the previous select() returned (same cues, same order), so the
   * drawing made for it can be reused. */
  struct Selection {
    std::vector<const GstStructure *> cues;
    bool changed = false;
  };

  /* Plain text (text/x-raw without the meta: Matroska's S_TEXT, MP4's
   * tx3g, subparse) is taken as textoverlay takes it, one cue after
   * another: a cue stands for the text up to its end, one without end
   * lasts until the next cue, a GAP (end_open_cues()) or the end of the
   * text, and a frame waits only while the text is at or before the
   * frame's start. Demuxers interleave such text with the video
   * (matroskademux sends its GAPs half a second behind it), so a frame
   * that waited for text up to its own end could wait for a block that
   * the demuxer cannot reach while the frame is held. Cues with the meta
   * overlap freely and a frame waits for all that start before its end. */
  void set_plain_text (bool plain) { plain_ = plain; }

  /* Plain text: a cue without end held ends at `at` (the start of a GAP,
   * the position at the end of the text), on the frame that covers its
   * start at least. */
  void end_open_cues (Time at);

  /* Adds a cue shown over [start, end), its attributes in the buffer's
   * GstSubAttributesMeta. A cue without end (end == kTimeNone, a buffer
   * without duration) is shown on the frame that covers its start only
   * (plain text: until it ends, see set_plain_text()).
   * A cue with end <= start other than that is dropped; so is one without
   * start or without the meta. A cue that starts where a held one ends
   * and continues it (continues()) extends that one instead: the frames
   * see one cue, placed once. Returns whether it was kept. */
  bool add (Time start, Time end, CuePtr cue);

  /* No cue starts before `position` any more (a GAP event, the start of
   * a new text segment): frames before it need not wait. */
  void advance (Time position);

  /* No cue ends after `end` (the stop of the text segment): a frame
   * waits at most for the cues that start before it. kTimeNone: none. */
  void end_at (Time end) { end_ = end; }

  /* The text stopped for now (a GAP without duration, as
   * streamsynchronizer sends while it holds a finished stream's EOS, or
   * STREAM_GROUP_DONE): no frame waits until the text starts a new
   * segment (resume()) or stream (clear()). Cues still come in. */
  void stall () { stalled_ = true; end_open_cues (position_); }
  void resume () { stalled_ = false; }
  bool stalled () const { return stalled_; }

  /* End of the text stream: no cue comes any more. */
  void end_of_stream ();
  bool eos () const { return eos_; }

  /* Forgets every cue, the position, the order, the stall and the end of
   * stream (a flush or a new text stream). The last selection's pointers
   * die with the cues; the next selection counts as changed when the one
   * before showed cues. */
  void clear ();

  /* True when no cue that the frame [start, end) would show can still
   * come: the text ended or stalled, the text segment ends before the
   * frame starts, or, while the text is in order, the text reached
   * `end` (or the end of its segment); plain text, past `start`. A
   * frame that is not complete waits for text (when the element waits at
   * all). */
  bool complete_for (Time start, Time end) const;

  /* The cues that the frame [start, end) shows. Cues that ended at or
   * before `start` are dropped for good (video only moves forward within
   * a segment), as are cues without end once a frame has shown them. */
  const Selection &select (Time start, Time end);

  /* Whether the text pad should wait for the video at `video_position`
   * (kTimeNone before the first frame): kMaxCuesAhead cues ahead of it
   * while in order, kMaxCuesHeld held once not. */
  bool full (Time video_position) const;

  /* The number of cues held that start at or after `time`. */
  std::size_t count_from (Time time) const;

  std::size_t size () const { return cues_.size (); }
  /* The highest start time or position seen, kTimeNone before any. */
  Time position () const { return position_; }
  /* False once a cue started before one that came earlier. */
  bool in_order () const { return in_order_; }
  /* Takes the text to be in order again from here on (it went quiet
   * after going backwards). */
  void assume_in_order () { in_order_ = true; }

 private:
  struct Cue {
    Time start, end;            /* end kTimeNone: this frame only */
    bool open;                  /* plain text without end: until the next */
    std::uint64_t serial;       /* arrival order, identity */
    CuePtr buffer;
    const GstStructure *attributes;     /* the buffer's meta */
  };

  std::vector<Cue> cues_;       /* in text track cue order */
  std::vector<Cue> shown_once_; /* cues without end the last selection showed */
  std::vector<std::uint64_t> selected_;   /* serials of the last selection */
  std::vector<std::uint64_t> serials_;    /* select()'s scratch, reused per frame */
  Selection selection_;
  Time position_ = kTimeNone;
  Time last_start_ = kTimeNone; /* the latest start of a cue added */
  Time end_ = kTimeNone;
  std::uint64_t next_serial_ = 0;
  bool eos_ = false;
  bool stalled_ = false;
  bool in_order_ = true;
  bool plain_ = false;
};

}  // namespace subattroverlay
