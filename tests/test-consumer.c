/* A plain C consumer: builds a raw-data chain, classifies it and reads it
 * back newest first, and passes kinds outside the table, which only C can
 * do freely. Exits non-zero on the first wrong value. */

#include <gstsubattributes.h>
#include <string.h>

static void
silence (const gchar *text)
{
  (void) text;
}

static guint criticals;
static gchar *last_critical;

static void
count_criticals (const gchar *domain, GLogLevelFlags level,
    const gchar *message, gpointer data)
{
  (void) data;
  if (domain == NULL && (level & G_LOG_LEVEL_CRITICAL)) {
    criticals++;
    g_free (last_critical);
    last_critical = g_strdup (message);
  }
}

/* A kind outside 0 to 12 is refused with a precondition, never read. */
static int
check_outside_the_table (GstSubAttriType type)
{
  criticals = 0;
  if (gst_sub_attributes_type_to_name (type) != NULL)
    return 10;
  if (criticals != 1 || strcmp (last_critical, "gst_sub_attributes_type_to_name: "
          "assertion '(guint) type <= GST_SUB_ATTRI_TYPE_UNKNOWN' failed") != 0)
    return 11;
  if (gst_sub_attributes_type_to_quark (type) != 0 || criticals != 2)
    return 12;
  return 0;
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

  g_log_set_default_handler (count_criticals, NULL);
  {
    int status = check_outside_the_table ((GstSubAttriType) -1);
    if (status == 0)
      status = check_outside_the_table ((GstSubAttriType) 0x7fffffff);
    if (status == 0)
      status = check_outside_the_table ((GstSubAttriType) 13);
    g_free (last_critical);
    return status;
  }
}
