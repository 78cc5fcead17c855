#!/usr/bin/env bash
# A 60 s 720p H.264+AAC MP4 to the default Ogg Theora+Vorbis profile:
# `tav-assay-transcoding-1.0` against ffmpeg with the same encoder settings
# (Theora quality 7, Vorbis quality 4, one thread), alternating runs, the
# medians, their ratio, and the quality of each output (PSNR against the
# source, measured by ffmpeg).
set -euo pipefail
cd "$(dirname "$0")/../.."

TOOL=${TAV_ASSAY_TRANSCODING:-build/assay/tools/tav-assay-transcoding-1.0}
RUNS=${RUNS:-3}
SECONDS_LONG=${DURATION:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip="$work/clip.mp4"

source bench/timing.sh
make_720p_clip "$clip" "$SECONDS_LONG"

# Mean PSNR of the output's pictures against the source's.
psnr () {
  ffmpeg -nostdin -v info -i "$1" -i "$clip" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 \
    | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}

ours=() peer=()
for i in $(seq "$RUNS"); do
  ours+=("$(time_ms env TAV_ASSAY=no-spin "$TOOL" "file://$clip" "file://$work/ours.ogg")")
  peer+=("$(time_ms ffmpeg -nostdin -v error -y -threads 1 -i "$clip" -c:v libtheora -q:v 7 -c:a libvorbis -q:a 4 \
      "$work/peer.ogg")")
done
mo=$(printf '%s\n' "${ours[@]}" | median)
mp=$(printf '%s\n' "${peer[@]}" | median)
echo "tav-assay-transcoding-1.0 (default profile): ${ours[*]} ms (median $mo)"
echo "ffmpeg -threads 1 libtheora -q:v 7 libvorbis -q:a 4: ${peer[*]} ms (median $mp)"
awk -v o="$mo" -v p="$mp" 'BEGIN { printf "ratio: %.2fx ffmpeg (target <= 1.1x)\n", o / p }'
qo=$(psnr "$work/ours.ogg")
qp=$(psnr "$work/peer.ogg")
echo "PSNR against the source: ours $qo dB, ffmpeg $qp dB"
awk -v o="$qo" -v p="$qp" 'BEGIN { printf "PSNR difference: %.2f dB (target within 0.5 dB)\n", o - p }'
echo "sizes: ours $(stat -c %s "$work/ours.ogg") bytes, ffmpeg $(stat -c %s "$work/peer.ogg") bytes"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
