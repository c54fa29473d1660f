#!/usr/bin/env bash
# Runs every fuzz target of a fuzzing build for a bounded time and prints one line per
# target. Fails when any target found a crash, a leak, undefined behaviour, an input that
# takes more than 5 s or memory beyond 2 GB; the reproducer is kept in
# <build>/fuzz-findings/<target>/ and the fuzzer's output in <build>/fuzz-logs/<target>.log.
# FUZZ_SEED fixes libFuzzer's random seed, so that a run can be repeated input for input.
# Usage: run.sh BUILD_DIR [SECONDS_PER_TARGET]
set -uo pipefail

build=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
failed=0
seed=()
[ -n "${FUZZ_SEED:-}" ] && seed=(-seed="$FUZZ_SEED")

for bin in "$build"/tests/fuzz/fuzz_*; do
  name=${bin##*/fuzz_}
  # Inputs found while fuzzing grow a corpus of the build; the seeds in the tree stay as they are.
  work=$build/fuzz-corpus/$name
  found=$build/fuzz-findings/$name
  log=$build/fuzz-logs/$name.log
  mkdir -p "$work" "$found" "$build/fuzz-logs"
  nice -n 10 "$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 "${seed[@]}" \
    -artifact_prefix="$found/" "$work" "$here/corpus/$name" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ "$rc" -eq 0 ]; then
    printf '%-18s ok (%s runs in %s s)\n' "$name" "${runs:-0}" "$seconds"
  else
    artifact=$(ls -t "$found" | head -n 1)
    printf '%-18s FAILED: %s (log: %s)\n' "$name" "${artifact:+$found/$artifact}" "$log"
    # Enough of the log to see the fault where the build folder is gone (a CI machine): the
    # error, our frames of the stack and the input in base64 when it is small.
    grep -E "what\(\)|ERROR:|runtime error|SUMMARY:|^Base64:| in marbek::" "$log" | head -n 20 | sed 's/^/    /'
    failed=1
  fi
done
exit $failed
