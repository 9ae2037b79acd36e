/* subattroverlay: draws subtitle cues where their attributes put them.
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 */
#ifndef __GST_SUB_ATTR_OVERLAY_H__
#define __GST_SUB_ATTR_OVERLAY_H__

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_SUB_ATTR_OVERLAY (gst_sub_attr_overlay_get_type ())
G_DECLARE_FINAL_TYPE (GstSubAttrOverlay, gst_sub_attr_overlay, GST,
    SUB_ATTR_OVERLAY, GstElement)

G_END_DECLS

#endif /* __GST_SUB_ATTR_OVERLAY_H__ */
