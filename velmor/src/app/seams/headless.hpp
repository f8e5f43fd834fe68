// What the headless run needs of the emulation core: a session that runs frames and answers its
// counters. system_session.hpp fills it with the core's System; tests give fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::app {
struct App;
}

namespace velmor::app::seams {

// How a frame ended: the title goes on, the title ended, the emulation stopped on a fault.
enum class RunStatus : std::uint8_t { Completed, Exited, Faulted };

// What lockstep verification checked: compiled blocks and the guest instructions in them.
struct LockstepSummary {
  std::uint64_t blocks = 0;
  std::uint64_t instructions = 0;
};

struct HotSample {
  std::string thread;  // the guest thread's name, or "thread <n>" once it is gone
  std::uint32_t address = 0;
  std::uint64_t count = 0;
};

class HeadlessSession {
 public:
  virtual ~HeadlessSession() = default;
  virtual RunStatus run_frame() = 0;
  [[nodiscard]] virtual std::uint64_t executed_instructions() const = 0;
  [[nodiscard]] virtual std::string stats_line() const = 0;
  [[nodiscard]] virtual std::vector<std::string> fatal_errors() const = 0;
  // At most `limit` sampled addresses, most samples first; none unless sampling is on.
  [[nodiscard]] virtual std::vector<HotSample> hot_samples(std::size_t limit) const = 0;
  virtual void start_sampling() = 0;
  // Only while the core verifies compiled code in lockstep.
  [[nodiscard]] virtual std::optional<LockstepSummary> lockstep() const { return std::nullopt; }
};

// The error is the complete text for standard error (without the line break).
using HeadlessBoot = base::Result<std::unique_ptr<HeadlessSession>, std::string>;

struct HeadlessCore {
  // The application's running session (after the first boot) as the headless run drives it.
  std::function<std::unique_ptr<HeadlessSession>(App&)> running_session;
  // The title at a path, in the port's way.
  std::function<HeadlessBoot(App&, const std::string& rom)> boot_title;
};

}  // namespace velmor::app::seams
