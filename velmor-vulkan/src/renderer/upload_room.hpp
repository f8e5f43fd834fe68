// Room in a batch's upload buffer: each upload takes the next free byte rounded up to its
// alignment.
#pragma once

#include <cstdint>
#include <string_view>

#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::vulkan::renderer {

// The offset of `size` bytes at a multiple of `align` after the `used` bytes, `used` moved past
// them; past `capacity` "a draw needs {} more bytes than a batch has" (the bytes asked) and
// `used` as it was. Sizes in 64 bits: 96 bytes times a guest's vertex count can pass 2^32.
[[nodiscard]] HardwareResult<std::uint64_t> reserve_upload(std::uint64_t& used, std::uint64_t size,
                                                           std::uint64_t align,
                                                           std::uint64_t capacity);

}  // namespace velmor::vulkan::renderer
