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

}  // namespace velmor::base
