#!/usr/bin/env bash
# Builds the threaded tests with ThreadSanitizer in build/tsan and runs them. TSan cannot share
# a build with AddressSanitizer, so these run here as well as, unsanitised by TSan, in the
# default suite.
#   scripts/tsan.sh                             every threaded test below
#   scripts/tsan.sh 'ShadeQueue*' velmor-gpu-tests   one filter over one test executable
# The first form builds the test executables from the files that hold the threaded tests only
# (the list below); after a build of build/test it checks that each filter finds there no test
# that the ThreadSanitizer executable lacks. The second form builds the whole executable.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
jobs=${VELMOR_JOBS:-$((cores < 4 ? cores : 4))}
dir="$root/build/tsan"

# target:gtest filter
tests=(
  "velmor-base-tests:PerfStats.*:Switches.OnceCell*:ChannelThreads.*:ChildProcesses.*:LogThreads.*"
  "velmor-memory-tests:WatchThreads.*:GuestMemoryThreads.*"
  "velmor-aot-tests:CompileDriver.OneAndEightThreadsGiveTheSameImage:CompileDriver.ManyChunksGiveTheSameImageOnAnyNumberOfThreads:CompileDriver.JobsBuiltOnAPoolAreTheSame:CompilePool.*"
  "velmor-core-tests:GpuThread*:FrameSkipping.*:System.DroppingWaitsForTheGpuThread:System.DroppingStopsTheShadeHelpers:System.RunsItsGpuThroughTheThreadOrInline:MemoryWatchThreads.*:GpuOperations.QueuedJobsFinishBeforeAnInlineOneAndRaiseFirst:*/GspRequests.*/Threaded:*/GspRegisters.*/Threaded:*/GspBlock.*/Threaded:*/GspProgram.*/Threaded:HostFontThreads.*:RoomServer.*:RoomClient.*:*/RoomFrames.*:UdsProgram.*:-GpuThreadLitFrame.*"
  "velmor-gpu-tests:PerfStats.*:ThreadPool.*:PipelineFolder.*:ShadeQueue*:ShadeScope.*:CpuShading.SplitEqualsInlineEqualsScalar:CpuShading.NanTracing*:Sizes/GeometryStageSeeded.*:DrawPicture.OneAndFourThreadsDrawTheSame:ShadeAhead.*:TileRaster.TheCallerDrawsBandsAndAFailingBandReachesIt:ShadeChunkJob.*:ResultChannel.*:LitTriangle.*:CompiledProgramsThreads.*:ReplacementRequest.*"
  "velmor-vulkan-tests:SurfaceWatchThreads.*:PartCacheFake.*:CompilerThreads.*:CompileTimes.*:DrawPipelinesThreads.*"
  "castforge-tests:CompileAndLink.*"
  "qel-common-tests:PulseThreads.*"
  "velmor-tests:RemoveTreeRace.*:StorageWorkers.*:AppStorageScans.*:MigrationThreads.*:LibraryStateThreads.*:GyroReader*:ShellGyro*:HidapiBackend.TheReaderKeepsScanning*:AudioOutputDevice.*:DspTone.*:Warm.*:WarmSwitchedOff.*:CameraReader.*:SetupWorkerThread.*:SetupWorker.ThreadsShareOnlyTheProgressWhileItIsPolled:RoomServicesThroughTheApp.*:RichPresenceTest.*:LibraryEditThreads.*:ModManagerLanes.*:ModManagerSeamView.*:ModManagerWorkers.*:ModJobsOfTheApp.*:ModLinksOfTheApp.*"
)
# The test files that hold them.
files=(
  castforge/src/compile/compile_and_link_test.cpp
  qel-common/src/pointer/pulse_threads_test.cpp
  velmor-base/src/channel_test.cpp
  velmor-base/src/child_process_test.cpp
  velmor-base/src/log_test.cpp
  velmor-base/src/perf_stats_test.cpp
  velmor-base/src/switches_test.cpp
  velmor-memory/watch_threads_test.cpp
  velmor-memory/guest_memory_threads_test.cpp
  velmor-aot/src/x64/compile_pool_test.cpp
  velmor-aot/src/x64/driver_test.cpp
  velmor-core/src/gpu_thread/frame_skip_test.cpp
  velmor-core/src/gpu_thread/gpu_thread_stress_test.cpp
  velmor-core/src/gpu_thread/gpu_thread_test.cpp
  velmor-core/src/gpu_thread/lit_frame_test.cpp
  velmor-core/src/services/gsp/gsp_block_test.cpp
  velmor-core/src/services/gsp/gsp_program_test.cpp
  velmor-core/src/services/gsp/gsp_test.cpp
  velmor-core/src/services/shared_font/host_font_build_test.cpp
  velmor-core/src/system/gpu_operations_test.cpp
  velmor-core/src/room/room_client_test.cpp
  velmor-core/src/room/room_frames_test.cpp
  velmor-core/src/room/room_server_test.cpp
  velmor-core/src/services/uds/uds_program_test.cpp
  velmor-core/src/system/memory_watch_threads_test.cpp
  velmor-core/src/system/system_test.cpp
  velmor-gpu/src/pack/picture_request_test.cpp
  velmor-gpu/src/pipeline_folder_test.cpp
  velmor-gpu/src/raster/cpu_shading_test.cpp
  velmor-gpu/src/raster/draw_picture_test.cpp
  velmor-gpu/src/raster/geometry_stage_test.cpp
  velmor-vulkan/src/renderer/compile_stats_test.cpp
  velmor-vulkan/src/renderer/compiler_threads_test.cpp
  velmor-vulkan/src/renderer/draw_pipelines_threads_test.cpp
  velmor-vulkan/src/renderer/part_cache_test.cpp
  velmor-vulkan/src/renderer/surface_watch_test.cpp
  velmor-gpu/src/raster/lit_triangle_test.cpp
  velmor-gpu/src/raster/shade_ahead_test.cpp
  velmor-gpu/src/raster/tile_raster_test.cpp
  velmor-gpu/src/shade_queue_test.cpp
  velmor-gpu/src/shader/jit/jit_threads_test.cpp
  velmor-gpu/src/thread_pool_test.cpp
  velmor/src/app/app_test.cpp
  velmor/src/app/gyro_pad_source_test.cpp
  velmor/src/app/library_scan_test.cpp
  velmor/src/app/library_state_test.cpp
  velmor/src/app/mod_jobs_test.cpp
  velmor/src/app/room_services_test.cpp
  velmor/src/app/setup_test.cpp
  velmor/src/audio/audio_output_test.cpp
  velmor/src/audio/dsp_tone_test.cpp
  velmor/src/camera/camera_capture_test.cpp
  velmor/src/discord/rich_presence_test.cpp
  velmor/src/gyro/gyro_reader_test.cpp
  velmor/src/gyro/hidapi_backend_test.cpp
  velmor/src/mod_manager/library_edits_test.cpp
  velmor/src/mod_manager/mod_manager_test.cpp
  velmor/src/storage/migration_test.cpp
  velmor/src/storage/removal_test.cpp
  velmor/src/warm/warm_test.cpp
)
only=(-DVELMOR_ONLY_TESTS="$(IFS=';' && echo "${files[*]}")")
if [ $# -ge 2 ]; then
  tests=("$2:$1")
  only=(-UVELMOR_ONLY_TESTS)
fi

# Warnings fail this tree as they fail build/test: one set of flags wherever it is built lets a
# developer's build warm the compiler cache for CI.
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_TSAN=ON \
  -DVELMOR_WERROR=ON "${only[@]}" >/dev/null

# With VELMOR_TIMES naming a file, the build and the run each append "<phase> <seconds>" to it.
note_time() {
  if [ -n "${VELMOR_TIMES:-}" ]; then echo "$1 $((SECONDS - $2))" >>"$VELMOR_TIMES"; fi
}

began=$SECONDS
targets=()
for t in "${tests[@]}"; do targets+=("${t%%:*}"); done
cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
note_time "tsan build" "$began"

executable() { find "$1" -type f -name "$2" -perm -u+x | head -n 1; }

# A threaded test whose file is missing from the list would not run here: each filter must list
# the same tests in the ThreadSanitizer executable as in the whole one of build/test.
if [ $# -lt 2 ]; then
  for t in "${tests[@]}"; do
    target=${t%%:*}
    whole=$(executable "$root/build/test" "$target")
    if [ -z "$whole" ]; then
      echo "tsan: build/test has no $target, so its threaded tests' files go unchecked" >&2
      continue
    fi
    # The names alone: a parameter's printed bytes (after "#") differ from run to run.
    if ! diff <("$whole" --gtest_list_tests --gtest_filter="${t#*:}" | sed 's/ *#.*//') \
      <("$(executable "$dir" "$target")" --gtest_list_tests --gtest_filter="${t#*:}" |
        sed 's/ *#.*//') >&2; then
      echo "tsan: $target lacks the tests above (<) here: add their files to scripts/tsan.sh" >&2
      exit 1
    fi
  done
fi

began=$SECONDS
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# Up to $jobs executables at once (most of them run on one thread for much of the time), each
# into a log of its own, from the end of the list, where the longest (the gpu's and the
# program's) are; the logs in the list's order, and any failure fails the script.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
count=${#tests[@]}
for ((k = count - 1; k >= 0; k--)); do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  t=${tests[$k]}
  (
    set +e
    "$(executable "$dir" "${t%%:*}")" --gtest_filter="${t#*:}" >"$logs/$k.log" 2>&1
    echo $? >"$logs/$k.status"
  ) &
done
wait
failed=()
for ((k = 0; k < count; k++)); do
  cat "$logs/$k.log"
  [ "$(cat "$logs/$k.status" 2>/dev/null)" = 0 ] || failed+=("${tests[$k]%%:*}")
done
note_time "tsan tests" "$began"
if [ ${#failed[@]} -gt 0 ]; then
  echo "tsan: threaded tests failed in ${failed[*]} (above)" >&2
  exit 1
fi
