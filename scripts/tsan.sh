#!/usr/bin/env bash
# Builds the given test executables with ThreadSanitizer in build/tsan and runs the given
# GoogleTest filter in each.
#   scripts/tsan.sh [filter] [target...]
# Defaults: the threaded GPU and base tests.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
filter=${1:-'PerfStats.*:ThreadPool.*:PipelineFolder.*'}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(velmor-base-tests velmor-gpu-tests)
jobs=${VELMOR_JOBS:-4}

cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
ninja -C "$root/build/tsan" -j "$jobs" "${targets[@]}"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
for target in "${targets[@]}"; do
  exe=$(find "$root/build/tsan" -name "$target" -type f -perm -u+x | head -n 1)
  echo "== $target ($filter)"
  "$exe" --gtest_filter="$filter" || status=1
done
exit $status
