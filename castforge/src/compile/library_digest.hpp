// "<library>.sha256" beside a library: the SHA-256 of its bytes in 64 lower-case hex digits,
// which the checked open of native code requires.
#pragma once

#include <filesystem>
#include <string>

#include "velmor-base/src/result.hpp"

namespace castforge::compile {

// Writes the digest of `digest_of` into `sidecar` (mode 0600, replacing a file, never through a
// link); the system's error text otherwise.
[[nodiscard]] velmor::base::Status<std::string> write_digest_file(
    const std::filesystem::path& digest_of, const std::filesystem::path& sidecar);

// The same beside the library: "<library>.sha256".
[[nodiscard]] velmor::base::Status<std::string> write_digest_beside(
    const std::filesystem::path& library);

}  // namespace castforge::compile
