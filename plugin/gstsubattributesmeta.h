/* gstsubattributes: the buffer meta that carries a cue's attributes
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 */

#ifndef __GST_SUB_ATTRIBUTES_META_H__
#define __GST_SUB_ATTRIBUTES_META_H__

#include <gst/gst.h>

G_BEGIN_DECLS

/**
 * SECTION:gstsubattributesmeta
 * @title: GstSubAttributesMeta
 * @short_description: a cue's attributes on the buffer that carries it
 *
 * A #GstCustomMeta named "GstSubAttributesMeta" whose structure holds one
 * field per kind of attribute present on the cue. Each field is named by
 * its kind's structure name ("subtitle/raw-data",
 * "subtitle-attribute/webvttcue", "subtitle-attribute/region",
 * "subtitle-attribute-font-shotcut/weight", ...) and holds, as a
 * %GST_TYPE_STRUCTURE, the newest attribute of that kind's chain; the
 * older ones follow through its "sibling" field.
 *
 * This header needs no library of its own: a consumer includes it and
 * links GStreamer only. Producers and consumers in one process may each
 * carry a copy of these functions; they all share one registration.
 *
 * |[<!-- language="C" -->
 * GstStructure *attributes = gst_sub_attributes_meta_get_structure (buffer);
 * const GValue *v = attributes ?
 *     gst_structure_get_value (attributes, "subtitle/raw-data") : NULL;
 * if (v != NULL) {
 *   const gchar *text;
 *   GstStructure *link = (GstStructure *) gst_value_get_structure (v);
 *   while (link != NULL)
 *     link = gst_sub_attributes_raw_data (link, &text);
 * }
 * ]|
 */

/**
 * GST_SUB_ATTRIBUTES_META_NAME:
 *
 * The name the meta is registered under with gst_meta_register_custom(),
 * and the name of its structure.
 */
#define GST_SUB_ATTRIBUTES_META_NAME "GstSubAttributesMeta"

/**
 * GST_CAPS_FEATURE_META_GST_SUB_ATTRIBUTES_META:
 *
 * The caps feature of text whose buffers carry the meta:
 * `text/x-raw(meta:GstSubAttributesMeta)`.
 */
#define GST_CAPS_FEATURE_META_GST_SUB_ATTRIBUTES_META "meta:GstSubAttributesMeta"

/* The lock that serialises the first registration among every copy of
 * this header in the process (the plugin's, an application's, a
 * library's). Statics differ between copies, so it hangs off an object
 * that all of them share: the default registry, which lives as long as
 * GStreamer. Installed with a compare-and-exchange, never freed. */
static inline GMutex *
gst_sub_attributes_meta_registration_lock_ (void)
{
  static const gchar key[] = "gst-sub-attributes-meta-registration-lock";
  GObject *registry = G_OBJECT (gst_registry_get ());
  GMutex *lock = (GMutex *) g_object_get_data (registry, key);

  if (lock == NULL) {
    GMutex *mine = g_new0 (GMutex, 1);

    g_mutex_init (mine);
    if (g_object_replace_data (registry, key, NULL, mine, NULL, NULL)) {
      lock = mine;
    } else {
      g_mutex_clear (mine);
      g_free (mine);
      lock = (GMutex *) g_object_get_data (registry, key);
    }
  }
  return lock;
}

/**
 * gst_sub_attributes_meta_get_info:
 *
 * Registers the meta on first use. Any number of threads, and any number
 * of copies of this header in one process, may call it at once: exactly
 * one registration happens. Needs gst_init().
 *
 * The meta has no tags, so elements that keep only untagged metas keep
 * it, and its structure is copied with every buffer copy
 * (gst_buffer_copy(), gst_buffer_make_writable(), region copies).
 *
 * Returns: (transfer none): the meta's #GstMetaInfo
 */
static inline const GstMetaInfo *
gst_sub_attributes_meta_get_info (void)
{
  static const GstMetaInfo *cached;
  const GstMetaInfo *info = (const GstMetaInfo *) g_atomic_pointer_get (&cached);

  if (G_LIKELY (info != NULL))
    return info;

  info = gst_meta_get_info (GST_SUB_ATTRIBUTES_META_NAME);
  if (info == NULL) {
    static const gchar *no_tags[] = { NULL };
    GMutex *lock = gst_sub_attributes_meta_registration_lock_ ();

    g_mutex_lock (lock);
    info = gst_meta_get_info (GST_SUB_ATTRIBUTES_META_NAME);
    if (info == NULL)
      info = gst_meta_register_custom (GST_SUB_ATTRIBUTES_META_NAME, no_tags,
          NULL, NULL, NULL);
    g_mutex_unlock (lock);
  }
  g_atomic_pointer_set (&cached, info);
  return info;
}

/**
 * gst_sub_attributes_meta_add:
 * @buffer: a writable #GstBuffer
 *
 * Adds the meta to @buffer, or finds the one it already has, so that a
 * buffer carries at most one.
 *
 * Returns: (transfer none): the meta's structure, owned by @buffer and
 * writable while @buffer is; set one field per kind on it.
 */
static inline GstStructure *
gst_sub_attributes_meta_add (GstBuffer * buffer)
{
  const GstMetaInfo *info;
  GstMeta *meta;

  g_return_val_if_fail (GST_IS_BUFFER (buffer), NULL);
  g_return_val_if_fail (gst_buffer_is_writable (buffer), NULL);

  info = gst_sub_attributes_meta_get_info ();
  meta = gst_buffer_get_meta (buffer, info->api);
  if (meta == NULL)
    meta = gst_buffer_add_meta (buffer, info, NULL);
  return gst_custom_meta_get_structure ((GstCustomMeta *) meta);
}

/**
 * gst_sub_attributes_meta_get_structure:
 * @buffer: a #GstBuffer
 *
 * Returns: (transfer none) (nullable): the structure of the meta on
 * @buffer, owned by @buffer, or %NULL when @buffer carries none
 */
static inline GstStructure *
gst_sub_attributes_meta_get_structure (GstBuffer * buffer)
{
  GstMeta *meta;

  g_return_val_if_fail (GST_IS_BUFFER (buffer), NULL);

  meta = gst_buffer_get_meta (buffer, gst_sub_attributes_meta_get_info ()->api);
  return meta ? gst_custom_meta_get_structure ((GstCustomMeta *) meta) : NULL;
}

G_END_DECLS

#endif /* __GST_SUB_ATTRIBUTES_META_H__ */
