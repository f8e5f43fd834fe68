// Worker threads over pthreads (std::thread cannot set a stack size), woken for each iteration.
#include "velmor-aot/src/x64/compile_pool.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor-base/src/processors.hpp"
#include "velmor-base/src/thread_name.hpp"

namespace velmor::aot::x64 {

namespace {

// Runs indexed loops on a fixed set of threads that sleep between iterations. run() publishes the
// loop under the mutex and bumps the generation; each worker wakes on the new number, draws
// indices from a shared atomic counter and reports out through busy_. The last one out wakes the
// caller. Iterations must not overlap, because they share one set of fields.
constexpr std::size_t MAX_THREADS = 16;
constexpr std::size_t STACK_BYTES = 2 * 1024 * 1024;

}  // namespace

std::size_t compile_thread_count() {
  const unsigned reported = base::usable_processors();
  return reported == 0 ? 3 : std::min<std::size_t>(reported, MAX_THREADS);
}

CompilePool::CompilePool(std::size_t threads) : workers_(threads) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  if (pthread_attr_setstacksize(&attr, STACK_BYTES) == 0) {
    for (std::size_t i = 0; i < threads; ++i) {
      // The vector was sized up front, so the address handed to the thread stays valid for the
      // pool's life.
      workers_[i] = Worker{this, fmt::format("aot-{}", i)};
      pthread_t thread;
      // A failed start ends the loop but keeps the threads already running; started_ lists just
      // those.
      if (pthread_create(&thread, &attr, &CompilePool::work, &workers_[i]) != 0) break;
      started_.push_back(thread);
    }
  }
  pthread_attr_destroy(&attr);
}

CompilePool::~CompilePool() {
  {
    // Set under the mutex, so a worker between testing its condition and going to sleep cannot
    // miss the wake-up.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (const pthread_t thread : started_) pthread_join(thread, nullptr);
}

void CompilePool::run(std::size_t count, const std::function<void(std::size_t)>& body,
                      const std::function<void()>& meanwhile) {
  // Without a pool the calling thread does the work; with a partial one the threads share it.
  if (count == 0 || started_.empty() || ended_) {
    if (meanwhile) meanwhile();
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    count_ = count;
    body_ = &body;
    // Relaxed is enough: workers read the new generation under this same mutex before they touch
    // the counter.
    next_.store(0, std::memory_order_relaxed);
    // Counts every thread, even when there are fewer indices than threads; those left without one
    // still check out.
    busy_ = started_.size();
    ++generation_;
  }
  wake_.notify_all();
  if (meanwhile) meanwhile();
  // Every thread leaves the iteration before the next one starts, so none misses one.
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return busy_ == 0; });
  body_ = nullptr;
  // Once the workers have left, another iteration handed to them would wait forever on busy_.
  ended_ = closing_;
}

void CompilePool::close_after_next_run() {
  const std::lock_guard lock(mutex_);
  closing_ = true;
}

void CompilePool::take_indices() {
  // Each thread overshoots once to learn the loop is over: 3 indices on 2 threads leave the
  // counter at 5.
  for (std::size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) (*body_)(i);
}

void* CompilePool::work(void* arg) {
  auto* worker = static_cast<Worker*>(arg);
  base::set_thread_name(worker->name);
  CompilePool& pool = *worker->pool;
  // Starts at the pool's initial generation, so a thread that gets going only after run() has
  // published still joins that iteration.
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(pool.mutex_);
      pool.wake_.wait(lock, [&] { return pool.stopping_ || pool.generation_ != seen; });
      if (pool.stopping_) return nullptr;
      seen = pool.generation_;
    }
    pool.take_indices();
    const std::lock_guard lock(pool.mutex_);
    if (--pool.busy_ == 0) pool.finished_.notify_one();
    if (pool.closing_) return nullptr;
  }
}

}  // namespace velmor::aot::x64
