// The text form of a path argument of a file-system request: what host-folder archives resolve
// and what the log shows.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::services::fs {

enum class PathType : std::uint32_t { Empty = 1, Binary = 2, Ascii = 3, Utf16 = 4 };

// The most bytes a binary path shows in its text.
inline constexpr std::uint32_t BINARY_PATH_TEXT_BYTES = 64;

// Empty: ""; binary: "<binary [01, 02, 0A]>" over at most 64 bytes; ASCII: up to the first NUL,
// at most size bytes, invalid UTF-8 as U+FFFD; UTF-16: size bytes of little-endian units up to
// the first 0 unit, lone surrogates as U+FFFD; any other type "<invalid>". The guest's size only
// bounds the reading, which goes in small steps and ends at the terminator or unmapped memory.
[[nodiscard]] std::string fs_path_text(memory::GuestMemory& memory, std::uint32_t type,
                                       std::uint32_t size, std::uint32_t address);

}  // namespace velmor::core::services::fs
