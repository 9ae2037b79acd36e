/* Plain text cues (text/x-raw without a GstSubAttributesMeta) as
 * attributes, for subattroverlay: SubRip in Matroska (S_TEXT/UTF8, tags
 * left in the text), tx3g from MP4, and subparse's Pango markup for its
 * formats. Both formats go through the SubRip mapping
 * (docs/subrip-mapping.md), so a cue looks as it does from
 * subattrsrtparse; text without tags is a default WebVTT cue (bottom
 * centre). See docs/subrip-mapping.md, "Plain text tracks". */
#pragma once

#include <gst/gst.h>

#include <string_view>

#include "subrip-mapping.h"

namespace subattributes {

enum class PlainTextFormat { Utf8, PangoMarkup };

/* The text's tags read into the SubRip mapping's view of it.
 *   - Utf8: SubRip tags ({\an}, {\pos}, <b>, <i>, <u>, <s>, <font>), as
 *     Matroska carries SubRip;
 *   - PangoMarkup: Pango's markup (pango_parse_markup) as <b>, <i>, <u>,
 *     <s> and <font color/face>; override blocks ({\an8}, which subparse
 *     leaves in a SubRip cue's markup) in its text still place the cue.
 *     Markup that Pango refuses is read as SubRip text: matroskademux
 *     passes S_TEXT/UTF8 on unescaped, as markup, once a cue had <b>, <i>,
 *     <u> or <s>, so <font color=lime> arrives as it was written. */
subrip::CueText read_plain_text(std::string_view text, PlainTextFormat format);

/* A copy of @buffer (its memory shared) carrying the meta with the cue's
 * attributes; nullptr when @buffer cannot be mapped. */
GstBuffer *with_attributes(GstBuffer *buffer, PlainTextFormat format);

}  // namespace subattributes
