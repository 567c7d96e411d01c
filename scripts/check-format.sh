#!/bin/sh
# Fails when a tracked C or C++ file differs from what clang-format makes of
# it under the tree's .clang-format, and names those files.
set -eu
cd "$(dirname "$0")/.."
out=$(git ls-files -z '*.c' '*.cpp' '*.h' '*.inc' | xargs -0 -n 50 -P "$(nproc)" clang-format --dry-run -Werror 2>&1) || true
bad=$(printf '%s\n' "$out" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ] || printf '%s\n' "$out" | grep -q 'error'; then
  echo "not formatted (clang-format -i FILE mends it):"
  printf '%s\n' "${bad:-$out}" | sed 's/^/  /'
  exit 1
fi
echo "format: every file as clang-format makes it"
