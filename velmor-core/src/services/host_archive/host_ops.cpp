// Small host operations on plain host paths.
#include "velmor-core/src/services/host_archive/host_ops.hpp"

#include <unistd.h>

#include <cstdio>

#include "velmor-base/src/files.hpp"
#include "velmor-core/src/services/host_archive/host_walk.hpp"

namespace velmor::core::services::host_archive {

// rmdir refuses a directory that still has entries, so this can't remove content by mistake. errno
// is read at once, before another call can overwrite it.
base::Status<std::error_code> remove_host_dir(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

base::Status<std::error_code> write_host_file(const std::filesystem::path& path,
                                              base::Bytes bytes) {
  return base::write_file_replacing(path, bytes);
}

// rename swaps the name in one step, so a reader of `to` finds either the old file or the new one.
// It fails when the two paths are on different filesystems.
base::Status<std::error_code> rename_host_path(const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace velmor::core::services::host_archive
