#!/usr/bin/env bash
# Runs one fuzz target: every input of the seed corpus (findings kept as
# regression cases included), then fuzzing for SECONDS with new inputs in
# WORK (PELU_FUZZ_SECONDS overrides SECONDS). A crash leaves its input in
# WORK/crashes and fails the run.
set -uo pipefail
target=$1 corpus=$2 work=$3 seconds=${PELU_FUZZ_SECONDS:-${4:-5}}
mkdir -p "$work/new" "$work/crashes"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Replay the seeds and findings one by one (each file, as given).
shopt -s nullglob
files=("$corpus"/*)
if ((${#files[@]})); then
  "$target" -runs=0 "${files[@]}" >"$work/replay.log" 2>&1 || { tail -40 "$work/replay.log"; exit 1; }
fi
"$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -close_fd_mask=3 \
  -artifact_prefix="$work/crashes/" "$work/new" "$corpus" >"$work/fuzz.log" 2>&1
status=$?
tail -3 "$work/fuzz.log"
if [[ $status -ne 0 ]]; then
  # The finding again, with the target's own output this time.
  for crash in "$work"/crashes/*; do "$target" -runs=0 "$crash" 2>&1 | tail -40; done
fi
exit $status
