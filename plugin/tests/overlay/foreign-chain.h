/* A chain as a foreign producer may put on a meta: `links` attributes of
 * one kind, each older one in the newer one's "sibling" field, built
 * without copying (a copy recurses once per link). */
#pragma once

#include <gst/gst.h>

#include <cstddef>

inline GstStructure *
foreign_chain (const char *kind, std::size_t links)
{
  GstStructure *chain = nullptr;
  for (std::size_t i = 0; i < links; i++) {
    GstStructure *link = gst_structure_new (kind, "start", G_TYPE_UINT, 0u,
        "stop", G_TYPE_UINT, 1u, "weight", G_TYPE_INT, 700, NULL);
    if (chain != nullptr) {
      GValue v = G_VALUE_INIT;
      g_value_init (&v, GST_TYPE_STRUCTURE);
      g_value_take_boxed (&v, chain);
      gst_structure_take_value (link, "sibling", &v);
    }
    chain = link;
  }
  return chain;
}

/* Moves `chain` into field `kind` of `set`. */
inline void
take_chain (GstStructure *set, const char *kind, GstStructure *chain)
{
  GValue v = G_VALUE_INIT;
  g_value_init (&v, GST_TYPE_STRUCTURE);
  g_value_take_boxed (&v, chain);
  gst_structure_take_value (set, kind, &v);
}
