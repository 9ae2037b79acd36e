/* Cue timeline of the overlay element (see cue-timeline.h). */
#include "cue-timeline.h"

#include "gstsubattributesmeta.h"

#include <gstsubattributes.h>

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

/* Calls `visit` on each structure held in a field of `s`; stops early
 * when it returns false. */
template <typename Visit>
bool
each_nested (const GstStructure *s, Visit visit)
{
  const guint n = gst_structure_n_fields (s);
  for (guint i = 0; i < n; i++) {
    const GValue *v = gst_structure_get_value (s, gst_structure_nth_field_name (s, i));
    if (GST_VALUE_HOLDS_STRUCTURE (v) && gst_value_get_structure (v) != nullptr
        && !visit (gst_value_get_structure (v)))
      return false;
  }
  return true;
}

/* The first link of one kind of chain in a cue's attributes, or NULL. */
const GstStructure *
head_of (const GstStructure *attributes, GstSubAttriType kind)
{
  const GValue *v = gst_structure_id_get_value (attributes,
      gst_sub_attributes_type_to_quark (kind));
  return v != nullptr && GST_VALUE_HOLDS_STRUCTURE (v) ?
      gst_value_get_structure (v) : nullptr;
}

/* Two links with the same values, the links and buffers they hold aside
 * (the style sheets are compared by their identifier field). */
bool
same_link (const GstStructure *a, const GstStructure *b)
{
  if (a == nullptr || b == nullptr)
    return a == b;
  if (gst_structure_n_fields (a) != gst_structure_n_fields (b))
    return false;
  return gst_structure_foreach (a, [] (GQuark field, const GValue *v,
          gpointer other) -> gboolean {
        if (GST_VALUE_HOLDS_STRUCTURE (v) || GST_VALUE_HOLDS_BUFFER (v))
          return TRUE;
        const GValue *w = gst_structure_id_get_value (
            static_cast<const GstStructure *> (other), field);
        return w != nullptr && gst_value_compare (v, w) == GST_VALUE_EQUAL;
      }, const_cast<GstStructure *> (b));
}

bool
same_text (GstBuffer *a, GstBuffer *b)
{
  const gsize size = gst_buffer_get_size (a);
  if (size != gst_buffer_get_size (b))
    return false;
  GstMapInfo map;
  if (size == 0 || !gst_buffer_map (b, &map, GST_MAP_READ))
    return size == 0;
  const bool same = gst_buffer_memcmp (a, 0, map.data, size) == 0;
  gst_buffer_unmap (b, &map);
  return same;
}

}  // namespace

bool
continues (const GstStructure *earlier, GstBuffer *earlier_buffer,
    const GstStructure *later, GstBuffer *later_buffer)
{
  const GstStructure *cue = head_of (earlier, GST_SUB_ATTRI_TYPE_WEBVTTCUE);
  return cue != nullptr
      && same_link (cue, head_of (later, GST_SUB_ATTRI_TYPE_WEBVTTCUE))
      && same_link (head_of (earlier, GST_SUB_ATTRI_TYPE_REGION),
          head_of (later, GST_SUB_ATTRI_TYPE_REGION))
      && same_text (earlier_buffer, later_buffer);
}

std::size_t
count_links (const GstStructure *attributes, std::size_t limit)
{
  std::size_t count = 0;
  std::vector<const GstStructure *> pending { attributes };
  while (!pending.empty () && count <= limit) {
    const GstStructure *s = pending.back ();
    pending.pop_back ();
    each_nested (s, [&] (const GstStructure *link) {
      pending.push_back (link);
      return ++count <= limit;
    });
  }
  return count;
}

void
release_cue (GstBuffer *buffer)
{
  if (buffer == nullptr)
    return;
  GstStructure *top = GST_MINI_OBJECT_REFCOUNT_VALUE (buffer) == 1
      && gst_buffer_is_writable (buffer) ?
      gst_sub_attributes_meta_get_structure (buffer) : nullptr;
  if (top != nullptr) {
    /* Every structure reached, parents before children; emptied from the
     * last, so that each one freed holds no structure any more. */
    std::vector<GstStructure *> links { top };
    for (std::size_t i = 0; i < links.size (); i++)
      each_nested (links[i], [&] (const GstStructure *link) {
        links.push_back (const_cast<GstStructure *> (link));
        return true;
      });
    if (links.size () > 1) {
      std::vector<const gchar *> nested;
      for (auto it = links.rbegin (); it != links.rend (); ++it) {
        nested.clear ();
        const guint n = gst_structure_n_fields (*it);
        for (guint f = 0; f < n; f++) {
          const gchar *name = gst_structure_nth_field_name (*it, f);
          if (GST_VALUE_HOLDS_STRUCTURE (gst_structure_get_value (*it, name)))
            nested.push_back (name);
        }
        for (const gchar *name : nested)
          gst_structure_remove_field (*it, name);
      }
    }
  }
  gst_buffer_unref (buffer);
}

bool
CueTimeline::add (Time start, Time end, CuePtr cue)
{
  const GstStructure *attributes = cue ?
      gst_sub_attributes_meta_get_structure (cue.get ()) : nullptr;
  if (attributes == nullptr || start == kTimeNone
      || (end != kTimeNone && end <= start))
    return false;
  /* GAPs and segments move the position only roughly: cues alone tell
   * the order */
  if (last_start_ != kTimeNone && start < last_start_)
    in_order_ = false;
  if (last_start_ == kTimeNone || start > last_start_)
    last_start_ = start;
  if (plain_) {
    /* the next cue of plain text ends the one without end, and the text
     * is complete up to the end of this one */
    end_open_cues (start);
    advance (end == kTimeNone ? start : end);
  } else {
    advance (start);
  }
  /* A piece that continues a cue (ISO/IEC 14496-30 splits a cue wherever
   * another starts or ends) extends it: same placement, one cue. */
  for (auto it = cues_.begin (); it != cues_.end (); ++it) {
    if (it->end != start || end == kTimeNone
        || !continues (it->attributes, it->buffer.get (), attributes, cue.get ()))
      continue;
    Cue extended = std::move (*it);
    cues_.erase (it);
    extended.end = end;
    auto at = std::upper_bound (cues_.begin (), cues_.end (), extended,
        [] (const Cue &a, const Cue &b) { return before (a, b); });
    cues_.insert (at, std::move (extended));
    return true;
  }
  Cue c { start, end, plain_ && end == kTimeNone, next_serial_++, std::move (cue),
    attributes };
  auto at = std::upper_bound (cues_.begin (), cues_.end (), c,
      [] (const Cue &a, const Cue &b) { return before (a, b); });
  cues_.insert (at, std::move (c));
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
CueTimeline::end_open_cues (Time at)
{
  bool ended = false;
  for (Cue &c : cues_) {
    if (!c.open)
      continue;
    c.open = false;
    c.end = at != kTimeNone && at > c.start ? at : c.start + 1;
    ended = true;
  }
  if (ended)
    std::stable_sort (cues_.begin (), cues_.end (),
        [] (const Cue &a, const Cue &b) { return before (a, b); });
}

void
CueTimeline::end_of_stream ()
{
  eos_ = true;
  end_open_cues (position_);
}

void
CueTimeline::clear ()
{
  cues_.clear ();
  shown_once_.clear ();
  position_ = kTimeNone;
  last_start_ = kTimeNone;
  end_ = kTimeNone;
  eos_ = false;
  stalled_ = false;
  in_order_ = true;
}

bool
CueTimeline::complete_for (Time start, Time end) const
{
  if (eos_ || stalled_ || (end_ != kTimeNone && start >= end_))
    return true;
  if (plain_)                   /* in order or not, as textoverlay */
    return position_ != kTimeNone && position_ > start;
  if (!in_order_)
    return false;
  return position_ != kTimeNone && position_ >= std::min (end, end_);
}

const CueTimeline::Selection &
CueTimeline::select (Time start, Time end)
{
  std::vector<std::uint64_t> &serials = serials_;
  serials.clear ();
  selection_.cues.clear ();
  shown_once_.clear ();

  for (auto it = cues_.begin (); it != cues_.end ();) {
    const bool once = it->end == kTimeNone && !it->open;
    const bool over = !it->open && (once ? it->start < start : it->end <= start);
    if (over) {
      it = cues_.erase (it);
      continue;
    }
    if (it->start >= end)
      break;                    /* sorted by start: none later shows */
    selection_.cues.push_back (it->attributes);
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

bool
CueTimeline::full (Time video_position) const
{
  if (!in_order_)
    return cues_.size () > kMaxCuesHeld;
  return count_from (video_position == kTimeNone ? 0 : video_position) > kMaxCuesAhead;
}

std::size_t
CueTimeline::count_from (Time time) const
{
  return std::count_if (cues_.begin (), cues_.end (),
      [time] (const Cue &c) { return c.start >= time; });
}

}  // namespace subattroverlay
