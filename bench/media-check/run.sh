#!/usr/bin/env bash
# Full frame-by-frame analysis of a 60 s 720p H.264+AAC MP4:
# `tav-assay-media-check-1.0 --full` against `ffprobe -show_frames
# -show_packets` on the same file, alternating runs, medians and the ratio.
set -euo pipefail
cd "$(dirname "$0")/../.."

TOOL=${TAV_ASSAY_MEDIA_CHECK:-build/assay/tools/tav-assay-media-check-1.0}
RUNS=${RUNS:-5}
SECONDS_LONG=${DURATION:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip="$work/clip.mp4"

source bench/timing.sh
make_720p_clip "$clip" "$SECONDS_LONG"

uri="file://$clip"
ours=() peer=()
for i in $(seq "$RUNS"); do
  ours+=("$(time_ms env TAV_ASSAY=no-spin "$TOOL" --full "$uri")")
  peer+=("$(time_ms ffprobe -v error -show_frames -show_packets "$clip")")
done
mo=$(printf '%s\n' "${ours[@]}" | median)
mp=$(printf '%s\n' "${peer[@]}" | median)
echo "tav-assay-media-check-1.0 --full: ${ours[*]} ms (median $mo)"
echo "ffprobe -show_frames -show_packets: ${peer[*]} ms (median $mp)"
awk -v o="$mo" -v p="$mp" 'BEGIN { printf "ratio: %.2fx ffprobe (target <= 1.2x)\n", o / p }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
