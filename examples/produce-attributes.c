/* A producer: builds one chain of every kind the library can build and
 * writes each chain on one line in GStreamer's structure text form. Its
 * output is the bundled sample examples/attributes.txt; read it back with
 * gst-sub-attributes-inspect.
 *
 *   cc -o produce-attributes produce-attributes.c \
 *       $(pkg-config --cflags --libs gstsubattributes-1.0)
 *   ./produce-attributes > attributes.txt
 *   ./produce-attributes --to-string   # the gst_structure_to_string form
 *
 * Every chain is built the way a producer builds one: the first attribute
 * with NULL as sibling, each later one with the chain so far, which the
 * new attribute copies, so the older one is freed right away. */

#include <gstsubattributes.h>

#include <stdio.h>
#include <string.h>

/* Whether to write the gst_structure_to_string form instead of the
 * gst_structure_serialize one; the inspector reads both. */
static gboolean use_to_string = FALSE;

/* The newest attribute holds its own copy of the older chain. */
static GstStructure *
extend (GstStructure *older, GstStructure *newest)
{
  gst_structure_free (older);
  return newest;
}

static void
write_chain (GstStructure *chain)
{
  gchar *text;

  if (use_to_string)
    text = gst_structure_to_string (chain);
  else
    text = gst_structure_serialize (chain, GST_SERIALIZE_FLAG_NONE);
  fputs (text, stdout);
  fputc ('\n', stdout);
  g_free (text);
  gst_structure_free (chain);
}

int
main (int argc, char **argv)
{
  GstStructure *chain;

  gst_init (&argc, &argv);
  if (argc == 2 && strcmp (argv[1], "--to-string") == 0)
    use_to_string = TRUE;
  else if (argc != 1) {
    fprintf (stderr, "usage: %s [--to-string]\n", argv[0]);
    return 2;
  }

  printf ("# One chain of every kind of subtitle attribute, one per line,\n"
      "# newest link outermost; written by examples/produce-attributes.\n");

  /* Three lines of subtitle text, in the order they arrived. */
  chain = gst_sub_attributes_rawdata_add (NULL, "Previously, on our show...");
  chain = extend (chain, gst_sub_attributes_rawdata_add (chain,
          "<i>A quiet night, at last.</i>"));
  chain = extend (chain, gst_sub_attributes_rawdata_add (chain,
          "Or so they thought."));
  write_chain (chain);

  /* Two regions: a top banner and the usual bottom area. */
  chain = gst_sub_attributes_region_add (NULL, 10.0f, 20.0f, 300.0f, 40.0f);
  chain = extend (chain, gst_sub_attributes_region_add (chain,
          10.0f, 400.0f, 620.5f, 60.25f));
  write_chain (chain);

  chain = gst_sub_attributes_window_add (NULL, 4.0f, 2.5f, 16, 16, -2, 8,
      0x000000c0u, 0.8f, 1);
  write_chain (chain);

  /* WebVTT: "line:-1 align:end size:100% position:50%", then a cue set on
   * line 3, left aligned, vertical. */
  chain = gst_sub_attributes_webvttcue_add (NULL, -1.0f, 1, 0, 2, 100.0f,
      50.0f, 1, 0);
  chain = extend (chain, gst_sub_attributes_webvttcue_add (chain, 3.0f, 0, 1,
          0, 80.0f, 10.0f, 0, 2));
  write_chain (chain);

  /* Two character ranges of one cue: "Hello" in bold white, then
   * ", world!" in an italic yellow serif with an outline. */
  chain = gst_sub_attributes_font_add (NULL, 1, 0, 5, "DejaVu Sans", 24.5f,
      700, 0, 0xffffffffu, 0x00000080u, 1.0f, 0.5f, 0x000000ffu, 2, -1, 2, 1);
  chain = extend (chain, gst_sub_attributes_font_add (chain, 1, 5, 13,
          "DejaVu Serif", 24.5f, 400, 1, 0xffff00ffu, 0x00000080u, 0.75f,
          0.5f, 0x202020ffu, 1, 3, 2, 1));
  write_chain (chain);

  chain = gst_sub_attributes_font_sc_size_weight_style_color_add (NULL, 1, 0,
      5, 18.0f, 400, 0, 0xffffffffu);
  chain = extend (chain,
      gst_sub_attributes_font_sc_size_weight_style_color_add (chain, 1, 5, 13,
          20.0f, 700, 1, 0x00ff00ffu));
  write_chain (chain);

  chain = gst_sub_attributes_font_sc_colors_and_opacities_add (NULL, 2, 0, 13,
      0xffffffffu, 0x000000ffu, 1.0f, 0.25f, 0x000000ffu);
  write_chain (chain);

  chain = gst_sub_attributes_font_sc_size_add (NULL, 0, 5, 32.0f);
  chain = extend (chain, gst_sub_attributes_font_sc_size_add (chain, 5, 13,
          16.5f));
  write_chain (chain);

  chain = gst_sub_attributes_font_sc_weight_add (NULL, 0, 13, 900);
  write_chain (chain);

  chain = gst_sub_attributes_font_sc_style_add (NULL, 6, 11, 1);
  write_chain (chain);

  chain = gst_sub_attributes_font_sc_color_add (NULL, 0, 5, 0xff0000ffu);
  chain = extend (chain, gst_sub_attributes_font_sc_color_add (chain, 5, 13,
          0x0000ffffu));
  write_chain (chain);

  /* A NULL family: the second range keeps whatever family it inherits. */
  chain = gst_sub_attributes_font_sc_family_add (NULL, 0, 5, "Noto Sans");
  chain = extend (chain, gst_sub_attributes_font_sc_family_add (chain, 5, 13,
          NULL));
  write_chain (chain);

  return 0;
}
