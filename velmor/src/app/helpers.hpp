// Small routines the application record's handlers share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::app {

// The text's lines (split at line feeds, a carriage return before one removed), each trimmed
// of white space at both ends, blank ones dropped, in order.
[[nodiscard]] std::vector<std::string> nonblank_lines(std::string_view text);

// The folder's "romfs" and "textures" sub-folders made with their missing parents; the
// system's error text on failure.
[[nodiscard]] base::Status<std::string> ensure_romfs_folder(const std::filesystem::path& folder);
[[nodiscard]] base::Status<std::string> ensure_textures_folder(const std::filesystem::path& folder);

// The path's parent folder; none when it has none.
[[nodiscard]] std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

}  // namespace velmor::app
