#!/usr/bin/env bash
# Runs clang-tidy 19 with the root .clang-tidy over every .cpp of the tree.
# Usage: scripts/tidy.sh [file regex, default every file]
# It configures build/tidy (file by file, without the unity batches; nothing is built there).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
filter=${1:-.*}
command -v run-clang-tidy-19 >/dev/null || { echo "tidy: run-clang-tidy-19 is missing (scripts/setup.sh deps)" >&2; exit 2; }

build=$root/build/tidy
cmake -S "$root" -B "$build" -G Ninja -DVELMOR_UNITY=OFF >/dev/null
# gcc's warning options are unknown to clang, and clang's -Wconversion also warns of sign
# changes, which gcc's does not for C++; generated files in the build folder are left out.
run-clang-tidy-19 -quiet -p "$build" -j "${VELMOR_JOBS:-$(nproc)}" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-sign-conversion \
  -header-filter="^$root/(velmor|testing)" \
  "^$root/(?=velmor|testing)[^ ]*${filter}"
