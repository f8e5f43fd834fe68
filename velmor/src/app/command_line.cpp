// The command-line parser: each argument compared with the option names, the next argument
// taken whole as an option's value, the first error ending the parse.
#include "velmor/src/app/command_line.hpp"

#include <fmt/format.h>

#include <limits>
#include <string_view>

#include "velmor-base/src/switches.hpp"

namespace velmor::app {
namespace {

// Turns the process arguments into a filled CommandLine, a help request or the first error.
// CommandLine::parse walks the list once and tries help first, then the plain flags through
// flag_of, then the VALUED table, whose kind picks the branch of take_value that converts and
// stores the text. What is left is an unknown option if it starts with a dash, otherwise the
// game's path. The rule that joins several options is judged after the walk, because the game may
// come after the option that needs it.
enum class Valued : std::uint8_t {
  scale,
  resolution,
  headless,
  renderer,
  rasterizer,
  recompiled,
  data,
  save_icon
};

struct ValuedOption {
  std::string_view name;
  Valued kind;
  std::string_view missing;  // the message when no value follows
};

// Two names may share one kind: both spellings of the recompiled path store into the same field
// and give the same message.
constexpr ValuedOption VALUED[] = {
    {"--scale", Valued::scale, "--scale needs a value"},
    {"--resolution", Valued::resolution, "--resolution needs a value"},
    {"--headless", Valued::headless, "--headless needs a frame count"},
    {"--renderer", Valued::renderer, "--renderer needs a value"},
    {"--rasterizer", Valued::rasterizer, "--rasterizer needs a value"},
    {"--recompiled", Valued::recompiled, "--recompiled needs a path"},
    {"--rurodiriro", Valued::recompiled, "--recompiled needs a path"},
    {"--data", Valued::data, "--data needs a directory"},
    {"--save-icon", Valued::save_icon, "--save-icon needs a file"},
};

constexpr std::uint32_t MAX_RESOLUTION = 16;

// The flag an argument names, or nothing.
bool* flag_of(CommandLine& line, std::string_view arg) {
  if (arg == "--new3ds") return &line.new3ds;
  if (arg == "--profile") return &line.profile;
  if (arg == "--portable") return &line.portable;
  if (arg == "--interpreter") return &line.interpreter;
  if (arg == "--mute") return &line.mute;
  if (arg == "--test-pattern") return &line.test_pattern;
  return nullptr;
}

// A number past 32 bits gives nothing instead of being cut: 4294967295 passes, while 4294967296
// would otherwise turn into 0.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  const auto value = base::parse_unsigned(text);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Returns the error text, or nothing once the value is stored. A number or renderer that fails to
// parse may leave its field empty, but parse then returns the error and drops the whole line.
std::optional<std::string> take_value(CommandLine& line, Valued kind, const std::string& value) {
  switch (kind) {
    case Valued::scale:
      line.scale = parse_u32(value);
      if (!line.scale) return fmt::format("'{}' is not a scale", value);
      break;
    case Valued::resolution: {
      const auto r = parse_u32(value);
      if (!r) return fmt::format("'{}' is not a resolution", value);
      // Numbers outside the range are pulled into it, not refused: 0 becomes 1, 7 stays 7 and 40
      // becomes 16.
      line.resolution = *r == 0 ? 1 : std::min(*r, MAX_RESOLUTION);
      break;
    }
    case Valued::headless:
      line.headless = base::parse_unsigned(value);
      if (!line.headless) return fmt::format("'{}' is not a frame count", value);
      break;
    case Valued::renderer:
      line.renderer = seams::parse_presenter_name(value);
      if (!line.renderer) return fmt::format("unknown renderer '{}'", value);
      break;
    case Valued::rasterizer:
      // Case counts here, unlike the renderer's names.
      if (value == "hardware" || value == "gpu" || value == "vulkan") {
        line.rasterizer = true;
      } else if (value == "software" || value == "cpu") {
        line.rasterizer = false;
      } else {
        return fmt::format("unknown rasterizer '{}'", value);
      }
      break;
    case Valued::recompiled:
      line.rurodiriro = value;
      break;
    case Valued::data:
      line.data = value;
      break;
    case Valued::save_icon:
      line.save_icon = value;
      break;
  }
  return std::nullopt;
}

}  // namespace

ParseOutcome CommandLine::parse(std::span<const std::string> arguments) {
  CommandLine line;
  // Index 0 is the program's name. An empty list runs no pass and yields the defaults.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "-h" || arg == "--help") return HelpRequested{};
    if (bool* flag = flag_of(line, arg)) {
      *flag = true;
      continue;
    }
    const ValuedOption* option = nullptr;
    for (const auto& o : VALUED) {
      if (arg == o.name) option = &o;
    }
    if (option != nullptr) {
      if (i + 1 >= arguments.size()) return ParseError{std::string(option->missing)};
      // The increment takes the value out of the walk, so in "--data -h" the -h is stored as a
      // folder and not read as a request for help.
      if (auto error = take_value(line, option->kind, arguments[++i])) {
        return ParseError{std::move(*error)};
      }
      continue;
    }
    // A lone dash counts as an option and is refused, while an empty argument passes and becomes
    // the path. A later path replaces an earlier one.
    if (arg.starts_with('-')) return ParseError{fmt::format("unknown option '{}'", arg)};
    line.rom = arg;
  }
  // This asks whether a count was given, not whether it is above 0, so "--headless 0" alone fails
  // too.
  if (line.headless && !line.rom && !line.test_pattern) {
    return ParseError{"--headless needs a game", true};
  }
  return line;
}

}  // namespace velmor::app
