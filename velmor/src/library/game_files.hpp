// Which names of a games folder are game files, and the stem a game without a title shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmor::library {

// The extension in ASCII lower case when the name is a game file ("3ds", "cci", "cxi", "cia"):
// taken after the last dot unless that dot starts the name; none for any other name.
[[nodiscard]] std::optional<std::string> game_file_extension(const std::filesystem::path& path);

// The file name without its last extension (whole when it has no dot or only a leading one),
// invalid UTF-8 replaced.
[[nodiscard]] std::string file_stem(const std::filesystem::path& path);

}  // namespace velmor::library
