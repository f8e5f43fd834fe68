// Samplers by the guest's texture sampling state, made once each and kept for the renderer's
// life, with the user's anisotropic filtering level.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::vulkan::renderer {

// Filter bits: 0 magnification linear, 1 minification linear, 2 linear between mip levels.
inline constexpr std::uint8_t FILTER_MAG_LINEAR = 1;
inline constexpr std::uint8_t FILTER_MIN_LINEAR = 2;
inline constexpr std::uint8_t FILTER_MIP_LINEAR = 4;

// What a sampler is made from: the texture unit's state and the anisotropy in force.
struct SamplerState {
  std::uint8_t filter = 0;
  std::uint8_t wrap_s = 0;  // 2 repeat, 3 mirrored repeat, anything else clamped to the edge
  std::uint8_t wrap_t = 0;
  std::uint32_t mips = 0;
  std::int16_t lod_bias = 0;  // in 1/256
};

struct SamplerKey {
  std::uint32_t mips = 0;
  std::int16_t lod_bias = 0;
  std::uint8_t wrap_s = 0;
  std::uint8_t wrap_t = 0;
  std::uint8_t filter = 0;
  std::uint8_t anisotropy = 0;  // rounded, 0-255

  friend bool operator==(const SamplerKey&, const SamplerKey&) = default;
};

struct SamplerKeyHash {
  std::size_t operator()(const SamplerKey& k) const noexcept;
};

// The anisotropy a sampler gets: the level up to the device's limit, only for linear
// minification with mips; 1 means off.
[[nodiscard]] float effective_anisotropy(std::uint8_t level, float device_max,
                                         const SamplerState& state);

[[nodiscard]] SamplerKey sampler_key(const SamplerState& state, float anisotropy);

// The sampler's description; `mip_bias` replaces every sampler's bias, `no_mips` keeps every
// sampler at level 0.
[[nodiscard]] VkSamplerCreateInfo sampler_info(const SamplerState& state, float anisotropy,
                                               std::optional<float> mip_bias, bool no_mips);

class SamplerCache {
 public:
  // Reads VELMOR_MIP_BIAS and VELMOR_NO_MIPS (once per process).
  [[nodiscard]] HardwareResult<VkSampler> sampler_for(const RendererDevice& device,
                                                      const SamplerState& state);
  // 1 to 16.
  void set_anisotropy(std::uint8_t level) { anisotropy_ = level; }
  [[nodiscard]] std::uint8_t anisotropy() const { return anisotropy_; }
  [[nodiscard]] std::size_t size() const { return samplers_.size(); }
  void destroy(const RendererDevice& device);

 private:
  std::unordered_map<SamplerKey, VkSampler, SamplerKeyHash> samplers_;
  std::uint8_t anisotropy_ = 1;
};

}  // namespace velmor::vulkan::renderer
