/* gst-sub-attributes-inspect: shows what subtitle attribute chains hold.
 *
 * Reads attributes in GStreamer's structure text form, one per line, from
 * files or standard input; classifies each, walks its whole chain with the
 * kind's reader exactly as a consumer does, and prints every link newest
 * first, for a person or (--json) as JSON Lines.
 *
 * The library prints a line with g_print on every sibling step and on some
 * failures. Those lines must never reach this tool's standard output, so
 * g_print is redirected (dropped, or sent to stderr with --verbose) and the
 * tool itself writes with stdio only. */

#include <gstsubattributes.h>
#include <json-glib/json-glib.h>

#include <stdio.h>
#include <string.h>

/* The font kind uses all sixteen slots, so a kind with more fields needs a larger value here. The
   field table and both arrays in Link are sized by it, and the loops run to n_fields without
   checking against it. */
#define MAX_FIELDS 16

/* One reader output, whatever the field type. */
typedef union
{
  gfloat f;
  gint i;
  guint u;
  /* Never copied or freed by this tool. The attribute therefore has to stay alive until the
     printers are done, which is why inspect_line frees it last. */
  const gchar *s;
} FieldValue;

/* Describes one slot of a kind. The type decides which FieldValue member the printers read: float
   f, int i, uint u, and otherwise s. */
typedef struct
{
  /* Must be spelled exactly as in the structure: inspect_line looks the field up by this name, and
     it is also the member name in the JSON output. */
  const gchar *name;            /* field name in the structure */
  GType type;
} FieldSpec;

/* Calls the kind's reader on @link with one output per field, in the
 * kind's order, and returns what the reader returns: the sibling. */
typedef GstStructure *(*ReadLink) (GstStructure *link, FieldValue *out);

/* Ties a kind to its adapter and its fields. Entry n of fields must describe the value the adapter
   stores in v[n], in both order and type; a mismatch would print one field under another's name or
   read the wrong union member. */
typedef struct
{
  const gchar *enumerator;
  ReadLink read;
  /* Number of leading entries of fields in use; the rest are zero-filled and must not be read. */
  guint n_fields;
  FieldSpec fields[MAX_FIELDS];
} KindSpec;

/* The readers take one typed pointer per field; these adapters map them
 * onto the FieldValue array so that one walker serves every kind. */
static GstStructure *
read_region (GstStructure *l, FieldValue *v)
{
  return gst_sub_attributes_region_parse (l, &v[0].f, &v[1].f, &v[2].f,
      &v[3].f);
}

/* Floats sit in slots 0, 1 and 7, ints in 2 to 5, and uints in 6 and 8, matching the window row of
   the table. */
static GstStructure *
read_window (GstStructure *l, FieldValue *v)
{
  return gst_sub_attributes_window_parse (l, &v[0].f, &v[1].f, &v[2].i,
      &v[3].i, &v[4].i, &v[5].i, &v[6].u, &v[7].f, &v[8].u);
}

/* Fills slots 0 to 15, the whole FieldValue array. */
static GstStructure *
read_font (GstStructure *l, FieldValue *v)
{
  return gst_sub_attributes_font_parse (l, &v[0].u, &v[1].u, &v[2].u,
      &v[3].s, &v[4].f, &v[5].i, &v[6].i, &v[7].u, &v[8].u, &v[9].f,
      &v[10].f, &v[11].u, &v[12].u, &v[13].i, &v[14].i, &v[15].i);
}

static GstStructure *
read_sc_size_weight_style_color (GstStructure *l, FieldValue *v)
{
  return gst_sub_attributes_font_sc_size_weight_style_color_parse (l,
      &v[0].u, &v[1].u, &v[2].u, &v[3].f, &v[4].i, &v[5].i, &v[6].u);
}

/* Every slot is a uint except 5 and 6, the two opacities. */
static GstStructure *
read_sc_colors_and_opacities (GstStructure *l, FieldValue *v)
{
  return gst_sub_attributes_font_sc_colors_and_opacities_parse (l, &v[0].u,
      &v[1].u, &v[2].u, &v[3].u, &v[4].u, &v[5].f, &v[6].f, &v[7].u);
}

/* Has no scope output, so the index range starts at slot 0 and the one styled value lands in slot
   2. The weight, style, color and family adapters below share this layout. */
static GstStructure *
read_sc_size (GstStructure *l, FieldValue *v)
{
  return gst_sub_attributes_font_sc_size_parse (l, &v[0].u, &v[1].u, &v[2].f);
}

static GstStructure *
read_sc_weight (GstStructure *l, FieldValue *v)
{
  return gst_sub_attributes_font_sc_weight_parse (l, &v[0].u, &v[1].u,
      &v[2].i);
}

static GstStructure *
read_sc_style (GstStructure *l, FieldValue *v)
{
  return gst_sub_attributes_font_sc_style_parse (l, &v[0].u, &v[1].u,
      &v[2].i);
}

static GstStructure *
read_sc_color (GstStructure *l, FieldValue *v)
{
  return gst_sub_attributes_font_sc_color_parse (l, &v[0].u, &v[1].u,
      &v[2].u);
}

static GstStructure *
read_sc_family (GstStructure *l, FieldValue *v)
{
  return gst_sub_attributes_font_sc_family_parse (l, &v[0].u, &v[1].u,
      &v[2].s);
}

static GstStructure *
read_webvttcue (GstStructure *l, FieldValue *v)
{
  return gst_sub_attributes_webvttcue_parse (l, &v[0].f, &v[1].i, &v[2].i,
      &v[3].i, &v[4].f, &v[5].f, &v[6].i, &v[7].i);
}

/* This kind's reader has the same shape as the others, with a single output and the sibling as its
   result, so the walker needs no special case. */
static GstStructure *
read_raw_data (GstStructure *l, FieldValue *v)
{
  return gst_sub_attributes_raw_data (l, &v[0].s);
}

/* Each of these macros expands to a FieldSpec initialiser, which keeps a name and its GType
   together in the table. */
#define FLOAT(name) {name, G_TYPE_FLOAT}
#define INT(name) {name, G_TYPE_INT}
#define UINT(name) {name, G_TYPE_UINT}
#define STRING(name) {name, G_TYPE_STRING}

/* Indexed by GstSubAttriType; the unknown kind has no reader. */
static const KindSpec kinds[] = {
  [GST_SUB_ATTRI_TYPE_REGION] = {"GST_SUB_ATTRI_TYPE_REGION", read_region, 4,
      {FLOAT ("x-pos"), FLOAT ("y-pos"), FLOAT ("width"), FLOAT ("height")}},
  [GST_SUB_ATTRI_TYPE_WINDOW] = {"GST_SUB_ATTRI_TYPE_WINDOW", read_window, 9,
      {FLOAT ("x-padding"), FLOAT ("y-padding"), INT ("l-margin"),
       INT ("r-margin"), INT ("t-margin"), INT ("b-margin"),
       UINT ("bg-color"), FLOAT ("opacity"), UINT ("show-bg")}},
  [GST_SUB_ATTRI_TYPE_FONT] = {"GST_SUB_ATTRI_TYPE_FONT", read_font, 16,
      {UINT ("scope"), UINT ("start-index"), UINT ("stop-index"),
       STRING ("family"), FLOAT ("size"), INT ("weight"), INT ("style"),
       UINT ("color"), UINT ("bg-color"), FLOAT ("opacity"),
       FLOAT ("bg-opacity"), UINT ("text-outline-color"),
       UINT ("text-outline-thickness"), INT ("text-outline-blur-radius"),
       INT ("v-align"), INT ("h-align")}},
  [GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR] =
      {"GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR",
       read_sc_size_weight_style_color, 7,
      {UINT ("scope"), UINT ("start-index"), UINT ("stop-index"),
       FLOAT ("size"), INT ("weight"), INT ("style"), UINT ("color")}},
  [GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES] =
      {"GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES",
       read_sc_colors_and_opacities, 8,
      {UINT ("scope"), UINT ("start-index"), UINT ("stop-index"),
       UINT ("color"), UINT ("bg-color"), FLOAT ("opacity"),
       FLOAT ("bg-opacity"), UINT ("text-outline-color")}},
  [GST_SUB_ATTRI_TYPE_FONT_SC_SIZE] = {"GST_SUB_ATTRI_TYPE_FONT_SC_SIZE",
      read_sc_size, 3,
      {UINT ("start-index"), UINT ("stop-index"), FLOAT ("size")}},
  [GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT] = {"GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT",
      read_sc_weight, 3,
      {UINT ("start-index"), UINT ("stop-index"), INT ("weight")}},
  [GST_SUB_ATTRI_TYPE_FONT_SC_STYLE] = {"GST_SUB_ATTRI_TYPE_FONT_SC_STYLE",
      read_sc_style, 3,
      {UINT ("start-index"), UINT ("stop-index"), INT ("style")}},
  [GST_SUB_ATTRI_TYPE_FONT_SC_COLOR] = {"GST_SUB_ATTRI_TYPE_FONT_SC_COLOR",
      read_sc_color, 3,
      {UINT ("start-index"), UINT ("stop-index"), UINT ("color")}},
  [GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY] = {"GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY",
      read_sc_family, 3,
      {UINT ("start-index"), UINT ("stop-index"), STRING ("family")}},
  [GST_SUB_ATTRI_TYPE_WEBVTTCUE] = {"GST_SUB_ATTRI_TYPE_WEBVTTCUE",
      read_webvttcue, 8,
      {FLOAT ("line"), INT ("linenum"), INT ("linealign"), INT ("align"),
       FLOAT ("size"), FLOAT ("positon"), INT ("positionalign"),
       INT ("vertical")}},
  [GST_SUB_ATTRI_TYPE_RAW_DATA] = {"GST_SUB_ATTRI_TYPE_RAW_DATA",
      read_raw_data, 1, {STRING ("raw-subtitle")}},
  [GST_SUB_ATTRI_TYPE_UNKNOWN] = {"GST_SUB_ATTRI_TYPE_UNKNOWN", NULL, 0,
      {{NULL, 0}}},
};

/* Designated initialisers size the array by its highest index, so this holds only while the
   unknown kind is the last row. The length does not reveal a gap, so a new kind needs its own row
   as well. */
G_STATIC_ASSERT (G_N_ELEMENTS (kinds) == GST_SUB_ATTRI_TYPE_UNKNOWN + 1);

/* What the reader gave for one link. A field the link lacks, or holds with
 * another type, is one the reader leaves untouched: it is marked absent
 * rather than shown with a made-up value. */
typedef struct
{
  /* Indexed like the kind's fields. An entry means something only where present is TRUE at the
     same index; elsewhere it is just zero. */
  FieldValue values[MAX_FIELDS];
  gboolean present[MAX_FIELDS];
} Link;

static gboolean json_output = FALSE;
static gboolean verbose = FALSE;
/* Meaningful only between library_log_begin and library_log_end with --verbose. There is one slot,
   so the pair cannot be nested. */
static GstDebugLevel saved_threshold;

/* With --verbose the default category logs at DEBUG while the library
 * classifies and reads, but not while GStreamer parses the line, whose
 * own traces in that category would drown the library's. */
static void
library_log_begin (const gchar *source)
{
  if (!verbose)
    return;
  fprintf (stderr, "--- %s\n", source);
  /* Saved before it is overwritten, so that library_log_end restores whatever level was in force,
     for instance one set through GST_DEBUG. */
  saved_threshold = gst_debug_category_get_threshold (GST_CAT_DEFAULT);
  gst_debug_category_set_threshold (GST_CAT_DEFAULT, GST_LEVEL_DEBUG);
}

/* Every way out of inspect_line after library_log_begin has to pass through here. Otherwise the
   DEBUG level would still be set while the next line is parsed. */
static void
library_log_end (void)
{
  if (verbose)
    gst_debug_category_set_threshold (GST_CAT_DEFAULT, saved_threshold);
}

/* A real function is needed to discard text, because passing NULL to g_set_print_handler restores
   the default handler, which writes to standard output. */
static void
drop_print (const gchar *text)
{
  (void) text;
}

static void
print_to_stderr (const gchar *text)
{
  /* The text arrives already formatted, so it is written as it is and any percent sign in it stays
     literal. */
  fputs (text, stderr);
}

/* Keeps only level, category and message text; the source position and the object are dropped so
   that each message stays short. */
static void
log_to_stderr (GstDebugCategory *category, GstDebugLevel level,
    const gchar *file, const gchar *function, gint line, GObject *object,
    GstDebugMessage *message, gpointer user_data)
{
  (void) file;
  (void) function;
  (void) line;
  (void) object;
  (void) user_data;
  fprintf (stderr, "%s %s: %s\n", gst_debug_level_get_name (level),
      gst_debug_category_get_name (category), gst_debug_message_get (message));
}

/* The shortest text that reads back as the same float, so that 0.8f shows
 * as 0.8 and not as the nearest double's 17 digits. */
static void
format_float (gchar *buf, gsize size, gfloat value)
{
  int precision;

  /* Tries 6, 7 and 8 significant digits and stops at the first text that parses back to the same
     float. 0.8f stops at once with "0.8"; 16777216 gives 1.67772e+07 and 1.677722e+07, which both
     read back as other values, and then 16777216. */
  for (precision = 6; precision < 9; precision++) {
    g_snprintf (buf, size, "%.*g", precision, (double) value);
    if ((gfloat) g_ascii_strtod (buf, NULL) == value)
      return;
  }
  /* Nine significant digits are enough to identify any 32-bit float. NaN also ends up here, since
     it never compares equal to itself in the loop. */
  g_snprintf (buf, size, "%.9g", (double) value);
}

/* Goes by the field name, so "bg-color" and "text-outline-color" match while "show-bg" and
   "text-outline-thickness" stay plain numbers. */
static gboolean
is_colour (const FieldSpec *field)
{
  return field->type == G_TYPE_UINT && strstr (field->name, "color") != NULL;
}

static void
print_value (const FieldSpec *field, const FieldValue *value)
{
  gchar buf[G_ASCII_DTOSTR_BUF_SIZE];

  if (field->type == G_TYPE_FLOAT) {
    format_float (buf, sizeof buf, value->f);
    fputs (buf, stdout);
  } else if (field->type == G_TYPE_INT) {
    printf ("%d", value->i);
  } else if (is_colour (field)) {
    /* Tested before the plain uint case, which would match too. The value 255 shows as 255
       (0x000000ff). */
    printf ("%u (0x%08x)", value->u, value->u);
  } else if (field->type == G_TYPE_UINT) {
    printf ("%u", value->u);
  } else if (value->s == NULL) {
    /* Without quotes, so a null string differs from the text "NULL", which is printed quoted, and
       from a field marked (absent). */
    fputs ("NULL", stdout);
  } else {
    /* Escapes quotes, backslashes and control characters, so a text with line breaks stays on one
       output line. Bytes outside ASCII become octal escapes too: a UTF-8 e-acute shows as
       \303\251. */
    gchar *escaped = g_strescape (value->s, NULL);
    printf ("\"%s\"", escaped);
    g_free (escaped);
  }
}

static void
print_human (const gchar *source, const gchar *kind_name,
    GstSubAttriType type, const GArray *links)
{
  /* A valid index with a reader: inspect_line returns before printing when classification fails or
     the row has no reader. */
  const KindSpec *kind = &kinds[type];
  int width = 0;
  guint l, f;

  /* The longest field name sets the column width, so the values of all links line up. */
  for (f = 0; f < kind->n_fields; f++)
    width = MAX (width, (int) strlen (kind->fields[f].name));

  printf ("%s: %s (%s = %d), %u link%s\n", source, kind_name,
      kind->enumerator, (int) type, links->len, links->len == 1 ? "" : "s");
  for (l = 0; l < links->len; l++) {
    const Link *link = &g_array_index (links, Link, l);

    /* The labels show the direction of the chain. With three links, link 1 is the newest, link 3
       the first built and link 2 has no label; a single link has none either. */
    printf ("  link %u%s\n", l + 1, l == 0 && links->len > 1 ? " (newest)" :
        l + 1 == links->len && l > 0 ? " (first built)" : "");
    for (f = 0; f < kind->n_fields; f++) {
      printf ("    %-*s  ", width, kind->fields[f].name);
      if (link->present[f])
        print_value (&kind->fields[f], &link->values[f]);
      else
        fputs ("(absent)", stdout);
      fputc ('\n', stdout);
    }
  }
  fputc ('\n', stdout);
}

static void
add_json_value (JsonBuilder *builder, const FieldSpec *field,
    const FieldValue *value)
{
  gchar buf[G_ASCII_DTOSTR_BUF_SIZE];

  if (field->type == G_TYPE_FLOAT) {
    format_float (buf, sizeof buf, value->f);
    /* Goes through the short text instead of a direct cast: 0.8f cast to double is about
       0.800000011920929, while parsing "0.8" hands the generator the double nearest to 0.8. */
    json_builder_add_double_value (builder, g_ascii_strtod (buf, NULL));
  } else if (field->type == G_TYPE_INT) {
    json_builder_add_int_value (builder, value->i);
  } else if (field->type == G_TYPE_UINT) {
    /* The builder takes a 64-bit integer, so a colour such as 0xffffffff is written as 4294967295
       and not as a negative number. */
    json_builder_add_int_value (builder, value->u);
  } else if (value->s == NULL) {
    /* A field that is present but holds a null string becomes null, whereas print_json leaves an
       absent field out of the object altogether. */
    json_builder_add_null_value (builder);
  } else {
    json_builder_add_string_value (builder, value->s);
  }
}

static void
print_json (const gchar *source, const gchar *kind_name, GstSubAttriType type,
    const GArray *links)
{
  const KindSpec *kind = &kinds[type];
  JsonBuilder *builder = json_builder_new ();
  JsonGenerator *generator = json_generator_new ();
  JsonNode *root;
  gchar *text;
  guint l, f;

  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "source");
  json_builder_add_string_value (builder, source);
  json_builder_set_member_name (builder, "kind");
  json_builder_add_string_value (builder, kind_name);
  json_builder_set_member_name (builder, "type");
  json_builder_add_int_value (builder, type);
  json_builder_set_member_name (builder, "links");
  json_builder_begin_array (builder);
  for (l = 0; l < links->len; l++) {
    const Link *link = &g_array_index (links, Link, l);

    json_builder_begin_object (builder);
    for (f = 0; f < kind->n_fields; f++) {
      if (!link->present[f])
        continue;
      json_builder_set_member_name (builder, kind->fields[f].name);
      add_json_value (builder, &kind->fields[f], &link->values[f]);
    }
    json_builder_end_object (builder);
  }
  json_builder_end_array (builder);
  json_builder_end_object (builder);

  /* The caller owns the returned root node, hence the json_node_unref below besides the two
     g_object_unref calls. */
  root = json_builder_get_root (builder);
  json_generator_set_root (generator, root);
  /* The generator is not set to pretty-print and line breaks inside strings are escaped, so the
     object takes one line. The newline added by puts completes the JSON Lines record. */
  text = json_generator_to_data (generator, NULL);
  puts (text);

  g_free (text);
  json_node_unref (root);
  g_object_unref (generator);
  g_object_unref (builder);
}

static const gchar *
type_word (GType type)
{
  if (type == G_TYPE_FLOAT)
    return "float";
  if (type == G_TYPE_INT)
    return "int";
  if (type == G_TYPE_UINT)
    return "uint";
  /* Strings are the only other type in the kinds table; a new field type needs its own branch here
     and in both value printers. */
  return "string";
}

/* Why the reader returned NULL although @link has a "sibling" field. */
static gchar *
describe_broken_sibling (const GstStructure *link)
{
  /* Not NULL, because the caller has checked that the field exists. */
  const GValue *value = gst_structure_get_value (link, "sibling");

  /* A value of structure type can still hold no structure. There would be no name to report then,
     so that case falls through to the second message. */
  if (G_VALUE_HOLDS (value, GST_TYPE_STRUCTURE)
      && gst_value_get_structure (value) != NULL)
    return g_strdup_printf ("its sibling is a %s, not a %s",
        gst_structure_get_name (gst_value_get_structure (value)),
        gst_structure_get_name (link));
  return g_strdup_printf ("its \"sibling\" field holds a %s value, not a "
      "structure",
      G_VALUE_TYPE_NAME (value));
}

/* Classifies one attribute, walks its chain and prints it. Returns FALSE
 * when the line is bad in any way; the message is on stderr by then. */
static gboolean
inspect_line (const gchar *source, const gchar *line)
{
  GstStructure *attribute;
  GstSubAttriType type = GST_SUB_ATTRI_TYPE_UNKNOWN;
  const KindSpec *kind;
  GArray *links;
  GstStructure *link;
  gchar *end = NULL;
  gboolean ok = TRUE;
  guint f;

  attribute = gst_structure_from_string (line, &end);
  if (attribute == NULL) {
    fprintf (stderr, "%s: not a GStreamer structure\n", source);
    return FALSE;
  }
  /* Trailing white space is accepted, but anything else after the structure, such as a second
     structure on the same line, rejects the whole line instead of being dropped. */
  while (end != NULL && g_ascii_isspace (*end))
    end++;
  if (end != NULL && *end != '\0') {
    fprintf (stderr, "%s: unexpected text after the structure: %s\n",
        source, end);
    gst_structure_free (attribute);
    return FALSE;
  }

  library_log_begin (source);
  if (!gst_sub_attributes_get_attri_type (attribute, &type)) {
    library_log_end ();
    fprintf (stderr, "%s: \"%s\" is not a known attribute kind\n", source,
        gst_structure_get_name (attribute));
    gst_structure_free (attribute);
    return FALSE;
  }
  kind = &kinds[type];
  /* Stops here because the walk below calls kind->read without checking it. */
  if (kind->read == NULL) {
    library_log_end ();
    fprintf (stderr, "%s: \"%s\" (%s) is a placeholder kind with no "
        "reader\n", source, gst_structure_get_name (attribute),
        kind->enumerator);
    gst_structure_free (attribute);
    return FALSE;
  }

  links = g_array_new (FALSE, TRUE, sizeof (Link));
  /* The kind is determined once, from the first link, and its reader is used for the whole chain.
     Siblings are only followed, never freed; the attribute is the one structure freed. */
  for (link = attribute; link != NULL;) {
    GstStructure *sibling;
    Link read;

    /* The reader leaves outputs of absent fields untouched, so zeroing first keeps indeterminate
       values out of the array. */
    memset (&read, 0, sizeof read);
    sibling = kind->read (link, read.values);
    for (f = 0; f < kind->n_fields; f++) {
      /* The reader's result says nothing about single fields, so presence is checked here against
         the same name and type. A field of the wrong type counts as absent. */
      read.present[f] = gst_structure_has_field_typed (link,
          kind->fields[f].name, kind->fields[f].type);
      if (!read.present[f]) {
        const gchar *name = kind->fields[f].name;
        /* The link is not in the array yet, hence len + 1; the sibling message below runs after
           the append and uses len for the same number. The last two arguments combine into
           "missing" or, for example, "not a float". */
        fprintf (stderr, "%s: link %u: field \"%s\" is %s%s; the reader "
            "leaves it unset\n", source, links->len + 1, name,
            gst_structure_has_field (link, name) ? "not a " : "missing",
            gst_structure_has_field (link, name) ?
            type_word (kind->fields[f].type) : "");
        ok = FALSE;
      }
    }
    g_array_append_val (links, read);

    /* A NULL sibling is also how a sound chain ends. Only when the link still carries a "sibling"
       field was something there that the reader did not accept. The walk ends either way, and the
       links read so far are still printed. */
    if (sibling == NULL && gst_structure_has_field (link, "sibling")) {
      gchar *why = describe_broken_sibling (link);
      fprintf (stderr, "%s: link %u: the chain ends in an invalid sibling: "
          "%s\n", source, links->len, why);
      g_free (why);
      ok = FALSE;
    }
    link = sibling;
  }
  library_log_end ();

  /* Reached even when ok is FALSE, so a chain with absent fields or a broken sibling is shown as
     far as it was read and the failure appears only on stderr and in the exit status. */
  if (json_output)
    print_json (source, gst_structure_get_name (attribute), type, links);
  else
    print_human (source, gst_structure_get_name (attribute), type, links);

  g_array_free (links, TRUE);
  gst_structure_free (attribute);
  return ok;
}

/* Leading white space is ignored, so an indented "# note" counts as a comment line too. */
static gboolean
is_skipped (const gchar *line)
{
  while (g_ascii_isspace (*line))
    line++;
  return *line == '\0' || *line == '#';
}

/* Returns FALSE if the input could not be read or any line was bad. */
static gboolean
inspect_channel (GIOChannel *channel, const gchar *name)
{
  gboolean ok = TRUE;
  guint number = 0;
  GError *error = NULL;
  GString *line = g_string_new (NULL);
  GIOStatus status;

  /* Raw bytes: a stray non-UTF-8 byte is the parser's to reject. */
  g_io_channel_set_encoding (channel, NULL, NULL);
  while ((status = g_io_channel_read_line_string (channel, line, NULL,
              &error)) == G_IO_STATUS_NORMAL) {
    /* Counted before the skip test, so blank and comment lines are included and the number in
       "name:number" matches the line in the input. */
    number++;
    /* The line is returned with its terminator. Looping removes both characters of a CR LF ending
       and leaves the parser no trailing control characters. */
    while (line->len > 0 && (line->str[line->len - 1] == '\n'
            || line->str[line->len - 1] == '\r'))
      g_string_truncate (line, line->len - 1);
    if (!is_skipped (line->str)) {
      gchar *source = g_strdup_printf ("%s:%u", name, number);
      /* Unlike &&, this operator calls inspect_line even after an earlier failure, so one bad line
         does not hide the rest. It relies on the result being exactly TRUE or FALSE. */
      ok &= inspect_line (source, line->str);
      g_free (source);
    }
  }
  if (status == G_IO_STATUS_ERROR) {
    fprintf (stderr, "%s: %s\n", name, error->message);
    g_clear_error (&error);
    ok = FALSE;
  }
  g_string_free (line, TRUE);
  return ok;
}

static gboolean
inspect_path (const gchar *path)
{
  GError *error = NULL;
  GIOChannel *channel;
  gboolean ok;

  if (strcmp (path, "-") == 0) {
    /* A channel made from a descriptor does not close it on the last unref, so standard input
       stays open; the channel from g_io_channel_new_file closes its file. */
    channel = g_io_channel_unix_new (0);
    ok = inspect_channel (channel, "<stdin>");
    g_io_channel_unref (channel);
    return ok;
  }
  channel = g_io_channel_new_file (path, "r", &error);
  if (channel == NULL) {
    fprintf (stderr, "%s: cannot read: %s\n", path, error->message);
    g_error_free (error);
    return FALSE;
  }
  ok = inspect_channel (channel, path);
  g_io_channel_unref (channel);
  return ok;
}

int
main (int argc, char **argv)
{
  gboolean show_version = FALSE;
  gchar **paths = NULL;
  GOptionEntry entries[] = {
    {"json", 'j', 0, G_OPTION_ARG_NONE, &json_output,
        "Write one JSON object per attribute (JSON Lines)", NULL},
    {"verbose", 'v', 0, G_OPTION_ARG_NONE, &verbose,
        "Send the library's printed lines and its DEBUG log to stderr", NULL},
    {"version", 0, 0, G_OPTION_ARG_NONE, &show_version,
        "Print the version and exit", NULL},
    {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &paths, NULL,
        "[FILE...]"},
    {NULL, 0, 0, 0, NULL, NULL, NULL}
  };
  GOptionContext *context;
  GError *error = NULL;
  gboolean ok = TRUE;
  guint i;

  context = g_option_context_new (NULL);
  g_option_context_add_main_entries (context, entries, NULL);
  g_option_context_set_summary (context,
      "Decode subtitle attributes given in GStreamer's structure text form,\n"
      "one per line (blank lines and lines starting with # are skipped),\n"
      "from each FILE or, with none or \"-\", from standard input. Every\n"
      "chain is walked with its kind's reader and shown newest link first.\n"
      "\n"
      "Exit status: 0 if every line was decoded, 1 if any line failed,\n"
      "2 on a usage error.");
  /* Has to run before the print handler is replaced: GLib writes the --help text with g_print,
     which the handler would drop or send to stderr. */
  if (!g_option_context_parse (context, &argc, &argv, &error)) {
    fprintf (stderr, "%s: %s\nTry '%s --help'.\n", g_get_prgname (),
        error->message, g_get_prgname ());
    g_error_free (error);
    g_option_context_free (context);
    return 2;
  }
  g_option_context_free (context);

  if (show_version) {
    printf ("gst-sub-attributes-inspect %s\n", GST_SUB_ATTRIBUTES_VERSION);
    return 0;
  }

  g_set_print_handler (verbose ? print_to_stderr : drop_print);
  /* Gets no arguments because the command line has been parsed already. GStreamer's option group
     was not added there, so its --gst-* options are usage errors. */
  gst_init (NULL, NULL);
  if (verbose) {
    /* One plain line per message, without the default handler's colours,
     * timestamps and thread addresses. */
    gst_debug_remove_log_function (gst_debug_log_default);
    gst_debug_add_log_function (log_to_stderr, NULL, NULL);
  }
  gst_sub_attributes_init ();

  /* With no file named, standard input is read and the loop below has nothing to do. */
  if (paths == NULL || paths[0] == NULL)
    ok = inspect_path ("-");
  /* As with lines, a file that fails does not stop the ones after it; it only turns the exit
     status to 1. */
  for (i = 0; paths != NULL && paths[i] != NULL; i++)
    ok &= inspect_path (paths[i]);

  g_strfreev (paths);
  fflush (stdout);
  return ok ? 0 : 1;
}
