// The register-file words that CPU vertex and geometry shading read.
#pragma once

#include <cstdint>

namespace velmor::gpu::raster {

inline constexpr std::uint32_t REG_GEOMETRY_STAGE = 0x229;  // bits 0-1: 2 runs geometry programs
inline constexpr std::uint32_t REG_VS_COM_MODE = 0x244;
inline constexpr std::uint32_t REG_VS_OUTPUT_COUNT = 0x24A;  // bits 0-3: outputs per vertex - 1
inline constexpr std::uint32_t REG_GS_CONFIG = 0x252;
inline constexpr std::uint32_t REG_GS_INPUT_CONFIG = 0x289;  // bits 0-3: inputs per invocation - 1
inline constexpr std::uint32_t REG_GS_INPUT_MAP_LOW = 0x28B;
inline constexpr std::uint32_t REG_GS_INPUT_MAP_HIGH = 0x28C;
inline constexpr std::uint32_t REG_GS_OUTPUT_MASK = 0x28D;
inline constexpr std::uint32_t REG_VS_OUTPUT_MASK = 0x2BD;

}  // namespace velmor::gpu::raster
