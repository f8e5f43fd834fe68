// Opening a native library file so that only checked code runs: the file is opened without
// following a link, its bytes are hashed through that descriptor against "<path>.sha256", and
// the loader maps that same descriptor, never the path again.
#pragma once

#include <filesystem>
#include <string>

#include "castforge/abi/src/dyn_lib.hpp"
#include "velmor-base/src/result.hpp"

namespace castforge::abi {

inline constexpr const char* NO_SHA256_FILE = "the library has no SHA-256 file beside it";
inline constexpr const char* SHA256_MISMATCH = "the library does not match its SHA-256 file";
inline constexpr const char* NOT_A_FILE = "the library is not a file";

enum class LibraryCheck : std::uint8_t {
  Sha256File,   // installed libraries: the digest beside the file must match
  NamedByUser,  // a library the user named to run: no digest needed
};

// "<path>.sha256".
[[nodiscard]] std::filesystem::path sha256_file_of(const std::filesystem::path& library);

[[nodiscard]] velmor::base::Result<DynLib, std::string> open_checked_library(
    const std::filesystem::path& path, LibraryCheck check);

}  // namespace castforge::abi
