#!/usr/bin/env python3
"""The introspection data tells the truth about the C API: it covers
exactly the 30 functions of the header, the kind enumeration and the
absent-float constant, everything is documented, builders take a nullable
borrowed sibling and give a new nullable attribute, readers have optional
out parameters and return a borrowed nullable sibling."""

import re
import sys
import xml.etree.ElementTree as ET

gir, header = sys.argv[1], sys.argv[2]
NS = {"g": "http://www.gtk.org/introspection/core/1.0",
      "c": "http://www.gtk.org/introspection/c/1.0",
      "glib": "http://www.gtk.org/introspection/glib/1.0"}
C_ID = "{%s}identifier" % NS["c"]
C_TYPE = "{%s}type" % NS["c"]
GET_TYPE = "{%s}get-type" % NS["glib"]

root = ET.parse(gir).getroot()
problems = []


def expect(condition, message):
    if not condition:
        problems.append(message)


ns = root.find("g:namespace", NS)
expect(ns.get("name") == "GstSubAttributes" and ns.get("version") == "1.0",
       f"namespace {ns.get('name')}-{ns.get('version')}")
expect(ns.get("shared-library") == "libgstsubattributes-1.0.so.0",
       f"shared library {ns.get('shared-library')}")
includes = {(i.get("name"), i.get("version")) for i in root.findall("g:include", NS)}
expect(("Gst", "1.0") in includes, f"includes {sorted(includes)}")

declared = set(re.findall(r"^\s*(?:const\s+)?\w+\s*\*?\s*(gst_sub_attributes_\w+)\s*\(",
                          open(header).read(), re.M))
functions = {f.get(C_ID): f for f in ns.findall("g:function", NS)}
expect(len(declared) == 30, f"header declares {len(declared)} functions")
for name in sorted(declared - functions.keys()):
    problems.append(f"{name}: missing from the GIR")
for name in sorted(functions.keys() - declared):
    problems.append(f"{name}: in the GIR but not declared")
unexpected = [e.tag for e in ns if e.tag.split("}")[1] not in
              ("function", "enumeration", "constant", "doc", "docsection")]
expect(not unexpected, f"unexpected GIR elements {unexpected}")

enums = ns.findall("g:enumeration", NS)
expect([e.get(C_TYPE) for e in enums] == ["GstSubAttriType"],
       f"enumerations {[e.get(C_TYPE) for e in enums]}")
for enum in enums:
    # A plain C enumeration: the library exports no get_type function.
    expect(enum.get(GET_TYPE) is None, "GstSubAttriType has a GType")
    members = enum.findall("g:member", NS)
    expect([int(m.get("value")) for m in members] == list(range(13)),
           "GstSubAttriType values are not 0 to 12")
    for m in members:
        expect(m.find("g:doc", NS) is not None, f"{m.get(C_ID)}: undocumented")

constants = {c.get(C_TYPE): c for c in ns.findall("g:constant", NS)}
expect(list(constants) == ["GST_SUB_ATTRI_FLOATE_NONE"], f"constants {list(constants)}")
none = constants.get("GST_SUB_ATTRI_FLOATE_NONE")
if none is not None:
    expect(float(none.get("value")) == 0.0, f"GST_SUB_ATTRI_FLOATE_NONE = {none.get('value')}")
    expect(none.find("g:type", NS).get("name") in ("gfloat", "gdouble"),
           "GST_SUB_ATTRI_FLOATE_NONE is not a floating-point constant")

for node in [ns.find("g:enumeration", NS), none]:
    if node is not None:
        expect(node.find("g:doc", NS) is not None, f"{node.get(C_TYPE)}: undocumented")


def is_reader(name):
    return name.endswith("_parse") or name == "gst_sub_attributes_raw_data"


for name, func in sorted(functions.items()):
    ret = func.find("g:return-value", NS)
    params = func.findall("g:parameters/g:parameter", NS)
    expect(func.find("g:doc", NS) is not None, f"{name}: undocumented")
    for p in params:
        expect(p.find("g:doc", NS) is not None, f"{name}: @{p.get('name')} undocumented")
    if ret.find("g:type", NS).get("name") != "none":
        expect(ret.find("g:doc", NS) is not None, f"{name}: return value undocumented")

    if name.endswith("_add"):
        sibling = params[0]
        expect(sibling.get("name") == "sibling" and sibling.get("nullable") == "1"
               and sibling.get("transfer-ownership") == "none",
               f"{name}: sibling is not (nullable) (transfer none)")
        for p in params[1:]:
            expect(p.get("direction") is None, f"{name}: @{p.get('name')} is not an input")
        expect(ret.get("transfer-ownership") == "full" and ret.get("nullable") == "1",
               f"{name}: result is not (transfer full) (nullable)")
    elif is_reader(name):
        expect(params[0].get("direction") is None, f"{name}: attribute is not an input")
        for p in params[1:]:
            expect(p.get("direction") == "out" and p.get("optional") == "1",
                   f"{name}: @{p.get('name')} is not (out) (optional)")
            if p.find("g:type", NS).get("name") == "utf8":
                expect(p.get("transfer-ownership") == "none" and p.get("nullable") == "1",
                       f"{name}: @{p.get('name')} is not (transfer none) (nullable)")
        expect(ret.get("transfer-ownership") == "none" and ret.get("nullable") == "1",
               f"{name}: returned sibling is not (transfer none) (nullable)")
    elif ret.find("g:type", NS).get("name") == "utf8":
        expect(ret.get("transfer-ownership") == "none" and ret.get("nullable") == "1",
               f"{name}: returned text is not (transfer none) (nullable)")

if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"{len(functions)} functions, 1 enumeration, 1 constant: all annotated")
