/* Builds a chain of three raw-data attributes, one per subtitle line, then
 * walks it back the way a consumer would: classify, read, follow the
 * sibling until the chain ends. */

#include <gstsubattributes.h>

int
main (int argc, char **argv)
{
  static const gchar *lines[] = {
    "Previously, on our show...",
    "<i>A quiet night, at last.</i>",
    "Or so they thought.",
  };
  GstStructure *chain = NULL;
  GstSubAttriType type;
  guint i;

  gst_init (&argc, &argv);
  gst_sub_attributes_init ();

  for (i = 0; i < G_N_ELEMENTS (lines); i++) {
    GstStructure *newest = gst_sub_attributes_rawdata_add (chain, lines[i]);
    /* The new attribute holds its own copy of the chain so far. */
    if (chain != NULL)
      gst_structure_free (chain);
    chain = newest;
  }

  if (!gst_sub_attributes_get_attri_type (chain, &type)) {
    g_printerr ("not an attribute\n");
    return 1;
  }
  g_print ("kind %d: %s\n", type, gst_sub_attributes_type_to_name (type));

  /* Newest first: the reader returns the sibling, borrowed from chain. */
  i = 0;
  for (GstStructure *link = chain; link != NULL;) {
    const gchar *text = NULL;
    link = gst_sub_attributes_raw_data (link, &text);
    g_print ("link %u: \"%s\"\n", ++i, text);
  }

  gst_structure_free (chain);
  return 0;
}
