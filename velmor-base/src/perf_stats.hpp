// Process-wide performance counters: nanosecond totals and event counts that any thread adds
// to and the front end takes once a frame. Kept in the base library so that every adder, guest
// paging included, can reach them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velmor::base {

// Nanosecond totals, by the operation that adds to them.
enum class PerfTime : std::uint8_t {
  ArrayDraw,             // raster::draw_arrays
  Draw,                  // raster::draw
  VertexShading,         // raster::shade_vertices
  PendingDrawWait,       // raster::finish_pending_draw
  TextureSetup,          // the software rasteriser's texture fetch set-up
  GpuWait,               // the hardware renderer's waits for finished work or a free batch
  SurfaceWriteBack,      // HardwareRenderer::write_back_surfaces
  JitCompile,            // shader JIT compiles, failed ones included
  RunCode,               // System::run_slice: guest code
  RunServices,           // System::run_slice: kernel and services
  RunSound,              // System::run_slice: periodic device work
  FrameEnd,              // System::end_frame
  Paging,                // guest-memory paging
  GpuSync,               // the memory watch's syncs with the GPU
  GpuIdleBetweenSlices,  // GpuThread::wait_idle_or_interrupt, between slices of guest code
  GpuIdleForSync,        // GpuThread::wait_idle for the memory watch's sync
  GpuIdleOutside,        // GpuThread::wait_idle everywhere else
};
inline constexpr std::size_t PERF_TIMES = 17;

// Event counts.
enum class PerfCount : std::uint8_t {
  ArrayDraws,
  Draws,
  VerticesShaded,
  WriteBackSyncs,  // HardwareRenderer::write_back_range and guest-memory paging
  SurfaceHits,     // HardwareRenderer::surface_for
  SurfaceMisses,
  GenericPipelineDraws,   // draws through the generic stand-in pipeline
  LightingPipelineDraws,  // draws through the pipeline reading the lighting set-up at run time
  TranslatedPrograms,
  JitCompiles,
  CommandLists,     // Gpu::execute
  PagesIn,          // pages brought in by guest-memory paging
  GpuSyncs,         // the memory watch's syncs with the GPU
  DirtyWriteBacks,  // depth syncs that found dirty surfaces to write back
  GpuIdleWaitsBetweenSlices,
  GpuIdleWaitsForSync,
  GpuIdleWaitsOutside,
  Unused,  // nothing adds to it
};
inline constexpr std::size_t PERF_COUNTS = 18;

namespace detail {
extern std::array<std::atomic<std::uint64_t>, PERF_TIMES> perf_times;
extern std::array<std::atomic<std::uint64_t>, PERF_COUNTS> perf_counts;
}  // namespace detail

inline void add_perf_time(PerfTime which, std::uint64_t nanoseconds) {
  detail::perf_times[static_cast<std::size_t>(which)].fetch_add(nanoseconds,
                                                                std::memory_order_relaxed);
}

inline void add_perf_count(PerfCount which, std::uint64_t n = 1) {
  detail::perf_counts[static_cast<std::size_t>(which)].fetch_add(n, std::memory_order_relaxed);
}

// Adds the nanoseconds between its making and its end to one total.
class PerfTimer {
 public:
  explicit PerfTimer(PerfTime which) : which_(which), start_(std::chrono::steady_clock::now()) {}
  ~PerfTimer() {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    if (elapsed.count() > 0) {
      add_perf_time(which_,
                    static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    }
  }
  PerfTimer(const PerfTimer&) = delete;
  PerfTimer& operator=(const PerfTimer&) = delete;

 private:
  PerfTime which_;
  std::chrono::steady_clock::time_point start_;
};

// One snapshot of every counter, times in milliseconds.
struct PerfStats {
  std::array<double, PERF_TIMES> ms{};
  std::array<std::uint64_t, PERF_COUNTS> counts{};

  [[nodiscard]] double ms_of(PerfTime which) const { return ms[static_cast<std::size_t>(which)]; }
  [[nodiscard]] std::uint64_t count_of(PerfCount which) const {
    return counts[static_cast<std::size_t>(which)];
  }

  // Exchanges every counter with 0, one at a time: an addition lands in this snapshot or the
  // next, never in neither.
  [[nodiscard]] static PerfStats take();
};

}  // namespace velmor::base
