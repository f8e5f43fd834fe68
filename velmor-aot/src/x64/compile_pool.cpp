// Worker threads over pthreads: std::thread cannot set a stack size.
#include "velmor-aot/src/x64/compile_pool.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "velmor-base/src/thread_name.hpp"

namespace velmor::aot::x64 {

namespace {

constexpr std::size_t MAX_THREADS = 16;
constexpr std::size_t STACK_BYTES = 2 * 1024 * 1024;

struct Iteration {
  std::size_t chunks;
  const std::function<void(std::size_t)>* body;
  std::atomic<std::size_t> next{0};

  void work() {
    for (std::size_t c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) (*body)(c);
  }
};

struct Worker {
  Iteration* iteration;
  std::string name;
};

void* run_worker(void* arg) {
  auto* worker = static_cast<Worker*>(arg);
  base::set_thread_name(worker->name);
  worker->iteration->work();
  return nullptr;
}

}  // namespace

std::size_t compile_thread_count() {
  const unsigned reported = std::thread::hardware_concurrency();
  return reported == 0 ? 3 : std::min<std::size_t>(reported, MAX_THREADS);
}

void run_chunks(std::size_t threads, std::size_t chunks,
                const std::function<void(std::size_t)>& body) {
  Iteration iteration{chunks, &body};
  std::vector<Worker> workers(threads);
  std::vector<pthread_t> started;
  pthread_attr_t attr;
  const bool attr_made = pthread_attr_init(&attr) == 0;
  const bool attr_ready = attr_made && pthread_attr_setstacksize(&attr, STACK_BYTES) == 0;
  for (std::size_t i = 0; attr_ready && i < threads; ++i) {
    workers[i] = Worker{&iteration, fmt::format("aot-{}", i)};
    pthread_t thread;
    if (pthread_create(&thread, &attr, &run_worker, &workers[i]) != 0) break;
    started.push_back(thread);
  }
  if (attr_made) pthread_attr_destroy(&attr);
  // Without a pool the calling thread does the work; with a partial one the threads share it.
  if (started.empty()) iteration.work();
  for (const pthread_t thread : started) pthread_join(thread, nullptr);
}

}  // namespace velmor::aot::x64
