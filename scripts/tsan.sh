#!/usr/bin/env bash
# Builds test executables with ThreadSanitizer in build/tsan and runs their threaded tests.
#   scripts/tsan.sh [gtest filter] [test targets...]
#   scripts/tsan.sh 'ShadeQueue*' velmor-gpu-tests        (the default)
# Cases that need switches of their own (CTest sets them) run through ctest with the same
# sanitizer build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
filter=${1:-ShadeQueue*}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(velmor-gpu-tests)
build=$root/build/tsan
jobs=${VELMOR_JOBS:-4}

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
ninja -C "$build" -j "$jobs" "${targets[@]}"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}
ctest --test-dir "$build" -j "$jobs" --output-on-failure -R "^${filter//\*/.*}"
