#!/usr/bin/env bash
# A first look at tav-dots-viewer: starts it on a free port with a folder of
# its own, runs a few real pipelines through tav-assay-1.0 that dump into it
# (tees, queues, a bin, caps filters), and keeps one live pipeline connected
# so that "Dump Pipelines" works at once. Ctrl+C ends it all and removes the
# folder.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
viewer=$BUILD_DIR/viewer/tav-dots-viewer
assay=$BUILD_DIR/assay/tools/tav-assay-1.0
for program in "$viewer" "$assay"; do
  [ -x "$program" ] || { echo "$program is missing: run make build first" >&2; exit 1; }
done

port=$(node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); });")
demo=$(mktemp -d "${TMPDIR:-/tmp}/tav-dots-demo.XXXXXX")
dots=$demo/dots
url=http://127.0.0.1:$port
pids=()

cleanup() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup INT TERM EXIT

"$viewer" -a 127.0.0.1 -p "$port" -d "$dots" > "$demo/viewer.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

run() {
  local folder=$1 description=$2
  echo "  $folder: $description"
  TAV_DEBUG_DUMP_DOT_DIR=$dots/$folder "$assay" "$description" > "$demo/$folder.log" 2>&1 \
    || echo "    (failed, see $demo/$folder.log)"
}

echo "Dumping a few pipelines into $dots:"
run tee-and-bin "videotestsrc num-buffers=30 ! video/x-raw,width=320,height=240 ! tee name=t ! queue ! fakesink t. ! queue ! ( identity ! fakesink )"
run three-branches "videotestsrc num-buffers=30 ! tee name=t ! queue ! video/x-raw,width=640 ! fakesink t. ! queue ! fakesink t. ! queue ! identity ! fakesink"
run audio "audiotestsrc num-buffers=20 ! queue ! audio/x-raw,rate=48000 ! fakesink"

echo "Keeping a live pipeline connected for \"Dump Pipelines\"."
TAV_DEBUG_DUMP_DOT_DIR=$dots/live TAV_DOTS_VIEWER_URL=ws://127.0.0.1:$port \
  "$assay" "videotestsrc is-live=true ! queue ! tee name=t ! queue ! fakesink t. ! queue ! fakesink" > "$demo/live.log" 2>&1 &
pids+=($!)

echo
echo "tav-dots-viewer is at $url (Ctrl+C to stop)"
wait "${pids[0]}"
