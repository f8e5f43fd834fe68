#include "velmor-gpu/src/raster/shade_scope.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velmor::gpu::raster {
namespace {

// Outlives the call: a worker that starts after the caller took the last piece still reads
// `next` here, and never `work`.
struct Scope {
  const std::function<void(std::size_t)>* work = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{1};
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t finished = 0;
  std::vector<std::exception_ptr> failures;

  void run(std::size_t i) {
    std::exception_ptr failure;
    try {
      (*work)(i);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex);
    // Moved under the lock, so that the caller, which takes the failures out, holds the last
    // reference to an exception and frees it on its own thread.
    failures[i] = std::move(failure);
    if (++finished == count) ended.notify_all();
  }

  void drain() {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) run(i);
  }
};

}  // namespace

void run_pieces(ThreadPool& pool, std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  auto scope = std::make_shared<Scope>();
  scope->work = &work;
  scope->count = count;
  scope->failures.resize(count);
  const std::size_t helpers = std::min(pool.thread_count(), count - 1);
  for (std::size_t j = 0; j < helpers; ++j) {
    if (!pool.spawn([scope] { scope->drain(); })) break;
  }
  scope->run(0);
  scope->drain();
  std::vector<std::exception_ptr> failures;
  {
    std::unique_lock lock(scope->mutex);
    scope->ended.wait(lock, [&] { return scope->finished == count; });
    failures = std::move(scope->failures);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace velmor::gpu::raster
