#!/usr/bin/env python3
"""What a user does after `meson install -C build`, in a throw-away root:
the machine's own root under an overlay (nothing reaches the real one),
entered with chroot in a mount namespace of its own, and every command
run there with no environment variable of ours (env -i). There:

  - `meson install -C BUILD` as the user types it (its own step runs
    ldconfig);
  - the C examples built with nothing but `pkg-config gstsubattributes-1.0`
    and run: the chain walk prints its links, the producer writes the
    bundled sample;
  - a consumer of the header-only meta helper, GStreamer alone linked;
  - gst-inspect-1.0 finds both elements, and the plugin's metadata names
    both, with one author string; the parser turns the sample into cues
    in gst-launch-1.0;
  - Python loads the typelib and, through it, the installed library;
  - the registry-cache pitfall: after an install that left the loader's
    cache stale (DESTDIR=/ skips the install's own step) the plugin fails
    to load and GStreamer records it as failed in the user's registry;
    installing again must make it load with that same registry.

Needs root (chroot, mounts); exits 77 (skipped) without it.

usage: check-installed.py MESON BUILD_DIR SOURCE_DIR LIBDIR PLUGINS_DIR [--typelib] [--plugin]"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
TIMEOUT = 120


def run(cmd, ok=True, **kwargs):
    result = subprocess.run(cmd, capture_output=True, text=True, timeout=TIMEOUT, **kwargs)
    if ok and result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {shlex.join(cmd)}\n{result.stdout}{result.stderr}")
    return result


def outside(meson, build, source, libdir, plugins_dir, options):
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("chroot"):
        print("skipped: a throw-away root needs root, unshare and chroot")
        sys.exit(77)
    with tempfile.TemporaryDirectory(prefix="gstsubattributes-root-") as tmp:
        root, layers = os.path.join(tmp, "root"), os.path.join(tmp, "layers")
        os.makedirs(root)
        os.makedirs(layers)
        here = os.path.abspath(__file__)
        mounts = f"""
set -e
mount -t tmpfs tmpfs {layers}
mkdir {layers}/upper {layers}/work
mount -t overlay overlay -o lowerdir=/,upperdir={layers}/upper,workdir={layers}/work {root}
mount -t proc proc {root}/proc
mount --rbind /dev {root}/dev
mount -t tmpfs tmpfs {root}/tmp
for dir in {shlex.quote(source)} {shlex.quote(build)}; do
  mkdir -p "{root}$dir" && mount --bind "$dir" "{root}$dir"
done
mkdir {root}/tmp/check {root}/tmp/home
cp {shlex.quote(here)} {root}/tmp/check/check-installed.py
exec chroot {root} env -i PATH={PATH} HOME=/tmp/home LANG=C.UTF-8 \\
  python3 /tmp/check/check-installed.py --inside {shlex.quote(meson)} \\
  {shlex.quote(build)} {shlex.quote(source)} {shlex.quote(libdir)} {shlex.quote(plugins_dir)} {' '.join(options)}
"""
        probe = run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                     f"mount -t tmpfs tmpfs {layers} && mkdir {layers}/u {layers}/w && "
                     f"mount -t overlay overlay -o lowerdir=/,upperdir={layers}/u,"
                     f"workdir={layers}/w {root}"], ok=False)
        if probe.returncode != 0:
            print(f"skipped: no overlay of / here: {probe.stderr.strip()}")
            sys.exit(77)
        result = run(["unshare", "--mount", "--propagation", "private", "sh", "-c", mounts], ok=False)
        sys.stdout.write(result.stdout)
        sys.stderr.write(result.stderr)
        sys.exit(result.returncode)


def inside(meson, build, source, libdir, plugins_dir, options):
    """In the throw-away root, with a clean environment."""
    for name in ("LD_LIBRARY_PATH", "GI_TYPELIB_PATH", "GST_PLUGIN_PATH", "GST_REGISTRY",
                 "PKG_CONFIG_PATH"):
        assert name not in os.environ, name
    work = "/tmp/check"
    os.chdir(work)
    install = [meson, "install", "-C", build, "--no-rebuild", "--quiet"]
    cc = ["cc", "-std=c99", "-Wall", "-Wextra", "-Werror"]

    if "--plugin" in options:
        # The pitfall first: an install whose library the loader cannot find
        # yet, and a registry that remembers the failed plugin.
        run(install, env=dict(os.environ, DESTDIR="/"))
        plugin = os.path.join(plugins_dir, "libgstsubattributes.so")
        # As if that install had been a minute ago: GStreamer's registry
        # tells a changed plugin by its modification time in whole seconds.
        aged = os.stat(plugin).st_mtime - 60
        os.utime(plugin, (aged, aged))
        failed = run(["gst-inspect-1.0", "subattrvttparse"], ok=False)
        if failed.returncode == 0:
            # A libdir the loader searches by default (/usr/lib/TRIPLET).
            print(f"the loader finds {libdir} without its cache: no pitfall to reproduce")
        else:
            print("an install without ldconfig: the plugin failed to load, as expected")

    installed = run(install).stdout
    notes = [line for line in installed.splitlines() if line.startswith("gstsubattributes:")]
    if notes:
        sys.exit("the install asks for more steps:\n" + "\n".join(notes))
    print("meson install -C build: no further step asked")

    flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "gstsubattributes-1.0"]).stdout)
    run(cc + ["-o", "walk", os.path.join(source, "examples/walk-raw-data.c")] + flags)
    walked = run(["./walk"]).stdout
    if not walked.startswith("kind 11: subtitle/raw-data\n") or walked.count("\nlink ") != 3:
        sys.exit(f"unexpected output of walk-raw-data:\n{walked}")
    linked = run(["ldd", "./walk"]).stdout
    loaded = next((l.split("=>")[1].split()[0] for l in linked.splitlines()
                   if "libgstsubattributes-1.0" in l and "=>" in l), "")
    # Compared as real paths: with a merged /usr the loader's cache names
    # /lib/TRIPLET for a library installed into /usr/lib/TRIPLET.
    if os.path.realpath(os.path.dirname(loaded)) != os.path.realpath(libdir):
        sys.exit(f"walk-raw-data does not load the installed library:\n{linked}")
    run(cc + ["-o", "produce", os.path.join(source, "examples/produce-attributes.c")] + flags)
    with open(os.path.join(source, "examples/attributes.txt"), encoding="utf-8") as f:
        if run(["./produce"]).stdout != f.read():
            sys.exit("the installed producer does not write examples/attributes.txt")
    print("C examples built with pkg-config gstsubattributes-1.0 and run")

    sample = os.path.join(source, "examples/sample.vtt")
    inspected = run(["gst-sub-attributes-inspect", sample]).stdout
    if 'raw-subtitle  "The lamp is lit.' not in inspected:
        sys.exit(f"gst-sub-attributes-inspect on the sample:\n{inspected}")
    print("gst-sub-attributes-inspect on PATH reads the sample")

    if "--plugin" in options:
        with open("consumer.c", "w", encoding="utf-8") as f:
            f.write(META_CONSUMER)
        gst = shlex.split(run(["pkg-config", "--cflags", "--libs", "gstreamer-1.0"]).stdout)
        meta_flags = [f for f in flags if f.startswith("-I")]
        run(cc + ["-o", "consumer", "consumer.c"] + meta_flags + gst)
        if "gstsubattributes" in run(["ldd", "./consumer"]).stdout:
            sys.exit("the meta consumer links a library of ours")
        if run(["./consumer"]).stdout != "registered hello\n":
            sys.exit("the header-only meta consumer failed")
        print("header-only meta consumer ran")

        for element, wanted in (("subattrvttparse", "Rank                     primary + 1 (257)"),
                                ("subattroverlay", "Klass                    Mixer/Video/Overlay/Subtitle")):
            inspect = run(["gst-inspect-1.0", element]).stdout
            if wanted not in inspect:
                sys.exit(f"gst-inspect-1.0 {element} lacks {wanted!r}:\n{inspect}")
        # The plugin's metadata: a description naming both elements, the
        # project's own origin, one author string.
        plugin_info = run(["gst-inspect-1.0", "subattributes"]).stdout
        description = next((l for l in plugin_info.splitlines() if "Description" in l), "")
        if "subattrvttparse" not in description or "subattroverlay" not in description:
            sys.exit(f"the plugin's description names not both elements: {description}")
        if "gstreamer.freedesktop.org" in plugin_info:
            sys.exit(f"the plugin's origin is GStreamer's own site:\n{plugin_info}")
        elements = re.findall(r"^  (subattr[a-z]+): ", plugin_info, re.M)
        authors = {line.split(None, 1)[1] for element in elements
                   for line in run(["gst-inspect-1.0", element]).stdout.splitlines()
                   if line.strip().startswith("Author")}
        if len(elements) < 2 or len(authors) != 1:
            sys.exit(f"the elements {elements} name their authors differently: {authors}")
        cues = run(["gst-launch-1.0", "filesrc", f"location={sample}", "!",
                    "subattrvttparse", "!", "fakesink", "silent=false", "-v"]).stdout
        if cues.count("chain") < 5:
            sys.exit(f"gst-launch-1.0 with the installed parser:\n{cues}")
        print("gst-inspect-1.0 finds both elements, with the registry that had the plugin failed")

    if "--typelib" in options:
        probe = ("import gi\n"
                 "gi.require_version('Gst', '1.0'); gi.require_version('GstSubAttributes', '1.0')\n"
                 "from gi.repository import Gst, GstSubAttributes as Sub\n"
                 "Gst.init(None); Sub.init()\n"
                 "assert Sub.raw_data(Sub.rawdata_add(None, 'installed')) == (None, 'installed')\n"
                 "print(gi.Repository.get_default().get_typelib_path('GstSubAttributes'))\n"
                 "print(*sorted({m for m in open('/proc/self/maps').read().split()"
                 " if 'libgstsubattributes-1.0' in m}))\n")
        typelib, library = run(["/usr/bin/python3", "-c", probe]).stdout.splitlines()[:2]
        if not os.path.exists(typelib) or os.path.dirname(library) != libdir:
            sys.exit(f"Python loaded the typelib {typelib} and the library {library}")
        print(f"Python loads {typelib} and {library}")


META_CONSUMER = r"""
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

if sys.argv[1] == "--inside":
    inside(*sys.argv[2:7], sys.argv[7:])
else:
    outside(*sys.argv[1:6], sys.argv[6:])
