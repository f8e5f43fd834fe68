// Scales of new surfaces and the refusal of keys that guest memory or the device cannot hold.
#include "velmor-vulkan/src/renderer/surface_keys.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor-base/src/bytes.hpp"
#include "velmor-memory/physical.hpp"
#include "velmor-vulkan/src/renderer/surface.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Settles, from a key and plain numbers alone, which scales a surface gets and whether the key may
// be used at all. The checks work in 64 bits and return an error text instead of a surface, so a
// caller can refuse a key before allocating for it.
constexpr std::uint32_t BLOOM_MAX_WIDTH = 128;
constexpr std::uint32_t BLOOM_MAX_HEIGHT = 256;

bool fits_guest_memory(std::uint32_t address, std::uint64_t length, const GuestSpans& spans) {
  // The lower bound is tested first, so the subtraction cannot wrap.
  if (address >= GUEST_VRAM_BASE && address - GUEST_VRAM_BASE < memory::VRAM_SIZE) {
    return base::fits(address - GUEST_VRAM_BASE, length, memory::VRAM_SIZE);
  }
  const std::uint64_t window = std::min(LINEAR_WINDOW_BYTES, spans.fcram_size);
  if (address >= spans.linear_base && address - spans.linear_base < window) {
    return base::fits(address - spans.linear_base, length, window);
  }
  // An address in neither region has no known end, so only the length is bounded.
  return length <= LINEAR_WINDOW_BYTES;
}

}  // namespace

SurfaceScales surface_scales(const SurfaceKey& key, std::uint32_t renderer_scale, bool both_blits,
                             bool one_x_bloom, device::TwinScale twin) {
  if (key.tiled && key.width <= BLOOM_MAX_WIDTH && key.height <= BLOOM_MAX_HEIGHT && one_x_bloom) {
    return {1, 1};
  }
  SurfaceScales s{renderer_scale, renderer_scale};
  if (renderer_scale > 1 && both_blits && twin.kind == device::TwinScale::Kind::Cap) {
    // A cap of 2 at scale 4 gives 2, a cap of 8 gives 4, and a cap of 0 is raised to 1.
    s.twin_scale = std::max(1u, std::min(twin.cap, renderer_scale));
  }
  return s;
}

HardwareStatus check_surface_key(const SurfaceKey& key, const GuestSpans& spans,
                                 std::uint32_t scale, std::uint32_t max_image_size) {
  // 65535 x 65535 at 4 bytes is 17179344900, far past 32 bits.
  const std::uint64_t length = std::uint64_t{key.width} * key.height * bytes_per_pixel(key.format);
  if (!fits_guest_memory(key.address, length, spans)) {
    return std::unexpected(fmt::format("a {}x{} buffer at {:08x} does not fit in guest memory",
                                       key.width, key.height, key.address));
  }
  const std::uint64_t side = std::max(key.width, key.height);
  // The longer side decides: 2048 at scale 16 needs 32768.
  if (side * scale > max_image_size) {
    return std::unexpected(fmt::format("a {}x{} buffer is larger than the GPU's images at scale {}",
                                       key.width, key.height, scale));
  }
  return {};
}

}  // namespace velmor::vulkan::renderer
