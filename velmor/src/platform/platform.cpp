// The host platform: real clocks, environment, child processes, pickers and window system, a
// stand-in for the monitor.
#include "velmor/src/platform/platform.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "velmor-base/src/child_process.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/platform/zenity_dialogs.hpp"

namespace velmor::platform {
namespace {

// Puts the standard library, child processes, zenity pickers and SDL behind the platform
// interfaces. host_platform builds the whole set, with each facility owned by the returned record,
// while host_environment and host_processes also serve callers that need just one. The classes
// here hold no state, so separate instances behave alike.
class HostClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point system_now() const override {
    return std::chrono::system_clock::now();
  }
};

class HostEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    // A string_view need not end in a NUL, which getenv requires, hence the temporary string. A
    // variable set to nothing gives an empty string, not nullopt.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // Copied because the pointer leads into the environment itself, which a later change may
    // overwrite.
    return std::string(value);
  }
};

class HostProcesses final : public ProcessSpawner {
 public:
  base::Status<std::string> spawn(const std::string& program,
                                  const std::vector<std::string>& arguments) override {
    auto child = base::ChildProcess::start(program, arguments);
    if (!child)
      return std::unexpected(fmt::format("could not start {}, {}", program, child.error()));
    // The caller does not wait for the child; its reaper keeps it from lingering as a zombie.
    std::move(*child).detach();
    // Success means only that the child started; its exit code is never seen here.
    return {};
  }
};

// Gives no size or scale, so callers need a fallback of their own.
class UnknownMonitor final : public Monitor {
 public:
  std::optional<MonitorInfo> current() const override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<Environment> host_environment() {
  return std::make_unique<HostEnvironment>();
}

std::unique_ptr<ProcessSpawner> host_processes() {
  return std::make_unique<HostProcesses>();
}

Platform host_platform() {
  Platform p;
  p.clock = std::make_unique<HostClock>();
  p.environment = host_environment();
  p.processes = host_processes();
  p.file_dialogs = std::make_shared<ZenityDialogs>();
  p.monitor = std::make_unique<UnknownMonitor>();
  p.windows = std::make_unique<sdl::SdlWindowSystem>();
  return p;
}

}  // namespace velmor::platform
