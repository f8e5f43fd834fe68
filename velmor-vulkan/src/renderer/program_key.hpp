// What names a translated vertex program apart from its module: its reach hash, entry point
// and the semantics of its 24 output components; its 108-byte little-endian form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-base/src/bytes.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::size_t PROGRAM_SEMANTICS = 24;
inline constexpr std::size_t PROGRAM_KEY_BYTES = 8 + 4 + 4 * PROGRAM_SEMANTICS;

struct ProgramKey {
  std::uint64_t reach_hash = 0;
  std::uint32_t entry_point = 0;
  std::array<std::uint32_t, PROGRAM_SEMANTICS> semantics{};

  [[nodiscard]] bool operator==(const ProgramKey& other) const = default;
};

struct ProgramKeyHash {
  [[nodiscard]] std::size_t operator()(const ProgramKey& key) const;
};

// FNV-1a 64 of the 96 semantics bytes, little-endian: the last part of a program file's name.
[[nodiscard]] std::uint64_t semantics_hash(const ProgramKey& key);

// Reach hash, entry point, then the semantics.
void append_program_key(std::vector<std::uint8_t>& out, const ProgramKey& key);
// The key from the first PROGRAM_KEY_BYTES bytes; none when there are fewer.
[[nodiscard]] std::optional<ProgramKey> read_program_key(base::Bytes bytes);

}  // namespace velmor::vulkan::renderer
