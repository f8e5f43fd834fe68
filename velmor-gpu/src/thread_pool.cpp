// Worker threads over pthreads: std::thread cannot set a stack size.
#include "velmor-gpu/src/thread_pool.hpp"

#include <exception>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::gpu {
namespace {

// Runs queued jobs on pthreads. The constructor starts each worker in run, which names the thread,
// records its pool and enters work; there it sleeps until spawn queues a job or stop is called.
// mutex_ guards the queue and the stopping flag, and jobs run outside it. A stopped pool cannot be
// started again.
struct Start {
  ThreadPool* pool;
  std::string name;
};

thread_local ThreadPool* current_pool = nullptr;

}  // namespace

ThreadPool::ThreadPool(Options options) {
  // The logger outlives a process-wide pool only when it was made first: statics end in the
  // reverse order of their making, and a failing job logs.
  (void)log::logger("velmor_gpu");
  pthread_attr_t attr;
  base::check(pthread_attr_init(&attr) == 0, options.failure);
  if (options.stack_size != 0 && pthread_attr_setstacksize(&attr, options.stack_size) != 0) {
    base::fatal(options.failure);
  }
  threads_.reserve(options.threads);
  for (std::size_t i = 0; i < options.threads; ++i) {
    // On the heap because the new thread may read it after this iteration ends; run deletes it, or
    // the failure branch below.
    auto* start = new Start{this, options.name ? options.name(i) : std::string()};
    pthread_t thread;
    if (pthread_create(&thread, &attr, &ThreadPool::run, start) != 0) {
      delete start;
      if (options.fatal) base::fatal(options.failure);
      pthread_attr_destroy(&attr);
      // Joins the workers already started. count_ is still 0, and spawn refuses jobs from here on.
      stop();
      return;
    }
    threads_.push_back(thread);
  }
  count_.store(threads_.size());
  pthread_attr_destroy(&attr);
}

ThreadPool::~ThreadPool() {
  stop();
}

ThreadPool* ThreadPool::current() {
  return current_pool;
}

void* ThreadPool::run(void* arg) {
  auto* start = static_cast<Start*>(arg);
  ThreadPool* pool = start->pool;
  if (!start->name.empty()) {
    // Thread names hold 15 characters.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  }
  delete start;
  current_pool = pool;
  pool->work();
  return nullptr;
}

void ThreadPool::work() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue, so a stop wins over waiting jobs.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      // One for the whole process, shared by all pools.
      static log::Once once;
      if (once.first()) log::logger("velmor_gpu").error("a pool job failed, {}", e.what());
    } catch (...) {
      static log::Once once;
      if (once.first()) log::logger("velmor_gpu").error("a pool job failed");
    }
  }
}

bool ThreadPool::spawn(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void ThreadPool::stop() {
  std::lock_guard stop_lock(stop_mutex_);
  // Outlives the inner lock, so the dropped jobs are destroyed without mutex_ held and their
  // destructors may call spawn.
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  const pthread_t self = pthread_self();
  for (const pthread_t thread : threads_) {
    // A thread cannot join itself.
    if (pthread_equal(thread, self)) {
      pthread_detach(thread);
    } else {
      pthread_join(thread, nullptr);
    }
  }
  // Leaves a second stop nothing to join.
  threads_.clear();
  count_.store(0);
}

}  // namespace velmor::gpu
