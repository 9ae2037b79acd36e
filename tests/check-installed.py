#!/usr/bin/env python3
"""The installed copy is usable on its own: `meson install` into a
temporary DESTDIR, then build the C example with nothing but
`pkg-config gstsubattributes-1.0` against that copy, run it, and load the
installed typelib (when introspection is built) from the installed place.

The producer example is built the same way, and what it writes must be
the bundled sample.

usage: check-installed.py MESON BUILD_DIR EXAMPLE.c CC
           [--producer PRODUCER.c SAMPLE] [--typelib PYTHON]"""

import glob
import os
import shlex
import subprocess
import sys
import tempfile

meson, build_dir, example, cc = sys.argv[1:5]
options = sys.argv[5:]
typelib_python = producer = sample = None
while options:
    if options[0] == "--typelib":
        typelib_python, options = options[1], options[2:]
    elif options[0] == "--producer":
        producer, sample, options = options[1], options[2], options[3:]
    else:
        sys.exit(f"unknown option {options[0]}")


def run(cmd, **kwargs):
    result = subprocess.run(cmd, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {shlex.join(cmd)}\n"
                 f"{result.stdout}{result.stderr}")
    return result.stdout


def the_one(pattern):
    found = glob.glob(pattern, recursive=True)
    if len(found) != 1:
        sys.exit(f"expected one {pattern}, found {found}")
    return found[0]


def overlay_system(dest, real):
    """Make DESTDIR a sysroot: what the system has under /usr and the
    install did not put there is linked in, so that the system packages
    our .pc requires (gstreamer-1.0, glib-2.0) resolve under the sysroot
    too."""
    for name in os.listdir(real):
        mine, theirs = os.path.join(dest, name), os.path.join(real, name)
        if not os.path.lexists(mine):
            os.symlink(theirs, mine)
        elif (os.path.isdir(mine) and not os.path.islink(mine)
              and os.path.isdir(theirs)):
            overlay_system(mine, theirs)


with tempfile.TemporaryDirectory(prefix="gstsubattributes-install-") as tmp:
    destdir = os.path.join(tmp, "root")
    run([meson, "install", "-C", build_dir, "--no-rebuild", "--quiet",
         "--destdir", destdir])

    pc = the_one(f"{destdir}/**/pkgconfig/gstsubattributes-1.0.pc")
    libdir = os.path.dirname(os.path.dirname(pc))
    the_one(f"{libdir}/libgstsubattributes-1.0.so.0")
    the_one(f"{destdir}/**/include/gstsubattributes-1.0/gstsubattributes.h")
    if typelib_python:
        gir = the_one(f"{destdir}/**/gir-1.0/GstSubAttributes-1.0.gir")
        typelib_dir = os.path.join(libdir, "girepository-1.0")
        the_one(f"{typelib_dir}/GstSubAttributes-1.0.typelib")
    # Last, since the links lead out of DESTDIR: no glob after this.
    usr = os.path.join(destdir, "usr")
    if os.path.isdir(usr):
        overlay_system(usr, "/usr")
    else:
        os.symlink("/usr", usr)

    env = dict(os.environ,
               PKG_CONFIG_PATH=os.path.dirname(pc),
               PKG_CONFIG_SYSROOT_DIR=destdir)
    flags = shlex.split(run(["pkg-config", "--cflags", "--libs",
                             "gstsubattributes-1.0"], env=env))
    for flag in flags:
        if flag.startswith("-I") and "gstsubattributes-1.0" in flag:
            if not flag[2:].startswith(destdir):
                sys.exit(f"header path outside the install: {flag}")

    program = os.path.join(tmp, "example")
    # Built outside the source tree, so only pkg-config's paths can
    # supply the header and the library.
    run(shlex.split(cc) + ["-std=c99", "-Wall", "-Wextra", "-Werror",
                           "-o", program, example] + flags, cwd=tmp)

    run_env = dict(os.environ, LD_LIBRARY_PATH=libdir)
    linked = run(["ldd", program], env=run_env)
    resolved = [line.split("=>")[1].split()[0] for line in linked.splitlines()
                if "libgstsubattributes-1.0" in line and "=>" in line]
    if resolved != [os.path.join(libdir, "libgstsubattributes-1.0.so.0")]:
        sys.exit(f"the example does not load the installed library:\n{linked}")
    output = run([program], env=run_env, cwd=tmp)
    if not output.startswith("kind 11: subtitle/raw-data\n") \
            or output.count("\nlink ") != 3:
        sys.exit(f"unexpected output of the example:\n{output}")
    print(f"installed into {destdir}, example built with pkg-config and run")

    if producer:
        program = os.path.join(tmp, "producer")
        run(shlex.split(cc) + ["-std=c99", "-Wall", "-Wextra", "-Werror",
                               "-o", program, producer] + flags, cwd=tmp)
        with open(sample) as f:
            expected = f.read()
        if run([program], env=run_env, cwd=tmp) != expected:
            sys.exit(f"the installed producer does not write {sample}")
        print(f"producer built with pkg-config writes {os.path.basename(sample)}")

    if typelib_python:
        probe = (
            "import gi, sys\n"
            "gi.require_version('Gst', '1.0')\n"
            "gi.require_version('GstSubAttributes', '1.0')\n"
            "from gi.repository import Gst, GstSubAttributes\n"
            "Gst.init(None)\n"
            "GstSubAttributes.init()\n"
            "print(gi.Repository.get_default().get_typelib_path('GstSubAttributes'))\n"
            "a = GstSubAttributes.rawdata_add(None, 'installed')\n"
            "assert GstSubAttributes.raw_data(a) == (None, 'installed')\n"
            "maps = open('/proc/self/maps').read().split()\n"
            "print(*sorted({m for m in maps if 'libgstsubattributes' in m}))\n")
        loaded = run([typelib_python, "-c", probe],
                     env=dict(os.environ, GI_TYPELIB_PATH=typelib_dir,
                              LD_LIBRARY_PATH=libdir)).split("\n")
        typelib_path, library = loaded[0], loaded[1]
        if not typelib_path.startswith(typelib_dir):
            sys.exit(f"typelib loaded from {typelib_path}, not {typelib_dir}")
        if os.path.dirname(library) != libdir:
            sys.exit(f"typelib loaded the library {library}, not the installed one")
        print(f"typelib and library loaded from {libdir}; GIR at {gir}")
