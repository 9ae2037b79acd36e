/* gstsubattributes: subtitle presentation attributes carried as GstStructures
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 */

#ifndef __GST_SUB_ATTRIBUTES_H__
#define __GST_SUB_ATTRIBUTES_H__

#include <gst/gst.h>

G_BEGIN_DECLS

#ifndef GST_SUB_ATTRIBUTES_API
# if defined(BUILDING_GST_SUB_ATTRIBUTES) && defined(__GNUC__)
#  define GST_SUB_ATTRIBUTES_API __attribute__ ((visibility ("default"))) extern
# else
#  define GST_SUB_ATTRIBUTES_API extern
# endif
#endif

/**
 * SECTION:gstsubattributes
 * @title: GstSubAttributes
 * @short_description: subtitle presentation attributes as GstStructures
 *
 * Every attribute is a #GstStructure with a fixed name and typed fields.
 * Builders (`*_add`) create an attribute from plain values and may link a
 * deep copy of an earlier attribute of the same kind in the field
 * "sibling"; readers (`*_parse`, gst_sub_attributes_raw_data()) fill the
 * requested outputs and return that sibling, so a consumer walks a chain,
 * newest first, by feeding each returned sibling back into the same reader
 * until it returns %NULL.
 *
 * Call gst_init() and then gst_sub_attributes_init() before classifying or
 * reading attributes; builders only need gst_init().
 */

/**
 * GstSubAttriType:
 * @GST_SUB_ATTRI_TYPE_REGION: "subtitle-attribute/region"
 * @GST_SUB_ATTRI_TYPE_WINDOW: "subtitle-attribute/window"
 * @GST_SUB_ATTRI_TYPE_FONT: "subtitle-attribute/font"
 * @GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR: "subtitle-attribute-font-shotcut/size-weight-style-color"
 * @GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES: "subtitle-attribute-font-shotcut/colors-and-opacities"
 * @GST_SUB_ATTRI_TYPE_FONT_SC_SIZE: "subtitle-attribute-font-shotcut/size"
 * @GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT: "subtitle-attribute-font-shotcut/weight"
 * @GST_SUB_ATTRI_TYPE_FONT_SC_STYLE: "subtitle-attribute-font-shotcut/style"
 * @GST_SUB_ATTRI_TYPE_FONT_SC_COLOR: "subtitle-attribute-font-shotcut/color"
 * @GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY: "subtitle-attribute-font-shotcut/family"
 * @GST_SUB_ATTRI_TYPE_WEBVTTCUE: "subtitle-attribute/webvttcue"
 * @GST_SUB_ATTRI_TYPE_RAW_DATA: "subtitle/raw-data"
 * @GST_SUB_ATTRI_TYPE_UNKNOWN: "sub-attri/unknown"; recognised, never built
 *
 * The kinds of attribute. The value of each kind is its index in the
 * library's type table; the structure names are exchanged byte for byte.
 */
typedef enum {
  GST_SUB_ATTRI_TYPE_REGION = 0,
  GST_SUB_ATTRI_TYPE_WINDOW = 1,
  GST_SUB_ATTRI_TYPE_FONT = 2,
  GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR = 3,
  GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES = 4,
  GST_SUB_ATTRI_TYPE_FONT_SC_SIZE = 5,
  GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT = 6,
  GST_SUB_ATTRI_TYPE_FONT_SC_STYLE = 7,
  GST_SUB_ATTRI_TYPE_FONT_SC_COLOR = 8,
  GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY = 9,
  GST_SUB_ATTRI_TYPE_WEBVTTCUE = 10,
  GST_SUB_ATTRI_TYPE_RAW_DATA = 11,
  GST_SUB_ATTRI_TYPE_UNKNOWN = 12
} GstSubAttriType;

/**
 * GST_SUB_ATTRI_FLOATE_NONE:
 *
 * The float value 0.0, standing for an absent float value. A region's
 * width and height must not equal it. Introspection has no float
 * constants, so bindings see it as the #gdouble 0.0.
 */
#define GST_SUB_ATTRI_FLOATE_NONE 0.0f

/* Type registry and classification */

/**
 * gst_sub_attributes_init:
 *
 * Fills in the library's table of kind quarks. Call it once before any
 * reader, gst_sub_attributes_get_attri_type() or
 * gst_sub_attributes_type_to_quark(); further calls, from any thread, do
 * nothing.
 */
GST_SUB_ATTRIBUTES_API
void gst_sub_attributes_init (void);

/**
 * gst_sub_attributes_type_to_name:
 * @type: a kind, 0 to 12
 *
 * Works before gst_sub_attributes_init().
 *
 * Returns: (transfer none) (nullable): the structure name of @type, or
 * %NULL (with a critical) when @type is out of range.
 */
GST_SUB_ATTRIBUTES_API
const gchar *gst_sub_attributes_type_to_name (GstSubAttriType type);

/**
 * gst_sub_attributes_type_to_quark:
 * @type: a kind, 0 to 12
 *
 * Gives the quark of the structure name of @type, as filled in by
 * gst_sub_attributes_init().
 *
 * Returns: the quark of the structure name of @type; 0 before
 * gst_sub_attributes_init(), and 0 (with a critical) when @type is out of
 * range.
 */
GST_SUB_ATTRIBUTES_API
GQuark gst_sub_attributes_type_to_quark (GstSubAttriType type);

/**
 * gst_sub_attributes_get_attri_type:
 * @attribute: a #GstStructure
 * @type: (out): where to store the kind of @attribute
 *
 * Classifies @attribute by its structure name. @type is left unchanged
 * when the name is not one of the 13 known names, or when
 * gst_sub_attributes_init() has not been called.
 *
 * Returns: %TRUE if @attribute is of a known kind
 */
GST_SUB_ATTRIBUTES_API
gboolean gst_sub_attributes_get_attri_type (GstStructure *attribute,
    GstSubAttriType *type);

/**
 * gst_sub_attributes_get_attri_name:
 * @attribute: a #GstStructure of any name
 *
 * Gives the structure name of @attribute, whether or not it is one of the
 * known kinds.
 *
 * Returns: (transfer none) (nullable): the structure name of @attribute,
 * owned by GLib's quark table
 */
GST_SUB_ATTRIBUTES_API
const gchar *gst_sub_attributes_get_attri_name (GstStructure *attribute);

/**
 * gst_sub_attributes_get_attri_quark:
 * @attribute: a #GstStructure of any name
 *
 * Gives the quark of the structure name of @attribute, whether or not it
 * is one of the known kinds. Works before gst_sub_attributes_init().
 *
 * Returns: the quark of the structure name of @attribute, or 0
 */
GST_SUB_ATTRIBUTES_API
GQuark gst_sub_attributes_get_attri_quark (GstStructure *attribute);

/* Raw subtitle data: "subtitle/raw-data" */

/**
 * gst_sub_attributes_rawdata_add:
 * @sibling: (nullable) (transfer none): an earlier raw-data attribute
 * @str: (nullable): the subtitle text, copied into the attribute
 *
 * Builds a raw-data attribute from the values given. When @sibling is an
 * attribute of the same kind, the new attribute holds a deep copy of it,
 * its chain included; %NULL starts a new chain.
 *
 * Returns: (transfer full) (nullable): a new raw-data attribute holding a
 * copy of @sibling, free it with gst_structure_free()
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_rawdata_add (GstStructure *sibling,
    const gchar *str);

/**
 * gst_sub_attributes_raw_data:
 * @attribute: a raw-data attribute
 * @str: (out) (optional) (nullable) (transfer none): the stored text
 *
 * Reads a raw-data attribute: fills every output that is not %NULL from
 * its field, leaves an output whose field is missing unchanged, and
 * returns the next link of the chain. An attribute of another kind is
 * refused: no output is written and %NULL is returned.
 *
 * Returns: (transfer none) (nullable): the sibling held by @attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_raw_data (GstStructure *attribute,
    const gchar **str);

/* Region: "subtitle-attribute/region" */

/**
 * gst_sub_attributes_region_add:
 * @sibling: (nullable) (transfer none): an earlier region attribute
 * @x: horizontal position
 * @y: vertical position
 * @width: width, not %GST_SUB_ATTRI_FLOATE_NONE
 * @height: height, not %GST_SUB_ATTRI_FLOATE_NONE
 *
 * Builds a region attribute from the values given. When @sibling is an
 * attribute of the same kind, the new attribute holds a deep copy of it,
 * its chain included; %NULL starts a new chain. A @width or @height equal
 * to %GST_SUB_ATTRI_FLOATE_NONE (0.0 or -0.0) is refused with a critical;
 * negative values are accepted.
 *
 * Returns: (transfer full) (nullable): a new region attribute, or %NULL
 * when @width or @height equals %GST_SUB_ATTRI_FLOATE_NONE
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_region_add (GstStructure *sibling,
    gfloat x, gfloat y, gfloat width, gfloat height);

/**
 * gst_sub_attributes_region_parse:
 * @attribute: a region attribute
 * @x: (out) (optional): "x-pos"
 * @y: (out) (optional): "y-pos"
 * @width: (out) (optional): "width"
 * @height: (out) (optional): "height"
 *
 * Reads a region attribute: fills every output that is not %NULL from its
 * field, leaves an output whose field is missing unchanged, and returns
 * the next link of the chain. An attribute of another kind is refused: no
 * output is written and %NULL is returned.
 *
 * Returns: (transfer none) (nullable): the sibling held by @attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_region_parse (GstStructure *attribute,
    gfloat *x, gfloat *y, gfloat *width, gfloat *height);

/* Window: "subtitle-attribute/window" */

/**
 * gst_sub_attributes_window_add:
 * @sibling: (nullable) (transfer none): an earlier window attribute
 * @x_padding: "x-padding"
 * @y_padding: "y-padding"
 * @l_margin: "l-margin"
 * @r_margin: "r-margin"
 * @t_margin: "t-margin"
 * @b_margin: "b-margin"
 * @bg_color: "bg-color"
 * @opacity: "opacity"
 * @show_bg: "show-bg"
 *
 * Builds a window attribute from the values given. When @sibling is an
 * attribute of the same kind, the new attribute holds a deep copy of it,
 * its chain included; %NULL starts a new chain.
 *
 * Returns: (transfer full) (nullable): a new window attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_window_add (GstStructure *sibling,
    gfloat x_padding, gfloat y_padding, gint l_margin, gint r_margin,
    gint t_margin, gint b_margin, guint bg_color, gfloat opacity,
    guint show_bg);

/**
 * gst_sub_attributes_window_parse:
 * @attribute: a window attribute
 * @x_padding: (out) (optional): "x-padding"
 * @y_padding: (out) (optional): "y-padding"
 * @l_margin: (out) (optional): "l-margin"
 * @r_margin: (out) (optional): "r-margin"
 * @t_margin: (out) (optional): "t-margin"
 * @b_margin: (out) (optional): "b-margin"
 * @bg_color: (out) (optional): "bg-color"
 * @opacity: (out) (optional): "opacity"
 * @show_bg: (out) (optional): "show-bg"
 *
 * Reads a window attribute: fills every output that is not %NULL from its
 * field, leaves an output whose field is missing unchanged, and returns
 * the next link of the chain. An attribute of another kind is refused: no
 * output is written and %NULL is returned.
 *
 * Returns: (transfer none) (nullable): the sibling held by @attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_window_parse (GstStructure *attribute,
    gfloat *x_padding, gfloat *y_padding, gint *l_margin, gint *r_margin,
    gint *t_margin, gint *b_margin, guint *bg_color, gfloat *opacity,
    guint *show_bg);

/* WebVTT cue settings: "subtitle-attribute/webvttcue" */

/**
 * gst_sub_attributes_webvttcue_add:
 * @sibling: (nullable) (transfer none): an earlier WebVTT cue attribute
 * @line: "line"
 * @linenum: "linenum"
 * @linealign: "linealign"
 * @align: "align"
 * @size: "size"
 * @position: stored in the field "positon"
 * @positionalign: "positionalign"
 * @vertical: "vertical"
 *
 * Builds a WebVTT cue attribute from the values given. When @sibling is an
 * attribute of the same kind, the new attribute holds a deep copy of it,
 * its chain included; %NULL starts a new chain.
 *
 * Returns: (transfer full) (nullable): a new WebVTT cue attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_webvttcue_add (GstStructure *sibling,
    gfloat line, gint linenum, gint linealign, gint align, gfloat size,
    gfloat position, gint positionalign, gint vertical);

/**
 * gst_sub_attributes_webvttcue_parse:
 * @attribute: a WebVTT cue attribute
 * @line: (out) (optional): "line"
 * @linenum: (out) (optional): "linenum"
 * @linealign: (out) (optional): "linealign"
 * @align: (out) (optional): "align"
 * @size: (out) (optional): "size"
 * @position: (out) (optional): read from the field "positon"
 * @positionalign: (out) (optional): "positionalign"
 * @vertical: (out) (optional): "vertical"
 *
 * Reads a WebVTT cue attribute: fills every output that is not %NULL from
 * its field, leaves an output whose field is missing unchanged, and
 * returns the next link of the chain. An attribute of another kind is
 * refused: no output is written and %NULL is returned.
 *
 * Returns: (transfer none) (nullable): the sibling held by @attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_webvttcue_parse (GstStructure *attribute,
    gfloat *line, gint *linenum, gint *linealign, gint *align, gfloat *size,
    gfloat *position, gint *positionalign, gint *vertical);

/* Font: "subtitle-attribute/font" */

/**
 * gst_sub_attributes_font_add:
 * @sibling: (nullable) (transfer none): an earlier font attribute
 * @scope: "scope"
 * @start_index: "start-index"
 * @stop_index: "stop-index"
 * @family: (nullable): "family", copied into the attribute
 * @size: "size"
 * @weight: "weight"
 * @style: "style"
 * @color: "color"
 * @bg_color: "bg-color"
 * @opacity: "opacity"
 * @bg_opacity: "bg-opacity"
 * @text_outline_color: "text-outline-color"
 * @text_outline_tn: "text-outline-thickness"
 * @text_outline_br: "text-outline-blur-radius"
 * @v_align: "v-align"
 * @h_align: "h-align"
 *
 * Builds a font attribute from the values given. When @sibling is an
 * attribute of the same kind, the new attribute holds a deep copy of it,
 * its chain included; %NULL starts a new chain.
 *
 * Returns: (transfer full) (nullable): a new font attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_add (GstStructure *sibling,
    guint scope, guint start_index, guint stop_index, const gchar *family,
    gfloat size, gint weight, gint style, guint color, guint bg_color,
    gfloat opacity, gfloat bg_opacity, guint text_outline_color,
    guint text_outline_tn, gint text_outline_br, gint v_align, gint h_align);

/**
 * gst_sub_attributes_font_parse:
 * @attribute: a font attribute
 * @scope: (out) (optional): "scope"
 * @start_index: (out) (optional): "start-index"
 * @stop_index: (out) (optional): "stop-index"
 * @family: (out) (optional) (nullable) (transfer none): "family"
 * @size: (out) (optional): "size"
 * @weight: (out) (optional): "weight"
 * @style: (out) (optional): "style"
 * @color: (out) (optional): "color"
 * @bg_color: (out) (optional): "bg-color"
 * @opacity: (out) (optional): "opacity"
 * @bg_opacity: (out) (optional): "bg-opacity"
 * @text_outline_color: (out) (optional): "text-outline-color"
 * @text_outline_tn: (out) (optional): "text-outline-thickness"
 * @text_outline_br: (out) (optional): "text-outline-blur-radius"
 * @v_align: (out) (optional): "v-align"
 * @h_align: (out) (optional): "h-align"
 *
 * Reads a font attribute: fills every output that is not %NULL from its
 * field, leaves an output whose field is missing unchanged, and returns
 * the next link of the chain. An attribute of another kind is refused: no
 * output is written and %NULL is returned.
 *
 * Returns: (transfer none) (nullable): the sibling held by @attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_parse (GstStructure *attribute,
    guint *scope, guint *start_index, guint *stop_index,
    const gchar **family, gfloat *size, gint *weight, gint *style,
    guint *color, guint *bg_color, gfloat *opacity, gfloat *bg_opacity,
    guint *text_outline_color, guint *text_outline_tn,
    gint *text_outline_br, gint *v_align, gint *h_align);

/* Composite font shortcuts */

/**
 * gst_sub_attributes_font_sc_size_weight_style_color_add:
 * @sibling: (nullable) (transfer none): an earlier attribute of this kind
 * @scope: "scope"
 * @start_index: "start-index"
 * @stop_index: "stop-index"
 * @size: "size"
 * @weight: "weight"
 * @style: "style"
 * @color: "color"
 *
 * Builds a size-weight-style-color font shortcut attribute from the values
 * given. When @sibling is an attribute of the same kind, the new attribute
 * holds a deep copy of it, its chain included; %NULL starts a new chain.
 *
 * Returns: (transfer full) (nullable): a new
 * "subtitle-attribute-font-shotcut/size-weight-style-color" attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_size_weight_style_color_add (
    GstStructure *sibling, guint scope, guint start_index, guint stop_index,
    gfloat size, gint weight, gint style, guint color);

/**
 * gst_sub_attributes_font_sc_size_weight_style_color_parse:
 * @attribute: a size-weight-style-color shortcut attribute
 * @scope: (out) (optional): "scope"
 * @start_index: (out) (optional): "start-index"
 * @stop_index: (out) (optional): "stop-index"
 * @size: (out) (optional): "size"
 * @weight: (out) (optional): "weight"
 * @style: (out) (optional): "style"
 * @color: (out) (optional): "color"
 *
 * Reads a size-weight-style-color font shortcut attribute: fills every
 * output that is not %NULL from its field, leaves an output whose field is
 * missing unchanged, and returns the next link of the chain. An attribute
 * of another kind is refused: no output is written and %NULL is returned.
 *
 * Returns: (transfer none) (nullable): the sibling held by @attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_size_weight_style_color_parse (
    GstStructure *attribute, guint *scope, guint *start_index,
    guint *stop_index, gfloat *size, gint *weight, gint *style,
    guint *color);

/**
 * gst_sub_attributes_font_sc_colors_and_opacities_add:
 * @sibling: (nullable) (transfer none): an earlier attribute of this kind
 * @scope: "scope"
 * @start_index: "start-index"
 * @stop_index: "stop-index"
 * @color: "color"
 * @bg_color: "bg-color"
 * @opacity: "opacity"
 * @bg_opacity: "bg-opacity"
 * @text_outline_color: "text-outline-color"
 *
 * Builds a colors-and-opacities font shortcut attribute from the values
 * given. When @sibling is an attribute of the same kind, the new attribute
 * holds a deep copy of it, its chain included; %NULL starts a new chain.
 *
 * Returns: (transfer full) (nullable): a new
 * "subtitle-attribute-font-shotcut/colors-and-opacities" attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_colors_and_opacities_add (
    GstStructure *sibling, guint scope, guint start_index, guint stop_index,
    guint color, guint bg_color, gfloat opacity, gfloat bg_opacity,
    guint text_outline_color);

/**
 * gst_sub_attributes_font_sc_colors_and_opacities_parse:
 * @attribute: a colors-and-opacities shortcut attribute
 * @scope: (out) (optional): "scope"
 * @start_index: (out) (optional): "start-index"
 * @stop_index: (out) (optional): "stop-index"
 * @color: (out) (optional): "color"
 * @bg_color: (out) (optional): "bg-color"
 * @opacity: (out) (optional): "opacity"
 * @bg_opacity: (out) (optional): "bg-opacity"
 * @text_outline_color: (out) (optional): "text-outline-color"
 *
 * Reads a colors-and-opacities font shortcut attribute: fills every output
 * that is not %NULL from its field, leaves an output whose field is
 * missing unchanged, and returns the next link of the chain. An attribute
 * of another kind is refused: no output is written and %NULL is returned.
 *
 * Returns: (transfer none) (nullable): the sibling held by @attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_colors_and_opacities_parse (
    GstStructure *attribute, guint *scope, guint *start_index,
    guint *stop_index, guint *color, guint *bg_color, gfloat *opacity,
    gfloat *bg_opacity, guint *text_outline_color);

/* Single-property font shortcuts */

/**
 * gst_sub_attributes_font_sc_size_add:
 * @sibling: (nullable) (transfer none): an earlier attribute of this kind
 * @start_index: "start-index"
 * @stop_index: "stop-index"
 * @size: "size"
 *
 * Builds a size font shortcut attribute from the values given. When
 * @sibling is an attribute of the same kind, the new attribute holds a
 * deep copy of it, its chain included; %NULL starts a new chain.
 *
 * Returns: (transfer full) (nullable): a new
 * "subtitle-attribute-font-shotcut/size" attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_size_add (GstStructure *sibling,
    guint start_index, guint stop_index, gfloat size);

/**
 * gst_sub_attributes_font_sc_size_parse:
 * @attribute: a size shortcut attribute
 * @start_index: (out) (optional): "start-index"
 * @stop_index: (out) (optional): "stop-index"
 * @size: (out) (optional): "size"
 *
 * Reads a size font shortcut attribute: fills every output that is not
 * %NULL from its field, leaves an output whose field is missing unchanged,
 * and returns the next link of the chain. An attribute of another kind is
 * refused: no output is written and %NULL is returned.
 *
 * Returns: (transfer none) (nullable): the sibling held by @attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_size_parse (GstStructure *attribute,
    guint *start_index, guint *stop_index, gfloat *size);

/**
 * gst_sub_attributes_font_sc_weight_add:
 * @sibling: (nullable) (transfer none): an earlier attribute of this kind
 * @start_index: "start-index"
 * @stop_index: "stop-index"
 * @weight: "weight"
 *
 * Builds a weight font shortcut attribute from the values given. When
 * @sibling is an attribute of the same kind, the new attribute holds a
 * deep copy of it, its chain included; %NULL starts a new chain.
 *
 * Returns: (transfer full) (nullable): a new
 * "subtitle-attribute-font-shotcut/weight" attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_weight_add (GstStructure *sibling,
    guint start_index, guint stop_index, gint weight);

/**
 * gst_sub_attributes_font_sc_weight_parse:
 * @attribute: a weight shortcut attribute
 * @start_index: (out) (optional): "start-index"
 * @stop_index: (out) (optional): "stop-index"
 * @weight: (out) (optional): "weight"
 *
 * Reads a weight font shortcut attribute: fills every output that is not
 * %NULL from its field, leaves an output whose field is missing unchanged,
 * and returns the next link of the chain. An attribute of another kind is
 * refused: no output is written and %NULL is returned.
 *
 * Returns: (transfer none) (nullable): the sibling held by @attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_weight_parse (GstStructure *attribute,
    guint *start_index, guint *stop_index, gint *weight);

/**
 * gst_sub_attributes_font_sc_style_add:
 * @sibling: (nullable) (transfer none): an earlier attribute of this kind
 * @start_index: "start-index"
 * @stop_index: "stop-index"
 * @style: "style"
 *
 * Builds a style font shortcut attribute from the values given. When
 * @sibling is an attribute of the same kind, the new attribute holds a
 * deep copy of it, its chain included; %NULL starts a new chain.
 *
 * Returns: (transfer full) (nullable): a new
 * "subtitle-attribute-font-shotcut/style" attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_style_add (GstStructure *sibling,
    guint start_index, guint stop_index, gint style);

/**
 * gst_sub_attributes_font_sc_style_parse:
 * @attribute: a style shortcut attribute
 * @start_index: (out) (optional): "start-index"
 * @stop_index: (out) (optional): "stop-index"
 * @style: (out) (optional): "style"
 *
 * Reads a style font shortcut attribute: fills every output that is not
 * %NULL from its field, leaves an output whose field is missing unchanged,
 * and returns the next link of the chain. An attribute of another kind is
 * refused: no output is written and %NULL is returned.
 *
 * Returns: (transfer none) (nullable): the sibling held by @attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_style_parse (GstStructure *attribute,
    guint *start_index, guint *stop_index, gint *style);

/**
 * gst_sub_attributes_font_sc_color_add:
 * @sibling: (nullable) (transfer none): an earlier attribute of this kind
 * @start_index: "start-index"
 * @stop_index: "stop-index"
 * @color: "color"
 *
 * Builds a color font shortcut attribute from the values given. When
 * @sibling is an attribute of the same kind, the new attribute holds a
 * deep copy of it, its chain included; %NULL starts a new chain.
 *
 * Returns: (transfer full) (nullable): a new
 * "subtitle-attribute-font-shotcut/color" attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_color_add (GstStructure *sibling,
    guint start_index, guint stop_index, guint color);

/**
 * gst_sub_attributes_font_sc_color_parse:
 * @attribute: a color shortcut attribute
 * @start_index: (out) (optional): "start-index"
 * @stop_index: (out) (optional): "stop-index"
 * @color: (out) (optional): "color"
 *
 * Reads a color font shortcut attribute: fills every output that is not
 * %NULL from its field, leaves an output whose field is missing unchanged,
 * and returns the next link of the chain. An attribute of another kind is
 * refused: no output is written and %NULL is returned.
 *
 * Returns: (transfer none) (nullable): the sibling held by @attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_color_parse (GstStructure *attribute,
    guint *start_index, guint *stop_index, guint *color);

/**
 * gst_sub_attributes_font_sc_family_add:
 * @sibling: (nullable) (transfer none): an earlier attribute of this kind
 * @start_index: "start-index"
 * @stop_index: "stop-index"
 * @family: (nullable): "family", copied into the attribute
 *
 * Builds a family font shortcut attribute from the values given. When
 * @sibling is an attribute of the same kind, the new attribute holds a
 * deep copy of it, its chain included; %NULL starts a new chain.
 *
 * Returns: (transfer full) (nullable): a new
 * "subtitle-attribute-font-shotcut/family" attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_family_add (GstStructure *sibling,
    guint start_index, guint stop_index, const gchar *family);

/**
 * gst_sub_attributes_font_sc_family_parse:
 * @attribute: a family shortcut attribute
 * @start_index: (out) (optional): "start-index"
 * @stop_index: (out) (optional): "stop-index"
 * @family: (out) (optional) (nullable) (transfer none): "family"
 *
 * Reads a family font shortcut attribute: fills every output that is not
 * %NULL from its field, leaves an output whose field is missing unchanged,
 * and returns the next link of the chain. An attribute of another kind is
 * refused: no output is written and %NULL is returned.
 *
 * Returns: (transfer none) (nullable): the sibling held by @attribute
 */
GST_SUB_ATTRIBUTES_API
GstStructure *gst_sub_attributes_font_sc_family_parse (GstStructure *attribute,
    guint *start_index, guint *stop_index, const gchar **family);

G_END_DECLS

#endif /* __GST_SUB_ATTRIBUTES_H__ */
