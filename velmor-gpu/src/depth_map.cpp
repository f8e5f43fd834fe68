/*
 * Turns raw GPU register words into a DepthMap and prints one as text.
 */
#include "velmor-gpu/src/depth_map.hpp"

#include <fmt/format.h>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-gpu/src/shader/isa/operand_descriptor.hpp"

namespace velmor::gpu {

DepthMap DepthMap::from_regs(std::span<const std::uint32_t> regs) {
  // Indexing is unchecked, so regs must reach word 0x6D; that word's bit 0 is inverted, a set bit
  // giving false.
  return DepthMap{
      .scale = shader::isa::decode_float24(regs[0x4D]),
      .offset = shader::isa::decode_float24(regs[0x4E]),
      .w_buffer = (regs[0x6D] & 1) == 0,
  };
}

std::string debug_string(const DepthMap& map) {
  return fmt::format("DepthMap {{ scale: {}, offset: {}, w_buffer: {} }}", base::debug(map.scale),
                     base::debug(map.offset), map.w_buffer);
}

}  // namespace velmor::gpu
