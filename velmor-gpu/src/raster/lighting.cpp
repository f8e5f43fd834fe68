// Decoding the lighting registers into a draw's set-up, and its one-entry cache.
#include "velmor-gpu/src/raster/lighting.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmor::gpu::raster {
namespace {

// Turns raw register words into a LightingConfig, so that shading and the block writer need not
// read the registers themselves. compile_lighting_cached compares the registers with the key of
// the last set-up and, on a difference, runs LightingConfig::compile, which decodes the lights,
// then the table slots, then which vectors shading must work out. The ranges in for_each_key_range
// have to cover each register that compile reads, or a change to one would be answered with the
// old set-up.
constexpr std::uint32_t REG_LIGHTING_ENABLE = 0x8F;
constexpr std::uint32_t REG_LIGHTS = 0x140;
constexpr std::uint32_t REG_GLOBAL_AMBIENT = 0x1C0;
constexpr std::uint32_t REG_LIGHT_COUNT = 0x1C2;
constexpr std::uint32_t REG_CONFIG0 = 0x1C3;
constexpr std::uint32_t REG_CONFIG1 = 0x1C4;
constexpr std::uint32_t REG_LIGHTING_DISABLE = 0x1C6;
constexpr std::uint32_t REG_LUT_SIGNED = 0x1D0;
constexpr std::uint32_t REG_LUT_INPUT = 0x1D1;
constexpr std::uint32_t REG_LUT_SCALE = 0x1D2;
constexpr std::uint32_t REG_LIGHT_PERMUTATION = 0x1D9;

// Indexed by a three-bit selector. Selectors 4 and 5 give 0, which makes the table's result 0
// while its slot still counts as present.
constexpr std::array<float, 8> SCALES = {1.0F, 2.0F, 4.0F, 8.0F, 0.0F, 0.0F, 0.25F, 0.5F};

bool bit(std::uint32_t word, unsigned n) {
  return ((word >> n) & 1) != 0;
}

Vec3 light_colour_from_word(std::uint32_t word) {
  // 10-bit fields over 255: a field above 255 gives more than 1.
  return {static_cast<float>((word >> 20) & 0x3FF) / 255.0F,
          static_cast<float>((word >> 10) & 0x3FF) / 255.0F,
          static_cast<float>(word & 0x3FF) / 255.0F};
}

float spot_component(std::uint32_t bits13) {
  // Sign-extends 13 bits: 0x1FFF becomes 0x0FFF after the flip and -1 after the subtraction, while
  // 0x07FF comes out as 2047, which is 1.0.
  const auto value = static_cast<std::int32_t>((bits13 & 0x1FFF) ^ 0x1000) - 0x1000;
  return static_cast<float>(value) / 2047.0F;
}

// A zero vector divides 0 by 0 and gives NaN in all three components.
Vec3 over_length(const Vec3& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / length, v[1] / length, v[2] / length};
}

LightSetup decode_light(std::span<const std::uint32_t, 768> regs, std::uint32_t number,
                        std::uint32_t config, std::uint32_t config1) {
  // Each light owns 16 words, so word 9 of light 5 is register 0x140 + 0x50 + 9 = 0x199.
  const auto word = [&](std::uint32_t k) { return regs[REG_LIGHTS + 16 * number + k]; };
  LightSetup light;
  light.number = number;
  // The bits in config1 are disable bits: a set bit turns the feature off. With attenuation off,
  // bias and scale stay 0 whatever their registers hold.
  light.attenuation = bit(config1, 24 + number) ? 0 : 1;
  if (light.attenuation != 0) {
    light.attenuation_bias = lighting_float20(word(10));
    light.attenuation_scale = lighting_float20(word(11));
  }
  light.specular0 = light_colour_from_word(word(0));
  light.specular1 = light_colour_from_word(word(1));
  light.diffuse = light_colour_from_word(word(2));
  light.ambient = light_colour_from_word(word(3));
  light.position = {lighting_half_float(word(4) & 0xFFFF), lighting_half_float(word(4) >> 16),
                    lighting_half_float(word(5) & 0xFFFF)};
  light.direction = over_length(light.position);
  light.spot_direction = {spot_component(word(6)), spot_component(word(6) >> 16),
                          spot_component(word(7))};
  const std::uint32_t flags = word(9);
  light.directional = bit(flags, 0) ? 1 : 0;
  light.two_sided = bit(flags, 1) ? 1 : 0;
  light.geometric0 = bit(flags, 2) ? 1 : 0;
  light.geometric1 = bit(flags, 3) ? 1 : 0;
  // Configurations 2 and 3 are also the ones for which available() withholds the spot table. The
  // two must agree, because shade looks the table up on this flag alone.
  light.spot = !bit(config1, 8 + number) && config != 2 && config != 3 ? 1 : 0;
  light.shadow = bit(config1, number) ? 0 : 1;
  return light;
}

// Which tables a table configuration offers, before the disable bits.
struct Availability {
  bool d0, d1, fr, rr, rg_rb, sp;
};

// Configuration 0 offers D0, RR and SP, configuration 1 offers FR, RR and SP, and configuration 8
// offers all seven.
Availability available(std::uint32_t config) {
  return {config != 1,
          config != 0 && config != 1 && config != 5,
          config == 1 || config == 3 || config >= 5,
          config != 3,
          config == 4 || config == 5 || config == 8,
          config != 2 && config != 3};
}

// A slot's fields sit at `shift` in 0x1D1 and 0x1D2; its signed bit is shift + 1 in 0x1D0.
LutSlot decode_slot(std::span<const std::uint32_t, 768> regs, unsigned shift, bool present) {
  // An absent slot keeps its defaults, so leftover input and scale bits do not reach the set-up.
  if (!present) return {};
  LutSlot slot;
  slot.input = (regs[REG_LUT_INPUT] >> shift) & 7;
  slot.scale = SCALES[(regs[REG_LUT_SCALE] >> shift) & 7];
  // A set register bit means signed, although the constant LUT_SIGNED is 0.
  slot.mode = bit(regs[REG_LUT_SIGNED], shift + 1) ? LUT_SIGNED : LUT_UNSIGNED;
  return slot;
}

}  // namespace

float lighting_half_float(std::uint32_t bits) {
  // Zero needs its own path: the exponent shift below would turn it into 2^-15. The sign is kept.
  if ((bits & 0x7FFF) == 0) return std::bit_cast<float>((bits & 0x8000) << 16);
  const std::uint32_t exponent = (bits >> 10) & 0x1F;
  // Moves the exponent bias from 15 to 127: 0x3C00 has exponent 15, which becomes 127 and gives
  // 1.0. Exponent 31 maps to 255 so that infinity and NaN survive.
  const std::uint32_t wide = exponent == 31 ? 255 : exponent + 112;
  return std::bit_cast<float>((bits & 0x8000) << 16 | wide << 23 | (bits & 0x3FF) << 13);
}

float lighting_float20(std::uint32_t bits) {
  if ((bits & 0x7FFFF) == 0) return std::bit_cast<float>((bits & 0x80000) << 12);
  const std::uint32_t exponent = (bits >> 12) & 0x7F;
  // The bias goes from 63 to 127 here: 0x3F000 has exponent 63, which becomes 127 and gives 1.0.
  const std::uint32_t wide = exponent == 127 ? 255 : exponent + 64;
  return std::bit_cast<float>((bits & 0x80000) << 12 | wide << 23 | (bits & 0xFFF) << 11);
}

std::optional<LightingConfig> LightingConfig::compile(std::span<const std::uint32_t, 768> regs) {
  if (!bit(regs[REG_LIGHTING_ENABLE], 0) || bit(regs[REG_LIGHTING_DISABLE], 0)) {
    return std::nullopt;
  }
  LightingConfig c;
  const std::uint32_t config0 = regs[REG_CONFIG0];
  const std::uint32_t config1 = regs[REG_CONFIG1];
  c.config = (config0 >> 4) & 0xF;
  // The register holds the count less one, so the result is 1 to 8 and stays within MAX_LIGHTS.
  c.count = (regs[REG_LIGHT_COUNT] & 7) + 1;
  bool any_spot = false;
  for (std::size_t i = 0; i < c.count; ++i) {
    // Nibble i names the light for slot i: with two lights, 0x25 puts light 5 in slot 0 and light
    // 2 in slot 1. Slot order matters, since shade takes Fresnel from the last slot.
    const std::uint32_t number = (regs[REG_LIGHT_PERMUTATION] >> (4 * i)) & 7;
    c.lights[i] = decode_light(regs, number, c.config, config1);
    any_spot = any_spot || c.lights[i].spot != 0;
  }

  const std::uint32_t bump = (config0 >> 28) & 3;
  // Mode 3 is treated as no bump mapping.
  c.bump_mode = bump == 1 || bump == 2 ? static_cast<std::uint8_t>(bump) : 0;
  c.bump_unit = (config0 >> 22) & 3;
  c.recompute_z = bit(config0, 30) ? 0 : 1;
  c.shadow_unit = (config0 >> 24) & 3;
  c.shadow_invert = bit(config0, 18) ? 1 : 0;
  c.shadow_primary = bit(config0, 16) ? 1 : 0;
  c.shadow_secondary = bit(config0, 17) ? 1 : 0;
  // Three states: SHADOW_OFF when bit 0 is clear, else bit 19, which says whether shadow also
  // scales the alphas.
  c.shadow_state = bit(config0, 0) ? (bit(config0, 19) ? 1 : 0) : SHADOW_OFF;

  const Availability a = available(c.config);
  c.d0 = decode_slot(regs, 0, a.d0 && !bit(config1, 16));
  c.d1 = decode_slot(regs, 4, a.d1 && !bit(config1, 17));
  c.fr = decode_slot(regs, 12, a.fr && !bit(config1, 19));
  c.rr = decode_slot(regs, 24, a.rr && !bit(config1, 20));
  c.rg = decode_slot(regs, 20, a.rg_rb && !bit(config1, 21));
  c.rb = decode_slot(regs, 16, a.rg_rb && !bit(config1, 22));
  // SP follows the lights instead of a disable bit of its own, so this has to come after the light
  // loop.
  c.sp = decode_slot(regs, 8, a.sp && any_spot);

  bool half = false;
  bool view = false;
  for (const LutSlot* slot : c.slots_in_order()) {
    if (!slot->present()) continue;
    // Inputs 0 and 1 use the half vector; input 5 does so only in configuration 8 and reads 0
    // elsewhere.
    half = half || slot->input == 0 || slot->input == 1 || (slot->input == 5 && c.config == 8);
    view = view || slot->input == 1 || slot->input == 2;
  }
  for (std::size_t i = 0; i < c.count; ++i) {
    // The geometric factor divides by the squared length of L + V, which shade works out only
    // along with the half vector.
    half = half || c.lights[i].geometric0 != 0 || c.lights[i].geometric1 != 0;
  }
  c.need_half = half ? 1 : 0;
  // The half vector is built from the normalised view, so needing it implies needing the view.
  c.need_view = half || view ? 1 : 0;

  c.global_ambient = light_colour_from_word(regs[REG_GLOBAL_AMBIENT]);
  c.fresnel_primary = bit(config0, 2) ? 1 : 0;
  c.fresnel_secondary = bit(config0, 3) ? 1 : 0;
  c.clamp_highlights = bit(config0, 27) ? 1 : 0;
  return c;
}

namespace {

// Visits the key's register ranges in key order.
template <class F>
bool for_each_key_range(F&& f) {
  // The && chain stops at the first range whose visitor returns false. The counts add up to
  // LIGHTING_KEY_WORDS, 139. Register 0x1C5 is left out because table writes advance it and
  // compile does not read it.
  return f(REG_LIGHTING_ENABLE, 1) && f(REG_LIGHTS, REG_CONFIG1 - REG_LIGHTS + 1) &&
         f(REG_LIGHTING_DISABLE, 1) && f(REG_LUT_SIGNED, 3) && f(REG_LIGHT_PERMUTATION, 1);
}

}  // namespace

LightingKey lighting_key(std::span<const std::uint32_t, 768> regs) {
  LightingKey key{};
  auto out = key.begin();
  for_each_key_range([&](std::uint32_t first, std::uint32_t count) {
    out = std::copy_n(regs.begin() + first, count, out);
    return true;
  });
  return key;
}

const std::optional<LightingConfig>& compile_lighting_cached(
    LightingCache& cache, std::span<const std::uint32_t, 768> regs) {
  // Compared in place: a draw with unchanged registers builds no key.
  auto cached = cache.key.begin();
  const bool same =
      cache.valid && for_each_key_range([&](std::uint32_t first, std::uint32_t count) {
        // Walks the stored key in step with the ranges, so it relies on lighting_key having filled
        // it in the same order.
        const bool equal = std::equal(regs.begin() + first, regs.begin() + first + count, cached);
        cached += count;
        return equal;
      });
  if (!same) {
    // An absent result is cached too, so draws with lighting off do not compile again.
    cache.config = LightingConfig::compile(regs);
    cache.key = lighting_key(regs);
    cache.valid = true;
  }
  return cache.config;
}

}  // namespace velmor::gpu::raster
