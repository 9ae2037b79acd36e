/* A plain C consumer: builds a raw-data chain, classifies it and reads it
 * back newest first. Exits non-zero on the first wrong value. */

#include <gstsubattributes.h>
#include <string.h>

static void
silence (const gchar *text)
{
  (void) text;
}

int
main (int argc, char **argv)
{
  GstStructure *first, *second, *link;
  GstSubAttriType type = GST_SUB_ATTRI_TYPE_UNKNOWN;
  const gchar *text = NULL;

  gst_init (&argc, &argv);
  gst_sub_attributes_init ();
  g_set_print_handler (silence);

  first = gst_sub_attributes_rawdata_add (NULL, "first line");
  second = gst_sub_attributes_rawdata_add (first, "second line");
  gst_structure_free (first);
  if (second == NULL)
    return 1;

  if (!gst_sub_attributes_get_attri_type (second, &type)
      || type != GST_SUB_ATTRI_TYPE_RAW_DATA)
    return 2;

  link = gst_sub_attributes_raw_data (second, &text);
  if (link == NULL || text == NULL || strcmp (text, "second line") != 0)
    return 3;
  if (gst_sub_attributes_raw_data (link, &text) != NULL
      || strcmp (text, "first line") != 0)
    return 4;

  gst_structure_free (second);
  return 0;
}
