#!/usr/bin/env python3
"""Tests for gst-sub-attributes-inspect and the bundled sample.

Run by `meson test`, which sets INSPECT_TOOL, PRODUCE_ATTRIBUTES, SAMPLE and
PROJECT_VERSION; the arguments name the unittest classes to run.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("INSPECT_TOOL", "")
PRODUCER = os.environ.get("PRODUCE_ATTRIBUTES", "")
SAMPLE = os.environ.get("SAMPLE", "")
VERSION = os.environ.get("PROJECT_VERSION", "")

SIBLING_STEP = "we got a valid sibling!"


# What examples/produce-attributes.c builds: (structure name, enumerator,
# value, links newest first). Written out by hand from the producer's calls.
EXPECTED = [
    ("subtitle/raw-data", "GST_SUB_ATTRI_TYPE_RAW_DATA", 11, [
        {"raw-subtitle": "Or so they thought."},
        {"raw-subtitle": "<i>A quiet night, at last.</i>"},
        {"raw-subtitle": "Previously, on our show..."},
    ]),
    ("subtitle-attribute/region", "GST_SUB_ATTRI_TYPE_REGION", 0, [
        {"x-pos": 10.0, "y-pos": 400.0, "width": 620.5, "height": 60.25},
        {"x-pos": 10.0, "y-pos": 20.0, "width": 300.0, "height": 40.0},
    ]),
    ("subtitle-attribute/window", "GST_SUB_ATTRI_TYPE_WINDOW", 1, [
        {"x-padding": 4.0, "y-padding": 2.5, "l-margin": 16, "r-margin": 16,
         "t-margin": -2, "b-margin": 8, "bg-color": 0x000000c0,
         "opacity": 0.8, "show-bg": 1},
    ]),
    ("subtitle-attribute/webvttcue", "GST_SUB_ATTRI_TYPE_WEBVTTCUE", 10, [
        {"line": 3.0, "linenum": 0, "linealign": 1, "align": 0, "size": 80.0,
         "positon": 10.0, "positionalign": 0, "vertical": 2},
        {"line": -1.0, "linenum": 1, "linealign": 0, "align": 2,
         "size": 100.0, "positon": 50.0, "positionalign": 1, "vertical": 0},
    ]),
    ("subtitle-attribute/font", "GST_SUB_ATTRI_TYPE_FONT", 2, [
        {"scope": 1, "start-index": 5, "stop-index": 13,
         "family": "DejaVu Serif", "size": 24.5, "weight": 400, "style": 1,
         "color": 0xffff00ff, "bg-color": 0x00000080, "opacity": 0.75,
         "bg-opacity": 0.5, "text-outline-color": 0x202020ff,
         "text-outline-thickness": 1, "text-outline-blur-radius": 3,
         "v-align": 2, "h-align": 1},
        {"scope": 1, "start-index": 0, "stop-index": 5,
         "family": "DejaVu Sans", "size": 24.5, "weight": 700, "style": 0,
         "color": 0xffffffff, "bg-color": 0x00000080, "opacity": 1.0,
         "bg-opacity": 0.5, "text-outline-color": 0x000000ff,
         "text-outline-thickness": 2, "text-outline-blur-radius": -1,
         "v-align": 2, "h-align": 1},
    ]),
    ("subtitle-attribute-font-shotcut/size-weight-style-color",
     "GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR", 3, [
        {"scope": 1, "start-index": 5, "stop-index": 13, "size": 20.0,
         "weight": 700, "style": 1, "color": 0x00ff00ff},
        {"scope": 1, "start-index": 0, "stop-index": 5, "size": 18.0,
         "weight": 400, "style": 0, "color": 0xffffffff},
    ]),
    ("subtitle-attribute-font-shotcut/colors-and-opacities",
     "GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES", 4, [
        {"scope": 2, "start-index": 0, "stop-index": 13,
         "color": 0xffffffff, "bg-color": 0x000000ff, "opacity": 1.0,
         "bg-opacity": 0.25, "text-outline-color": 0x000000ff},
    ]),
    ("subtitle-attribute-font-shotcut/size", "GST_SUB_ATTRI_TYPE_FONT_SC_SIZE",
     5, [
        {"start-index": 5, "stop-index": 13, "size": 16.5},
        {"start-index": 0, "stop-index": 5, "size": 32.0},
    ]),
    ("subtitle-attribute-font-shotcut/weight",
     "GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT", 6, [
        {"start-index": 0, "stop-index": 13, "weight": 900},
    ]),
    ("subtitle-attribute-font-shotcut/style",
     "GST_SUB_ATTRI_TYPE_FONT_SC_STYLE", 7, [
        {"start-index": 6, "stop-index": 11, "style": 1},
    ]),
    ("subtitle-attribute-font-shotcut/color",
     "GST_SUB_ATTRI_TYPE_FONT_SC_COLOR", 8, [
        {"start-index": 5, "stop-index": 13, "color": 0x0000ffff},
        {"start-index": 0, "stop-index": 5, "color": 0xff0000ff},
    ]),
    ("subtitle-attribute-font-shotcut/family",
     "GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY", 9, [
        {"start-index": 5, "stop-index": 13, "family": None},
        {"start-index": 0, "stop-index": 5, "family": "Noto Sans"},
    ]),
]


def run(args, stdin=""):
    return subprocess.run([TOOL] + args, input=stdin, capture_output=True,
                          text=True, timeout=60)


def attribute_lines(path):
    """Line numbers of the lines the tool must decode: not blank, no #."""
    with open(path) as f:
        return [n for n, line in enumerate(f, 1)
                if line.strip() and not line.lstrip().startswith("#")]


def parse_json_lines(test, text):
    objects = []
    for line in text.splitlines():
        try:
            objects.append(json.loads(line))
        except ValueError:
            test.fail(f"standard output line is not JSON: {line!r}")
    return objects


class SampleFile(unittest.TestCase):
    def test_checked_in_sample_equals_a_fresh_run(self):
        fresh = subprocess.run([PRODUCER], capture_output=True, text=True,
                               timeout=60)
        self.assertEqual(fresh.returncode, 0, fresh.stderr)
        with open(SAMPLE) as f:
            checked_in = f.read()
        self.assertEqual(checked_in, fresh.stdout,
                         "examples/attributes.txt is stale: regenerate it "
                         "with produce-attributes > examples/attributes.txt")


HEADING = re.compile(r"^(.+):(\d+): (\S+) \((\w+) = (\d+)\), (\d+) links?$")


class HumanOutput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.result = run([SAMPLE])

    def test_succeeds_with_nothing_but_the_decoded_sample(self):
        self.assertEqual(self.result.returncode, 0)
        self.assertEqual(self.result.stderr, "")
        self.assertNotIn(SIBLING_STEP, self.result.stdout)
        self.assertNotIn("error:", self.result.stdout)

    def test_one_heading_per_attribute_naming_line_kind_and_links(self):
        headings = [HEADING.match(line).groups()
                    for line in self.result.stdout.splitlines()
                    if HEADING.match(line)]
        expected = [(SAMPLE, str(number), name, enumerator, str(value),
                     str(len(links)))
                    for number, (name, enumerator, value, links)
                    in zip(attribute_lines(SAMPLE), EXPECTED)]
        self.assertEqual(headings, expected)

    def test_links_newest_first(self):
        texts = re.findall(r'^    raw-subtitle  "(.*)"$', self.result.stdout,
                           re.M)
        self.assertEqual(texts, [link["raw-subtitle"]
                                 for link in EXPECTED[0][3]])

    def test_window_block_with_colour_in_hexadecimal(self):
        block = (
            "  link 1\n"
            "    x-padding  4\n"
            "    y-padding  2.5\n"
            "    l-margin   16\n"
            "    r-margin   16\n"
            "    t-margin   -2\n"
            "    b-margin   8\n"
            "    bg-color   192 (0x000000c0)\n"
            "    opacity    0.8\n"
            "    show-bg    1\n")
        self.assertIn("(GST_SUB_ATTRI_TYPE_WINDOW = 1), 1 link\n" + block,
                      self.result.stdout)

    def test_every_colour_word_also_in_hexadecimal(self):
        colours = re.findall(r"^    (\S*color\S*) +(\d+) \(0x([0-9a-f]{8})\)$",
                             self.result.stdout, re.M)
        expected_count = sum(1 for _, _, _, links in EXPECTED
                             for link in links for name in link
                             if "color" in name)
        self.assertEqual(len(colours), expected_count)
        for name, decimal, hexadecimal in colours:
            self.assertEqual(int(decimal), int(hexadecimal, 16), name)

    def test_null_text_shown_as_null(self):
        self.assertRegex(self.result.stdout, r"(?m)^    family +NULL$")


class JsonOutput(unittest.TestCase):
    def check_against_expected(self, objects, source_name, numbers):
        self.assertEqual(len(objects), len(EXPECTED))
        for obj, number, (name, _, value, links) in zip(objects, numbers,
                                                        EXPECTED):
            with self.subTest(kind=name):
                self.assertEqual(obj["source"], f"{source_name}:{number}")
                self.assertEqual(obj["kind"], name)
                self.assertEqual(obj["type"], value)
                self.assertEqual(obj["links"], links)

    def test_values_equal_what_the_example_built(self):
        result = run(["--json", SAMPLE])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, "")
        self.check_against_expected(parse_json_lines(self, result.stdout),
                                    SAMPLE, attribute_lines(SAMPLE))

    def test_numbers_are_numbers_and_null_text_is_null(self):
        result = run(["--json", SAMPLE])
        text = result.stdout
        self.assertIn('"family":null', text)
        self.assertIn('"color":4294967295', text)
        self.assertIn('"opacity":0.8', text)

    def test_to_string_form_read_from_stdin_decodes_the_same(self):
        legacy = subprocess.run([PRODUCER, "--to-string"], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(legacy.returncode, 0)
        self.assertNotEqual(legacy.stdout, open(SAMPLE).read())
        result = run(["--json"], stdin=legacy.stdout)
        self.assertEqual(result.returncode, 0, result.stderr)
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
            f.write(legacy.stdout)
            f.flush()
            numbers = attribute_lines(f.name)
        self.check_against_expected(parse_json_lines(self, result.stdout),
                                    "<stdin>", numbers)


GOOD_BEFORE = ("subtitle-attribute-font-shotcut/weight, start-index=(uint)0, "
               "stop-index=(uint)13, weight=(int)900;")
GOOD_AFTER = ("subtitle-attribute-font-shotcut/style, start-index=(uint)6, "
              "stop-index=(uint)11, style=(int)1;")
REGION = ("subtitle-attribute/region, x-pos=(float)1, y-pos=(float)2, "
          "width=(float)3, height=(float)4")

# (case, bad line, message after "FILE:2: ", links still printed or None)
BAD_LINES = [
    ("not a structure", "this is not, = a structure",
     "not a GStreamer structure: expected ',' or ';' between fields", None),
    ("text after the structure",
     "subtitle/raw-data, raw-subtitle=(string)ok; trailing",
     "unexpected text after the structure: trailing", None),
    ("no known kind", "video/x-raw, width=(int)320;",
     '"video/x-raw" is not a known attribute kind', None),
    ("placeholder kind", "sub-attri/unknown, a=(int)1;",
     '"sub-attri/unknown" (GST_SUB_ATTRI_TYPE_UNKNOWN) is a placeholder kind '
     "with no reader", None),
    ("sibling of another kind",
     REGION + ", sibling=(structure)[subtitle-attribute/window, "
     "x-padding=(float)1;];",
     "link 1: the chain ends in an invalid sibling: its sibling is a "
     "subtitle-attribute/window, not a subtitle-attribute/region",
     [{"x-pos": 1.0, "y-pos": 2.0, "width": 3.0, "height": 4.0}]),
    ("invalid sibling further down the chain",
     REGION + ", sibling=(structure)[" + REGION.replace("(float)1", "(float)5")
     + ", sibling=(structure)[subtitle/raw-data, raw-subtitle=(string)x;];];",
     "link 2: the chain ends in an invalid sibling: its sibling is a "
     "subtitle/raw-data, not a subtitle-attribute/region",
     [{"x-pos": 1.0, "y-pos": 2.0, "width": 3.0, "height": 4.0},
      {"x-pos": 5.0, "y-pos": 2.0, "width": 3.0, "height": 4.0}]),
    ("sibling that is no structure", REGION + ", sibling=(string)oops;",
     'link 1: the chain ends in an invalid sibling: its "sibling" field '
     "holds a gchararray value, not a structure",
     [{"x-pos": 1.0, "y-pos": 2.0, "width": 3.0, "height": 4.0}]),
    ("untyped number parsed as a double",
     REGION.replace("x-pos=(float)1", "x-pos=1.0") + ";",
     'link 1: field "x-pos" is not a float; the reader leaves it unset',
     [{"y-pos": 2.0, "width": 3.0, "height": 4.0}]),
    ("missing field",
     "subtitle-attribute-font-shotcut/size, start-index=(uint)0, "
     "size=(float)12;",
     'link 1: field "stop-index" is missing; the reader leaves it unset',
     [{"start-index": 0, "size": 12.0}]),
]


class BadInput(unittest.TestCase):
    def inspect(self, bad_line, *options):
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
            f.write(f"{GOOD_BEFORE}\n{bad_line}\n{GOOD_AFTER}\n")
            f.flush()
            return f.name, run(list(options) + [f.name])

    def test_each_bad_line_is_reported_and_the_rest_still_printed(self):
        for case, bad_line, message, links in BAD_LINES:
            with self.subTest(case):
                path, result = self.inspect(bad_line, "--json")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"{path}:2: {message}\n")
                objects = parse_json_lines(self, result.stdout)
                sources = [obj["source"] for obj in objects]
                expected_sources = [f"{path}:1", f"{path}:3"]
                if links is not None:
                    expected_sources.insert(1, f"{path}:2")
                    self.assertEqual(objects[1]["links"], links)
                self.assertEqual(sources, expected_sources)

    def test_human_output_reports_the_same(self):
        for case, bad_line, message, links in BAD_LINES:
            with self.subTest(case):
                path, result = self.inspect(bad_line)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"{path}:2: {message}\n")
                self.assertNotIn("error:", result.stdout)
                self.assertIn(f"{path}:1: ", result.stdout)
                self.assertIn(f"{path}:3: ", result.stdout)
                self.assertEqual(f"{path}:2: " in result.stdout,
                                 links is not None)

    def test_unreadable_file_does_not_stop_the_others(self):
        missing = os.path.join(tempfile.gettempdir(), "no-such-attributes.txt")
        result = run(["--json", missing, SAMPLE])
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(f"{missing}: cannot read: "),
                        result.stderr)
        self.assertEqual(len(parse_json_lines(self, result.stdout)),
                         len(EXPECTED))


class EmptyInput(unittest.TestCase):
    def test_nothing_to_decode_is_success_with_no_output(self):
        for case, text in [("empty", ""), ("comments and blank lines",
                                           "# a comment\n\n   \n  # more\n")]:
            for options in ([], ["--json"], ["-"]):
                with self.subTest(case, options=options):
                    result = run(options, stdin=text)
                    self.assertEqual((result.returncode, result.stdout,
                                      result.stderr), (0, "", ""))


class Usage(unittest.TestCase):
    def test_unknown_option_is_a_usage_error(self):
        result = run(["--no-such-option", SAMPLE])
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "")
        self.assertIn("--no-such-option", result.stderr)
        self.assertIn("--help", result.stderr)

    def test_help(self):
        result = run(["--help"])
        self.assertEqual(result.returncode, 0)
        for option in ("--json", "--verbose", "--version", "FILE"):
            self.assertIn(option, result.stdout)

    def test_version(self):
        result = run(["--version"])
        self.assertEqual((result.returncode, result.stdout),
                         (0, f"gst-sub-attributes-inspect {VERSION}\n"))


class Verbose(unittest.TestCase):
    def test_library_lines_go_to_stderr_not_stdout(self):
        quiet = run([SAMPLE])
        verbose = run(["--verbose", SAMPLE])
        self.assertEqual(verbose.returncode, 0)
        self.assertEqual(verbose.stdout, quiet.stdout)
        steps = sum(len(links) - 1 for _, _, _, links in EXPECTED)
        lines = verbose.stderr.splitlines()
        self.assertEqual(lines.count(SIBLING_STEP), steps)
        self.assertEqual(len([line for line in lines if re.fullmatch(
            r"DEBUG +default: " + SIBLING_STEP, line)]), steps)
        self.assertIn("default: parsed new reigon attribute: x(10.000000), "
                      "y(400.000000), width(620.500000), height(60.250000)",
                      verbose.stderr)
        self.assertIn(f"--- {SAMPLE}:{attribute_lines(SAMPLE)[0]}", lines)

    def test_invalid_sibling_lines_go_to_stderr(self):
        bad = REGION + ", sibling=(structure)[subtitle-attribute/window, " \
            "x-padding=(float)1;];"
        result = run(["--verbose", "--json", "-"], stdin=bad + "\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(parse_json_lines(self, result.stdout)), 1)
        lines = result.stderr.splitlines()
        self.assertIn("error: we got an invalid sibling!", lines)
        self.assertTrue(any(re.fullmatch(
            r"ERROR +default: error: we got an invalid sibling!", line)
            for line in lines), result.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
