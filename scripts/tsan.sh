#!/usr/bin/env bash
# Builds the threaded tests with ThreadSanitizer in build/tsan and runs them. TSan cannot share
# a build with AddressSanitizer, so these run here as well as, unsanitised by TSan, in the
# default suite.
#   scripts/tsan.sh                             every threaded test below
#   scripts/tsan.sh 'ShadeQueue*' velmor-gpu-tests   one filter over one test executable
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VELMOR_JOBS:-4}
dir="$root/build/tsan"

# target:gtest filter
tests=(
  "velmor-base-tests:PerfStats.*:Switches.OnceCell*:ChannelThreads.*"
  "velmor-memory-tests:WatchThreads.*:GuestMemoryThreads.*"
  "velmor-core-tests:GpuThread*:FrameSkipping.*:System.DroppingWaitsForTheGpuThread:System.DroppingStopsTheShadeHelpers:System.RunsItsGpuThroughTheThreadOrInline:MemoryWatchThreads.*:GpuOperations.QueuedJobsFinishBeforeAnInlineOneAndRaiseFirst:*/GspRequests.*/Threaded:*/GspRegisters.*/Threaded:*/GspBlock.*/Threaded:*/GspProgram.*/Threaded"
  "velmor-gpu-tests:PerfStats.*:ThreadPool.*:PipelineFolder.*:ShadeQueue*:ShadeScope.*:CpuShading.SplitEqualsInlineEqualsScalar:CpuShading.NanTracing*:Sizes/GeometryStageSeeded.*:DrawPicture.OneAndFourThreadsDrawTheSame:ShadeAhead.*:TileRaster.TheCallerDrawsBandsAndAFailingBandReachesIt:ShadeChunkJob.*:ResultChannel.*:LitTriangle.*"
  "velmor-tests:RemoveTreeRace.*:StorageWorkers.*:AppStorageScans.*"
)
[ $# -ge 2 ] && tests=("$2:$1")

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_TSAN=ON \
  -DVELMOR_WERROR="$werror" >/dev/null

targets=()
for t in "${tests[@]}"; do targets+=("${t%%:*}"); done
cmake --build "$dir" -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
for t in "${tests[@]}"; do
  target=${t%%:*}
  exe=$(find "$dir" -type f -name "$target" -perm -u+x | head -n 1)
  "$exe" --gtest_filter="${t#*:}"
done
