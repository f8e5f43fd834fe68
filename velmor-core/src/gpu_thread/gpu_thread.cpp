// The "gpu" thread, its job queue, idle waits and finished interrupts.
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"

#include <pthread.h>

#include <array>
#include <chrono>
#include <exception>
#include <system_error>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-base/src/switches.hpp"

namespace velmor::core::gpu_thread {
namespace {

log::Logger& thread_log() {
  static auto& log = log::logger("velmor_core::gpu_thread");
  return log;
}

// Job class by command kind (bit of the asynchronous-class mask); fills and copies have none.
constexpr int job_class(std::uint32_t kind) {
  switch (kind) {
    case 0:
      return 0;
    case 2:
      return 1;
    case 5:
      return 2;
    case 6:
      return 3;
    case 7:
      return 4;
    default:
      return -1;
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
    try {
      t->thread_ = std::thread([self = t.get()] {
        pthread_setname_np(pthread_self(), "gpu");
        self->run();
      });
    } catch (const std::system_error& e) {
      base::fatal(fmt::format("the GPU's thread: {}", e.what()));
    }
    thread_log().info("the GPU runs on a thread of its own");
  }
  return t;
}

GpuThread::~GpuThread() {
  if (!thread_.joinable()) return;
  wait_idle(WAIT_OUTSIDE);
  {
    std::lock_guard lock(queue_mutex_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

std::uint8_t GpuThread::run_job(gpu::GpuDevice& gpu, const gpu::GpuJob& job) {
  gpu.execute(job);
  return job.interrupt;
}

bool GpuThread::runs_inline(std::uint32_t kind) const {
  const int c = job_class(kind);
  return c < 0 || !thread_.joinable() || (async_classes_ >> c & 1) == 0;
}

void GpuThread::enqueue(const gpu::GpuJob& job) {
  if (!thread_.joinable()) {
    // Nobody would run it: run it here and keep its interrupt, as the thread would.
    const std::uint8_t code = run_job(*gpu_, job);
    if (code != gpu::NO_INTERRUPT) {
      std::lock_guard lock(interrupts_mutex_);
      interrupts_.push_back(code);
      interrupts_ready_.store(true, std::memory_order_release);
    }
    return;
  }
  // Counted before it is visible, so a waiter never sees 0 while it is outstanding.
  pending_.fetch_add(1, std::memory_order_acq_rel);
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(job);
  }
  work_.notify_one();
}

void GpuThread::run() {
  while (true) {
    gpu::GpuJob job;
    {
      std::unique_lock lock(queue_mutex_);
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stop, and nothing left
      job = queue_.front();
      queue_.pop_front();
    }
    std::uint8_t code = job.interrupt;
    try {
      code = run_job(*gpu_, job);
    } catch (const std::exception& e) {
      // The job still counts as finished, so no waiter is left waiting.
      thread_log().error("a GPU job failed, {}", e.what());
    }
    if (code != gpu::NO_INTERRUPT) {
      std::lock_guard lock(interrupts_mutex_);
      interrupts_.push_back(code);
      interrupts_ready_.store(true, std::memory_order_release);
    }
    {
      std::lock_guard lock(pending_mutex_);
      pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
    done_.notify_all();
  }
}

void GpuThread::wait(unsigned statistic, bool or_interrupt) {
  if (pending() == 0) return;
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(pending_mutex_);
  while (pending_.load(std::memory_order_acquire) != 0 &&
         !(or_interrupt && interrupts_ready_.load(std::memory_order_acquire))) {
    // Re-checked every millisecond: a finished job's interrupt does not wake this wait.
    done_.wait_for(lock, std::chrono::milliseconds(1));
  }
  lock.unlock();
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
