#!/usr/bin/env bash
# The Debian packages: made by CPack from the build tree, with computed
# dependencies and no lintian error; installed into a scratch root with
# dpkg, run from there with the build and source trees hidden, and removed
# without leaving a file behind.
# Usage: deb-test.sh <build-dir> <source-dir>
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
make_workdir
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack"; }
declare -A deb
for package in libtavaro-1.0-0 libtavaro-1.0-dev tavaro-tools tav-dots-viewer; do
  deb[$package]=$work/packages/${package}_${version}_${arch}.deb
  [ -f "${deb[$package]}" ] || { ls "$work/packages"; fail "no package $package"; }
done

# Contents: what each package holds, and nothing of the build tree.
contents() { dpkg-deb -c "${deb[$1]}" | awk '{ print $6 $7 $8 }'; }
expect_contents() {
  local package=$1 listing
  listing=$(contents "$package")
  shift
  for path in "$@"; do
    expect_output "$package holds" "^\./usr/$path" "$listing"
  done
}
expect_contents libtavaro-1.0-0 lib/libtavaro-1.0.so.0 lib/libtavassay-1.0.so.0 \
  lib/libtavrtspserver-1.0.so.0 lib/tavaro-1.0/libtavmedia.so lib/tavaro-1.0/libtavapp.so \
  share/tavassay-1.0/scenarios/play_to_end.scenario share/doc/libtavaro-1.0-0/copyright
expect_contents libtavaro-1.0-dev include/tavaro-1.0/tav/tav.h include/tavaro-1.0/tav/assay/assay.h \
  lib/pkgconfig/tavaro-1.0.pc lib/libtavaro-1.0.so "lib/libtavassay-1.0.so->"
expect_contents tavaro-tools bin/tav-assay-1.0 bin/tav-assay-rtsp-server-1.0 \
  share/man/man1/tav-assay-1.0.1.gz share/doc/tavaro-tools/assay.md
expect_contents tav-dots-viewer bin/tav-dots-viewer share/man/man1/tav-dots-viewer.1.gz
for package in "${!deb[@]}"; do
  if contents "$package" | grep -q 'tests\|bench\|fuzz'; then
    fail "$package holds test files"
  fi
done

# Dependencies: computed from the libraries the binaries link, and exact
# between our own packages.
depends() { dpkg-deb -f "${deb[$1]}" Depends; }
expect_output "libtavaro-1.0-0 depends" "libglib2\.0-0" "$(depends libtavaro-1.0-0)"
expect_output "libtavaro-1.0-0 depends" "libavcodec[0-9]+" "$(depends libtavaro-1.0-0)"
expect_output "libtavaro-1.0-0 depends" "libsoup-3\.0-0" "$(depends libtavaro-1.0-0)"
expect_output "tavaro-tools depends" "libtavaro-1\.0-0 \(= $version\)" "$(depends tavaro-tools)"
expect_output "tav-dots-viewer depends" "libstdc\+\+6" "$(depends tav-dots-viewer)"
if depends tav-dots-viewer | grep -q libtavaro; then
  fail "tav-dots-viewer depends on the framework libraries"
fi

# lintian: no error (warnings are allowed).
lintian --fail-on error "${deb[@]}" >"$work/lintian.log" 2>&1 \
  || { cat "$work/lintian.log"; fail "lintian reports errors"; }

# Installed into a scratch root (its dependencies are the machine's own),
# run from there, and removed.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_root() {
  dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless \
    --force-not-root "$@" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }
}
dpkg_root -i "${deb[@]}"
out=$(run_hidden "$build" "$source" "$root/usr/bin/tav-assay-1.0" --help 2>&1) \
  || fail "tav-assay-1.0 --help: $out"
expect_output "tav-assay-1.0 --help" "PIPELINE-DESCRIPTION" "$out"
out=$(run_hidden "$build" "$source" "$root/usr/bin/tav-assay-1.0" \
  "videotestsrc num-buffers=3 ! appsink sync=false wait-on-eos=false" 2>&1) || fail "a pipeline: $out"
expect_output "a pipeline" "Test PASSED" "$out"
out=$(run_hidden "$build" "$source" "$root/usr/bin/tav-dots-viewer" --version 2>&1) \
  || fail "tav-dots-viewer --version: $out"
expect_output "tav-dots-viewer --version" "^tav-dots-viewer [0-9]" "$out"
dpkg_root -r "${!deb[@]}"
left=$(find "$root/usr" -type f 2>/dev/null || true)
[ -z "$left" ] || fail "files left after removal: $left"
echo "PASS"
