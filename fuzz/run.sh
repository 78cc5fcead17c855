#!/usr/bin/env bash
# Runs the libFuzzer programs built in BUILD_DIR one after another, each for
# SECONDS, starting from the seeds and regression inputs in the tree. New
# corpus entries stay in BUILD_DIR/corpus, crash inputs go to
# BUILD_DIR/crashes (copy one into regressions/<target>/ once it is fixed).
# Prints the executions of each target; fails if any target failed.
#   run.sh BUILD_DIR SECONDS [TARGET...]
set -uo pipefail
build=${1:?build directory}
seconds=${2:-60}
shift 2 || shift $#
here=$(cd "$(dirname "$0")" && pwd)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzzers/*; do targets+=("$(basename "$program")"); done
fi

# GLib allocates from the system heap, so that the sanitizers see every block.
export TAV_PLUGIN_SYSTEM_PATH= TAV_PLUGIN_PATH= G_SLICE=always-malloc
failed=()
summary=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/crashes" "$build/logs"
  dict=()
  [ -f "$here/dict/$target.dict" ] && dict=(-dict="$here/dict/$target.dict")
  inputs=("$build/corpus/$target" "$here/corpus/$target" "$here/regressions/$target")
  log="$build/logs/$target.log"
  echo "== $target: ${seconds} s"
  "$build/fuzzers/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" "${dict[@]}" \
    "${inputs[@]}" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("$target: ${runs:-?} executions, exit $status")
  if [ $status -ne 0 ]; then
    failed+=("$target")
    tail -40 "$log"
  fi
done
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "failed: ${failed[*]} (inputs in $build/crashes, logs in $build/logs)"
  exit 1
fi
