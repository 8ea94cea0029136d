#!/bin/sh
# Runs every benchmark program of a build tree: each executable CMake made under <build>/bench
# (bench/*.cmake add them there). Builds nothing.
# Usage: scripts/run-benchmarks.sh BUILD_DIR [flags passed to every benchmark, e.g. --benchmark_filter=Log]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [benchmark flags...]" >&2
  exit 2
fi
build=$1
shift
dir="$build/bench"
if [ ! -d "$dir" ]; then
  echo "$dir does not exist: configure with -DTENDELO_BENCH=ON and build first" >&2
  exit 1
fi

# One name per line, so that paths with blanks survive the loop below.
programs=$(find "$dir" -name CMakeFiles -prune -o -type f -perm -u+x ! -name '*.so*' -print | sort)
if [ -z "$programs" ]; then
  echo "no benchmark programs under $dir: build them first" >&2
  exit 1
fi

failed=""
IFS='
'
for exe in $programs; do
  echo "=== $(basename "$exe")"
  if ! "$exe" "$@"; then
    failed="$failed $(basename "$exe")"
  fi
  echo
done

if [ -n "$failed" ]; then
  echo "failed:$failed" >&2
  exit 1
fi
