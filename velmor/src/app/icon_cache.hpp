// The ported game's window icon kept in the data folder, so later starts need not rebuild it.
#pragma once

#include <filesystem>
#include <optional>

#include "velmor/src/app/seams/session_services.hpp"

namespace velmor::app {

// <data>/cache/rom_icon_v2.png
[[nodiscard]] std::filesystem::path cached_icon_path(const std::filesystem::path& data_dir);

// The picture of that file; none when it is missing or does not read as a PNG picture.
[[nodiscard]] std::optional<seams::Picture> load_cached_icon(const std::filesystem::path& data_dir);

// Writes the picture there through a temporary moved into place (the cache folder made first);
// failures, and pictures whose bytes do not fit their sides, leave things as they were.
void save_cached_icon(const std::filesystem::path& data_dir, const seams::Picture& picture);

}  // namespace velmor::app
