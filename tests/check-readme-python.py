#!/usr/bin/env python3
"""The Python example in README.md runs as printed: a raw-data chain read
back newest first through the introspection data."""

import re
import subprocess
import sys

readme, python = sys.argv[1], sys.argv[2]
blocks = re.findall(r"```python\n(.*?)```", open(readme).read(), re.S)
if len(blocks) != 1:
    sys.exit(f"expected one python block in {readme}, found {len(blocks)}")
result = subprocess.run([python, "-c", blocks[0]], capture_output=True, text=True)
# The chain walk also prints the library's own line for each sibling step.
expected = "we got a valid sibling!\nsecond line\nfirst line\n"
if result.returncode != 0 or result.stdout != expected or result.stderr:
    sys.exit(f"README example: exit {result.returncode}\n"
             f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}")
print("README example prints the chain newest first")
