// A fixed set of named worker threads taking boxed jobs from one shared queue.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::gpu {

class ThreadPool {
 public:
  using Job = std::move_only_function<void()>;

  struct Options {
    std::size_t threads = 1;
    // The name of worker i (cut to the 15 characters a thread name holds).
    std::function<std::string(std::size_t)> name;
    // Bytes of stack for each worker; 0 keeps the system's default.
    std::size_t stack_size = 0;
    // Stops the program with this text when a worker cannot be started.
    std::string_view failure = "a thread pool";
    // False: a worker that cannot be started leaves a pool without threads instead, whose
    // users do their work themselves.
    bool fatal = true;
  };

  explicit ThreadPool(Options options);
  // Stops and joins the workers.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job; a job that throws is logged once and the worker goes on. False, dropping the
  // job, once the pool is stopping.
  bool spawn(Job job);

  // Drops the jobs not yet started, lets running ones finish and joins every worker. A worker
  // that itself ends the process is detached instead of joined.
  void stop();

  // The workers still running: the count asked for until a stop has joined them.
  [[nodiscard]] std::size_t thread_count() const { return count_.load(); }

  // The pool whose worker runs the calling thread; nullptr elsewhere.
  [[nodiscard]] static ThreadPool* current();

 private:
  static void* run(void* self);
  void work();

  std::mutex stop_mutex_;  // one stop at a time; guards threads_ after construction
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<pthread_t> threads_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace velmor::gpu
