#include "velmor-gpu/src/shade_queue.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-base/src/switches.hpp"

namespace velmor::gpu::shade_queue {

class ShadeQueue {
 public:
  ShadeQueue() {
    const auto value = base::env_text("VELMOR_SHADE_HELPERS");
    if (value && base::parse_unsigned(*value).value_or(0) > MAX_HELPERS) {
      log().warn("VELMOR_SHADE_HELPERS asks for {} shade helpers; {} are started", *value,
                 MAX_HELPERS);
    }
    count_ = helper_count(value);
  }
  ShadeQueue(const ShadeQueue&) = delete;
  ShadeQueue& operator=(const ShadeQueue&) = delete;

  void push(Job job) {
    {
      std::lock_guard guard(lock_);
      if (!stopping_) {
        // The first push, and the first after a stop, starts the helpers.
        if (threads_.empty()) start(count_);
        jobs_.push_back(std::move(job));
        job = nullptr;
      }
    }
    if (job) {
      // Stopping: nobody else will run it.
      run(job);
      return;
    }
    // After unlocking. No wake-up is lost: a helper tests the list under the lock before it
    // sleeps, and the job was appended under the lock.
    wake_.notify_one();
  }

  Job take() {
    std::lock_guard guard(lock_);
    if (jobs_.empty()) return nullptr;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  // The next job, sleeping while there is none; nothing once stopped and drained.
  Job wait_for_job() {
    std::unique_lock guard(lock_);
    wake_.wait(guard, [this] { return !jobs_.empty() || stopping_; });
    if (jobs_.empty()) return nullptr;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  void stop() {
    std::vector<pthread_t> threads;
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    const pthread_t self = pthread_self();
    for (pthread_t thread : threads) {
      if (pthread_equal(thread, self) == 0) pthread_join(thread, nullptr);
    }
    std::lock_guard guard(lock_);
    stopping_ = false;
  }

  // A job's failure is its own: logged, and the thread goes on.
  static void run(Job& job) {
    try {
      job();
    } catch (const std::exception& e) {
      log().error("a shading job failed: {}", e.what());
    } catch (...) {
      log().error("a shading job failed");
    }
  }

 private:
  static log::Logger& log() {
    static auto& l = log::logger("velmor_gpu");
    return l;
  }

  struct Start {
    ShadeQueue* queue;
    std::size_t index;
  };

  static void* thread_main(void* arg) {
    const Start start = *static_cast<Start*>(arg);
    delete static_cast<Start*>(arg);
    helper_loop(*start.queue, start.index);
    return nullptr;
  }

  void start(std::size_t count) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, HELPER_STACK_BYTES);
    for (std::size_t i = 0; i < count; ++i) {
      pthread_t thread{};
      auto* arg = new Start{this, i};
      const int error = pthread_create(&thread, &attr, &thread_main, arg);
      if (error != 0) {
        delete arg;
        base::fatal(fmt::format("a shading helper could not be started: {}", std::strerror(error)));
      }
      // Named by the creator, so the name is in place once the helper exists.
      const std::string name = fmt::format("shade helper {}", i).substr(0, 15);
      pthread_setname_np(thread, name.c_str());
      threads_.push_back(thread);
    }
    pthread_attr_destroy(&attr);
  }

  std::mutex lock_;
  std::deque<Job> jobs_;
  // Helpers sleep on it while the list is empty.
  std::condition_variable wake_;
  bool stopping_ = false;
  std::size_t count_ = 1;
  std::vector<pthread_t> threads_;
};

namespace {

std::atomic<ShadeQueue*> made{nullptr};

// Never destroyed: helpers may still be running when static objects go away at exit. An orderly
// exit calls `stop` first.
ShadeQueue& queue() {
  static ShadeQueue* q = [] {
    auto* created = new ShadeQueue;
    made.store(created, std::memory_order_release);
    return created;
  }();
  return *q;
}

// The queue once the first push has made it; null before.
ShadeQueue* existing() {
  return made.load(std::memory_order_acquire);
}

// On unless exactly "0".
bool game_helps() {
  static base::OnceCell<bool> cell;
  return cell.get([] { return base::env_text("VELMOR_GAME_HELPS") != "0"; });
}

}  // namespace

std::size_t helper_count(std::optional<std::string_view> value) {
  const std::uint64_t n = value ? base::parse_unsigned(*value).value_or(1) : 1;
  if (n == 0) return 1;
  return n > MAX_HELPERS ? MAX_HELPERS : static_cast<std::size_t>(n);
}

void push(Job job) {
  queue().push(std::move(job));
}

bool help_one() {
  // Waits of the GPU call it with shading ahead off too: nothing is started here.
  ShadeQueue* q = existing();
  if (q == nullptr || !game_helps()) return false;
  Job job = q->take();
  if (!job) return false;
  ShadeQueue::run(job);
  return true;
}

void stop() {
  if (ShadeQueue* q = existing()) q->stop();
}

void helper_loop(ShadeQueue& q, std::size_t /*index*/) {
  while (Job job = q.wait_for_job()) ShadeQueue::run(job);
}

}  // namespace velmor::gpu::shade_queue
