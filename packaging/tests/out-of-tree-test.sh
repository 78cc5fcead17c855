#!/usr/bin/env bash
# Building against a DESTDIR install with pkg-config alone: a plug-in
# module with one element, installed into the folder that tavaro-1.0.pc
# names, and a program that includes every library's header. The program
# and the installed tav-assay-1.0 then run the element from that folder,
# with the build and source trees hidden.
# Usage: out-of-tree-test.sh <build-dir> <source-dir>
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
make_workdir
install_tree "$build" "$work/root" /usr/local
prefix=$work/root/usr/local
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig

modules=(tavaro-1.0 tavassay-1.0 tavpbutils-1.0 tavtranscoder-1.0 tavrtspserver-1.0 tavapp-1.0
  tavvideo-1.0 tavaudio-1.0 tavinsertbin-1.0)
for module in "${modules[@]}"; do
  pkg-config --print-errors --exists "$module" || fail "pkg-config $module"
done
pluginsdir=$(pkg-config --variable=pluginsdir tavaro-1.0)
[ "$(realpath "$pluginsdir")" = "$prefix/lib/tavaro-1.0" ] || fail "pluginsdir is $pluginsdir"

cc -shared -fPIC -Wall -Werror "$here/out-of-tree/tally.c" -o "$pluginsdir/libtavtally.so" \
  $(pkg-config --cflags --libs tavaro-1.0)
cc -Wall -Werror "$here/out-of-tree/program.c" -o "$work/program" \
  $(pkg-config --cflags --libs "${modules[@]}") -Wl,-rpath,"$prefix/lib"

out=$(run_hidden "$build" "$source" "$work/program" 2>&1) || fail "the program: $out"
expect_output "the program" "^tally: 4 buffers$" "$out"
expect_output "the program" "^program: 4 samples$" "$out"

out=$(run_hidden "$build" "$source" "$prefix/bin/tav-assay-1.0" \
  "videotestsrc num-buffers=5 ! tally ! fakesink" 2>&1) || fail "tav-assay-1.0 with tally: $out"
expect_output "tav-assay-1.0 with tally" "^tally: 5 buffers$" "$out"
expect_output "tav-assay-1.0 with tally" "Test PASSED" "$out"
echo "PASS"
