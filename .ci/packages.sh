#!/usr/bin/env bash
# CI: the Debian packages on a fresh Debian 12. A minimal root made by
# debootstrap is copied twice: in the first, scripts/package.sh installs
# only debian/control's Build-Depends and builds every package (running
# the test suite; lintian runs outside); into the second, untouched copy
# the packages are installed together with `apt-get install ./*.deb`, and
# the autopkgtests of debian/tests run there the way autopkgtest runs
# them: from the source tree, with their Depends installed, failing on a
# non-zero exit status or, unless the test allows it, on output to
# standard error. Needs root (chroot, mount) and the Debian mirror
# (DEBIAN_MIRROR, DEBIAN_SECURITY_MIRROR).
#
# usage: .ci/packages.sh [DIR]   (DIR: packages already built, e.g.
#        build-packages/ of scripts/package.sh; nothing is built then)
if [ $# -gt 1 ] || { [ $# -eq 1 ] && ! compgen -G "$1/*.deb" > /dev/null; }; then
  echo "usage: $0 [DIR]   (DIR: a directory of built .deb packages)" >&2
  exit 2
fi
source "$(dirname "$0")/../scripts/common.sh"
# git lists the source tree's files for the autopkgtests.
packages=(debootstrap git)
ensure_packages

# CI has the machine to itself; elsewhere others share it.
if [ "${CI:-}" = true ]; then
  export PACKAGE_JOBS=${PACKAGE_JOBS:-$(nproc)}
fi
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
security_mirror=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
out_dir="$top/build-ci-packages"
log_dir="$out_dir-logs"
rm -rf "$log_dir"
mkdir -p "$log_dir"

phase_start=$SECONDS
phase () {
  echo "packages: $1 ($((SECONDS - phase_start)) s)"
  phase_start=$SECONDS
}
fail () {
  tail -30 "$log_dir/$1" >&2
  echo "packages: $2, see $log_dir/$1" >&2
  exit 1
}

roots=$(mktemp -d "${TMPDIR:-/tmp}/gstsubattributes-roots.XXXXXX")
cleanup () {
  local root
  for root in "$roots"/*; do
    mountpoint -q "$root/proc" && umount "$root/proc"
  done
  rm -rf --one-file-system "$roots"
}
trap cleanup EXIT

base="$roots/base"
debootstrap --variant=minbase bookworm "$base" "$mirror" > "$log_dir/debootstrap.log" 2>&1 \
  || fail debootstrap.log "debootstrap failed"
cat > "$base/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security_mirror bookworm-security main
SOURCES
cp /etc/resolv.conf "$base/etc/resolv.conf"
# Throwaway roots: no fsync for each file dpkg writes, no man-db index,
# no terminal (no /dev/pts) for dpkg's log.
echo force-unsafe-io > "$base/etc/dpkg/dpkg.cfg.d/unsafe-io"
echo 'Dpkg::Use-Pty "0";' > "$base/etc/apt/apt.conf.d/90no-pty"
rm -f "$base/var/lib/man-db/auto-update"
chroot "$base" apt-get update > "$log_dir/apt-update.log" 2>&1 || fail apt-update.log "apt-get update failed"
cp -a "$base" "$roots/test"
phase "fresh Debian 12 root (debootstrap --variant=minbase bookworm)"

in_root () {
  local root=$1
  shift
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

if [ $# -gt 0 ]; then
  out_dir=$(realpath "$1")
  phase "packages already built in $out_dir"
else
  mount -t proc proc "$base/proc"
  bash "$top/scripts/package.sh" --root "$base" "$out_dir" > "$log_dir/package.log" 2>&1 \
    || fail package.log "build or lintian failed"
  phase "built in it from the Build-Depends alone, lintian clean: $(cd "$out_dir" && echo *.deb)"
fi

root="$roots/test"
mount -t proc proc "$root/proc"

# Each test's name, Depends (our own packages left out: they come from
# the .debs) and Restrictions, one test a line.
tests=$(python3 - "$top/debian/tests/control" "$top/debian/control" <<'PY'
import re, sys
def paragraphs(path):
    text = re.sub(r"^#.*\n", "", open(path).read(), flags=re.M)
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1].isspace() and name:
                fields[name] += " " + line.strip()
            else:
                name, _, value = line.partition(":")
                name = name.lower()
                fields[name] = value.strip()
        yield fields
ours = {p["package"] for p in paragraphs(sys.argv[2]) if "package" in p}
for test in paragraphs(sys.argv[1]):
    depends = [d.strip().split()[0] for d in test.get("depends", "@").split(",") if d.strip()]
    depends = [d for d in depends if d != "@" and d not in ours]
    restrictions = test.get("restrictions", "").replace(",", " ").split()
    for name in test["tests"].split():
        print(name, ",".join(depends) or "-", ",".join(restrictions) or "-")
PY
)
test_depends=$(echo "$tests" | awk '{print $2}' | tr ',' '\n' | grep -v '^-$' | sort -u | tr '\n' ' ')

mkdir "$root/tmp/debs"
cp "$out_dir"/*.deb "$root/tmp/debs/"
{ in_root "$root" sh -c 'cd /tmp/debs && apt-get install -y --no-install-recommends ./*.deb' \
    && in_root "$root" apt-get install -y --no-install-recommends $test_depends
} > "$log_dir/install.log" 2>&1 || fail install.log "install failed"
phase "installed into a second fresh root with apt-get install ./*.deb, then the tests' Depends: $test_depends"

# The source tree, as autopkgtest gives it to the tests.
mkdir "$root/tmp/source"
git -C "$top" ls-files -z --cached --others --exclude-standard \
  | while IFS= read -r -d '' file; do [ -e "$top/$file" ] && printf '%s\0' "$file"; done \
  | tar -C "$top" --null -T - -cf - | tar -C "$root/tmp/source" -xf -

passed=0 failed=0
while read -r name depends restrictions; do
  scratch=$(in_root "$root" mktemp -d)
  status=0
  in_root "$root" sh -c "cd /tmp/source && AUTOPKGTEST_TMP=$scratch debian/tests/$name" \
    > "$log_dir/$name.stdout" 2> "$log_dir/$name.stderr" || status=$?
  if [ "$status" -ne 0 ]; then
    result="FAIL (exit status $status)"
  elif [ -s "$log_dir/$name.stderr" ] && [[ ",$restrictions," != *,allow-stderr,* ]]; then
    result="FAIL (output on standard error)"
  else
    result=PASS
  fi
  echo "autopkgtest $name: $result"
  if [ "$result" = PASS ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    sed 's/^/  | /' "$log_dir/$name.stdout" "$log_dir/$name.stderr" >&2
  fi
done <<< "$tests"
phase "autopkgtests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
