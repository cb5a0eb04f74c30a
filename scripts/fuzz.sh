#!/usr/bin/env bash
# Runs one libFuzzer harness for a set time from the repository's seed corpus
# (never written to) plus WORK/corpus (kept between runs), then, with --merge,
# shrinks WORK/corpus to the smallest set that keeps the coverage reached.
# Prints the number of executions. Usage:
#   fuzz.sh HARNESS SECONDS SEED_DIR WORK_DIR [--merge]
# FUZZ_RUNS, when set, also stops the run after that many executions.
set -euo pipefail
harness=$1 seconds=$2 seeds=$3 work=$4 merge=${5:-}
name=$(basename "$harness")
mkdir -p "$work/corpus" "$seeds"
# Absolute paths: a harness may change its working directory.
work=$(realpath "$work") seeds=$(realpath "$seeds") harness=$(realpath "$harness")
rm -rf "$work/new" "$work/artifacts"
mkdir -p "$work/new" "$work/artifacts"
log="$work/run.log"

# Inputs stay small (the harnesses build meshes and boxes of a few hundred
# elements at most); a slow input is a finding, not a wait.
runs=()
if [ -n "${FUZZ_RUNS:-}" ]; then runs=(-runs="$FUZZ_RUNS"); fi
status=0
start=$SECONDS
"$harness" "${runs[@]}" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/new" "$work/corpus" "$seeds" >"$log" 2>&1 || status=$?
elapsed=$((SECONDS - start))
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
if [ $status -ne 0 ]; then
  tail -40 "$log"
  echo "$name: FAILED after ${execs:-?} executions; inputs in $work/artifacts" >&2
  exit $status
fi

if [ "$merge" = "--merge" ]; then
  rm -rf "$work/merged"
  mkdir -p "$work/merged"
  "$harness" -merge=1 -max_len=4096 -timeout=20 "$work/merged" "$work/corpus" "$work/new" "$seeds" \
    >"$work/merge.log" 2>&1
  rm -rf "$work/corpus"
  mv "$work/merged" "$work/corpus"
fi
rm -rf "$work/new"
echo "$name: ${execs:-?} executions in ${elapsed} s, corpus $(ls "$work/corpus" | wc -l) inputs"
