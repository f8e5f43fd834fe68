// Helpers of the tests of the shader compiler threads: a gate that holds their builds, and
// waits that poll with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "velmor-base/src/thread_name.hpp"
#include "velmor-vulkan/src/renderer/compile_handle.hpp"
#include "velmor-vulkan/src/renderer/compiler_threads.hpp"

namespace velmor::vulkan::renderer::test {

// Holds the compiler threads' builds until opened; builds on other threads pass.
class CompilerGate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass() {
    if (base::thread_name() != COMPILER_THREAD_NAME) return;
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  // Waits until `n` builds are held.
  bool holding(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
};

inline CompilerGate& compiler_gate() {
  static CompilerGate gate;
  return gate;
}

// Polls until the condition holds, for at most 120 s (lavapipe builds slowly on a loaded machine).
template <class Condition>
inline bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Receives until no job is outstanding; the results taken.
inline std::vector<PipelineResult> drain_all(CompileHandle& handle) {
  std::vector<PipelineResult> taken;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (handle.jobs_outstanding() > 0 && std::chrono::steady_clock::now() < end) {
    if (auto r = handle.try_receive()) {
      taken.push_back(std::get<PipelineResult>(std::move(*r)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return taken;
}

}  // namespace velmor::vulkan::renderer::test
