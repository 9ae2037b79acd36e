#!/usr/bin/env python3
"""Run by `meson install` after a real install (meson skips it for a
DESTDIR): brings the dynamic loader's cache up to date, which Debian 12's
meson does not do, so that programs, the plugin and the typelib find
libgstsubattributes-1.0.so.0 at once; says what the system will not find
by itself.

usage: post-install.py LIBDIR PLUGINS_DIR TYPELIB_DIR GSTREAMER_PLUGINS_DIR"""

import os
import shutil
import subprocess
import sys

libdir, plugins_dir, typelib_dir, gstreamer_plugins_dir = sys.argv[1:5]
library = os.path.join(libdir, "libgstsubattributes-1.0.so.0")
plugin = os.path.join(plugins_dir, "libgstsubattributes.so")
notes = []

ldconfig = shutil.which("ldconfig") or "/sbin/ldconfig"
cache = ""
if os.access(ldconfig, os.X_OK):
    if os.geteuid() == 0:
        subprocess.run([ldconfig], check=False)
    cache = subprocess.run([ldconfig, "-p"], capture_output=True, text=True).stdout
if f"=> {library}" not in cache:
    if os.geteuid() != 0:
        notes.append("run `sudo ldconfig` once, so that programs find "
                     "libgstsubattributes-1.0.so.0")
    else:
        notes.append(f"the loader does not search {libdir}: add it to a file "
                     "in /etc/ld.so.conf.d/ and run ldconfig, or set LD_LIBRARY_PATH")

# GStreamer keeps a plugin that failed to load as failed in its registry
# cache until the file changes: meson copies files with their build time,
# so a plugin installed again unchanged would stay "No such element" after
# the library became loadable. A new modification time makes every
# registry scan it again.
if os.path.exists(plugin):
    os.utime(plugin)
    if os.path.realpath(plugins_dir) != os.path.realpath(gstreamer_plugins_dir):
        notes.append(f"GStreamer does not search {plugins_dir}: "
                     f"export GST_PLUGIN_PATH={plugins_dir}")

typelib = os.path.join(typelib_dir, "GstSubAttributes-1.0.typelib")
if os.path.exists(typelib):
    searched = ["/usr/lib/girepository-1.0"]
    probe = subprocess.run(["pkg-config", "--variable=typelibdir", "gobject-introspection-1.0"],
                           capture_output=True, text=True)
    if probe.returncode == 0:
        searched.append(probe.stdout.strip())
    if os.path.realpath(typelib_dir) not in map(os.path.realpath, searched):
        notes.append(f"libgirepository does not search {typelib_dir}: "
                     f"export GI_TYPELIB_PATH={typelib_dir}")

for note in notes:
    print(f"gstsubattributes: {note}")
