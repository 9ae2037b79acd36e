#!/usr/bin/env python3
"""The shared library exports exactly the functions its header declares:
plain C names beginning with gst_sub_attributes_, nothing mangled, nothing
internal."""

import re
import subprocess
import sys

library, header = sys.argv[1], sys.argv[2]

declared = set(re.findall(r"^\s*(?:const\s+)?\w+\s*\*?\s*(gst_sub_attributes_\w+)\s*\(",
                          open(header).read(), re.M))
out = subprocess.run(["nm", "-D", "--defined-only", library],
                     check=True, capture_output=True, text=True).stdout
exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
# The symbol versioning of the linker may add the soname as an absolute
# symbol; anything else counts.
exported = {s for s in exported if not s.startswith("libgstsubattributes")}

problems = []
if len(declared) != 30:
    problems.append(f"header declares {len(declared)} functions, not 30")
for s in sorted(exported - declared):
    problems.append(f"exported but not declared: {s}")
for s in sorted(declared - exported):
    problems.append(f"declared but not exported: {s}")
if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"{len(exported)} exported symbols, all declared")
