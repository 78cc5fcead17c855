# Shared by the benchmark scripts: `time_ms CMD...` prints the wall time of
# one run in milliseconds (its output goes to /dev/null, as a user's
# redirection would send it to a file; a failure ends the script),
# `median` prints the median of the numbers on its input, one a line, and
# `make_720p_clip FILE SECONDS` makes the H.264 + AAC MP4 the media
# benchmarks read.
time_ms () {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

median () { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

make_720p_clip () {
  ffmpeg -nostdin -loglevel error -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=$2" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" \
    -c:v libx264 -preset veryfast -b:v 3M -pix_fmt yuv420p -c:a aac -b:a 128k "$1"
  echo "clip: $(stat -c %s "$1") bytes, $2 s 1280x720 30 fps H.264 + AAC"
}
