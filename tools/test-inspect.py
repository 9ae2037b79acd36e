#!/usr/bin/env python3
"""Tests for gst-sub-attributes-inspect and the bundled sample.

Run by `meson test`, which sets INSPECT_TOOL, PRODUCE_ATTRIBUTES, SAMPLE and
PROJECT_VERSION; the arguments name the unittest classes to run.
"""

import json
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = os.environ.get("INSPECT_TOOL", "")
PRODUCER = os.environ.get("PRODUCE_ATTRIBUTES", "")
SAMPLE = os.environ.get("SAMPLE", "")
VERSION = os.environ.get("PROJECT_VERSION", "")
SAMPLE_VTT = os.environ.get("SAMPLE_VTT", "")
DUMP_CUES = os.environ.get("VTT_DUMP_CUES", "")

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


def strict_json(line):
    """json.loads as RFC 8259 has it: no NaN or Infinity tokens."""
    def refuse(token):
        raise ValueError(f"not JSON: {token}")
    return json.loads(line, parse_constant=refuse)


def parse_json_lines(test, text):
    objects = []
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    for line in lines:
        try:
            objects.append(strict_json(line))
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

    def test_texts_shown_escaped_with_utf8_kept(self):
        line = ('subtitle/raw-data, raw-subtitle=(string)'
                r'"a\"b\\c\012d\011e\013f\0011 \303\274 ü";')
        result = run([], stdin=line + "\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('    raw-subtitle  "a\\"b\\\\c\\nd\\te\\013f\\0011 ü ü"\n',
                      result.stdout)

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
        for option in ("--json", "--cues", "--verbose", "--version",
                       "--max-line-length", "--max-depth", "--max-fields",
                       "--threads", "FILE"):
            self.assertIn(option, result.stdout)

    def test_boolean_options_take_an_explicit_value(self):
        text_output = run([SAMPLE]).stdout
        json_output = run(["--json", SAMPLE]).stdout
        for options, expected in [(["--json=false"], text_output),
                                  (["--json=true"], json_output),
                                  (["--json", "--json=no"], text_output),
                                  (["--verbose=false", "--json=yes"],
                                   json_output)]:
            with self.subTest(options=options):
                result = run(options + [SAMPLE])
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout, expected)

    def test_bad_boolean_or_limit_is_a_usage_error(self):
        for option, message in [
                ("--json=maybe", "--json=maybe: the value must be true or "
                                 "false"),
                ("--max-depth=0", "--max-depth: Number “0” is out of bounds "
                                  "[1, 4096]"),
                ("--max-depth=5000", "--max-depth: Number “5000” is out of "
                                     "bounds [1, 4096]"),
                ("--max-fields=x", "--max-fields: “x” is not an unsigned "
                                   "number"),
                ("--threads=65", "--threads: Number “65” is out of bounds "
                                 "[0, 64]"),
                ("--threads=-1", "--threads: “-1” is not an unsigned "
                                 "number")]:
            with self.subTest(option):
                result = run([option, SAMPLE])
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(result.stderr.splitlines()[0],
                                 f"{os.path.basename(TOOL)}: {message}")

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


# --- Hostile input -------------------------------------------------------
#
# Every case: the input (bytes of a file, or a device), options and
# environment, how standard input and output are connected, then the exit
# status, the exact lines on standard error ({path} is the input's name,
# {prog} the tool's) and the line numbers whose records still come out of
# --json, in order. Lines 1 and 3 are good around a bad line 2 unless the
# case says otherwise.

GOOD = REGION.encode() + b";"
RAW = b"subtitle/raw-data, raw-subtitle=(string)"


def around(bad):
    return GOOD + b"\n" + bad + b"\n" + GOOD + b"\n"


def nested_siblings(levels):
    """A raw-data chain of levels + 1 links as gst_structure_serialize
    writes it."""
    return ((RAW + b'"x", sibling=(structure)[') * levels + RAW + b'"x"'
            + b";]" * levels + b";")


def fields(count):
    return RAW + b'"x"' + b"".join(
        b", f%d=(int)%d" % (i, i) for i in range(count - 1)) + b";"


DEPTH = "not a GStreamer structure: nesting deeper than 128 levels " \
        "(limit --max-depth)"
LENGTH = "line longer than 1048576 bytes (limit --max-line-length)"


class Case:
    def __init__(self, name, data, errors=(), records=(1, 3), status=1,
                 args=(), env=None, path=None, stdin="file", stdout="pipe",
                 filename=b"input.txt"):
        self.__dict__.update(locals())
        del self.__dict__["self"]


def critical_case(name, line):
    """GStreamer prints a critical or warning for these before the tool's
    own message; with G_DEBUG=fatal-criticals it would abort."""
    return Case(name, around(line), [(2, message)
                                     for message in CRITICAL_MESSAGES[name]],
                env={"G_DEBUG": "fatal-criticals,fatal-warnings"})


def name_message(name):
    return (f'not a GStreamer structure: the structure name "{name}" does '
            "not start with a letter")


CRITICAL_MESSAGES = {
    f"structure name {name}": [name_message(name)]
    for name in ["1", "+a", ".a", "-a", "_a", "/a"]
}
CRITICAL_MESSAGES.update({
    "quoted structure name": ["not a GStreamer structure: a structure name "
                              "must not be quoted"],
    "empty quoted structure name": ["not a GStreamer structure: a structure "
                                    "name must not be quoted"],
    "bad name inside a sibling": [name_message("1")],
    "GValueArray": ["not a GStreamer structure: values of type (GValueArray) "
                    "are not read"],
    "untyped quoted number": ['not a GStreamer structure: the quoted value '
                              '"2" has no type (write (string)"2")'],
    "integer range with a step": ["not a GStreamer structure: ranges and "
                                  "untyped nested structures are not read "
                                  "(write (structure)[...])"],
    "text after a nested structure": ["not a GStreamer structure: text after "
                                      "a nested structure"],
})

CASES = [
    # Bounded resources: checked before GStreamer's recursive parser runs.
    Case("30,000 opening braces", around(b"a, b=" + b"{" * 30000), [(2, DEPTH)]),
    Case("30,000 opening angle brackets", around(b"a, b=" + b"<" * 30000),
         [(2, DEPTH)]),
    Case("10,000 nested siblings", around(nested_siblings(10000)),
         [(2, DEPTH)]),
    Case("300,000 fields in 6 MB", around(fields(300000)), [(2, LENGTH)]),
    Case("5,000 fields in one line", around(fields(5000)),
         [(2, "not a GStreamer structure: more than 4096 fields "
              "(limit --max-fields)")]),
    Case("a chain of 129 links (128 levels) passes",
         around(nested_siblings(128)), [], records=(1, 2, 3), status=0),
    Case("a chain of 130 links does not", around(nested_siblings(129)),
         [(2, DEPTH)]),
    Case("--max-depth", around(nested_siblings(3)),
         [(2, "not a GStreamer structure: nesting deeper than 2 levels "
              "(limit --max-depth)")], args=["--max-depth=2"]),
    Case("--max-fields", around(fields(4)).replace(GOOD, fields(3)),
         [(2, "not a GStreamer structure: more than 3 fields "
              "(limit --max-fields)")], args=["--max-fields=3"]),
    Case("--max-line-length", around(GOOD + b" " * 200),
         [(2, "line longer than 200 bytes (limit --max-line-length)")],
         args=["--max-line-length=200"]),
    # Strict JSON whatever the values and names.
    Case("NaN floats", around(GOOD.replace(b"(float)1", b"(float)nan")
                              .replace(b"(float)2", b"(float)-nan")),
         [], records=(1, 2, 3), status=0),
    Case("file name not UTF-8", around(GOOD), [], records=(1, 2, 3),
         status=0, filename=b"attributes-\xff\xfe.txt"),
    # Exact lines: LF or CRLF ends a line, nothing else does.
    Case("NUL byte in a line", around(GOOD + b"\0junk"),
         [(2, "NUL byte in the line")]),
    Case("NUL byte before a comment", around(b"text\0#junk"),
         [(2, "NUL byte in the line")]),
    Case("lone CR inside a text", around(RAW + b'"one\rtwo";'), [],
         records=(1, 2, 3), status=0),
    Case("U+2029 inside a text",
         around(RAW + '"one\u2029two\u2028three\x85";'.encode()), [],
         records=(1, 2, 3), status=0),
    Case("CRLF line ends", around(GOOD).replace(b"\n", b"\r\n"), [],
         records=(1, 2, 3), status=0),
    Case("no LF at the end", GOOD + b"\n" + GOOD, [], records=(1, 2),
         status=0),
    Case("a file of NUL bytes", b"\0" * 5000, [(1, "NUL byte in the line")],
         records=()),
    Case("/dev/zero", None, [(1, LENGTH),
                             (1, "no line end within 64 times "
                                 "--max-line-length; the rest of /dev/zero "
                                 "is not read")],
         records=(), path="/dev/zero"),
    Case("not UTF-8", around(RAW + b'"\xff";'), [(2, "not valid UTF-8")]),
    # Byte order mark at the start of the input.
    Case("BOM before a comment", b"\xef\xbb\xbf# comment\n" + GOOD + b"\n", [],
         records=(2,), status=0),
    Case("BOM before a line", b"\xef\xbb\xbf" + GOOD + b"\n", [],
         records=(1,), status=0),
    # Closed or failing standard streams.
    Case("closed standard input", None,
         [(None, "<stdin>: cannot read: Bad file descriptor")], records=(),
         stdin="closed"),
    Case("standard output is /dev/full", around(GOOD),
         [(None, "{prog}: cannot write the output: No space left on device")],
         records=None, stdout="full"),
    Case("closed standard output", around(GOOD),
         [(None, "{prog}: cannot write the output: Bad file descriptor")],
         records=None, stdout="closed"),
    # GStreamer's own criticals and warnings never reach the user.
    critical_case("structure name 1", b"1"),
    critical_case("structure name +a", b"+a"),
    critical_case("structure name .a", b".a"),
    critical_case("structure name -a", b"-a"),
    critical_case("structure name _a", b"_a"),
    critical_case("structure name /a", b"/a"),
    critical_case("quoted structure name", b'"a b"'),
    critical_case("empty quoted structure name", b'""'),
    critical_case("bad name inside a sibling",
                  GOOD[:-1] + b", sibling=(structure)[1;];"),
    critical_case("GValueArray", GOOD[:-1] + b", x-pos=(GValueArray)<1>;"),
    critical_case("untyped quoted number", GOOD[:-1] + b', extra="2";'),
    critical_case("integer range with a step", GOOD[:-1] + b", r=(int)[1, 2, 3];"),
    critical_case("text after a nested structure",
                  GOOD[:-1] + b", sibling=(structure)[" + GOOD + b" x];"),
    Case("vertical tab in a quoted text", around(RAW + b'"\x0b";'), [],
         records=(1, 2, 3), status=0,
         env={"G_DEBUG": "fatal-criticals,fatal-warnings"}),
]


class HostileInput(unittest.TestCase):
    def run_case(self, case, workdir):
        path = case.path
        if path is None and case.data is not None:
            path_bytes = os.path.join(workdir.encode(), case.filename)
            with open(path_bytes, "wb") as f:
                f.write(case.data)
            path = os.fsdecode(path_bytes)
        args = [TOOL, "--json"] + list(case.args)
        if path is not None:
            args.append(path)
        else:
            path = "<stdin>"
        env = dict(os.environ, **(case.env or {}))
        stdout = subprocess.PIPE

        def close_streams():
            if case.stdin == "closed":
                os.close(0)
            if case.stdout == "closed":
                os.close(1)

        full = open("/dev/full", "wb") if case.stdout == "full" else None
        try:
            result = subprocess.run(
                args, stdin=subprocess.DEVNULL, stdout=full or stdout,
                stderr=subprocess.PIPE, env=env, timeout=60,
                preexec_fn=close_streams)
        finally:
            if full:
                full.close()
        return path, result

    def test_each_case_reports_keeps_the_rest_and_ends(self):
        with tempfile.TemporaryDirectory() as workdir:
            for case in CASES:
                with self.subTest(case.name):
                    path, result = self.run_case(case, workdir)
                    self.assertEqual(result.returncode, case.status,
                                     result.stderr[:2000])
                    name = os.fsdecode(os.fsencode(path))
                    expected = [
                        (f"{name}:{n}: {m}" if n is not None else
                         m.format(prog=os.path.basename(TOOL)))
                        for n, m in case.errors]
                    stderr = result.stderr.decode("utf-8", "surrogateescape")
                    self.assertEqual(stderr.splitlines(), expected)
                    if case.records is None:
                        continue
                    objects = parse_json_lines(
                        self, result.stdout.decode("utf-8"))
                    shown = os.fsencode(path).decode("utf-8", "replace")
                    self.assertEqual([o["source"] for o in objects],
                                     [f"{shown}:{n}" for n in case.records])

    def test_nan_is_written_as_a_string(self):
        line = GOOD.replace(b"(float)1", b"(float)nan").decode()
        result = run(["--json"], stdin=line + "\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(strict_json(result.stdout)["links"],
                         [{"x-pos": "NaN", "y-pos": 2, "width": 3,
                           "height": 4}])


def read_one_record_then_leave(args, data, suffix):
    """Runs the tool on a file of @data with SIGPIPE ignored, reads one
    line of its output and closes the pipe: its exit status and stderr."""
    with tempfile.NamedTemporaryFile("wb", suffix=suffix) as f:
        f.write(data)
        f.flush()
        with subprocess.Popen(
                [TOOL] + args + [f.name], stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                preexec_fn=lambda: signal.signal(signal.SIGPIPE,
                                                 signal.SIG_IGN)) as tool:
            tool.stdout.readline()
            tool.stdout.close()
            stderr = tool.stderr.read().decode()
            return tool.wait(timeout=60), stderr


class OutputOrder(unittest.TestCase):
    def test_records_and_messages_interleave_in_input_order(self):
        text = around(b"not a structure;") .decode()
        for options in ([], ["--json"]):
            with self.subTest(options=options):
                result = subprocess.run(
                    [TOOL] + options, input=text, stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT, text=True, timeout=60)
                sources = [m.group(1) for m in re.finditer(
                    r'(?m)^(?:\{"source":")?<stdin>:(\d)', result.stdout)]
                self.assertEqual(sources, ["1", "2", "3"], result.stdout)

    def test_each_record_comes_out_as_soon_as_its_line_is_read(self):
        with subprocess.Popen([TOOL, "--json"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, bufsize=0) as tool:
            try:
                for number in (1, 2):
                    tool.stdin.write(GOOD + b"\n")
                    tool.stdin.flush()
                    line = tool.stdout.readline()   # blocks if buffered
                    self.assertEqual(strict_json(line)["source"],
                                     f"<stdin>:{number}")
            finally:
                tool.stdin.close()
                tool.wait(timeout=60)

    def test_broken_pipe_with_sigpipe_ignored_stops_reading(self):
        # A million lines, then a bad one: had the tool gone on after the
        # reader left, it would report the last line.
        status, stderr = read_one_record_then_leave(
            ["--json"], (GOOD + b"\n") * 200000 + b"bad line\n", ".txt")
        self.assertEqual(status, 1)
        self.assertEqual(stderr, f"{os.path.basename(TOOL)}: cannot write "
                         "the output: Broken pipe\n")


# --- WebVTT input ---------------------------------------------------------

CUE_HEADING = re.compile(
    r'^(.+):(\d+): cue ("(?:[^"\\]|\\.)*") (\d\d:\d\d:\d\d\.\d\d\d) --> '
    r'(\d\d:\d\d:\d\d\.\d\d\d)$')
VTT_KINDS = {"subtitle-attribute/webvttcue", "subtitle/raw-data"}


def float32(value):
    """A number as an attribute carries it (a 32-bit float)."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return struct.unpack("f", struct.pack("f", value))[0]
    return value


def as_float32(document):
    if isinstance(document, dict):
        return {k: as_float32(v) for k, v in document.items()}
    if isinstance(document, list):
        return [as_float32(v) for v in document]
    return float32(document)


def timestamp(seconds):
    ms = round(seconds * 1000)
    return "%02d:%02d:%02d.%03d" % (ms // 3600000, ms // 60000 % 60,
                                    ms // 1000 % 60, ms % 1000)


def run_bytes(args, data=b""):
    return subprocess.run([TOOL] + args, input=data, capture_output=True,
                          timeout=60)


class WebvttInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SAMPLE_VTT, "rb") as f:
            cls.sample = f.read()
        dump = subprocess.run([DUMP_CUES, SAMPLE_VTT], capture_output=True,
                              timeout=60)
        assert dump.returncode == 0, dump.stderr
        cls.parsed = strict_json(dump.stdout.decode())

    def test_cues_document_read_back_from_attributes_equals_the_parse(self):
        # Every value but the times comes from reading the attributes back;
        # the parser's own dump is the reference, at float precision.
        result = run_bytes(["--cues", SAMPLE_VTT])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        document = strict_json(result.stdout.decode())
        self.assertEqual(list(document), ["regions", "styleSheets", "cues"])
        self.assertEqual(as_float32(document), as_float32(self.parsed))
        self.assertGreater(len(document["cues"]), 10)
        self.assertEqual([r["id"] for r in document["regions"]],
                         ["lamp", "log"])

    def test_human_output_names_each_cue_then_its_chains(self):
        result = run_bytes([SAMPLE_VTT])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        text = result.stdout.decode()
        headings = [CUE_HEADING.match(line).groups()
                    for line in text.splitlines() if CUE_HEADING.match(line)]
        self.assertEqual([(h[0], json.loads(h[2]), h[3], h[4])
                          for h in headings],
                         [(SAMPLE_VTT, c["id"], timestamp(c["startTime"]),
                           timestamp(c["endTime"]))
                          for c in self.parsed["cues"]])
        first = text.split("\n\n")[0].splitlines()
        self.assertEqual(first[1], "  subtitle-attribute/webvttcue "
                         "(GST_SUB_ATTRI_TYPE_WEBVTTCUE = 10), 1 link")
        self.assertIn("  subtitle/raw-data (GST_SUB_ATTRI_TYPE_RAW_DATA = 11), "
                      "1 link", first)
        self.assertNotIn(SIBLING_STEP, text)

    def test_json_writes_one_object_per_cue_with_todays_attribute_objects(self):
        result = run_bytes(["--json", SAMPLE_VTT])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        objects = parse_json_lines(self, result.stdout.decode())
        self.assertEqual(len(objects), len(self.parsed["cues"]))
        for obj, cue in zip(objects, self.parsed["cues"]):
            with self.subTest(cue=cue["id"] or cue["startTime"]):
                self.assertEqual(list(obj), ["source", "start", "end", "id",
                                             "attributes"])
                self.assertRegex(obj["source"], rf"^{re.escape(SAMPLE_VTT)}:\d+$")
                self.assertEqual((obj["start"], obj["end"], obj["id"]),
                                 (cue["startTime"], cue["endTime"], cue["id"]))
                kinds = {a["kind"] for a in obj["attributes"]}
                self.assertTrue(VTT_KINDS <= kinds, kinds)
                for attribute in obj["attributes"]:
                    self.assertEqual(list(attribute),
                                     ["source", "kind", "type", "links"])
                    self.assertEqual(attribute["source"], obj["source"])

    def test_standard_input_and_any_chunking_give_the_same(self):
        for options in (["--cues"], [], ["--json"]):
            with self.subTest(options=options):
                whole = run_bytes(options, self.sample)
                self.assertEqual(whole.returncode, 0, whole.stderr)
                with subprocess.Popen([TOOL] + options, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE) as tool:
                    # Small writes with pauses, so that the tool reads the
                    # file in pieces of a few bytes.
                    def feed():
                        for i in range(0, len(self.sample), 7):
                            tool.stdin.write(self.sample[i:i + 7])
                            tool.stdin.flush()
                            time.sleep(0.0005)
                        tool.stdin.close()
                    writer = threading.Thread(target=feed)
                    writer.start()
                    out = tool.stdout.read()
                    writer.join()
                self.assertEqual(tool.returncode, 0)
                self.assertEqual(out, whole.stdout)
                if options == ["--cues"]:
                    self.assertEqual(out, run_bytes(["--cues", SAMPLE_VTT]).stdout)

    def test_signature_not_the_extension_decides(self):
        with tempfile.TemporaryDirectory() as workdir:
            vtt_as_txt = os.path.join(workdir, "cues.txt")
            not_vtt = os.path.join(workdir, "not-really.vtt")
            with open(vtt_as_txt, "wb") as f:
                f.write(b"\xef\xbb\xbf" + self.sample)
            with open(not_vtt, "wb") as f:
                f.write(b"WEBVTTX\n\n00:00.000 --> 00:01.000\nno\n")
            result = run_bytes(["--cues", vtt_as_txt])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(len(strict_json(result.stdout.decode())["cues"]),
                             len(self.parsed["cues"]))
            message = (f"{not_vtt}: not a WebVTT file: it does not start "
                       'with "WEBVTT"\n')
            for options, stdout in [([], b""), (["--json"], b""),
                                    (["--cues"], b'{"regions": [], '
                                     b'"styleSheets": [], "cues": []}\n')]:
                with self.subTest(options=options):
                    result = run_bytes(options + [not_vtt])
                    self.assertEqual((result.returncode, result.stdout,
                                      result.stderr.decode()),
                                     (1, stdout, message))

    def test_small_inputs_on_standard_input_give_their_headings(self):
        # No --cues and no ".vtt" name: only the signature says WebVTT.
        cue = b"00:00.000 --> 00:01.000"
        cases = [
            ("signature line ended by CRLF",
             b"WEBVTT\r\n\r\n" + cue + b"\r\nx\r\n", ["<stdin>:3: cue \"\" "
             "00:00:00.000 --> 00:00:01.000"]),
            ("signature line ended by CR", b"WEBVTT\r\r" + cue + b"\rx",
             ["<stdin>:3: cue \"\" 00:00:00.000 --> 00:00:01.000"]),
            ("signature, a tab and text", b"WEBVTT\tfile\n\n" + cue + b"\nx",
             ["<stdin>:3: cue \"\" 00:00:00.000 --> 00:00:01.000"]),
            ("a byte order mark before the signature",
             b"\xef\xbb\xbfWEBVTT\n\n" + cue + b"\nx",
             ["<stdin>:3: cue \"\" 00:00:00.000 --> 00:00:01.000"]),
            # The signature alone is a WebVTT file without cues, not a
            # line of structure text to report.
            ("the signature and nothing else", b"WEBVTT", []),
            ("a cue past the first hour",
             b"WEBVTT\n\n01:01:01.000 --> 10:59:59.999\nx\n",
             ["<stdin>:3: cue \"\" 01:01:01.000 --> 10:59:59.999"]),
            ("a timing line at the end, without a line break",
             b"WEBVTT\n\nid\n" + cue + b"\nx\n\n" + cue,
             ["<stdin>:3: cue \"id\" 00:00:00.000 --> 00:00:01.000",
              "<stdin>:7: cue \"\" 00:00:00.000 --> 00:00:01.000"]),
        ]
        for name, data, headings in cases:
            for threads in ("0", "2"):
                with self.subTest(name, threads=threads):
                    result = run_bytes(["--threads", threads], data)
                    self.assertEqual((result.returncode, result.stderr),
                                     (0, b""))
                    self.assertEqual([line for line in
                                      result.stdout.decode().splitlines()
                                      if CUE_HEADING.match(line)], headings)

    def test_bad_webvtt_stays_bounded_and_strict(self):
        spans = b"WEBVTT\n\n00:00.000 --> 00:01.000\n" + b"<b>x</b>" * 200 + b"\n"
        endless = b"WEBVTT\n\n00:00.000 --> 00:01.000\n" + b"text " * 4000
        odd = (b"WEBVTT\n\nid\xff\x00\n00:00.000 --> 00:01.000 region:x\n"
               b"\x00\xff\xfe <c.a\x01>\"\\</c>\n")
        cases = [
            ("200 spans in a cue", spans, [],
             "<stdin>:3: cue with more than 128 spans, whose chains would be "
             "deeper than allowed (limit --max-depth); skipped\n", 1, 0),
            ("a cue that never ends", endless, ["--max-line-length=100"],
             "<stdin>: no cue ends within 64 times --max-line-length; the "
             "rest is not read\n", 1, 0),
            ("NUL and bytes that are not UTF-8", odd, [], "", 0, 1),
        ]
        for name, data, options, message, status, cues in cases:
            for output in (["--cues"], ["--json"]):
                with self.subTest(name, output=output):
                    result = run_bytes(output + options, data)
                    self.assertEqual((result.returncode,
                                      result.stderr.decode()),
                                     (status, message))
                    text = result.stdout.decode("utf-8")
                    if output == ["--cues"]:
                        self.assertEqual(len(strict_json(text)["cues"]), cues)
                    else:
                        self.assertEqual(len(parse_json_lines(self, text)),
                                         cues)


SRT = (b"\xef\xbb\xbf1\r\n00:00:01,000 --> 00:00:02,500\r\n"
       b"{\\an8}<font color=\"#ffff00\">Top</font> <b>bold</b>\r\n\r\n"
       b"00:00:03.000-->00:00:04.000\r\nplain\nsecond line\r\n\r\n"
       b"3\n00:05,000 --> 00:06,000\n{\\an5}caf\xe9\n\n"
       b"4\n00:00:07,000 --> 00:00:08,000\n{\\pos(96,72)}<i>here</i>\n")


class SubripInput(unittest.TestCase):
    """A .srt (by its content: an index or timing line first) read cue by
    cue, in the WebVTT path's shapes, every value read back from the
    attributes."""

    def test_cues_document_in_the_webvtt_shape(self):
        result = run_bytes(["--cues"], SRT)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        document = strict_json(result.stdout.decode())
        self.assertEqual(document["regions"], [])
        self.assertEqual(document["styleSheets"], [])
        vtt_keys = list(strict_json(run_bytes(
            ["--cues"], b"WEBVTT\n\n00:01.000 --> 00:02.000\nx\n")
            .stdout.decode())["cues"][0])
        default = {"region": None, "vertical": "", "snapToLines": True,
                   "line": "auto", "lineAlign": "start", "position": "auto",
                   "positionAlign": "auto", "size": 100, "align": "center"}
        expected = [
            dict(default, id="1", startTime=1, endTime=2.5, line=0,
                 text='{\\an8}<font color="#ffff00">Top</font> <b>bold</b>'),
            dict(default, id="", startTime=3, endTime=4,
                 text="plain\nsecond line"),
            dict(default, id="3", startTime=5, endTime=6, text="{\\an5}caf\u00e9",
                 snapToLines=False, line=50, lineAlign="center"),
            # {\pos(96,72)} of a 384 x 288 script, held by the bottom centre.
            dict(default, id="4", startTime=7, endTime=8,
                 text="{\\pos(96,72)}<i>here</i>", snapToLines=False,
                 line=25, lineAlign="end", position=25,
                 positionAlign="center"),
        ]
        self.assertEqual(document["cues"], expected)
        for cue in document["cues"]:
            self.assertEqual(list(cue), vtt_keys)

    def test_json_records_carry_the_plain_text_and_the_font_shortcuts(self):
        result = run_bytes(["--json"], SRT)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        objects = parse_json_lines(self, result.stdout.decode())
        self.assertEqual([(o["source"], o["start"], o["id"]) for o in objects],
                         [("<stdin>:2", 1, "1"), ("<stdin>:5", 3, ""),
                          ("<stdin>:10", 5, "3"), ("<stdin>:14", 7, "4")])
        for obj in objects:
            self.assertEqual(list(obj), ["source", "start", "end", "id",
                                         "attributes"])
        first = {a["kind"]: a["links"] for a in objects[0]["attributes"]}
        self.assertEqual(first["subtitle/raw-data"],
                         [{"raw-subtitle": "Top bold"}])
        self.assertEqual(first["subtitle-attribute-font-shotcut/color"],
                         [{"start-index": 0, "stop-index": 3,
                           "color": 0xffffff00}])
        self.assertEqual(first["subtitle-attribute-font-shotcut/weight"],
                         [{"start-index": 4, "stop-index": 8, "weight": 700}])

    def test_human_output_names_each_cue_then_its_chains(self):
        result = run_bytes([], SRT)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        text = result.stdout.decode()
        self.assertNotIn(SIBLING_STEP, text)
        self.assertEqual([line for line in text.splitlines()
                          if not line.startswith(" ") and line],
                         ['<stdin>:2: cue "1" 00:00:01,000 --> 00:00:02,500',
                          '<stdin>:5: cue "" 00:00:03,000 --> 00:00:04,000',
                          '<stdin>:10: cue "3" 00:00:05,000 --> 00:00:06,000',
                          '<stdin>:14: cue "4" 00:00:07,000 --> 00:00:08,000'])

    @staticmethod
    def run_in_threes(data):
        """--cues on data written to the tool's stdin three bytes at a time."""
        with subprocess.Popen([TOOL, "--cues"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE) as tool:
            def feed():
                for i in range(0, len(data), 3):
                    tool.stdin.write(data[i:i + 3])
                    tool.stdin.flush()
                    time.sleep(0.0005)
                tool.stdin.close()
            writer = threading.Thread(target=feed)
            writer.start()
            out = tool.stdout.read()
            writer.join()
        return tool.returncode, out

    def test_content_decides_and_any_chunking_gives_the_same(self):
        whole = run_bytes(["--cues"], SRT)
        self.assertEqual(self.run_in_threes(SRT), (0, whole.stdout))
        with tempfile.TemporaryDirectory() as workdir:
            as_txt = os.path.join(workdir, "cues.txt")
            with open(as_txt, "wb") as f:
                f.write(SRT)
            self.assertEqual(run_bytes(["--cues", as_txt]).stdout,
                             whole.stdout)
            # A .srt name without SubRip in it is reported, as WebVTT is.
            not_srt = os.path.join(workdir, "not-really.srt")
            with open(not_srt, "wb") as f:
                f.write(b"hello\nthere\n")
            result = run_bytes(["--cues", not_srt])
            self.assertEqual((result.returncode, result.stdout, result.stderr.decode()),
                             (1, b'{"regions": [], "styleSheets": [], "cues": []}\n',
                              f"{not_srt}: not a SubRip file: it has no timing line\n"))
        # No index or timing line first: not SubRip (--cues reads WebVTT).
        result = run_bytes(["--cues"], b"hello\n00:00:01,000 --> 00:00:02,000\nx\n")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"not a WebVTT file", result.stderr)

    def test_utf16_and_utf32_read_as_the_same_text_in_utf8(self):
        text = SRT[3:].decode("iso-8859-15")
        utf8 = run_bytes(["--cues"], text.encode("utf-8"))
        self.assertEqual((utf8.returncode, utf8.stderr), (0, b""))
        for codec, bom in (("utf-16-le", b"\xff\xfe"), ("utf-16-be", b"\xfe\xff"),
                           ("utf-32-le", b"\xff\xfe\0\0"), ("utf-32-be", b"\0\0\xfe\xff")):
            with self.subTest(codec=codec):
                data = bom + text.encode(codec)
                # Three bytes at a time split UTF-16 and UTF-32 code units.
                self.assertEqual(self.run_in_threes(data), (0, utf8.stdout))


def peak_rss_kb(args, data):
    """Run the tool on data; its exit status and the peak resident memory
    of its process (getrusage of the child, as wait4 gives it)."""
    with tempfile.TemporaryFile() as stdin:
        stdin.write(data)
        stdin.seek(0)
        proc = subprocess.Popen([TOOL] + args, stdin=stdin,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            proc.returncode = 0   # reaped here; Popen must not wait again
        return os.waitstatus_to_exitcode(status), usage.ru_maxrss


class WebvttMemory(unittest.TestCase):
    """A cue of 3 MB of tags is counted, not built, before the --max-depth
    bound skips it: the tool holds a small multiple of the cue, not the
    665 MB a tree and chains took. Without worker threads, whose arenas
    would make the resident size vary from run to run."""

    # Shape, cue text, most bytes of resident memory per byte of the cue
    # over the same run on a one-byte cue. A tag's classes are a string
    # each in the read-back spans of --cues: that shape is the most.
    BOMBS = [
        ("deep nesting", b"<b>" * 1000000 + b"x", 4),
        ("many siblings", b"<i>x</i>" * 400000, 4),
        ("many classes", b"<c" + b".a" * 1500000 + b">x", 16),
        ("long annotation", b"<v " + b"a" * 3000000 + b">x", 4),
        ("language over many elements",
         b"<lang " + b"x" * 1500000 + b">" + b"<b>" * 500000, 4),
    ]

    def test_tag_bombs_stay_within_a_multiple_of_the_cue(self):
        if os.environ.get("INSPECT_SANITIZED") == "1":
            self.skipTest("a sanitized tool's resident size is its sanitizer's")
        head = b"WEBVTT\n\n00:00.000 --> 00:01.000\n"
        for output in (["--cues"], ["--json"], []):
            args = ["--threads=0"] + output
            _, floor = peak_rss_kb(args, head + b"x\n")
            for name, text, bound in self.BOMBS:
                with self.subTest(name, output=output):
                    status, peak = peak_rss_kb(args, head + text + b"\n")
                    skipped = count_spans_over_limit(text)
                    self.assertEqual(status, 1 if skipped else 0)
                    self.assertLessEqual((peak - floor) * 1024,
                                         bound * len(text),
                                         "%d KiB over the %d KiB of a small "
                                         "file" % (peak - floor, floor))


def count_spans_over_limit(text):
    """Whether the cue text has more than the default 128 elements."""
    return text.count(b"<") - text.count(b"</") > 128


def many_cues(count):
    """A WebVTT file of many converter batches: a REGION and a STYLE
    block, a first cue skipped for its spans, then cues with settings and
    spans."""
    texts = [b"<v.loud Fred>Hello <b>world</b></v>", b"plain \xc3\xa9",
             b"<i>a</i> <00:00:01.500> <c.yellow>b</c>\nsecond line"]
    settings = [b"", b" region:r", b" line:-2 align:left"]
    out = [b"WEBVTT\n\nREGION\nid:r width:40% lines:2\n\n"
           b"STYLE\n::cue(.yellow) { color: yellow; }\n\n"
           b"00:00.000 --> 00:01.000\n" + b"<b>x</b>" * 200 + b"\n\n"]
    for i in range(count):
        out.append(b"c%d\n00:00:%02d.000 --> 00:01:00.000%s\n%s\n\n"
                   % (i, i % 60, settings[i % 3], texts[i % 3]))
    return b"".join(out)


class WebvttThreads(unittest.TestCase):
    """--threads: the same bytes on both outputs as on one thread, in file
    order, each record written as soon as its cue is complete."""

    @classmethod
    def setUpClass(cls):
        cls.data = many_cues(3000)

    def test_any_thread_count_gives_the_one_thread_output(self):
        for output in ([], ["--json"], ["--cues"]):
            one = run_bytes(output + ["--threads=0"], self.data)
            self.assertEqual(one.returncode, 1)
            self.assertEqual(one.stderr.decode(),
                             "<stdin>:9: cue with more than 128 spans, whose "
                             "chains would be deeper than allowed (limit "
                             "--max-depth); skipped\n")
            self.assertNotIn(SIBLING_STEP.encode(), one.stdout)
            for threads in ("1", "3", "8"):
                with self.subTest(output=output, threads=threads):
                    many = run_bytes(output + ["--threads", threads], self.data)
                    self.assertEqual((many.returncode, many.stderr),
                                     (one.returncode, one.stderr))
                    self.assertEqual(many.stdout, one.stdout)
        records = parse_json_lines(self, run_bytes(["--json"], self.data)
                                   .stdout.decode())
        self.assertEqual([r["id"] for r in records],
                         ["c%d" % i for i in range(3000)])

    def test_each_cue_comes_out_as_soon_as_it_is_complete(self):
        with subprocess.Popen([TOOL, "--json", "--threads=4"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              bufsize=0) as tool:
            try:
                tool.stdin.write(b"WEBVTT\n\n")
                for number in (1, 2):
                    tool.stdin.write(b"c%d\n00:00.000 --> 00:01.000\nx\n\n"
                                     % number)
                    tool.stdin.flush()
                    line = tool.stdout.readline()   # blocks if held back
                    self.assertEqual(strict_json(line)["id"], f"c{number}")
            finally:
                tool.stdin.close()
                tool.wait(timeout=60)
        self.assertEqual(tool.returncode, 0)

    def test_a_cue_that_never_ends_is_reported_after_the_cues_before_it(self):
        data = self.data + b"00:00.000 --> 00:01.000\n" + b"text " * 40000
        result = subprocess.run([TOOL, "--json", "--threads=4",
                                 "--max-line-length=100"], input=data,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[-1], "<stdin>: no cue ends within 64 times "
                         "--max-line-length; the rest is not read")
        self.assertEqual(len(lines), 1 + 3000 + 1)   # skipped, cues, abandoned

    def running_threads(self, options, cpus):
        """The tool's thread count once its first record is out, run on
        @cpus, and its whole output."""
        data = b"WEBVTT\n\nc1\n00:00.000 --> 00:01.000\nx\n\n"
        with subprocess.Popen([TOOL, "--json"] + options,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              preexec_fn=lambda: os.sched_setaffinity(0, cpus),
                              bufsize=0) as tool:
            try:
                tool.stdin.write(data)
                first = tool.stdout.readline()   # the workers are running
                with open(f"/proc/{tool.pid}/status") as status:
                    count = int(re.search(r"^Threads:\s+(\d+)$", status.read(),
                                          re.M).group(1))
            finally:
                tool.stdin.close()
                rest = tool.stdout.read()
                tool.wait(timeout=60)
        self.assertEqual(tool.returncode, 0)
        return count, first + rest

    def test_default_workers_are_the_cpus_the_process_may_run_on(self):
        # Thread counts are compared with explicit --threads runs, never
        # to a number: a sanitizer may add a thread of its own.
        cpus = sorted(os.sched_getaffinity(0))
        one_cpu = {cpus[0]}
        alone = self.running_threads(["--threads=0"], one_cpu)
        # On one CPU: the one-thread path, not one worker beside the main
        # thread.
        self.assertEqual(self.running_threads([], one_cpu), alone)
        self.assertLess(alone[0], self.running_threads(["--threads=1"], one_cpu)[0])
        help_text = subprocess.run(
            [TOOL, "--help"], capture_output=True, text=True, timeout=60,
            preexec_fn=lambda: os.sched_setaffinity(0, one_cpu)).stdout
        self.assertIn("(default 0: the CPUs it may run on", help_text)
        if len(cpus) < 2:
            self.skipTest("the process may run on one CPU only")
        two_cpus = set(cpus[:2])
        self.assertEqual(self.running_threads([], two_cpus),
                         self.running_threads(["--threads=2"], two_cpus))
        self.assertLess(self.running_threads(["--threads=1"], two_cpus)[0],
                        self.running_threads([], two_cpus)[0])

    def test_broken_pipe_with_sigpipe_ignored_stops_the_workers(self):
        status, stderr = read_one_record_then_leave(
            ["--json", "--threads=4"], many_cues(20000), ".vtt")
        self.assertEqual(status, 1)
        self.assertEqual(stderr.splitlines()[-1], f"{os.path.basename(TOOL)}: "
                         "cannot write the output: Broken pipe")
        self.assertEqual(stderr.count("cannot write"), 1)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
