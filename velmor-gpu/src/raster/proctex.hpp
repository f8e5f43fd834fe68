// The procedural texture of a draw and its per-fragment evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "velmor-gpu/src/raster/colour.hpp"
#include "velmor-gpu/src/raster/proctex_luts.hpp"

namespace velmor::gpu::raster {

// The register words of the unit, captured once per draw; absent while the unit is off.
struct ProcTexState {
  const ProcTexLuts* luts = nullptr;
  std::uint32_t u_noise = 0;     // 0xA9
  std::uint32_t v_noise = 0;     // 0xAA
  std::uint32_t config = 0;      // 0xA8
  std::uint32_t frequency = 0;   // 0xAB
  std::uint32_t lut_config = 0;  // 0xAC
  std::uint32_t lut_offset = 0;  // 0xAD

  [[nodiscard]] static std::optional<ProcTexState> from_regs(
      const ProcTexLuts& luts, std::span<const std::uint32_t, 768> regs);

  // The colour at texture coordinate (u, v), each channel in [0, 1].
  [[nodiscard]] Rgba sample(float u, float v) const;
};

// The texture coordinate the unit reads: 0-2, from 0x80 bits 8-9, 3 taken as 2.
[[nodiscard]] std::uint8_t proctex_coordinate(std::span<const std::uint32_t, 768> regs);

// The noise frequency's 16-bit float: exponent 0 is denormal, 31 is not special.
[[nodiscard]] float proctex_half_float(std::uint32_t bits);

}  // namespace velmor::gpu::raster
