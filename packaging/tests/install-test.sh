#!/usr/bin/env bash
# `make install` into a DESTDIR lays out the whole tree, and the installed
# tree runs by itself: every check of installed-checks.sh runs with the
# build and source trees hidden and an empty environment.
# Usage: install-test.sh <build-dir> <source-dir>
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
make_workdir
install_tree "$build" "$work/root" /usr/local
prefix=$work/root/usr/local

programs=(tav-dots-viewer tav-assay-1.0 tav-assay-transcoding-1.0 tav-assay-media-check-1.0
  tav-assay-rtsp-server-1.0)
libraries=(tavaro tavassay tavpbutils tavtranscoder tavrtspserver tavapp tavvideo tavaudio tavinsertbin)
headers=(tav.h app/app.h assay/assay.h audio/audio.h insertbin/insert-bin.h pbutils/pbutils.h
  rtspserver/rtspserver.h transcoder/transcoder.h video/video.h)

for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
  [ -f "$prefix/share/man/man1/$program.1.gz" ] || fail "no man page for $program"
done
for name in "${libraries[@]}"; do
  lib=$prefix/lib/lib$name-1.0.so
  [ -L "$lib" ] || fail "lib/lib$name-1.0.so (the link name) is not installed"
  soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [ "$soname" = "lib$name-1.0.so.0" ] || fail "lib$name-1.0.so has the soname '$soname'"
  [ -f "$prefix/lib/$soname" ] || fail "lib/$soname is not installed"
  [ -f "$prefix/lib/pkgconfig/$name-1.0.pc" ] || fail "no pkg-config file for $name-1.0"
done
for header in "${headers[@]}"; do
  [ -f "$prefix/include/tavaro-1.0/tav/$header" ] || fail "include/tavaro-1.0/tav/$header is not installed"
done
for module in media app pbtypes insertbin; do
  [ -f "$prefix/lib/tavaro-1.0/libtav$module.so" ] || fail "the plug-in module $module is not installed"
done
for scenario in "$source"/framework/assay/data/scenarios/*.scenario; do
  [ -f "$prefix/share/tavassay-1.0/scenarios/$(basename "$scenario")" ] \
    || fail "the scenario $(basename "$scenario") is not installed"
done
[ -f "$prefix/share/doc/tavaro-tools/assay.md" ] || fail "the assay tools' guide is not installed"

# No installed binary looks for libraries anywhere but relative to itself.
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q ELF || continue
  paths=$(readelf -d "$file" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p' | tr ':' '\n')
  while IFS= read -r path; do
    [ -z "$path" ] || [[ "$path" == '$ORIGIN'* ]] || fail "$file searches $path"
  done <<<"$paths"
done < <(find "$prefix" -type f -print0)

# The man pages render without a warning.
for program in "${programs[@]}"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$program.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $program: $warnings"
done

port=$(free_port)
cp "$here/lib.sh" "$here/installed-checks.sh" "$work/"
run_hidden "$build" "$source" bash "$work/installed-checks.sh" "$prefix" "$work" "$port"
echo "PASS"
