#include "plain-text-core.h"

#include <pango/pango.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "gstsubattributesmeta.h"

namespace subattributes {

namespace {

using subrip::Element;
using subrip::Tag;

/* One Pango attribute as the SubRip elements it stands for (a font_desc
 * may give family, weight and style at once). Sizes are left out: a
 * markup size is in points of the font, not relative to the frame. */
void elements_of(PangoAttribute *attr, std::vector<Element> &out) {
  auto add = [&](Tag tag) {
    Element e;
    e.tag = tag;
    e.start = attr->start_index;
    e.stop = attr->end_index;
    out.push_back(std::move(e));
    return &out.back();
  };
  switch (attr->klass->type) {
    case PANGO_ATTR_WEIGHT:
      if (reinterpret_cast<PangoAttrInt *>(attr)->value >= PANGO_WEIGHT_SEMIBOLD) add(Tag::Bold);
      break;
    case PANGO_ATTR_STYLE:
      if (reinterpret_cast<PangoAttrInt *>(attr)->value != PANGO_STYLE_NORMAL) add(Tag::Italic);
      break;
    case PANGO_ATTR_UNDERLINE:
      if (reinterpret_cast<PangoAttrInt *>(attr)->value != PANGO_UNDERLINE_NONE) add(Tag::Underline);
      break;
    case PANGO_ATTR_STRIKETHROUGH:
      if (reinterpret_cast<PangoAttrInt *>(attr)->value) add(Tag::Strike);
      break;
    case PANGO_ATTR_FOREGROUND: {
      const PangoColor &c = reinterpret_cast<PangoAttrColor *>(attr)->color;
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.red >> 8, c.green >> 8, c.blue >> 8);
      add(Tag::Font)->color = hex;
      break;
    }
    case PANGO_ATTR_FAMILY:
      add(Tag::Font)->face = reinterpret_cast<PangoAttrString *>(attr)->value;
      break;
    case PANGO_ATTR_FONT_DESC: {
      const PangoFontDescription *desc = reinterpret_cast<PangoAttrFontDesc *>(attr)->desc;
      const PangoFontMask set = pango_font_description_get_set_fields(desc);
      if ((set & PANGO_FONT_MASK_FAMILY) && pango_font_description_get_family(desc))
        add(Tag::Font)->face = pango_font_description_get_family(desc);
      if ((set & PANGO_FONT_MASK_WEIGHT) && pango_font_description_get_weight(desc) >= PANGO_WEIGHT_SEMIBOLD)
        add(Tag::Bold);
      if ((set & PANGO_FONT_MASK_STYLE) && pango_font_description_get_style(desc) != PANGO_STYLE_NORMAL)
        add(Tag::Italic);
      break;
    }
    default:
      break;
  }
}

/* Markup through Pango; override blocks taken out of its text and read
 * by the SubRip rules. */
subrip::CueText read_markup(std::string_view markup) {
  PangoAttrList *attrs = nullptr;
  char *text = nullptr;
  if (!pango_parse_markup(markup.data(), static_cast<int>(markup.size()), 0, &attrs, &text, nullptr, nullptr)) {
    subrip::CueText plain;
    plain.plain.assign(markup);
    return plain;
  }
  const std::string parsed = text;
  g_free(text);

  subrip::CueText out;
  std::string blocks;                 // every {\…} block, in order
  std::vector<std::uint32_t> removed_before(parsed.size() + 1, 0);
  std::uint32_t removed = 0;
  for (std::size_t i = 0; i < parsed.size();) {
    removed_before[i] = removed;
    const std::size_t close = parsed.compare(i, 2, "{\\") == 0 ? parsed.find('}', i) : std::string::npos;
    if (close != std::string::npos) {
      blocks.append(parsed, i, close + 1 - i);
      for (std::size_t j = i; j <= close; ++j) removed_before[j] = removed;
      removed += static_cast<std::uint32_t>(close + 1 - i);
      i = close + 1;
      continue;
    }
    out.plain += parsed[i++];
  }
  removed_before[parsed.size()] = removed;
  if (!blocks.empty()) {
    const subrip::CueText placed = subrip::parse_cue_text(blocks);
    out.alignment = placed.alignment;
    out.pos_x = placed.pos_x;
    out.pos_y = placed.pos_y;
  }

  GSList *list = pango_attr_list_get_attributes(attrs);
  for (GSList *l = list; l; l = l->next) elements_of(static_cast<PangoAttribute *>(l->data), out.elements);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
  pango_attr_list_unref(attrs);

  const auto moved = [&](std::uint32_t at) {
    const std::size_t clamped = std::min<std::size_t>(at, parsed.size());
    return static_cast<std::uint32_t>(clamped - removed_before[clamped]);
  };
  for (Element &e : out.elements) {
    e.start = moved(e.start);
    e.stop = moved(e.stop);
  }
  out.elements.erase(std::remove_if(out.elements.begin(), out.elements.end(),
                                    [](const Element &e) { return e.stop <= e.start; }),
                     out.elements.end());
  std::stable_sort(out.elements.begin(), out.elements.end(),
                   [](const Element &a, const Element &b) { return a.start < b.start; });
  return out;
}

}  // namespace

subrip::CueText read_plain_text(std::string_view text, PlainTextFormat format) {
  return format == PlainTextFormat::PangoMarkup ? read_markup(text) : subrip::parse_cue_text(text);
}

GstBuffer *with_attributes(GstBuffer *buffer, PlainTextFormat format) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return nullptr;
  subrip::Cue cue;
  cue.text.assign(reinterpret_cast<const char *>(map.data), map.size);
  gst_buffer_unmap(buffer, &map);
  /* a text buffer may end in NULs (tx3g, some muxers) */
  cue.text.erase(std::find(cue.text.begin(), cue.text.end(), '\0'), cue.text.end());
  if (!g_utf8_validate(cue.text.data(), static_cast<gssize>(cue.text.size()), nullptr)) {
    gchar *valid = g_utf8_make_valid(cue.text.data(), static_cast<gssize>(cue.text.size()));
    cue.text = valid;
    g_free(valid);
  }
  if (GST_BUFFER_PTS_IS_VALID(buffer)) cue.start = GST_BUFFER_PTS(buffer) / double(GST_SECOND);
  if (GST_BUFFER_DURATION_IS_VALID(buffer)) cue.end = cue.start + GST_BUFFER_DURATION(buffer) / double(GST_SECOND);

  webvtt::AttributeSet set = subrip::map_cue(cue, read_plain_text(cue.text, format));
  GstBuffer *copy = gst_buffer_copy(buffer);
  GstStructure *fields = gst_sub_attributes_meta_add(copy);
  for (int kind = 0; kind < GST_SUB_ATTRI_TYPE_UNKNOWN; kind++) {
    GstStructure *chain = set.take_chain(static_cast<GstSubAttriType>(kind));
    if (chain == nullptr) continue;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GST_TYPE_STRUCTURE);
    g_value_take_boxed(&value, chain);
    gst_structure_id_take_value(fields, gst_sub_attributes_type_to_quark(static_cast<GstSubAttriType>(kind)), &value);
  }
  return copy;
}

}  // namespace subattributes
