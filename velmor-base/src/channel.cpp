// Detached, named workers whose failures are logged instead of ending the program.
#include "velmor-base/src/channel.hpp"

#include <pthread.h>

#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-base/src/thread_name.hpp"

namespace velmor::base {
namespace {

void log_failure(const std::string& name, std::string_view what) {
  static log::OnceSet<std::string> once;
  if (once.first(name)) log::logger("velmor_base").error("worker '{}' stopped, {}", name, what);
}

// Runs a worker's body under its name. The body lives outside the try, so the failure is logged
// before its senders go and the receiver that sees Closed can count on the log line.
void run_worker(const std::string& name, std::move_only_function<void()>& body) {
  set_thread_name(name);
  try {
    body();
  } catch (const std::exception& e) {
    log_failure(name, e.what());
  } catch (...) {
    log_failure(name, "an unknown exception");
  }
  body = nullptr;
}

struct PthreadWorker {
  std::string name;
  std::move_only_function<void()> body;
};

void* run_pthread_worker(void* start) {
  const std::unique_ptr<PthreadWorker> worker(static_cast<PthreadWorker*>(start));
  run_worker(worker->name, worker->body);
  return nullptr;
}

}  // namespace

void spawn_worker(std::string name, std::string_view failure_text,
                  std::move_only_function<void()> body, std::source_location where) {
  try {
    std::thread([name = std::move(name), body = std::move(body)]() mutable {
      run_worker(name, body);
    }).detach();
  } catch (const std::system_error&) {
    fatal(failure_text, where);
  }
}

std::expected<void, std::string> try_spawn_worker(std::string name, std::size_t stack_bytes,
                                                  std::move_only_function<void()> body) {
  pthread_attr_t attr;
  if (const int error = pthread_attr_init(&attr); error != 0) {
    return std::unexpected(std::error_code(error, std::generic_category()).message());
  }
  int error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (error == 0 && stack_bytes != 0) error = pthread_attr_setstacksize(&attr, stack_bytes);
  auto worker = std::make_unique<PthreadWorker>(PthreadWorker{std::move(name), std::move(body)});
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attr, &run_pthread_worker, worker.get());
  pthread_attr_destroy(&attr);
  if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()).message());
  static_cast<void>(worker.release());  // the thread owns it now
  return {};
}

}  // namespace velmor::base
