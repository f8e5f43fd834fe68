// File helpers: whole-file replacement through a temporary file in the same folder.
#pragma once

#include <filesystem>
#include <system_error>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::base {

// Writes bytes to a new temporary file beside `path`, flushes it to disk and moves it over
// `path`, so a failed write leaves the previous file as it was and leaves no temporary behind.
// A symbolic link at `path` is replaced, never written through.
[[nodiscard]] Status<std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                           Bytes bytes);

// The same with the temporary file named from `temp_stem` (its folder must be on the file system
// of `path`), for a file in a folder that others list while it is written.
[[nodiscard]] Status<std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                           Bytes bytes,
                                                           const std::filesystem::path& temp_stem);

}  // namespace velmor::base
