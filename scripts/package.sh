#!/usr/bin/env bash
# Debian 12 packages of the library, its development files, introspection
# data, API reference and tools (debian/). The source is copied to a
# temporary directory first (the files git tracks, plus new files it does
# not ignore), so that build directories and other local files stay out
# of the source package. Then dpkg-buildpackage builds the source package
# and every binary package, running the test suite on the way, lintian
# checks them all, and everything lands in build-packages/ (or $1).
#
# usage: scripts/package.sh [--root ROOT] [OUT_DIR]
#   --root ROOT  build inside ROOT, a Debian 12 root ready for chroot
#                (apt sources, /proc), after installing the Build-Depends
#                there with apt-get build-dep: so that nothing the build
#                needs can be missing from debian/control (.ci/packages.sh)
# Environment: DEB_BUILD_OPTIONS is passed on (e.g. nocheck skips the test
# suite); PACKAGE_JOBS compile jobs (default 4).
usage () {
  echo "usage: $0 [--root ROOT] [OUT_DIR]" >&2
  exit 2
}
root=
if [ "${1:-}" = --root ]; then
  [ $# -ge 2 ] && [ -d "$2" ] || usage
  root=$(realpath "$2")
  shift 2
fi
case ${1:-} in -*) usage ;; esac
[ $# -le 1 ] || usage
source "$(dirname "$0")/common.sh"

# What building and checking packages needs beyond the build and test
# packages above (debian/control's Build-Depends are among those).
packages+=(dpkg-dev debhelper fakeroot lintian help2man git)
ensure_packages

# Every Build-Depends is in the lists above, so that scripts/test.sh on a
# fresh machine builds and tests what the package build does.
missing=$(python3 - "$top/debian/control" "${packages[@]}" <<'PY'
import re, sys
control, listed = open(sys.argv[1]).read(), set(sys.argv[2:])
field = re.search(r"^Build-Depends:(.*?)^\S", control, re.M | re.S).group(1)
names = {d.split()[0] for d in field.split(",") if d.strip()}
print(" ".join(sorted(n for n in names - listed
                      if n != "debhelper-compat" and not n.startswith("dh-sequence-"))))
PY
)
if [ -n "$missing" ]; then
  echo "Build-Depends not in scripts/common.sh's packages: $missing" >&2
  exit 1
fi

out_dir=$(realpath -m "${1:-$top/build-packages}")
if [ -n "$root" ]; then
  work=$(mktemp -d "$root/tmp/gstsubattributes-package.XXXXXX")
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/gstsubattributes-package.XXXXXX")
fi
trap 'rm -rf "$work"' EXIT

cd "$top"
source_name=$(dpkg-parsechangelog -S Source)
version=$(dpkg-parsechangelog -S Version)
upstream_version=${version%-*}
tree="$work/$source_name-$upstream_version"

mkdir "$tree"
git -C "$top" ls-files -z --cached --others --exclude-standard \
  | while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done \
  | tar -C "$top" --null -T - -cf - | tar -C "$tree" -xf -
# 3.0 (quilt): the upstream tarball is the tree without debian/.
tar -C "$work" --exclude="$source_name-$upstream_version/debian" \
  --sort=name --owner=0 --group=0 --numeric-owner \
  -cJf "$work/${source_name}_$upstream_version.orig.tar.xz" \
  "$source_name-$upstream_version"

# A plain system PATH, so that a python3 from pyenv or a compiler in
# /usr/local cannot stand in for the Build-Depends.
build_env=(env PATH=/usr/sbin:/usr/bin:/sbin:/bin
           DEB_BUILD_OPTIONS="parallel=${PACKAGE_JOBS:-4} ${DEB_BUILD_OPTIONS:-}")
if [ -n "$root" ]; then
  chroot "$root" "${build_env[@]}" HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive sh -ec "
      cd '${tree#"$root"}'
      start=\$(date +%s)
      apt-get build-dep -y --no-install-recommends ./
      echo \"Build-Depends installed in \$((\$(date +%s) - start)) s\"
      dpkg-buildpackage -us -uc
      echo \"built in \$((\$(date +%s) - start)) s\"" >&2
else
  (cd "$tree" && dpkg-checkbuilddeps && "${build_env[@]}" dpkg-buildpackage -us -uc) >&2
fi

rm -rf "$out_dir"
mkdir -p "$out_dir"
changes="${source_name}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes"
cp "$work/$changes" "$out_dir/"
# Everything the .changes file lists: .debs, source package, .buildinfo.
sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "$work/$changes" \
  | while read -r file; do cp "$work/$file" "$out_dir/"; done

echo "lintian:" >&2
lintian --fail-on error,warning --info --display-info "$out_dir/$changes" >&2
echo "lintian: no error, no warning" >&2

echo "packages in $out_dir:"
ls -1 "$out_dir"
