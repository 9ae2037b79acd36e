#!/usr/bin/env python3
"""The GIR the API reference is made from: the library's GIR with every
builder and reader parameter explained (unit, range, encoding) from the
table below, and the meta's header among the C headers. The installed
GIR and the typelib stay as the scanner wrote them.

A parameter documented by its field name ("line", or 'stored in the
field "positon"') gets its field's meaning; the table must know every
field, so a new parameter cannot go undocumented.

usage: document-gir.py IN.gir OUT.gir"""

import sys
import xml.etree.ElementTree as ET

CORE, C = "http://www.gtk.org/introspection/core/1.0", "http://www.gtk.org/introspection/c/1.0"
for prefix, uri in (("", CORE), ("c", C), ("glib", "http://www.gtk.org/introspection/glib/1.0")):
    ET.register_namespace(prefix, uri)

MAPPING = "[From a WebVTT cue to attributes](webvtt-mapping.html)"
NOT_SET = "0 means not set: the style beneath stays"
# The parameters whose names are not their fields'.
FIELD_OF_PARAMETER = {"x": "x-pos", "y": "y-pos", "str": "raw-subtitle", "position": "positon",
                      "text_outline_tn": "text-outline-thickness",
                      "text_outline_br": "text-outline-blur-radius"}
# Field → meaning; "kind:field" where one kind's field means something else.
MEANING = {
    "raw-subtitle": "The text, UTF-8 without markup (GStreamer drops any other string; NULL "
                    "leaves the field out). The font kinds' character ranges are UTF-8 byte "
                    "offsets into it.",
    "x-pos": "Left edge of the region's box, in percent of the video width (0 to 100).",
    "y-pos": "Top edge of the region's box, in percent of the video height (0 to 100).",
    "width": "Width of the region's box, in percent of the video width (0 to 100). The "
             "builder refuses 0.0 (`GST_SUB_ATTRI_FLOATE_NONE`).",
    "height": "Height of the region's box, in percent of the video height (0 to 100; a WebVTT "
              "region: its lines × 6). The builder refuses 0.0.",
    "x-padding": "Space between the cue box's left and right edges and its text, in frame pixels.",
    "y-padding": "Space between the cue box's top and bottom edges and its text, in frame pixels.",
    "l-margin": "Width kept free of cues at the frame's left edge, in pixels.",
    "r-margin": "Width kept free of cues at the frame's right edge, in pixels.",
    "t-margin": "Height kept free of cues at the frame's top edge, in pixels.",
    "b-margin": "Height kept free of cues at the frame's bottom edge, in pixels.",
    "window:bg-color": "Background colour of the cue box, ARGB `0xAARRGGBB`.",
    "window:opacity": "Opacity of that background, 0.0 to 1.0, multiplying the alpha of "
                      "\"bg-color\"; 0.0 (`GST_SUB_ATTRI_FLOATE_NONE`) leaves the alpha as it is.",
    "show-bg": "0: no background is painted; any other value: \"bg-color\" is.",
    "line": "The WebVTT `line` setting, read with \"linenum\": 1, a line number (negative from "
            "the bottom, may be fractional); 2, a percentage of the video height (0 to 100); "
            "0 (`auto`), 0.0.",
    "linenum": "How \"line\" counts: 0 `auto`, 1 a line number (snapToLines true), 2 a "
               "percentage (snapToLines false); other values read as `auto`.",
    "linealign": "The WebVTT line alignment: 0 start, 1 center, 2 end.",
    "align": "The WebVTT text alignment: 0 start, 1 center, 2 end, 3 left, 4 right.",
    "webvttcue:size": "The cue box's size, in percent of the video width (of its height for "
                      "vertical cues), 0 to 100.",
    "positon": "The WebVTT `position`, in percent (0 to 100) of the video width (of its height "
               "for vertical cues), or -1.0 for `auto` (any negative value reads as `auto`). "
               "The field's name is \"positon\", byte for byte.",
    "positionalign": "The WebVTT position alignment: 0 line-left, 1 center, 2 line-right, 3 auto.",
    "vertical": "The WebVTT writing direction: 0 horizontal, 1 `rl`, 2 `lr`.",
    "scope": "Which of the link's properties are set, as a bit set: 1 the text colour "
             "(\"color\", \"opacity\"), 2 the background (\"bg-color\", \"bg-opacity\"); with 0 "
             "every field that is not 0 is set. `subattroverlay` reads it on the "
             "colors-and-opacities shortcut only.",
    "start-index": "Start of the character range the link styles: a UTF-8 byte offset into the "
                   "cue's raw-data text.",
    "stop-index": "End of that range: a UTF-8 byte offset, exclusive (Pango's convention).",
    "family": "Font family (a fontconfig family name such as \"DejaVu Sans\"), UTF-8; NULL or "
              "\"\" means not set.",
    "size": f"Font size, in percent of the video height (5.0 is WebVTT's default of 5vh); {NOT_SET}.",
    "weight": f"Font weight, Pango's `PangoWeight` (400 normal, 700 bold); {NOT_SET}.",
    "style": "Font style, Pango's `PangoStyle`: 1 oblique, 2 italic; 0 (normal) means not set: "
             "the style beneath stays.",
    "color": f"Text colour, ARGB `0xAARRGGBB`; {NOT_SET}.",
    "bg-color": f"Background colour behind the range's text, ARGB `0xAARRGGBB`; {NOT_SET}.",
    "opacity": f"Text opacity, 0.0 to 1.0, multiplying the alpha of \"color\"; {NOT_SET}.",
    "bg-opacity": f"Background opacity, 0.0 to 1.0, multiplying the alpha of \"bg-color\"; {NOT_SET}.",
    "text-outline-color": f"Colour of the text's outline, ARGB `0xAARRGGBB`; {NOT_SET}.",
    "text-outline-thickness": f"Thickness of the text's outline, in frame pixels; {NOT_SET}.",
    "text-outline-blur-radius": "Blur radius of the outline, as its producer defines it: "
                                "neither the WebVTT mapping nor `subattroverlay` uses it.",
    "v-align": "Vertical alignment, as its producer defines it: neither the WebVTT mapping nor "
               "`subattroverlay` uses it (WebVTT's alignments travel in the webvttcue attribute).",
    "h-align": "Horizontal alignment, as its producer defines it: neither the WebVTT mapping nor "
               "`subattroverlay` uses it (WebVTT's alignments travel in the webvttcue attribute).",
}
def kind_of(function):
    """The function's kind, for the "kind:field" entries."""
    for kind in ("webvttcue", "window", "region"):
        if function.startswith(kind + "_"):
            return kind
    return "font" if function.startswith("font") else "raw-data"


def main(source, target):
    tree = ET.parse(source)
    namespace = tree.getroot().find(f"{{{CORE}}}namespace")
    # The meta's header-only helper, beside the library's header.
    include = tree.getroot().find(f"{{{C}}}include")
    meta = ET.Element(f"{{{C}}}include", {"name": "gstsubattributesmeta.h"})
    meta.tail = include.tail
    tree.getroot().insert(list(tree.getroot()).index(include) + 1, meta)

    missing = []
    for function in namespace.findall(f"{{{CORE}}}function"):
        name = function.get("name")
        if not (name.endswith("_add") or name.endswith("_parse") or name == "raw_data"):
            continue
        kind = kind_of(name)
        for parameter in function.iter(f"{{{CORE}}}parameter"):
            pname = parameter.get("name")
            if pname in ("sibling", "attribute"):
                continue
            field = FIELD_OF_PARAMETER.get(pname, pname.replace("_", "-"))
            meaning = MEANING.get(f"{kind}:{field}", MEANING.get(field))
            if meaning is None:
                missing.append(f"{name}({pname}): field \"{field}\"")
                continue
            doc = parameter.find(f"{{{CORE}}}doc")
            if doc is None:
                doc = ET.SubElement(parameter, f"{{{CORE}}}doc", {"xml:space": "preserve"})
            doc.text = f"\"{field}\": {meaning}"
        doc = function.find(f"{{{CORE}}}doc")
        doc.text += ("\n\nThe units and encodings below are the ones the WebVTT mapping writes "
                     "and `subattroverlay` reads; what a WebVTT cue puts in each field is on "
                     f"the page {MAPPING}, the fields and their types on the page "
                     "[Attribute format](attribute-format.html).")
    if missing:
        sys.exit("no meaning known for:\n  " + "\n  ".join(missing))
    tree.write(target, encoding="UTF-8", xml_declaration=True)


main(*sys.argv[1:3])
