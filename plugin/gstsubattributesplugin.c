/* The "subattributes" plugin: registers the buffer meta and the elements.
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 */

#include "gstsubattributeselements.h"
#include "gstsubattributesmeta.h"

#ifndef PACKAGE
#define PACKAGE "gstsubattributes"
#endif

static gboolean
plugin_init (GstPlugin * plugin)
{
  gboolean registered = FALSE;

  (void) plugin;
  gst_sub_attributes_meta_get_info ();

  /* One line per element; any element registered keeps the plugin. */
#ifdef HAVE_SUBATTRVTTPARSE
  registered |= GST_ELEMENT_REGISTER (subattrvttparse, plugin);
#endif
#ifdef HAVE_SUBATTROVERLAY
  registered |= GST_ELEMENT_REGISTER (subattroverlay, plugin);
#endif
#ifdef HAVE_SUBATTRSRTPARSE
  registered |= GST_ELEMENT_REGISTER (subattrsrtparse, plugin);
  registered |= GST_TYPE_FIND_REGISTER (subattrsrt, plugin);
#endif

  return registered || gst_sub_attributes_meta_get_info () != NULL;
}

GST_PLUGIN_DEFINE (GST_VERSION_MAJOR, GST_VERSION_MINOR, subattributes,
    "Subtitle presentation attributes on buffers: the GstSubAttributesMeta, "
    "the WebVTT and SubRip parsers subattrvttparse and subattrsrtparse that "
    "attach it and the overlay subattroverlay that draws cues where their "
    "attributes put them",
    plugin_init, PACKAGE_VERSION, "LGPL", PACKAGE,
    "https://c-seed-02dce900.example/gstsubattributes")
