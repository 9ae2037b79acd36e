/* The elements of the "subattributes" plugin. */
#ifndef __GST_SUB_ATTRIBUTES_ELEMENTS_H__
#define __GST_SUB_ATTRIBUTES_ELEMENTS_H__

#include <gst/gst.h>

/* Declares the registration functions that plugin_init calls, with C linkage because
   subattroverlay's is defined in C++. */
G_BEGIN_DECLS

GST_ELEMENT_REGISTER_DECLARE (subattrvttparse);
GST_ELEMENT_REGISTER_DECLARE (subattroverlay);
GST_ELEMENT_REGISTER_DECLARE (subattrsrtparse);
/* A typefinder, registered only together with subattrsrtparse. */
GST_TYPE_FIND_REGISTER_DECLARE (subattrsrt);

G_END_DECLS

#endif /* __GST_SUB_ATTRIBUTES_ELEMENTS_H__ */
