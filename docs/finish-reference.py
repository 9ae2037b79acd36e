#!/usr/bin/env python3
"""Runs gi-docgen, then mends what its basic theme gets wrong for this
reference:
  - it always writes a "Classes Hierarchy" page, empty for a library
    without classes: the page goes, and every link to it;
  - its style breaks inline code anywhere (`webvttcue` wrapped inside
    table cells), and the Copy button lies over the end of a code
    block's first line: two rules appended to its style sheet.

usage: finish-reference.py OUTPUT_DIR GI_DOCGEN ARGS..."""

import os
import re
import subprocess
import sys

output_dir, command = sys.argv[1], sys.argv[2:]
subprocess.run(command, check=True)

hierarchy = os.path.join(output_dir, "classes_hierarchy.html")
if os.path.exists(hierarchy):
    os.remove(hierarchy)
link = re.compile(r'\s*<li[^>]*>\s*<a href="classes_hierarchy\.html">.*?</a>\s*</li>', re.S)
for name in os.listdir(output_dir):
    if name.endswith(".html"):
        path = os.path.join(output_dir, name)
        with open(path, encoding="utf-8") as f:
            page = f.read()
        mended = link.sub("", page)
        if mended != page:
            with open(path, "w", encoding="utf-8") as f:
                f.write(mended)
if any("classes_hierarchy" in open(os.path.join(output_dir, n), encoding="utf-8").read()
       for n in os.listdir(output_dir) if n.endswith((".html", ".json"))):
    sys.exit("a link to the removed Classes Hierarchy page is left")

with open(os.path.join(output_dir, "style.css"), "a", encoding="utf-8") as f:
    f.write("""
/* gstsubattributes: names in tables break at hyphens only; the Copy
 * button gets a strip of its own above a code block's text, which may
 * scroll sideways beneath it. */
td code { word-break: normal; overflow-wrap: normal; }
.docblock .codehilite > pre { padding-top: 2.6em; }
""")
