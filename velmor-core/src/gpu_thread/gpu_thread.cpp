// The "gpu" thread, its job queue, idle waits and finished interrupts.
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-core/src/gpu_thread/frame_skip.hpp"
#include "velmor-core/src/gpu_thread/futex.hpp"
#include "velmor-gpu/src/shade_queue.hpp"

namespace velmor::core::gpu_thread {
namespace {

// A missed wake-up costs at most this.
constexpr std::chrono::milliseconds DONE_WAIT{1};

log::Logger& thread_log() {
  static auto& log = log::logger("velmor_core::gpu_thread");
  return log;
}

// Job class by command kind (bit of the asynchronous-class mask); fills and copies have none.
constexpr int job_class(std::uint32_t kind) {
  using Kind = gpu::GpuCommandKind;
  switch (static_cast<Kind>(kind)) {
    case Kind::CommandList:
      return 0;
    case Kind::DisplayTransfer:
      return 1;
    case Kind::SetFramebuffer:
      return 2;
    case Kind::WriteExternalRegister:
      return 3;
    case Kind::FrameEnd:
      return 4;
    case Kind::MemoryFill:
    case Kind::TextureCopy:
    case Kind::DmaCopy:
      break;
  }
  return -1;
}

void log_failure(const gpu::GpuJob& job, const char* what) {
  // The first failure at error level; a guest that keeps tripping it is not a flood.
  static log::Once once;
  if (once.first()) {
    thread_log().error("a GPU job of kind {} failed, {}", job.command.kind, what);
  } else {
    thread_log().debug("a GPU job of kind {} failed, {}", job.command.kind, what);
  }
}

}  // namespace

GpuThread::GpuThread(std::unique_ptr<gpu::GpuDevice> gpu, std::uint32_t async_classes)
    : gpu_(std::move(gpu)), async_classes_(async_classes) {}

std::unique_ptr<GpuThread> GpuThread::start(std::unique_ptr<gpu::GpuDevice> gpu, bool spawn) {
  const std::uint32_t classes =
      base::env_text("VELMOR_GPU_ASYNC")
          .and_then([](const std::string& t) { return base::parse_hex_word(t); })
          .value_or(0xFFFFFFFF);
  std::unique_ptr<GpuThread> t(new GpuThread(std::move(gpu), classes));
  if (spawn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, GPU_THREAD_STACK_BYTES);
    pthread_t handle{};
    const int failed = pthread_create(&handle, &attr, &GpuThread::thread_main, t.get());
    pthread_attr_destroy(&attr);
    if (failed != 0) base::fatal(fmt::format("the GPU's thread: {}", std::strerror(failed)));
    t->thread_ = handle;
    thread_log().info("the GPU runs on a thread of its own");
  }
  return t;
}

GpuThread::~GpuThread() {
  if (!thread_) return;
  // Every job submitted before this runs: stop is only looked at once the queue is empty.
  wait_idle(WAIT_OUTSIDE);
  {
    std::lock_guard lock(queue_mutex_);
    stop_ = true;
    work_.fetch_add(1, std::memory_order_release);
  }
  futex_wake_all(work_);
  pthread_join(*thread_, nullptr);
}

void* GpuThread::thread_main(void* self) {
  pthread_setname_np(pthread_self(), "gpu");
  static_cast<GpuThread*>(self)->run();
  return nullptr;
}

std::uint8_t GpuThread::run_job(gpu::GpuDevice& gpu, const gpu::GpuJob& job) {
  try {
    if (FrameSkip* skip = process_frame_skip()) {
      skip->run(gpu, job);
    } else {
      gpu.execute(job);
    }
  } catch (const std::exception& e) {
    log_failure(job, e.what());
  } catch (...) {
    log_failure(job, "with something other than an exception");
  }
  return job.interrupt;
}

bool GpuThread::runs_inline(std::uint32_t kind) const {
  const int c = job_class(kind);
  return c < 0 || !thread_ || (async_classes_ >> c & 1) == 0;
}

std::uint8_t GpuThread::submit(const gpu::GpuJob& job) {
  if (!runs_inline(job.command.kind)) {
    enqueue(job);
    return gpu::NO_INTERRUPT;
  }
  // Every earlier job finishes first, so the GPU sees the jobs in submission order.
  wait_idle(WAIT_OUTSIDE);
  return run_job(*gpu_, job);
}

base::Result<std::string, std::string> GpuThread::create_renderer(
    std::uint32_t wanted_scale, std::shared_ptr<gpu::VulkanContext> shared_context,
    std::optional<std::uint64_t> title_id, gpu::RendererFactory& factory) {
  wait_idle(WAIT_OUTSIDE);
  auto made = gpu_->create_renderer(wanted_scale, std::move(shared_context), title_id, factory);
  wait_idle(WAIT_OUTSIDE);
  // A failure keeps the old renderer, and its scale.
  scale = gpu_->renderer_scale();
  return made;
}

void GpuThread::keep_interrupt(std::uint8_t code) {
  std::lock_guard lock(interrupts_mutex_);
  interrupts_.push_back(code);
  interrupts_ready_.store(true, std::memory_order_release);
}

void GpuThread::enqueue(const gpu::GpuJob& job) {
  if (!thread_) {
    // Nobody would run it: run it here and keep its interrupt, as the thread would.
    const std::uint8_t code = run_job(*gpu_, job);
    if (code != gpu::NO_INTERRUPT) keep_interrupt(code);
    return;
  }
  // Counted before it is visible, so a waiter never sees 0 while it is outstanding.
  pending_.fetch_add(1, std::memory_order_acq_rel);
  while (true) {
    // Read before the check: a job finishing in between changes it, and the wait returns.
    const std::uint32_t seen = done_.load(std::memory_order_acquire);
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.size() < QUEUE_CAPACITY) {
        queue_.push_back(job);
        break;
      }
    }
    if (gpu::shade_queue::help_one()) continue;
    futex_wait(done_, seen, DONE_WAIT);
  }
  work_.fetch_add(1, std::memory_order_release);
  futex_wake_one(work_);
}

void GpuThread::run() {
  while (true) {
    gpu::GpuJob job;
    {
      std::unique_lock lock(queue_mutex_);
      while (queue_.empty()) {
        if (stop_) return;
        // Read under the lock: a submission after it raises the word before waking.
        const std::uint32_t seen = work_.load(std::memory_order_acquire);
        lock.unlock();
        futex_wait(work_, seen, std::nullopt);
        lock.lock();
      }
      job = queue_.front();
      queue_.pop_front();
    }
    const std::uint8_t code = run_job(*gpu_, job);
    if (code != gpu::NO_INTERRUPT) keep_interrupt(code);
    {
      std::lock_guard lock(pending_mutex_);
      pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
    done_.fetch_add(1, std::memory_order_release);
    futex_wake_all(done_);
  }
}

void GpuThread::wait(unsigned statistic, bool or_interrupt) {
  // Nothing pending: no lock, no clock.
  if (pending() == 0) return;
  const auto start = std::chrono::steady_clock::now();
  const auto interrupted = [&] {
    return or_interrupt && interrupts_ready_.load(std::memory_order_acquire);
  };
  while (!interrupted()) {
    // The thread's own draws may wait on shading jobs: help them along.
    if (gpu::shade_queue::help_one()) continue;
    std::uint32_t seen = 0;
    {
      std::lock_guard lock(pending_mutex_);
      if (pending_.load(std::memory_order_acquire) == 0) break;
      seen = done_.load(std::memory_order_acquire);
    }
    futex_wait(done_, seen, DONE_WAIT);
  }
  constexpr std::array<base::PerfTime, 3> times{base::PerfTime::GpuIdleBetweenSlices,
                                                base::PerfTime::GpuIdleForSync,
                                                base::PerfTime::GpuIdleOutside};
  constexpr std::array<base::PerfCount, 3> counts{base::PerfCount::GpuIdleWaitsBetweenSlices,
                                                  base::PerfCount::GpuIdleWaitsForSync,
                                                  base::PerfCount::GpuIdleWaitsOutside};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start);
  base::add_perf_time(times[statistic % 3], static_cast<std::uint64_t>(ns.count()));
  base::add_perf_count(counts[statistic % 3]);
}

void GpuThread::wait_idle(unsigned statistic) {
  wait(statistic, false);
}

void GpuThread::wait_idle_or_interrupt() {
  wait(WAIT_BETWEEN_SLICES, true);
}

std::vector<std::uint8_t> GpuThread::take_interrupts() {
  if (!interrupts_ready_.load(std::memory_order_acquire)) return {};
  std::lock_guard lock(interrupts_mutex_);
  interrupts_ready_.store(false, std::memory_order_relaxed);
  return std::exchange(interrupts_, {});
}

}  // namespace velmor::core::gpu_thread
