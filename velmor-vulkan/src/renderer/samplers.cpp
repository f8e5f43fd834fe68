// The sampler cache.
#include "velmor-vulkan/src/renderer/samplers.hpp"

#include <algorithm>
#include <cmath>

#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"

namespace velmor::vulkan::renderer {
namespace {

VkSamplerAddressMode address_mode(std::uint8_t wrap) {
  switch (wrap) {
    case 2:
      return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case 3:
      return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    default:
      // Border clamping included: the guest's border colour is not modelled.
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  }
}

}  // namespace

float effective_anisotropy(std::uint8_t level, float device_max, const SamplerState& state) {
  const bool used = (state.filter & FILTER_MIN_LINEAR) != 0 && state.mips != 0;
  if (!used || level < 2) return 1.0f;
  // Written as a negation so that a NaN limit turns filtering off too. Past this line both
  // operands of the minimum exceed 1, so the result is either exactly 1 or above it, which is what
  // sampler_info tests.
  if (!(device_max > 1.0f)) return 1.0f;
  return std::min(static_cast<float>(level), device_max);
}

// Takes the effective anisotropy, not the user's level, so states that cannot use it keep one key
// at every level. The clamp comes before the cast because converting an out-of-range float to an
// 8-bit integer is undefined.
SamplerKey sampler_key(const SamplerState& state, float anisotropy) {
  return SamplerKey{
      .mips = state.mips,
      .lod_bias = state.lod_bias,
      .wrap_s = state.wrap_s,
      .wrap_t = state.wrap_t,
      .filter = state.filter,
      .anisotropy = static_cast<std::uint8_t>(std::clamp(std::round(anisotropy), 0.0f, 255.0f)),
  };
}

VkSamplerCreateInfo sampler_info(const SamplerState& state, float anisotropy,
                                 std::optional<float> mip_bias, bool no_mips) {
  const bool mips = state.mips != 0;
  auto info = device::vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  info.magFilter = (state.filter & FILTER_MAG_LINEAR) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.minFilter = (state.filter & FILTER_MIN_LINEAR) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  // Linear minification alone is enough to blend between levels: filter 2 with mips gives LINEAR
  // even though the mip bit is clear.
  info.mipmapMode = mips && (state.filter & (FILTER_MIN_LINEAR | FILTER_MIP_LINEAR))
                        ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                        : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = address_mode(state.wrap_s);
  info.addressModeV = address_mode(state.wrap_t);
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // The override is tested for presence, not value, so a bias of 0 also replaces the unit's.
  // Otherwise -384 becomes -384 / 256 = -1.5.
  info.mipLodBias =
      mip_bias ? *mip_bias : (mips ? static_cast<float>(state.lod_bias) / 256.0f : 0.0f);
  info.anisotropyEnable = anisotropy > 1.0f ? VK_TRUE : VK_FALSE;
  info.maxAnisotropy = anisotropy > 1.0f ? anisotropy : 0.0f;
  info.compareEnable = VK_FALSE;
  info.minLod = 0.0f;
  // Vulkan clamps the level after adding the bias, so at 0 no bias can leave the base level.
  info.maxLod = no_mips ? 0.0f : static_cast<float>(state.mips);
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  info.unnormalizedCoordinates = VK_FALSE;
  return info;
}

std::size_t SamplerKeyHash::operator()(const SamplerKey& k) const noexcept {
  std::size_t h = std::hash<std::uint32_t>{}(k.mips);
  // The bias goes through uint16_t first: -384 becomes 0xFE80, where sign extension would
  // overwrite the fields above it.
  const std::uint64_t rest = static_cast<std::uint16_t>(k.lod_bias) |
                             (std::uint64_t{k.wrap_s} << 16) | (std::uint64_t{k.wrap_t} << 24) |
                             (std::uint64_t{k.filter} << 32) | (std::uint64_t{k.anisotropy} << 40);
  return h ^ (std::hash<std::uint64_t>{}(rest) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2));
}

HardwareResult<VkSampler> SamplerCache::sampler_for(const RendererDevice& d,
                                                    const SamplerState& state) {
  const float anisotropy = effective_anisotropy(anisotropy_, d.max_anisotropy, state);
  const SamplerKey key = sampler_key(state, anisotropy);
  if (const auto at = samplers_.find(key); at != samplers_.end()) return at->second;
  // The two switches are not in the key. That holds only because they keep one value for the whole
  // process.
  const auto info = sampler_info(state, anisotropy, device::mip_bias(), device::no_mips());
  VkSampler sampler = VK_NULL_HANDLE;
  if (const VkResult r = d.v10.vkCreateSampler(d.device, &info, nullptr, &sampler);
      r != VK_SUCCESS) {
    return std::unexpected(device::vk_failure("create a sampler", r));
  }
  samplers_.emplace(key, sampler);
  return sampler;
}

// The handles must go back to the device that made them, once the GPU has finished with them.
// Clearing the map lets a later sampler_for create afresh instead of returning a dead handle.
void SamplerCache::destroy(const RendererDevice& d) {
  for (const auto& [key, sampler] : samplers_) d.v10.vkDestroySampler(d.device, sampler, nullptr);
  samplers_.clear();
}

}  // namespace velmor::vulkan::renderer
