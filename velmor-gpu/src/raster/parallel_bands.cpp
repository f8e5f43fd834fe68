/*
 * Spreads the calls of a function over a pool and returns once they have finished. At most one job
 * per thread is queued, and the jobs draw indexes from a shared atomic counter until it reaches
 * the count. A ticket in each job counts it down on destruction. The caller sleeps until no job is
 * left, which keeps its borrowed function alive for the workers, and then drains any indexes that
 * remain.
 */
#include "velmor-gpu/src/raster/parallel_bands.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velmor::gpu::raster {
namespace {

struct Shared {
  const std::function<void(std::size_t)>* work = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable done;
  std::size_t pending = 0;  // jobs not yet destroyed

  void drain() {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) (*work)(i);
  }
};

// Ends its job's share whether the job ran or the pool dropped it unrun.
struct Ticket {
  std::shared_ptr<Shared> shared;

  explicit Ticket(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  Ticket(Ticket&& other) noexcept = default;
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  Ticket& operator=(Ticket&&) = delete;
  ~Ticket() {
    // A moved-from ticket holds null and must not count its job down a second time.
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    if (--shared->pending == 0) shared->done.notify_all();
  }
};

}  // namespace

void run_in_parallel(ThreadPool& pool, std::size_t count,
                     const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  auto shared = std::make_shared<Shared>();
  shared->work = &work;
  shared->count = count;
  const std::size_t jobs = std::min(pool.thread_count(), count);
  for (std::size_t j = 0; j < jobs; ++j) {
    {
      // Counted before the spawn, because the job may already be destroyed when spawn returns.
      std::lock_guard lock(shared->mutex);
      ++shared->pending;
    }
    // A refused job is destroyed here, which gives its ticket back.
    (void)pool.spawn([ticket = Ticket(shared)] { ticket.shared->drain(); });
  }
  {
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->pending == 0; });
  }
  shared->drain();
}

}  // namespace velmor::gpu::raster
