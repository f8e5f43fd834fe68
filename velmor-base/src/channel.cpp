// Detached, named workers whose failures are logged instead of ending the program.
#include "velmor-base/src/channel.hpp"

#include <exception>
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

}  // namespace

void spawn_worker(std::string name, std::string_view failure_text,
                  std::move_only_function<void()> body, std::source_location where) {
  try {
    std::thread([name = std::move(name), body = std::move(body)]() mutable {
      set_thread_name(name);
      // The body lives outside the try, so the failure is logged before its senders go and
      // the receiver that sees Closed can count on the log line.
      try {
        body();
      } catch (const std::exception& e) {
        log_failure(name, e.what());
      } catch (...) {
        log_failure(name, "an unknown exception");
      }
      body = nullptr;
    }).detach();
  } catch (const std::system_error&) {
    fatal(failure_text, where);
  }
}

}  // namespace velmor::base
