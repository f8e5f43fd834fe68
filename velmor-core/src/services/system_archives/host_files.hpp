// Reading whole host files for the generated system files: the console's Mii database in an
// archive folder and the dumped Mii resources beside the program or in the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::core::services::system_archives {

enum class ReadFailure : std::uint8_t {
  Missing,     // nothing there, or a parent folder missing
  Unreadable,  // the host refused to open or read it
  NotAFile,    // something else is there: a directory, a device, or a link not to be followed
};

enum class Links : std::uint8_t { Follow, Refuse };

// The file's bytes, at most `max_size` of them (a longer file gives its first `max_size`
// bytes). Only regular files are read, so a pipe or a device never blocks or floods the read.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, ReadFailure> read_host_file(
    const std::filesystem::path& path, std::uint64_t max_size, Links links);

// The contents of the first candidate that can be read, is not empty and holds at most
// `max_size` bytes; a larger one is passed over after reading one byte past that.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> first_nonempty_file(
    std::span<const std::filesystem::path> candidates, std::uint64_t max_size);

}  // namespace velmor::core::services::system_archives
