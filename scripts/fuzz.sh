#!/usr/bin/env bash
# Longer fuzz runs than the test suite's few seconds per target.
#   scripts/fuzz.sh                    every target for 10 minutes each
#   scripts/fuzz.sh patch_fuzz 3600    one target for an hour
#   VELMOR_FUZZ_JOBS=4 scripts/fuzz.sh romfs_fuzz 600    four parallel workers
# Builds build/fuzz with clang (scripts/setup.sh fuzz-build), writes the seed corpus and keeps
# what a run discovers in build/fuzz/fuzz-corpus/<target>.found, so later runs start from it.
# A crash leaves its input as crash-* in the current folder; run the target on that file alone
# to reproduce it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${2:-600}
jobs=${VELMOR_FUZZ_JOBS:-1}

bash "$root/scripts/setup.sh" fuzz-build
build="$root/build/fuzz"
corpus="$build/fuzz-corpus"
# The seed writers are the setup step of the tree's short runs, whichever build made them.
ctest --test-dir "$build" -L fuzz -R '^fuzz\.seeds\.' --output-on-failure

if [ $# -ge 1 ]; then
  targets=("$1")
else
  mapfile -t targets < <(find "$build" -type f -name '*_fuzz' -perm -u+x -printf '%f\n' | sort)
fi
symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$symbolizer}"
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
for t in "${targets[@]}"; do
  exe=$(find "$build" -type f -name "$t" -perm -u+x | head -n 1)
  [ -n "$exe" ] || { echo "no fuzz target named $t" >&2; exit 2; }
  echo "== $t for $seconds s"
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -print_final_stats=1 \
    "${parallel[@]}" "$corpus/$t.found" "$corpus/$t"
done
