// The compile driver's private pool: threads that exist only for one call of the driver and run
// its indexed parallel iterations one after another.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::aot::x64 {

// min(usable processors, 16); 3 when the system reports none.
[[nodiscard]] std::size_t compile_thread_count();

class CompilePool {
 public:
  // Starts up to `threads` threads named "aot-{}" with 2 MiB stacks; when none can be started,
  // `run` works on the calling thread.
  explicit CompilePool(std::size_t threads);
  ~CompilePool();
  CompilePool(const CompilePool&) = delete;
  CompilePool& operator=(const CompilePool&) = delete;

  // Runs body(0) ... body(count - 1), each once, on the pool's threads, which take the next
  // index whenever they finish one, and `meanwhile` (if any) on the calling thread. Returns
  // after both; what the bodies wrote is then visible to the caller.
  void run(std::size_t count, const std::function<void(std::size_t)>& body,
           const std::function<void()>& meanwhile = {});

  // The threads end once the next iteration is done, so that the destructor only joins them;
  // later iterations run on the calling thread.
  void close_after_next_run();

  [[nodiscard]] std::size_t threads() const { return started_.size(); }

 private:
  struct Worker {
    CompilePool* pool;
    std::string name;
  };
  static void* work(void* arg);
  void take_indices();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::uint64_t generation_ = 0;  // one per iteration
  std::size_t busy_ = 0;          // threads still in the current iteration
  bool stopping_ = false;
  bool closing_ = false;  // the threads leave after the current iteration
  bool ended_ = false;    // they have left
  std::size_t count_ = 0;
  const std::function<void(std::size_t)>* body_ = nullptr;
  std::atomic<std::size_t> next_{0};  // the next index to take
  std::vector<Worker> workers_;
  std::vector<pthread_t> started_;
};

}  // namespace velmor::aot::x64
