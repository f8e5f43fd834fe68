// The format parameters of a host-folder archive and their 16-byte record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "velmor-base/src/bytes.hpp"

namespace velmor::core::services::host_archive {

// Only remembered in the record: no limit is enforced on the folder's contents.
struct FormatInfo {
  std::uint32_t total_size = 0;
  std::uint32_t directories = 0;
  std::uint32_t files = 0;
  bool duplicate_data = false;

  friend bool operator==(const FormatInfo&, const FormatInfo&) = default;
};

inline constexpr std::size_t FORMAT_RECORD_SIZE = 16;
// Bytes 13-15 are padding and never read.
inline constexpr std::size_t FORMAT_RECORD_MIN_SIZE = 13;

// Little-endian total_size, directories, files, the flag as 1 or 0, three zero bytes.
[[nodiscard]] std::array<std::uint8_t, FORMAT_RECORD_SIZE> encode_format_record(
    const FormatInfo& info);
// Nothing under 13 bytes.
[[nodiscard]] std::optional<FormatInfo> decode_format_record(base::Bytes record);

// "FormatInfo { total_size: 0, directories: 10, files: 20, duplicate_data: false }"
[[nodiscard]] std::string debug_string(const FormatInfo& info);

}  // namespace velmor::core::services::host_archive
