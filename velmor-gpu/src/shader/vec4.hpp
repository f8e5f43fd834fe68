// The shader's one data type and the sizes of a shader unit's memories and register files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmor::gpu::shader {

// Components x, y, z, w; its debug form is the bracketed list of the four.
using Vec4 = std::array<float, 4>;

inline constexpr std::size_t PROGRAM_SIZE = 4096;
inline constexpr std::size_t DESCRIPTOR_SIZE = 128;
inline constexpr std::size_t FLOAT_UNIFORMS = 96;
inline constexpr std::size_t INPUT_REGISTERS = 16;
inline constexpr std::size_t OUTPUT_REGISTERS = 16;
inline constexpr std::size_t TEMP_REGISTERS = 16;

// The fingerprint hashes four words at a time.
static_assert(PROGRAM_SIZE % 4 == 0 && DESCRIPTOR_SIZE % 4 == 0);

inline constexpr Vec4 ZERO = {0.0F, 0.0F, 0.0F, 0.0F};
// What a temporary holds before the program writes it; titles read r15.w unwritten.
inline constexpr Vec4 TEMP_START = {0.0F, 0.0F, 0.0F, 1.0F};

}  // namespace velmor::gpu::shader

namespace velmor::gpu::shader {

// One vertex's 16 input or output registers.
using Registers = std::array<Vec4, 16>;

}  // namespace velmor::gpu::shader
