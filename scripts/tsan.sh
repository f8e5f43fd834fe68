#!/usr/bin/env bash
# The tests that use threads and atomics (page tables and watch locks, the once-per-process
# switch cells) built with ThreadSanitizer in build/tsan and run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/tsan
jobs=${VELMOR_JOBS:-$(nproc)}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_TSAN=ON \
  -DVELMOR_WERROR="$werror" >/dev/null
cmake --build "$build" -j "$jobs" --target velmor-base-tests velmor-base-switch-cells \
  velmor-core-memory-tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir "$build" --output-on-failure -j "$jobs" \
  -R '^(Switches\.OnceCell|SwitchCell\.|GuestMemoryThreads\.)'
