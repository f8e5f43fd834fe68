// The check of the user's dump before it is imported, copied or booted, and the messages of a
// dump problem, which the front end also uses for its own failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::fs {
struct GameImage;
}

namespace qel {

// A titled message of paragraphs; an empty paragraph is a blank line.
struct RomProblem {
  std::string title;
  std::vector<std::string> paragraphs;

  [[nodiscard]] static RomProblem select_rom(std::string_view hint);
  [[nodiscard]] static RomProblem could_not_open(std::string_view name, std::string_view cause);
  [[nodiscard]] static RomProblem unsupported_version(std::string_view name, std::uint64_t title_id,
                                                      std::string_view hint);
  [[nodiscard]] static RomProblem encrypted(std::string_view name, std::string_view hint);

  bool operator==(const RomProblem&) const = default;
};

// The last component of the path when it is valid UTF-8, else "rom".
[[nodiscard]] std::string rom_display_name(const std::filesystem::path& path);

// The opened dump when it is the port's release, else the problem to show. Never logs.
[[nodiscard]] velmor::base::Result<velmor::fs::GameImage, RomProblem> validate_rom(
    const std::filesystem::path& path, std::string_view hint);

}  // namespace qel
