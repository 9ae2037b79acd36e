#include "plain-text-core.h"

#include <pango/pango.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "meta-chains.h"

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

const char *tag_name(Tag tag) {
  switch (tag) {
    case Tag::Bold: return "b";
    case Tag::Italic: return "i";
    case Tag::Underline: return "u";
    case Tag::Strike: return "s";
    case Tag::Font: break;
  }
  return "font";
}

/* Markup through Pango, its spans written back as SubRip tags into the
 * text, which the SubRip rules then read: the text may hold SubRip's own
 * tags too, which matroskademux escapes into S_TEXT/UTF8's markup and
 * subparse leaves in ({\an8}). */
subrip::CueText read_markup(std::string_view markup) {
  PangoAttrList *attrs = nullptr;
  char *text = nullptr;
  if (!pango_parse_markup(markup.data(), static_cast<int>(markup.size()), 0, &attrs, &text, nullptr, nullptr))
    return subrip::parse_cue_text(markup);
  const std::string parsed = text;
  g_free(text);

  std::vector<Element> spans;
  GSList *list = pango_attr_list_get_attributes(attrs);
  for (GSList *l = list; l; l = l->next) elements_of(static_cast<PangoAttribute *>(l->data), spans);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
  pango_attr_list_unref(attrs);

  std::string tagged;
  for (std::size_t at = 0; at <= parsed.size(); ++at) {
    /* closed before opened, the innermost first */
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
      if (std::min<std::size_t>(it->stop, parsed.size()) == at && it->start < at)
        tagged += std::string("</") + tag_name(it->tag) + ">";
    for (const Element &e : spans) {
      if (e.start != at || std::min<std::size_t>(e.stop, parsed.size()) <= at) continue;
      tagged += std::string("<") + tag_name(e.tag);
      if (!e.color.empty()) tagged += " color=\"" + e.color + "\"";
      if (!e.face.empty()) {
        std::string face = e.face;
        /* neither may end the SubRip attribute or tag early */
        face.erase(std::remove_if(face.begin(), face.end(), [](char c) { return c == '"' || c == '>'; }),
                   face.end());
        tagged += " face=\"" + face + "\"";
      }
      tagged += ">";
    }
    if (at < parsed.size()) tagged += parsed[at];
  }
  return subrip::parse_cue_text(tagged);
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
  move_chains_into_meta(set, copy);
  return copy;
}

}  // namespace subattributes
