// Fragment lighting: the per-draw set-up decoded from the lighting registers (with a one-entry
// cache), the per-fragment evaluation, and the block and key the hardware renderer reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/raster/colour.hpp"
#include "velmor-gpu/src/raster/lighting_luts.hpp"

namespace velmor::gpu::raster {

using Vec3 = std::array<float, 3>;

inline constexpr std::uint8_t LUT_SIGNED = 0;
inline constexpr std::uint8_t LUT_UNSIGNED = 1;
inline constexpr std::uint8_t LUT_ABSENT = 2;

inline constexpr std::uint8_t SHADOW_OFF = 2;
inline constexpr std::size_t MAX_LIGHTS = 8;
inline constexpr std::size_t LIGHTING_BLOCK_WORDS = 328;

// How one table is used.
struct LutSlot {
  std::uint32_t input = 0;  // 0-7
  float scale = 1.0F;
  std::uint8_t mode = LUT_ABSENT;

  [[nodiscard]] bool present() const { return mode != LUT_ABSENT; }
  friend bool operator==(const LutSlot&, const LutSlot&) = default;
};

struct LightSetup {
  std::uint64_t number = 0;
  std::uint32_t attenuation = 0;
  float attenuation_bias = 0.0F;
  float attenuation_scale = 0.0F;
  Vec3 specular0{};
  Vec3 specular1{};
  Vec3 diffuse{};
  Vec3 ambient{};
  Vec3 position{};
  Vec3 direction{};  // the position over its length, for a directional light
  Vec3 spot_direction{};
  std::uint8_t directional = 0;
  std::uint8_t two_sided = 0;
  std::uint8_t geometric0 = 0;
  std::uint8_t geometric1 = 0;
  std::uint8_t spot = 0;
  std::uint8_t shadow = 0;

  friend bool operator==(const LightSetup&, const LightSetup&) = default;
};

// The vectors of one fragment and light that a table lookup reads.
struct LightingVectors {
  Vec3 normal{};          // N
  Vec3 half{};            // H
  Vec3 view{};            // V, normalised
  Vec3 light{};           // L
  Vec3 tangent{};         // T
  Vec3 spot_direction{};  // D
};

struct LightingColours {
  Rgba primary{};
  Rgba secondary{};
};

struct LightingConfig {
  std::array<LightSetup, MAX_LIGHTS> lights{};
  std::uint8_t bump_mode = 0;  // 0 none, 1 normal map, 2 tangent map
  std::uint8_t recompute_z = 0;
  std::uint64_t bump_unit = 0;
  std::uint64_t shadow_unit = 0;
  std::uint8_t shadow_invert = 0;
  std::uint8_t shadow_primary = 0;
  std::uint8_t shadow_secondary = 0;
  std::uint8_t shadow_state = SHADOW_OFF;  // else the shadow-on-alpha bit
  std::uint64_t count = 1;
  LutSlot sp, d0, d1, fr, rr, rg, rb;
  Vec3 global_ambient{};
  std::uint32_t config = 0;
  std::uint8_t fresnel_primary = 0;
  std::uint8_t fresnel_secondary = 0;
  std::uint8_t clamp_highlights = 0;
  std::uint8_t need_half = 0;
  std::uint8_t need_view = 0;

  // Absent while lighting is off.
  [[nodiscard]] static std::optional<LightingConfig> compile(
      std::span<const std::uint32_t, 768> regs);

  // The primary and secondary colour of a fragment, in 8-bit steps. `textures` are units 0-2
  // and the procedural texture.
  [[nodiscard]] LightingColours shade(const LightingLuts& luts, const Rgba& quaternion,
                                      const Vec3& view, const std::array<Rgba, 4>& textures) const;

  // One table lookup for `light` through `slot` in table `table`.
  [[nodiscard]] float lookup(const LightingLuts& luts, const LightingVectors& vectors,
                             const LightSetup& light, const LutSlot& slot, std::size_t table) const;

  // The 328-word block of the hardware renderer's shaders.
  void append_key_words(std::vector<std::uint32_t>& words) const;
  // The 64-bit key of the hardware renderer's pipelines.
  [[nodiscard]] std::uint64_t lut_inputs() const;

  // The slots in block order: D0, D1, FR, RR, RG, RB, SP.
  [[nodiscard]] std::array<const LutSlot*, 7> slots_in_order() const {
    return {&d0, &d1, &fr, &rr, &rg, &rb, &sp};
  }

  friend bool operator==(const LightingConfig&, const LightingConfig&) = default;
};

// 0x8F, 0x140-0x1C4, 0x1C6, 0x1D0-0x1D2, 0x1D9.
inline constexpr std::size_t LIGHTING_KEY_WORDS = 1 + 0x85 + 1 + 3 + 1;
using LightingKey = std::array<std::uint32_t, LIGHTING_KEY_WORDS>;

[[nodiscard]] LightingKey lighting_key(std::span<const std::uint32_t, 768> regs);

struct LightingCache {
  bool valid = false;
  LightingKey key{};
  std::optional<LightingConfig> config;

  void clear() { valid = false; }
};

// The draw's set-up: the cached one when the key matches, else compiled and kept; absent while
// lighting is off. The reference stays valid until the next call with this cache.
[[nodiscard]] const std::optional<LightingConfig>& compile_lighting_cached(
    LightingCache& cache, std::span<const std::uint32_t, 768> regs);

// The lighting registers' 16-bit and 20-bit floats, widened to f32.
[[nodiscard]] float lighting_half_float(std::uint32_t bits);
[[nodiscard]] float lighting_float20(std::uint32_t bits);

}  // namespace velmor::gpu::raster
