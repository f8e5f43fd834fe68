// Small routines the application record's handlers share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::app {

// The text's lines (split at line feeds, a carriage return before one removed), each trimmed
// of white space at both ends, blank ones dropped, in order.
[[nodiscard]] std::vector<std::string> nonblank_lines(std::string_view text);

// The path's parent folder; none when it has none.
[[nodiscard]] std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

}  // namespace velmor::app
