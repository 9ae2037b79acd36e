/* Cue timeline of the overlay element (see cue-timeline.h). */
#include "cue-timeline.h"

#include <algorithm>
#include <utility>

namespace subattroverlay {

namespace {

/* Text track cue order: start ascending, end descending; among equal
 * keys the cue added first comes first (insertion uses upper_bound). A
 * cue without end sorts as the shortest. */
template <typename C>
bool
before (const C &a, const C &b)
{
  if (a.start != b.start)
    return a.start < b.start;
  const Time ae = a.end == kTimeNone ? a.start : a.end;
  const Time be = b.end == kTimeNone ? b.start : b.end;
  return ae > be;
}

}  // namespace

bool
CueTimeline::add (Time start, Time end, StructurePtr attributes)
{
  if (start == kTimeNone || (end != kTimeNone && end <= start))
    return false;
  advance (start);
  Cue cue { start, end, next_serial_++, std::move (attributes) };
  auto at = std::upper_bound (cues_.begin (), cues_.end (), cue,
      [] (const Cue &a, const Cue &b) { return before (a, b); });
  cues_.insert (at, std::move (cue));
  return true;
}

void
CueTimeline::advance (Time position)
{
  if (position == kTimeNone)
    return;
  if (position_ == kTimeNone || position > position_)
    position_ = position;
}

void
CueTimeline::end_of_stream ()
{
  eos_ = true;
}

void
CueTimeline::clear ()
{
  cues_.clear ();
  shown_once_.clear ();
  position_ = kTimeNone;
  eos_ = false;
}

bool
CueTimeline::complete_until (Time frame_end) const
{
  return eos_ || (position_ != kTimeNone && position_ >= frame_end);
}

const CueTimeline::Selection &
CueTimeline::select (Time start, Time end)
{
  std::vector<std::uint64_t> &serials = serials_;
  serials.clear ();
  selection_.cues.clear ();
  shown_once_.clear ();

  for (auto it = cues_.begin (); it != cues_.end ();) {
    const bool once = it->end == kTimeNone;
    const bool over = once ? it->start < start : it->end <= start;
    if (over) {
      it = cues_.erase (it);
      continue;
    }
    if (it->start >= end)
      break;                    /* sorted by start: none later shows */
    selection_.cues.push_back (it->attributes.get ());
    serials.push_back (it->serial);
    if (once) {
      /* shown on this frame, never again; kept until the next select()
       * as the selection points into it */
      shown_once_.push_back (std::move (*it));
      it = cues_.erase (it);
    } else
      ++it;
  }

  selection_.changed = serials != selected_;
  std::swap (serials, selected_);       /* both keep their capacity */
  return selection_;
}

std::size_t
CueTimeline::count_from (Time time) const
{
  return std::count_if (cues_.begin (), cues_.end (),
      [time] (const Cue &c) { return c.start >= time; });
}

}  // namespace subattroverlay
