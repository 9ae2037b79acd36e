/* An attribute set's chains moved into a buffer's GstSubAttributesMeta,
 * as the parser's core and the overlay's plain text path attach a cue. */
#pragma once

#include <gst/gst.h>

#include "gstsubattributesmeta.h"
#include "webvtt-mapping.h"

namespace subattributes {

/* Adds the meta to @buffer (writable) and moves each of @set's chains
 * into it under its kind's name: no copy of their links. */
inline void move_chains_into_meta(webvtt::AttributeSet &set, GstBuffer *buffer) {
  GstStructure *fields = gst_sub_attributes_meta_add(buffer);
  for (int kind = 0; kind < GST_SUB_ATTRI_TYPE_UNKNOWN; kind++) {
    GstStructure *chain = set.take_chain(static_cast<GstSubAttriType>(kind));
    if (chain == nullptr) continue;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GST_TYPE_STRUCTURE);
    g_value_take_boxed(&value, chain);
    gst_structure_id_take_value(fields, gst_sub_attributes_type_to_quark(static_cast<GstSubAttriType>(kind)), &value);
  }
}

}  // namespace subattributes
