// The draw fingerprint and the output-register masks of a draw.
#include "velmor-gpu/src/interpolation/draw_fingerprint.hpp"

#include <bit>
#include <initializer_list>

#include "velmor-gpu/src/shader/output_map.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::interpolation {
namespace {

// Folds a draw's programs and selected registers into one 64-bit hash, and separately works out
// which output registers carry geometry and which carry texture coordinates. The hash chains its
// words through mix, whose rotate and multiply make the result depend on their order. The mask
// path goes from the decoded output map to slots, from slots to registers through slot_register,
// and from registers to bits. Neither path keeps state between calls.
constexpr std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
  return (std::rotl(h, 5) ^ w) * 0x517CC1B727220A95ULL;
}

constexpr std::uint32_t REG_ATTRIBUTE_FORMATS = 0x201;
constexpr std::uint32_t REG_BUFFER_LAYOUTS = 0x204;
constexpr std::uint32_t ATTRIBUTE_BUFFERS = 12;
constexpr std::uint32_t REG_INDEX_BUFFER = 0x227;
constexpr std::uint32_t REG_OUTPUT_ENABLE = 0x2BD;

// Semantic components of the output map.
constexpr std::initializer_list<std::size_t> GEOMETRY_SEMANTICS = {0,  1,  2,  3,  14, 15,
                                                                   16, 17, 18, 19, 20};
constexpr std::initializer_list<std::size_t> TEXTURE_SEMANTICS = {8, 9, 21, 10, 11, 12, 13};

// The output register that slot n stands for: the n-th enabled one, or n when all are.
std::optional<std::uint32_t> slot_register(std::uint16_t enabled, std::uint32_t slot) {
  if (enabled == 0) return slot < shader::OUTPUT_REGISTERS ? std::optional(slot) : std::nullopt;
  std::uint32_t bits = enabled;
  for (std::uint32_t n = 0; bits != 0; ++n) {
    const auto reg = static_cast<std::uint32_t>(std::countr_zero(bits));
    if (n == slot) return reg;
    // Clears the lowest set bit, so enabled 0b1011 yields registers 0, 1 and 3 in turn: slot 2
    // gives 3, and slot 3 runs out of bits.
    bits &= bits - 1;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t draw_fingerprint(std::span<const std::uint32_t> registers,
                               const shader::ShaderUnit& vertex,
                               const shader::ShaderUnit* geometry) {
  std::uint64_t h = 0;
  h = mix(h, vertex.fingerprint());
  h = mix(h, vertex.entry_point);
  if (geometry != nullptr) {
    h = mix(h, geometry->fingerprint());
    h = mix(h, geometry->entry_point);
  }
  h = mix(h, registers[REG_ATTRIBUTE_FORMATS]);
  h = mix(h, registers[REG_ATTRIBUTE_FORMATS + 1]);
  for (std::uint32_t j = 0; j < ATTRIBUTE_BUFFERS; ++j) {
    // The stride is three words but two are mixed; the third, 0x206 for the first buffer, is left
    // out so that a moved buffer still matches.
    h = mix(h, registers[REG_BUFFER_LAYOUTS + 3 * j]);
    h = mix(h, registers[REG_BUFFER_LAYOUTS + 3 * j + 1]);
  }
  // Keeps the top bit alone; the lower 31 bits may differ between frames without changing the
  // fingerprint.
  h = mix(h, registers[REG_INDEX_BUFFER] >> 31);
  for (const std::uint32_t reg : {0x228U, 0x22AU, 0x25EU, 0x229U, 0x11EU, 0x117U, 0x116U, 0x085U}) {
    h = mix(h, registers[reg]);
  }
  return h;
}

OutputRegisters output_registers(std::span<const std::uint32_t> registers) {
  const shader::DecodedOutputMap map = shader::OutputMap::from_regs(registers);
  const auto enabled = static_cast<std::uint16_t>(registers[REG_OUTPUT_ENABLE] & 0xFFFF);
  const auto mask_of = [&](std::initializer_list<std::size_t> semantics) {
    std::uint16_t mask = 0;
    for (const std::size_t s : semantics) {
      // An unmapped semantic adds no bit, and several semantics in one register set the same bit.
      if (!map[s]) continue;
      if (auto reg = slot_register(enabled, map[s]->slot)) {
        mask = static_cast<std::uint16_t>(mask | 1U << *reg);
      }
    }
    return mask;
  };
  return {mask_of(GEOMETRY_SEMANTICS), mask_of(TEXTURE_SEMANTICS)};
}

}  // namespace velmor::gpu::interpolation
