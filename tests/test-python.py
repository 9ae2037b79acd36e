#!/usr/bin/env python3
"""The library through GObject introspection, as a Python consumer sees it:
every kind builds a chain and reads it back newest first with the values
built, readers refuse other kinds, and the region builder refuses a zero
width. Runs against the uninstalled typelib (GI_TYPELIB_PATH)."""

import contextlib
import os
import sys
import tempfile
import unittest

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstSubAttributes", "1.0")
from gi.repository import GLib, Gst, GstSubAttributes  # noqa: E402

Kind = GstSubAttributes.SubAttriType

# Per kind: builder, reader, the kind, and the value types in parameter
# order: f gfloat, i gint, u guint, s text.
KINDS = [
    ("rawdata_add", "raw_data", Kind.RAW_DATA, "s"),
    ("region_add", "region_parse", Kind.REGION, "ffff"),
    ("window_add", "window_parse", Kind.WINDOW, "ffiiiiufu"),
    ("webvttcue_add", "webvttcue_parse", Kind.WEBVTTCUE, "fiiiffii"),
    ("font_add", "font_parse", Kind.FONT, "uuusfiiuuffuuiii"),
    ("font_sc_size_weight_style_color_add", "font_sc_size_weight_style_color_parse",
     Kind.FONT_SC_SIZE_WEIGHT_STYLE_COLOR, "uuufiiu"),
    ("font_sc_colors_and_opacities_add", "font_sc_colors_and_opacities_parse",
     Kind.FONT_SC_COLORS_AND_OPACITIES, "uuuuuffu"),
    ("font_sc_size_add", "font_sc_size_parse", Kind.FONT_SC_SIZE, "uuf"),
    ("font_sc_weight_add", "font_sc_weight_parse", Kind.FONT_SC_WEIGHT, "uui"),
    ("font_sc_style_add", "font_sc_style_parse", Kind.FONT_SC_STYLE, "uui"),
    ("font_sc_color_add", "font_sc_color_parse", Kind.FONT_SC_COLOR, "uuu"),
    ("font_sc_family_add", "font_sc_family_parse", Kind.FONT_SC_FAMILY, "uus"),
]

NAMES = {
    Kind.REGION: "subtitle-attribute/region",
    Kind.WINDOW: "subtitle-attribute/window",
    Kind.FONT: "subtitle-attribute/font",
    Kind.FONT_SC_SIZE_WEIGHT_STYLE_COLOR:
        "subtitle-attribute-font-shotcut/size-weight-style-color",
    Kind.FONT_SC_COLORS_AND_OPACITIES:
        "subtitle-attribute-font-shotcut/colors-and-opacities",
    Kind.FONT_SC_SIZE: "subtitle-attribute-font-shotcut/size",
    Kind.FONT_SC_WEIGHT: "subtitle-attribute-font-shotcut/weight",
    Kind.FONT_SC_STYLE: "subtitle-attribute-font-shotcut/style",
    Kind.FONT_SC_COLOR: "subtitle-attribute-font-shotcut/color",
    Kind.FONT_SC_FAMILY: "subtitle-attribute-font-shotcut/family",
    Kind.WEBVTTCUE: "subtitle-attribute/webvttcue",
    Kind.RAW_DATA: "subtitle/raw-data",
    Kind.UNKNOWN: "sub-attri/unknown",
}

VALID_SIBLING = "we got a valid sibling!"


def values_for(types, link):
    """Distinct values for one link of a chain, exact in their C types:
    quarter steps for floats, negatives for gint, values above G_MAXINT for
    guint, so that a swapped parameter or a wrong type shows."""
    out = []
    for i, t in enumerate(types):
        n = 16 * link + i + 1
        out.append({"f": n + 0.25,
                    "i": -n,
                    "u": 0x80000000 + n,
                    "s": f"text {link}.{i}"}[t])
    return out


@contextlib.contextmanager
def captured_stdout(lines):
    """The library prints with g_print, which writes to file descriptor 1."""
    sys.stdout.flush()
    saved = os.dup(1)
    with tempfile.TemporaryFile(mode="w+") as tmp:
        os.dup2(tmp.fileno(), 1)
        try:
            yield
        finally:
            sys.stdout.flush()
            os.dup2(saved, 1)
            os.close(saved)
            tmp.seek(0)
            lines.extend(tmp.read().splitlines())


@contextlib.contextmanager
def captured_criticals(messages):
    handler = GLib.log_set_handler(
        None, GLib.LogLevelFlags.LEVEL_CRITICAL,
        lambda domain, level, message, *data: messages.append(message), None)
    try:
        yield
    finally:
        GLib.log_remove_handler("", handler)  # "" is the NULL domain


class GstLog:
    """GStreamer log lines as (category, level, text), from ERROR up."""

    def __init__(self):
        self.lines = []
        Gst.debug_remove_log_function(None)
        Gst.debug_add_log_function(self._log, None)
        Gst.debug_set_default_threshold(Gst.DebugLevel.ERROR)

    def _log(self, category, level, file, function, line, obj, message, *data):
        self.lines.append((category.get_name(), level, message.get()))


def build_chain(builder, types, length):
    newest = None
    for link in range(length):
        newest = builder(newest, *values_for(types, link))
    return newest


class ChainTest(unittest.TestCase):
    LENGTH = 3

    def test_every_kind_reads_back_newest_first(self):
        for add, parse, kind, types in KINDS:
            with self.subTest(kind=kind.value_nick):
                builder = getattr(GstSubAttributes, add)
                reader = getattr(GstSubAttributes, parse)
                chain = build_chain(builder, types, self.LENGTH)
                self.assertIsNotNone(chain)
                self.assertEqual(GstSubAttributes.get_attri_type(chain), (True, kind))
                self.assertEqual(GstSubAttributes.get_attri_name(chain), NAMES[kind])

                read, printed = [], []
                with captured_stdout(printed):
                    link = chain
                    while link is not None:
                        link, *outputs = reader(link)
                        read.append(outputs)
                expected = [values_for(types, n) for n in reversed(range(self.LENGTH))]
                self.assertEqual(read, expected)
                self.assertEqual(printed, [VALID_SIBLING] * (self.LENGTH - 1))

    def test_older_link_survives_the_newer_one(self):
        # A sibling returned to Python is a copy owned by Python, so it
        # stays valid after the attribute it was read from is gone.
        chain = build_chain(GstSubAttributes.rawdata_add, "s", 2)
        with captured_stdout([]):
            sibling, text = GstSubAttributes.raw_data(chain)
        del chain
        self.assertEqual(text, "text 1.0")
        self.assertEqual(GstSubAttributes.raw_data(sibling), (None, "text 0.0"))


class RefusalTest(unittest.TestCase):
    def test_reader_refuses_other_kinds_with_an_error(self):
        region = GstSubAttributes.region_add(None, 1, 2, 3, 4)
        raw = GstSubAttributes.rawdata_add(None, "text")
        for add, parse, kind, types in KINDS:
            with self.subTest(kind=kind.value_nick):
                other = region if kind != Kind.REGION else raw
                log, criticals = GstLog(), []
                with captured_criticals(criticals), captured_stdout([]):
                    result = getattr(GstSubAttributes, parse)(other)
                self.assertIsNone(result[0])
                self.assertEqual(criticals, [])
                self.assertEqual(len(log.lines), 1, log.lines)
                category, level, text = log.lines[0]
                self.assertEqual((category, level), ("default", Gst.DebugLevel.ERROR))
                self.assertTrue(text.startswith("error: this is not a"), text)

    def test_region_refuses_an_absent_size(self):
        none = GstSubAttributes.SUB_ATTRI_FLOATE_NONE
        self.assertEqual(none, 0.0)
        width_check = "width != GST_SUB_ATTRI_FLOATE_NONE"
        height_check = "height != GST_SUB_ATTRI_FLOATE_NONE"
        cases = [
            ((none, 10.0), width_check),
            ((-0.0, 10.0), width_check),
            ((10.0, none), height_check),
            ((none, none), width_check),  # width is checked first
        ]
        for (width, height), expression in cases:
            with self.subTest(width=width, height=height):
                criticals = []
                with captured_criticals(criticals):
                    result = GstSubAttributes.region_add(None, 1.0, 2.0, width, height)
                self.assertIsNone(result)
                self.assertEqual(criticals, [
                    f"gst_sub_attributes_region_add: assertion '{expression}' failed"])

    def test_region_accepts_negative_sizes(self):
        region = GstSubAttributes.region_add(None, 0.0, 0.0, -5.0, -5.0)
        self.assertEqual(GstSubAttributes.region_parse(region)[1:], (0.0, 0.0, -5.0, -5.0))


class TypeTableTest(unittest.TestCase):
    def test_kinds_map_to_their_names_and_quarks(self):
        self.assertEqual(len(Kind.__enum_values__), 13)
        for kind, name in NAMES.items():
            with self.subTest(kind=kind.value_nick):
                self.assertEqual(GstSubAttributes.type_to_name(kind), name)
                self.assertEqual(GstSubAttributes.type_to_quark(kind),
                                 GLib.quark_from_string(name))
                structure = Gst.Structure.new_empty(name)
                self.assertEqual(GstSubAttributes.get_attri_type(structure), (True, kind))
                self.assertEqual(GstSubAttributes.get_attri_quark(structure),
                                 GLib.quark_from_string(name))


if __name__ == "__main__":
    Gst.init(None)
    GstSubAttributes.init()
    unittest.main(verbosity=2)
