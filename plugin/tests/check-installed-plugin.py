#!/usr/bin/env python3
"""The plugin as installed: `meson install` into a temporary DESTDIR puts
libgstsubattributes.so into GStreamer's plugin directory and the meta's
header beside the library's; gst-inspect-1.0 finds and documents the
parser there; a consumer built with that header and GStreamer alone (no
library of ours linked) registers, adds and reads the meta.

usage: check-installed-plugin.py MESON BUILD_DIR PLUGINS_DIR CC..."""

import glob
import os
import shlex
import subprocess
import sys
import tempfile

meson, build_dir, plugins_dir, cc = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]

CONSUMER = r"""
#include <gstsubattributesmeta.h>

int
main (int argc, char **argv)
{
  gst_init (&argc, &argv);
  GstBuffer *buffer = gst_buffer_new ();
  GstStructure *fields = gst_sub_attributes_meta_add (buffer);
  GstStructure *text = gst_structure_new ("subtitle/raw-data",
      "raw-subtitle", G_TYPE_STRING, "hello", NULL);
  gst_structure_set (fields, "subtitle/raw-data", GST_TYPE_STRUCTURE, text, NULL);
  gst_structure_free (text);
  GstBuffer *copy = gst_buffer_copy (buffer);
  const GstStructure *raw = gst_value_get_structure (gst_structure_get_value (
          gst_sub_attributes_meta_get_structure (copy), "subtitle/raw-data"));
  g_print ("%s %s\n", gst_meta_get_info (GST_SUB_ATTRIBUTES_META_NAME) ==
      gst_sub_attributes_meta_get_info () ? "registered" : "missing",
      gst_structure_get_string (raw, "raw-subtitle"));
  gst_buffer_unref (copy);
  gst_buffer_unref (buffer);
  return 0;
}
"""


def run(cmd, **kwargs):
    result = subprocess.run(cmd, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {shlex.join(cmd)}\n{result.stdout}{result.stderr}")
    return result.stdout


def the_one(pattern):
    found = glob.glob(pattern, recursive=True)
    if len(found) != 1:
        sys.exit(f"expected one {pattern}, found {found}")
    return found[0]


with tempfile.TemporaryDirectory(prefix="gstsubattributes-plugin-install-") as tmp:
    destdir = os.path.join(tmp, "root")
    run([meson, "install", "-C", build_dir, "--no-rebuild", "--quiet", "--destdir", destdir])

    plugin = os.path.join(destdir + plugins_dir, "libgstsubattributes.so")
    if not os.path.isfile(plugin):
        sys.exit(f"the plugin is not in GStreamer's plugin directory: {plugin}")
    header = the_one(f"{destdir}/**/include/gstsubattributes-1.0/gstsubattributesmeta.h")
    library = the_one(f"{destdir}/**/libgstsubattributes-1.0.so.0")
    if os.path.dirname(the_one(f"{destdir}/**/include/gstsubattributes-1.0/gstsubattributes.h")) != \
            os.path.dirname(header):
        sys.exit("the meta's header is not beside the library's")

    env = dict(os.environ, GST_PLUGIN_PATH=os.path.dirname(plugin), GST_PLUGIN_SYSTEM_PATH="",
               GST_REGISTRY=os.path.join(tmp, "registry.bin"), LD_LIBRARY_PATH=os.path.dirname(library))
    inspect = run(["gst-inspect-1.0", "subattrvttparse"], env=env)
    for expected in (f"Filename                 {plugin}", "Rank                     primary + 1 (257)",
                     "Klass                    Codec/Parser/Subtitle", "application/x-subtitle-vtt",
                     "text/vtt", "text/x-raw(meta:GstSubAttributesMeta)",
                     "format: { (string)pango-markup, (string)utf8 }"):
        if expected not in inspect:
            sys.exit(f"gst-inspect-1.0 subattrvttparse lacks {expected!r}:\n{inspect}")

    source, program = os.path.join(tmp, "consumer.c"), os.path.join(tmp, "consumer")
    with open(source, "w") as f:
        f.write(CONSUMER)
    gst_flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "gstreamer-1.0"]))
    run(cc + ["-Wall", "-Wextra", "-Werror", "-o", program, source, "-I" + os.path.dirname(header)] + gst_flags)
    linked = run(["ldd", program])
    if "gstsubattributes" in linked:
        sys.exit(f"the consumer links a library of ours:\n{linked}")
    out = run([program], env=env)
    if out != "registered hello\n":
        sys.exit(f"consumer printed {out!r}")
    print(f"plugin installed into {os.path.dirname(plugin)}, inspected; header-only consumer ran")
