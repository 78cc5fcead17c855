# Shared by the benchmark scripts: `time_ms CMD...` prints the wall time of
# one run in milliseconds (its output goes to /dev/null, as a user's
# redirection would send it to a file; a failure ends the script), and
# `median` prints the median of the numbers on its input, one a line.
time_ms () {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

median () { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
