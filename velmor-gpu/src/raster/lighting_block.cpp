// The lighting set-up as the hardware renderer reads it: a block of words and a pipeline key.
#include <bit>

#include "velmor-gpu/src/raster/lighting.hpp"

namespace velmor::gpu::raster {
namespace {

// Packs a compiled LightingConfig in two forms: append_key_words writes its values as a 328-word
// block, and lut_inputs folds its modes and switches into a 64-bit key. Both take the table slots
// from slots_in_order, so a position means the same table in each. The block is 8 header words, 28
// slot words, 4 ambient words and 36 words for each of 8 lights.
std::uint32_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

// The trailing 0 pads each vector to four words.
void append_vec(std::vector<std::uint32_t>& words, const Vec3& v) {
  words.insert(words.end(), {bits(v[0]), bits(v[1]), bits(v[2]), 0});
}

}  // namespace

void LightingConfig::append_key_words(std::vector<std::uint32_t>& words) const {
  words.reserve(words.size() + LIGHTING_BLOCK_WORDS);
  // Stays 0 with bump mapping off, so an unused unit leaves no trace. Mode 1 on unit 2 without
  // recomputed z gives 0x21.
  std::uint32_t bump_word = 0;
  if (bump_mode == 1) {
    bump_word = 1 | static_cast<std::uint32_t>(bump_unit) << 4 |
                static_cast<std::uint32_t>(recompute_z) << 8;
  } else if (bump_mode == 2) {
    bump_word = 2 | static_cast<std::uint32_t>(bump_unit) << 4;
  }
  std::uint32_t shadow_word = 0;
  if (shadow_state != SHADOW_OFF) {
    // Unit 1 with invert, primary and the alpha bit gives 0x1 + 0x10 + 0x100 + 0x200 + 0x800 =
    // 0xB11.
    shadow_word = 1 | static_cast<std::uint32_t>(shadow_unit) << 4 |
                  std::uint32_t{shadow_invert} << 8 | std::uint32_t{shadow_primary} << 9 |
                  std::uint32_t{shadow_secondary} << 10 | std::uint32_t{shadow_state} << 11;
  }
  words.insert(words.end(), {config, static_cast<std::uint32_t>(count), bump_word, shadow_word});
  words.insert(words.end(), {fresnel_primary, fresnel_secondary, clamp_highlights,
                             std::uint32_t{need_half} + 2 * std::uint32_t{need_view}});
  for (const LutSlot* slot : slots_in_order()) {
    if (slot->present()) {
      words.insert(words.end(), {1, slot->input, slot->mode, bits(slot->scale)});
    } else {
      words.insert(words.end(), {0, 0, 0, 0});
    }
  }
  append_vec(words, global_ambient);
  for (std::size_t i = 0; i < MAX_LIGHTS; ++i) {
    // Unused lights are written as zeros, which keeps the block's size fixed whatever the count.
    if (i >= count) {
      words.insert(words.end(), 36, 0);
      continue;
    }
    const LightSetup& light = lights[i];
    append_vec(words, light.specular0);
    append_vec(words, light.specular1);
    append_vec(words, light.diffuse);
    append_vec(words, light.ambient);
    append_vec(words, light.position);
    append_vec(words, light.direction);
    append_vec(words, light.spot_direction);
    if (light.attenuation != 0) {
      words.insert(words.end(),
                   {bits(light.attenuation_bias), bits(light.attenuation_scale), 0, 0});
    } else {
      words.insert(words.end(), {0, 0, 0, 0});
    }
    // Bits 0-3 keep the order of the light's own flag register; attenuation, spot and shadow
    // follow in bits 4-6.
    const std::uint32_t flags =
        std::uint32_t{light.directional} | std::uint32_t{light.two_sided} << 1 |
        std::uint32_t{light.geometric0} << 2 | std::uint32_t{light.geometric1} << 3 |
        (light.attenuation != 0 ? 1u : 0u) << 4 | std::uint32_t{light.spot} << 5 |
        std::uint32_t{light.shadow} << 6;
    words.insert(words.end(), {flags, static_cast<std::uint32_t>(light.number), 0, 0});
  }
}

std::uint64_t LightingConfig::lut_inputs() const {
  // Bit 0 is set in every key, so a key is never 0. A count of 8 still fits bits 1-4.
  std::uint64_t key = 1 | (count & 0xF) << 1;
  const auto slots = slots_in_order();
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (!slots[k]->present()) continue;
    // For slot k, presence goes in bits 5-11, the mode in 12-18 and the three-bit input from bit
    // 32 up: SP, with k = 6, has its input at bit 50. Scales are left out and travel only in the
    // block.
    key |= std::uint64_t{1} << (5 + k);
    key |= std::uint64_t{slots[k]->mode & 1u} << (12 + k);
    key |= std::uint64_t{slots[k]->input & 7} << (32 + 3 * k);
  }
  key |= std::uint64_t{config & 0xF} << 19;
  key |= std::uint64_t{need_half} << 23;
  key |= std::uint64_t{need_view} << 24;
  key |= std::uint64_t{bump_mode & 3u} << 25;
  key |= std::uint64_t{shadow_state != SHADOW_OFF ? 1u : 0u} << 27;
  key |= std::uint64_t{fresnel_primary} << 28;
  key |= std::uint64_t{fresnel_secondary} << 29;
  key |= std::uint64_t{clamp_highlights} << 30;
  return key;
}

}  // namespace velmor::gpu::raster
