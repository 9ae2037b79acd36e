/* A second, independent copy of the header-only meta helper, as a library
 * of an application's would carry one: its statics are its own. */
#include <gmodule.h>

#include "gstsubattributesmeta.h"

G_MODULE_EXPORT const GstMetaInfo *meta_copy_get_info (void);

const GstMetaInfo *
meta_copy_get_info (void)
{
  return gst_sub_attributes_meta_get_info ();
}

G_MODULE_EXPORT GstStructure *meta_copy_add (GstBuffer * buffer);

GstStructure *
meta_copy_add (GstBuffer * buffer)
{
  return gst_sub_attributes_meta_add (buffer);
}
