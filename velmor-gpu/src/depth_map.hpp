// How a fragment's interpolated depth becomes the stored depth.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmor::gpu {

struct DepthMap {
  float scale = 0.0F;     // register 0x4D, float24
  float offset = 0.0F;    // register 0x4E, float24
  bool w_buffer = false;  // register 0x6D bit 0 clear

  [[nodiscard]] static DepthMap from_regs(std::span<const std::uint32_t> regs);

  bool operator==(const DepthMap&) const = default;
};

[[nodiscard]] std::string debug_string(const DepthMap& map);

}  // namespace velmor::gpu
