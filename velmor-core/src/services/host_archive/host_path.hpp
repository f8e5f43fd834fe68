// A guest path resolved inside a host-folder archive: the archive folder and the pieces below it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-core/src/services/fs/fs_result.hpp"

namespace velmor::core::services::host_archive {

// Kept as pieces rather than one host path: every access walks them again from the folder,
// so nothing reaches outside it through a symbolic link, whatever changed on disk meanwhile.
struct HostPath {
  std::filesystem::path folder;
  std::vector<std::string> components;  // as the guest wrote them; none for the folder itself

  // The lexical host path, for messages.
  [[nodiscard]] std::filesystem::path host() const;
  [[nodiscard]] bool is_folder() const { return components.empty(); }

  friend bool operator==(const HostPath&, const HostPath&) = default;
};

// Splits at '/' and '\', skips empty pieces and "."; a ".." piece or a piece holding ':' is
// RESULT_FS_INVALID_PATH. An empty path or "/" is the folder itself.
[[nodiscard]] fs::GuestResult<HostPath> resolve_path(const std::filesystem::path& folder,
                                                     std::string_view path_text);

}  // namespace velmor::core::services::host_archive
