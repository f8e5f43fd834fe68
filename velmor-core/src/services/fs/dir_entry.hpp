// The 0x228-byte directory entry record a directory read writes for each entry.
#pragma once

#include <array>
#include <cstdint>

#include "velmor-core/src/services/host_archive/host_archive.hpp"

namespace velmor::core::services::fs {

inline constexpr std::size_t DIR_ENTRY_SIZE = 0x228;
// UTF-16 units of the name field; the last of its 262 units always stays 0.
inline constexpr std::size_t DIR_ENTRY_NAME_UNITS = 261;

// The record: the name as UTF-16LE, the upper-cased 8.3 short name and extension taken from
// the UTF-8 bytes, the attribute bytes and the size.
[[nodiscard]] std::array<std::uint8_t, DIR_ENTRY_SIZE> dir_entry_record(
    const host_archive::DirEntry& entry);

}  // namespace velmor::core::services::fs
