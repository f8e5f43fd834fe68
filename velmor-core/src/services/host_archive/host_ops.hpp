// Small host operations on plain host paths, for generated files and the scan output; each
// gives the host error to its caller.
#pragma once

#include <filesystem>
#include <system_error>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::core::services::host_archive {

// Removes an empty directory.
[[nodiscard]] base::Status<std::error_code> remove_host_dir(const std::filesystem::path& path);
// Writes the whole file, through a temporary file moved over it.
[[nodiscard]] base::Status<std::error_code> write_host_file(const std::filesystem::path& path,
                                                            base::Bytes bytes);
// Renames, replacing an existing file at `to` as rename(2) does.
[[nodiscard]] base::Status<std::error_code> rename_host_path(const std::filesystem::path& from,
                                                             const std::filesystem::path& to);

}  // namespace velmor::core::services::host_archive
