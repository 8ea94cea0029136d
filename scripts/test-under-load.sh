#!/bin/sh
# Runs the whole suite the way a busy machine runs it: stress-ng keeps four CPU workers busy beside
# `ctest -j2` (on a two-core machine, three times more work than cores). Not part of `make test`.
#   scripts/test-under-load.sh [build dir] [runs]     e.g. scripts/test-under-load.sh build 3
# Each run prints its verdict and time; the exit status is 0 only when every run passed.
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-1}

scripts/install-deps.sh test
scripts/install-deps.sh load
make --no-print-directory build BUILD="$BUILD"

# Bounded, in case this script is killed without its trap running.
stress-ng --cpu 4 --timeout 3h --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM

status=0
i=1
while [ "$i" -le "$RUNS" ]; do
  start=$(date +%s)
  if ctest --test-dir "$BUILD" -j 2 --output-on-failure; then verdict=passed; else verdict=FAILED; status=1; fi
  echo "under load, run $i of $RUNS: $verdict in $(( $(date +%s) - start )) s"
  i=$((i + 1))
done
exit "$status"
