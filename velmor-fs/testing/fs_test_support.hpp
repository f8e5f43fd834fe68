// Helpers the file-system tests share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-fs/src/fs_error.hpp"

namespace velmor::fs::test {

inline std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// The message of a read past the end of a region.
inline std::string oob(std::uint64_t offset, std::uint64_t region) {
  return FsError::out_of_bounds(offset, region).message();
}

}  // namespace velmor::fs::test
