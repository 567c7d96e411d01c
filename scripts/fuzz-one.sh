#!/bin/sh
# Runs one libFuzzer target of the sanitizer build for a fixed number of runs:
#   sh scripts/fuzz-one.sh <runs> <target>
# The run starts from the target's committed corpus (fuzz/corpus/<target>/: seeds made by the
# simulators and every crash reproducer), copied into a scratch directory so that what the run
# adds, and any crash artifact, stays out of the source tree. One line tells the outcome; a
# failed run also shows the end of its log, and the script exits non-zero.
set -u
cd "$(dirname "$0")/.."
runs=$1
fuzzer=$2
scratch="build-san/fuzz-corpus/$fuzzer"
rm -rf "$scratch"
mkdir -p "$scratch" build-san/fuzz-artifacts
if [ -d "fuzz/corpus/$fuzzer" ]; then
  cp fuzz/corpus/"$fuzzer"/* "$scratch"/
else
  echo "fuzz $fuzzer: no committed seeds in fuzz/corpus/$fuzzer"
fi
if UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-san/fuzz/$fuzzer" -runs="$runs" -max_len=4096 -seed=1 \
    -artifact_prefix=build-san/fuzz-artifacts/"$fuzzer"- \
    "$scratch" > "build-san/$fuzzer.log" 2>&1; then
  echo "fuzz $fuzzer: $runs runs, no finding"
else
  # One write, so that the report of a failed target stays whole beside the others'.
  report=$(printf 'fuzz %s: FAILED\n' "$fuzzer"; tail -n 60 "build-san/$fuzzer.log")
  printf '%s\n' "$report"
  exit 1
fi
