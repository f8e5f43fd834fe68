// The file-system service's state inside the System: where emulated storage lives.
#pragma once

#include <filesystem>
#include <optional>

namespace velmor::core::services {

struct FsState {
  std::filesystem::path storage_root;  // "user", or <data folder>/user
};

// Storage under "user" (relative), or under data_dir/"user" when a data folder is given.
[[nodiscard]] FsState new_fs_state(const std::optional<std::filesystem::path>& data_dir);

}  // namespace velmor::core::services
