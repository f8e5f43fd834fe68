// What names a translated vertex program apart from its module: its reach hash, entry point
// and the semantics of its 24 output components.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmor::gpu::raster::hardware {

inline constexpr std::size_t PROGRAM_SEMANTICS = 24;

struct ProgramKey {
  std::uint64_t reach_hash = 0;
  std::uint32_t entry_point = 0;
  std::array<std::uint32_t, PROGRAM_SEMANTICS> semantics{};

  [[nodiscard]] bool operator==(const ProgramKey& other) const = default;
};

}  // namespace velmor::gpu::raster::hardware
