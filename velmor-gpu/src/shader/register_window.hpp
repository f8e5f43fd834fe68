// Routing of GPU register writes into the two shader units' register windows.
#pragma once

#include <cstdint>

namespace velmor::gpu::shader {

class ShaderUnit;

inline constexpr std::uint32_t GEOMETRY_WINDOW = 0x280;
inline constexpr std::uint32_t VERTEX_WINDOW = 0x2B0;
inline constexpr std::uint32_t WINDOW_SIZE = 0x2E;
// Bit 0 of this register keeps the geometry unit's program apart from the vertex unit's.
inline constexpr std::uint32_t SEPARATE_GEOMETRY_PROGRAM = 0x244;

// Gives a write to registers 0x280-0x2AD to the geometry unit and 0x2B0-0x2DD to the vertex
// unit. While bit 0 of `register_244` is clear, the vertex unit's program and descriptor writes
// go to the geometry unit too, so both hold the same program. False for any other register.
bool route_register(ShaderUnit& vertex, ShaderUnit& geometry, std::uint32_t register_244,
                    std::uint32_t reg, std::uint32_t value);

}  // namespace velmor::gpu::shader
