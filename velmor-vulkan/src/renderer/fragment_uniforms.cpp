// The fragment uniform block, its key words and its upload.
#include "velmor-vulkan/src/renderer/fragment_uniforms.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/renderer/upload_room.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Turns a draw's registers into its fragment uniform block, derives the pipeline key's fragment
// words, and places the block in a batch's upload buffer. The block must be built before the key,
// because fragment_key_words reads the texture-unit and depth-mode words back from it. The upload
// compares whole blocks, so equal blocks in a row share one offset.
constexpr std::array<std::uint32_t, 6> STAGE_BASES = {0xC0, 0xC8, 0xD0, 0xD8, 0xF0, 0xF8};
constexpr std::array<std::uint32_t, 3> UNIT_BASES = {0x81, 0x91, 0x99};

// Per stage: source, operand, function and scale registers (base + 0, 1, 2, 4) as the shader
// reads them.
constexpr std::array<std::uint32_t, 4> STAGE_MASKS = {0x0FFF0FFF, 0x00777FFF, 0x000F000F,
                                                      0x00030003};
// Offset 3 is absent: that register goes into the uniform block alone, so changing it leaves the
// key as it was.
constexpr std::array<std::uint32_t, 4> STAGE_OFFSETS = {0, 1, 2, 4};

}  // namespace

void build_fragment_uniforms(std::span<const std::uint32_t, REGISTER_WORDS> regs,
                             const FragmentExtras& extras, FragmentUniforms& out) {
  // Zeroing comes first because the storage is reused: gaps and the tail of a short lighting block
  // must not keep an earlier draw's words.
  out.assign(FRAGMENT_UNIFORM_COUNT, 0);
  for (std::size_t s = 0; s < STAGE_BASES.size(); ++s) {
    for (std::size_t k = 0; k < 5; ++k) out[8 * s + k] = regs[STAGE_BASES[s] + k];
  }
  out[UNIFORM_BUFFER_UPDATE] = regs[0xE0];
  out[UNIFORM_BUFFER_COLOUR] = regs[0xFD];
  out[UNIFORM_ALPHA_TEST] = regs[0x104];
  // The register's low three bits give way to the bound units: 0x2007 with bound_units 1 becomes
  // 0x2001.
  out[UNIFORM_TEXTURE_UNITS] = (regs[0x80] & ~7U) | extras.bound_units;
  for (std::size_t u = 0; u < UNIT_BASES.size(); ++u) {
    out[52 + 4 * u] = regs[UNIT_BASES[u] + 2];
    out[53 + 4 * u] = regs[UNIT_BASES[u]];
    out[54 + 4 * u] = (extras.direct_units >> u) & 1;
  }
  out[UNIFORM_DEPTH_MODE] = extras.depth_mode;
  out[65] = extras.lighting.empty() ? 0 : 1;
  out[66] = std::bit_cast<std::uint32_t>(extras.depth_map.scale);
  out[67] = std::bit_cast<std::uint32_t>(extras.depth_map.offset);
  // At most 396 - 68 = 328 words are copied, so lighting cannot run into the words that follow it.
  const std::size_t lit =
      std::min<std::size_t>(extras.lighting.size(), UNIFORM_PROCTEX - UNIFORM_LIGHTING);
  std::copy_n(extras.lighting.begin(), lit, out.begin() + UNIFORM_LIGHTING);
  for (std::size_t k = 0; k < 6; ++k) out[UNIFORM_PROCTEX + k] = regs[0xA8 + k];
  out[UNIFORM_FOG_COLOUR] = regs[0xE1];
}

std::array<std::uint32_t, FRAGMENT_WORDS> fragment_key_words(
    std::span<const std::uint32_t, REGISTER_WORDS> regs, std::span<const std::uint32_t> uniforms,
    bool lit, bool depth_in_shader, std::uint64_t lut_inputs) {
  std::array<std::uint32_t, FRAGMENT_WORDS> k{};
  for (std::size_t field = 0; field < STAGE_OFFSETS.size(); ++field) {
    for (std::size_t s = 0; s < STAGE_BASES.size(); ++s) {
      // Field 1 of stage 2 lands in word 8, as regs[0xD1] & 0x00777FFF.
      k[6 * field + s] = regs[STAGE_BASES[s] + STAGE_OFFSETS[field]] & STAGE_MASKS[field];
    }
  }
  k[24] = regs[0xE0] & 0xFF00;
  k[WORD_TEXTURE_UNITS] = uniforms[UNIFORM_TEXTURE_UNITS] & 0x2707;
  k[WORD_LIGHTING] = lit ? 1 : 0;
  k[27] = regs[0x104] & 0x71;
  k[WORD_DEPTH_MODES] =
      uniforms[UNIFORM_DEPTH_MODE] | (depth_in_shader ? DEPTH_MODE_WRITES_DEPTH : 0);
  k[WORD_STAND_IN] = 0;
  k[WORD_LIGHTING_KEY] = static_cast<std::uint32_t>(lut_inputs);
  k[WORD_LIGHTING_KEY + 1] = static_cast<std::uint32_t>(lut_inputs >> 32);
  return k;
}

HardwareResult<std::uint64_t> upload_fragment_uniforms(const GpuBuffer& upload, std::uint64_t& used,
                                                       UniformPair& pair, std::uint64_t bytes,
                                                       std::uint64_t align) {
  if (pair.last_offset && pair.last == pair.next) return *pair.last_offset;
  VELMOR_TRY(const std::uint64_t at, reserve_upload(used, bytes, align, upload.size));
  const std::uint64_t have = std::uint64_t{4} * pair.next.size();
  std::memcpy(upload.mapped + at, pair.next.data(), std::min(bytes, have));
  // The block has 1632 bytes; if 1792 are asked for, the last 160 are zeroed rather than left from
  // earlier use.
  if (bytes > have) std::memset(upload.mapped + at + have, 0, bytes - have);
  // After the swap `next` holds older words, so it must be refilled before the next upload.
  std::swap(pair.next, pair.last);
  pair.last_offset = at;
  return at;
}

}  // namespace velmor::vulkan::renderer
