#!/usr/bin/env bash
# The installed programs at work, with nothing but the installed tree
# reachable (run by install-test.sh through run_hidden).
# Usage: installed-checks.sh <prefix> <scratch-dir> <free-port>
set -euo pipefail
prefix=$1
work=$2
port=$3
. "$work/lib.sh"
bin=$prefix/bin

# The shipped scenarios, found relative to the installed library.
out=$("$bin/tav-assay-1.0" --list-scenarios 2>&1) || fail "--list-scenarios: $out"
for scenario in "$prefix"/share/tavassay-1.0/scenarios/*.scenario; do
  expect_output "--list-scenarios" "$(basename "$scenario" .scenario)" "$out"
done

# appsink comes from the installed plug-in folder.
out=$("$bin/tav-assay-1.0" "videotestsrc num-buffers=3 ! appsink sync=false wait-on-eos=false" 2>&1) \
  || fail "a pipeline with appsink: $out"
expect_output "a pipeline with appsink" "Test PASSED" "$out"

# The media module decodes a real file, under the pipeline and media check
# tools.
ffmpeg -v error -f lavfi -i testsrc=duration=0.5:size=64x48:rate=10 -c:v mpeg4 "$work/clip.mkv"
out=$("$bin/tav-assay-1.0" "filesrc location=$work/clip.mkv ! decodebin ! fakesink" 2>&1) \
  || fail "decoding a file: $out"
expect_output "decoding a file" "Test PASSED" "$out"
out=$("$bin/tav-assay-media-check-1.0" "file://$work/clip.mkv" 2>&1) || fail "media check: $out"
expect_output "media check" "video/mpeg" "$out"
for program in tav-assay-transcoding-1.0 tav-assay-rtsp-server-1.0; do
  out=$("$bin/$program" --help 2>&1) || fail "$program --help: $out"
  expect_output "$program --help" "Usage:" "$out"
done

# The viewer serves its compiled-in pages.
out=$("$bin/tav-dots-viewer" --version 2>&1)
expect_output "tav-dots-viewer --version" "^tav-dots-viewer [0-9]" "$out"
"$bin/tav-dots-viewer" -a 127.0.0.1 -p "$port" -d "$work/dots" >"$work/viewer.log" 2>&1 &
viewer=$!
page=""
for _ in $(seq 300); do
  page=$(curl -fs "http://127.0.0.1:$port/" 2>/dev/null) && break
  sleep 0.1
done
overlay=$(curl -fs "http://127.0.0.1:$port/overlay.html" || true)
bundle=$(curl -fs -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/dist/bundle.js" || true)
kill "$viewer"
wait "$viewer" 2>/dev/null || true
expect_output "the gallery page" "<html" "$page"
expect_output "the overlay page" "<html" "$overlay"
[ "$bundle" = 200 ] || fail "dist/bundle.js: HTTP $bundle"
