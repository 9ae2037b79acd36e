#!/usr/bin/env python3
"""The meta's examples run as printed: every ```c and ```python block of
docs/buffer-meta.md and the ```py block of the README's plugin section read
the sample's cues from an appsink through the meta.

usage: check-meta-examples.py SOURCE_ROOT BUILD_ROOT PYTHON CC...
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile

root, build, python, cc = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]


def blocks(path, fence):
    return re.findall(r"```" + fence + r"\n(.*?)```", open(os.path.join(root, path), encoding="utf-8").read(), re.S)


def check(name, argv):
    result = subprocess.run(argv, cwd=root, capture_output=True, text=True, timeout=60)
    # The first cue and the last one of the sample, as plain text.
    if (result.returncode != 0 or result.stderr or "The lamp is lit." not in result.stdout
            or "the sea 🌊 sleeps." not in result.stdout):
        sys.exit(f"{name}: exit {result.returncode}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}")
    print(f"{name}: ok")


examples = [("docs/buffer-meta.md", "python"), ("README.md", "py")]
for path, fence in examples:
    found = blocks(path, fence)
    if len(found) != 1:
        sys.exit(f"expected one {fence} block in {path}, found {len(found)}")
    check(f"{path} Python", [python, "-c", found[0]])

c_blocks = [b for b in blocks("docs/buffer-meta.md", "c") if "main (" in b]
if len(c_blocks) != 1:
    sys.exit(f"expected one C program in docs/buffer-meta.md, found {len(c_blocks)}")
with tempfile.TemporaryDirectory() as tmp:
    source, program = os.path.join(tmp, "cues.c"), os.path.join(tmp, "cues")
    with open(source, "w", encoding="utf-8") as f:
        f.write(c_blocks[0])
    flags = shlex.split(subprocess.run(["pkg-config", "--cflags", "--libs", "gstreamer-app-1.0"],
                                       capture_output=True, text=True, check=True).stdout)
    subprocess.run(cc + ["-Wall", "-Werror", "-o", program, source,
                         "-I" + os.path.join(root, "src"), "-I" + os.path.join(root, "plugin"),
                         "-L" + os.path.join(build, "src"), "-lgstsubattributes-1.0"] + flags, check=True)
    check("docs/buffer-meta.md C", [program])
