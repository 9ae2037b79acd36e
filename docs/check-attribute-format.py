#!/usr/bin/env python3
"""The generated "Attribute format" page: every kind's text form, fed to
the inspector, decodes as that kind with no field it cannot use.

Usage: check-attribute-format.py PAGE.md INSPECTOR"""
import json
import re
import subprocess
import sys
import tempfile

page, inspector = sys.argv[1], sys.argv[2]
text = open(page, encoding="utf-8").read()
kinds = re.findall(r"^### (\S+)$", text, re.M)
forms = re.findall(r"^Text form: `(.*)`$", text, re.M)
if len(kinds) != 12 or len(forms) != len(kinds):
    sys.exit(f"expected 12 kinds with a text form each, got {len(kinds)} and {len(forms)}")
with tempfile.NamedTemporaryFile("w", suffix=".txt", encoding="utf-8") as lines:
    lines.write("\n".join(forms) + "\n")
    lines.flush()
    run = subprocess.run([inspector, "--json", lines.name], capture_output=True, text=True)
if run.returncode != 0:
    sys.exit(f"inspector exit status {run.returncode}: {run.stderr}")
decoded = [json.loads(line)["kind"] for line in run.stdout.splitlines() if line.strip()]
if decoded != kinds:
    sys.exit(f"decoded kinds {decoded} differ from the page's {kinds}")
print(f"{len(kinds)} text forms decode as their kinds")
