// A built library put where the loader looks for the title's: staged as ".so.new", its
// SHA-256 file written, the library before it kept as ".so.old<n>", then moved into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "velmor-base/src/result.hpp"

namespace castforge::build {

inline constexpr const char* NO_INSTALL_PLACE = "there is no place to install the library";
inline constexpr int OLD_LIBRARIES = 16;

// The installed path, or the error text.
[[nodiscard]] velmor::base::Result<std::filesystem::path, std::string> install_library(
    const std::filesystem::path& built, std::uint64_t title_id);

// The same into a named folder.
[[nodiscard]] velmor::base::Result<std::filesystem::path, std::string> install_library_in(
    const std::filesystem::path& folder, const std::filesystem::path& built,
    std::uint64_t title_id);

}  // namespace castforge::build
