// The dump check before a dump is imported or booted, and the messages of a dump problem. Until
// the port's own check arrives the dump is only opened: a missing or unopenable dump answers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::fs {
struct GameImage;
}

namespace velmor::app::seams {

// A titled message of paragraphs; an empty paragraph is a blank line.
struct RomProblem {
  std::string title;
  std::vector<std::string> paragraphs;

  [[nodiscard]] static RomProblem select_rom(std::string_view hint);
  [[nodiscard]] static RomProblem could_not_open(std::string_view name, std::string_view cause);

  bool operator==(const RomProblem&) const = default;
};

// The last component of the path when it is valid UTF-8, else "rom".
[[nodiscard]] std::string rom_display_name(const std::filesystem::path& path);

// The opened dump, or the problem to show: "ROM Required" when the path is no regular file,
// "Could Not Open ROM" with the reader's error when it does not open.
[[nodiscard]] base::Result<::velmor::fs::GameImage, RomProblem> validate_rom(
    const std::filesystem::path& path, std::string_view hint);

}  // namespace velmor::app::seams
