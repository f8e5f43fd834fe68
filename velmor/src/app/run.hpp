// The run function: start-up in its fixed order, then a headless run or the window's event
// loop, then the shut-down. Answers the process's exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/neighbours.hpp"
#include "velmor/src/app/usage.hpp"
#include "velmor/src/platform/platform.hpp"

namespace velmor::app {

// Exit codes: the run did what was asked, a command-line error, any other failure.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILURE_OTHER = 1;
inline constexpr int EXIT_COMMAND_LINE = 2;

struct RunInputs {
  std::optional<LaunchOptions> launch{};
  // The single-title mode of the port; off, the front end boots only what it is given.
  bool port_mode = true;
  std::span<const std::uint8_t> icon{};
  // The process arguments, the program's name first.
  std::vector<std::string> arguments;
  // What -h, --help and a command line that needs it print.
  std::string_view usage = USAGE_TEXT;
};

[[nodiscard]] int run(RunInputs inputs, platform::Platform host, Neighbours neighbours);

}  // namespace velmor::app
