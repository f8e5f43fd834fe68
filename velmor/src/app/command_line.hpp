// The options of one run, read from the process arguments by a hand-written parser.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "velmor/src/app/seams/presenter.hpp"

namespace velmor::app {

struct CommandLine;

// -h or --help was given: the caller prints the usage text and ends with 0.
struct HelpRequested {};

// The one-line message of the first failing argument. With usage_first the usage text goes
// to standard output before the message.
struct ParseError {
  std::string message;
  bool usage_first = false;
};

using ParseOutcome = std::variant<CommandLine, HelpRequested, ParseError>;

// Options override the settings for this run only. Arguments are taken as bytes: a path that
// is not valid UTF-8 is kept as it is.
struct CommandLine {
  std::optional<std::string> rom;
  std::optional<seams::RendererChoice> renderer;
  std::optional<bool> rasterizer;  // true: hardware
  std::optional<std::uint32_t> scale;
  std::optional<std::uint32_t> resolution;  // 1 to 16
  std::optional<std::uint64_t> headless;    // frames
  bool new3ds = false;
  bool profile = false;
  std::optional<std::string> rurodiriro;  // --recompiled, also spelt --rurodiriro
  bool interpreter = false;
  bool mute = false;
  std::optional<std::string> save_icon;
  bool portable = false;
  std::optional<std::string> data;
  bool test_pattern = false;

  // The arguments as the process got them, the program's name first.
  [[nodiscard]] static ParseOutcome parse(std::span<const std::string> arguments);

  bool operator==(const CommandLine&) const = default;
};

}  // namespace velmor::app
