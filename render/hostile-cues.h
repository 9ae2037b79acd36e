/* Cue sets a hostile or unlucky producer hands the renderer, shared by
 * the renderer's tests and its benchmark: many cues at once, very long
 * text, very long font chains. Chains are linked by hand (each link takes
 * the previous one) so that building one costs time linear in its links;
 * the library's builders copy the sibling they are given. */
#pragma once

#include <gstsubattributes.h>

#include <string>
#include <vector>

namespace hostile {

/* Makes @older the sibling of @newer, taking it. */
inline GstStructure *
link (GstStructure *newer, GstStructure *older)
{
  if (older != nullptr) {
    GValue value = G_VALUE_INIT;
    g_value_init (&value, GST_TYPE_STRUCTURE);
    g_value_take_boxed (&value, older);
    gst_structure_take_value (newer, "sibling", &value);
  }
  return newer;
}

/* An attribute set as the buffer meta carries it; takes the attributes. */
inline GstStructure *
cue_set (std::vector<GstStructure *> attributes)
{
  GstStructure *set = gst_structure_new_empty ("GstSubAttributesMeta");
  for (GstStructure *a : attributes) {
    GValue value = G_VALUE_INIT;
    g_value_init (&value, GST_TYPE_STRUCTURE);
    g_value_take_boxed (&value, a);
    gst_structure_take_value (set, gst_structure_get_name (a), &value);
  }
  return set;
}

/* WebVTT settings in the encodings of docs/webvtt-mapping.md. */
inline GstStructure *
settings (float line, int linenum, float size, float position)
{
  return gst_sub_attributes_webvttcue_add (nullptr, line, linenum, 0, 1, size, position,
      position < 0 ? 3 : 1, 0);
}

inline GstStructure *
text_cue (const std::string &text, GstStructure *webvtt = nullptr)
{
  return cue_set ({gst_sub_attributes_rawdata_add (nullptr, text.c_str ()),
      webvtt ? webvtt : settings (0, 0, 100, -1)});
}

/* @n cues with line auto: they stack up from the bottom. */
inline std::vector<GstStructure *>
default_cues (size_t n)
{
  std::vector<GstStructure *> cues;
  for (size_t i = 0; i < n; i++)
    cues.push_back (text_cue ("Cue " + std::to_string (i)));
  return cues;
}

/* @n cues at percentage lines and positions on a grid of 10 rows × 5
 * columns: past the first 50, cues fall on taken cells and the overlap
 * rule moves them away from the others. */
inline std::vector<GstStructure *>
percentage_cues (size_t n)
{
  std::vector<GstStructure *> cues;
  for (size_t i = 0; i < n; i++)
    cues.push_back (text_cue ("Cue " + std::to_string (i),
        settings (float (i % 10) * 10 + 5, 2, 20, float ((i / 10) % 5) * 20 + 10)));
  return cues;
}

/* @bytes of words: paragraphs of @words_per_line words when it is not 0,
 * else one line. */
inline std::string
words (size_t bytes, size_t words_per_line = 0)
{
  std::string text;
  text.reserve (bytes);
  for (size_t w = 1; text.size () + 6 <= bytes; w++)
    text += (words_per_line && w % words_per_line == 0) ? "word\n" : "word ";
  text.resize (bytes, 'x');
  return text;
}

/* A cue of @text_bytes of text whose size shortcut chain has @links
 * links, link i (oldest first) over bytes [i mod text, text): nested
 * ranges, each cutting the text at a new place. At the line 0%, so that
 * text taller than the frame is cut, not removed. */
inline GstStructure *
font_chain_cue (size_t links, size_t text_bytes)
{
  GstStructure *chain = nullptr;
  for (size_t i = 0; i < links; i++)
    chain = link (gst_sub_attributes_font_sc_size_add (nullptr, guint (i % text_bytes),
        guint (text_bytes), 4.0f + float (i % 3)), chain);
  return cue_set ({gst_sub_attributes_rawdata_add (nullptr, words (text_bytes).c_str ()),
      settings (0, 2, 100, -1), chain});
}

}  // namespace hostile
