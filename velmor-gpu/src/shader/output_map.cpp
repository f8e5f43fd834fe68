/*
 * Decodes the output-map registers into a slot and component per vertex attribute, then resolves
 * them against the output mask. A slot counts enabled registers rather than naming one, so the
 * decoded map means nothing without the mask. OutputMap::build turns the pair into byte codes that
 * apply reads to make each OutputVertex, with defaults folded in. vertex_output_layout starts from
 * the same decoding but leaves missing attributes as markers for its reader to resolve.
 */
#include "velmor-gpu/src/shader/output_map.hpp"

#include "velmor-base/src/result.hpp"

namespace velmor::gpu::shader {
namespace {

constexpr std::uint32_t OUTPUT_MAP_COUNT = 0x4F;
constexpr std::uint32_t OUTPUT_MAP_FIRST = 0x50;
// Sixteen registers of four components use codes 0 to 63, so the constants start just above them.
constexpr std::uint8_t ZERO_CODE = 64;
constexpr std::uint8_t ONE_CODE = 65;
constexpr std::size_t TEXCOORD0_W = 21;

// The SEMANTICS index of each 5-bit output-map code; -1 for codes that carry nothing.
constexpr std::array<int, 32> SEMANTIC_OF_CODE = {
    0,  1,  2,  3,           // position
    14, 15, 16, 17,          // quaternion
    4,  5,  6,  7,           // colour
    8,  9,  10, 11,          // u0 v0 u1 v1
    21, -1, 18, 19, 20, -1,  // texcoord0 w, view
    12, 13,                  // u2 v2
    -1, -1, -1, -1, -1, -1, -1, -1,
};

// Used when the registers give no usable map: position from slot 0, colour from slot 2, u0 and v0
// from slot 3. Everything else stays empty and takes its default in build.
DecodedOutputMap default_map() {
  DecodedOutputMap m{};
  for (std::uint8_t c = 0; c < 4; ++c) {
    m[c] = SlotComponent{0, c};
    m[4 + c] = SlotComponent{2, c};
  }
  m[8] = SlotComponent{3, 0};
  m[9] = SlotComponent{3, 1};
  return m;
}

float value_of(std::uint8_t code, const Registers& outputs) {
  // Code 9, for example, is register 2, component 1.
  if (code < 64) return outputs[code / 4][code % 4];
  return code == ONE_CODE ? 1.0F : 0.0F;
}

}  // namespace

std::vector<std::uint32_t> enabled_output_registers(std::uint16_t mask) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t r = 0; r < OUTPUT_REGISTERS; ++r) {
    // A mask of 0b101 gives {0, 2}, so slot 1 means register 2.
    if (mask == 0 || ((mask >> r) & 1) != 0) out.push_back(r);
  }
  return out;
}

Registers pack_output_registers(std::uint16_t mask, const Registers& outputs) {
  // Without this return a mask of 0 would pack nothing and give all zeros, where it has to mean
  // all registers.
  if (mask == 0) return outputs;
  Registers packed{};
  std::size_t at = 0;
  for (std::size_t r = 0; r < OUTPUT_REGISTERS; ++r) {
    // Register r lands at the same index it has in enabled_output_registers, so slot numbers can
    // index the packed file directly.
    if (((mask >> r) & 1) != 0) packed[at++] = outputs[r];
  }
  return packed;
}

DecodedOutputMap OutputMap::from_regs(std::span<const std::uint32_t> regs) {
  base::check(regs.size() > OUTPUT_MAP_FIRST + 7, "the register file holds the output maps");
  // Only the low three bits count, so 0x78 is a count of 0. At most 7 maps are read, up to
  // register 0x56, which the check above covers.
  const std::uint32_t count = regs[OUTPUT_MAP_COUNT] & 7;
  if (count == 0) return default_map();
  DecodedOutputMap m{};
  bool position = false;
  for (std::uint32_t slot = 0; slot < count; ++slot) {
    const std::uint32_t word = regs[OUTPUT_MAP_FIRST + slot];
    for (std::uint32_t byte = 0; byte < 4; ++byte) {
      // The low five bits of each byte are the code. In slot 1, 0x0B0A0908 has code 8 in byte 0,
      // which makes colour component 0 come from slot 1, component 0.
      const int semantic = SEMANTIC_OF_CODE[(word >> (8 * byte)) & 0x1F];
      if (semantic < 0) continue;
      // A later slot or byte wins.
      m[static_cast<std::size_t>(semantic)] =
          SlotComponent{static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(byte)};
      position = position || semantic < 4;
    }
  }
  // A map without a position would make vertices without one.
  if (!position) return default_map();
  // One mapped position component is enough to keep the map; the missing ones come from slot 0,
  // each from its own component.
  for (std::uint8_t c = 0; c < 4; ++c) {
    if (!m[c]) m[c] = SlotComponent{0, c};
  }
  return m;
}

OutputMap OutputMap::build(const DecodedOutputMap& decoded, std::uint16_t mask) {
  const std::vector<std::uint32_t> enabled = enabled_output_registers(mask);
  OutputMap map;
  for (std::size_t s = 0; s < MAPPED_SEMANTICS; ++s) {
    if (const auto& at = decoded[s]) {
      // With mask 0b1001'0001 the enabled registers are {0, 4, 7}: slot 2, component 0 becomes 7 *
      // 4 + 0 = 28, while slot 3 has no register and reads zero.
      map.codes[s] = at->slot < enabled.size()
                         ? static_cast<std::uint8_t>(enabled[at->slot] * 4 + at->component)
                         : ZERO_CODE;
    } else {
      // Attributes no map names read 1.0 for colour and texcoord0 w, and 0.0 otherwise. A named
      // attribute whose slot is past the enabled registers reads 0.0 even for colour.
      const bool colour = s >= 4 && s < 8;
      map.codes[s] = colour || s == TEXCOORD0_W ? ONE_CODE : ZERO_CODE;
    }
  }
  return map;
}

OutputVertex OutputMap::apply(const Registers& outputs) const {
  OutputVertex v;
  // The offsets into `codes` follow the SEMANTICS order, not the member order of OutputVertex: the
  // quaternion starts at 14, after the texture coordinates.
  for (std::size_t k = 0; k < 4; ++k) {
    v.position[k] = value_of(codes[k], outputs);
    v.color[k] = value_of(codes[4 + k], outputs);
    v.quaternion[k] = value_of(codes[14 + k], outputs);
  }
  for (std::size_t k = 0; k < 6; ++k) v.texcoords[k] = value_of(codes[8 + k], outputs);
  v.texcoord0_w = value_of(codes[TEXCOORD0_W], outputs);
  for (std::size_t k = 0; k < 3; ++k) v.view[k] = value_of(codes[18 + k], outputs);
  return v;
}

void OutputMap::extend_vertices(std::span<const Registers> blocks,
                                std::vector<OutputVertex>& out) const {
  out.reserve(out.size() + blocks.size());
  for (const Registers& block : blocks) out.push_back(apply(block));
}

std::array<std::uint32_t, SEMANTICS> vertex_output_layout(std::span<const std::uint32_t> regs,
                                                          std::uint16_t mask) {
  const DecodedOutputMap decoded = OutputMap::from_regs(regs);
  const std::vector<std::uint32_t> enabled = enabled_output_registers(mask);
  std::array<std::uint32_t, SEMANTICS> layout{};
  for (std::size_t s = 0; s < SEMANTICS; ++s) {
    const auto& at = decoded[s];
    // The last two entries have no semantic, so they are marked absent whatever the map says.
    if (!at || s >= MAPPED_SEMANTICS) {
      layout[s] = SEMANTIC_ABSENT;
    } else if (at->slot < enabled.size()) {
      // Same numbering as the codes in build; only the two missing cases differ, and they are kept
      // apart because one reads 0.0 and the other the attribute's default.
      layout[s] = enabled[at->slot] * 4 + at->component;
    } else {
      layout[s] = SEMANTIC_PAST_ENABLED;
    }
  }
  return layout;
}

}  // namespace velmor::gpu::shader
