// The file-system service's initial state.
#include "velmor-core/src/services/fs/fs_state.hpp"

namespace velmor::core::services {

FsState new_fs_state(const std::optional<std::filesystem::path>& data_dir) {
  FsState fs;
  fs.storage_root = data_dir ? *data_dir / "user" : std::filesystem::path("user");
  return fs;
}

}  // namespace velmor::core::services
