// Bit fields of a shader instruction word, by instruction form.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "velmor-gpu/src/shader/isa/opcode.hpp"

namespace velmor::gpu::shader::isa {

struct Instruction {
  std::uint32_t word = 0;

  [[nodiscard]] constexpr std::uint32_t bits(unsigned low, unsigned width) const {
    return (word >> low) & ((1U << width) - 1U);
  }

  [[nodiscard]] OpCode opcode() const { return OpCode::from_raw(bits(26, 6)); }

  // Arithmetic forms.
  [[nodiscard]] constexpr std::uint32_t descriptor_index() const { return bits(0, 7); }
  // (src1, src2): the wide (7-bit) field is src1, or src2 in the inverted forms.
  [[nodiscard]] std::array<std::uint32_t, 2> sources() const {
    if (opcode().is_inverted()) return {bits(14, 5), bits(7, 7)};
    return {bits(12, 7), bits(7, 5)};
  }
  [[nodiscard]] constexpr std::uint32_t address_register_index() const { return bits(19, 2); }
  [[nodiscard]] constexpr std::uint32_t destination() const { return bits(21, 5); }

  // Multiply-add forms; the wide field is src2 for Mad, src3 for MadI.
  [[nodiscard]] constexpr std::uint32_t mad_descriptor_index() const { return bits(0, 5); }
  [[nodiscard]] std::array<std::uint32_t, 3> mad_sources() const {
    if (opcode() == OpCode::MadI) return {bits(17, 5), bits(12, 5), bits(5, 7)};
    return {bits(17, 5), bits(10, 7), bits(5, 5)};
  }
  [[nodiscard]] constexpr std::uint32_t mad_address_register_index() const { return bits(22, 2); }
  [[nodiscard]] constexpr std::uint32_t mad_destination() const { return bits(24, 5); }

  // Emit forms. The slot can read 3; every user clamps it to 2.
  [[nodiscard]] constexpr std::uint32_t emit_vertex() const { return bits(24, 2); }
  [[nodiscard]] constexpr bool emit_primitive() const { return bits(23, 1) != 0; }

  // Flow forms.
  // (destination address, count); for Loop the address is the body's last instruction.
  [[nodiscard]] constexpr std::array<std::uint32_t, 2> flow_target() const {
    return {bits(10, 12), bits(0, 8)};
  }
  [[nodiscard]] constexpr std::uint32_t bool_index() const { return bits(22, 4); }
  [[nodiscard]] constexpr std::uint32_t integer_index() const { return bits(22, 2); }
  // 0 x or y, 1 x and y, 2 x alone, 3 y alone.
  [[nodiscard]] constexpr std::uint32_t condition_op() const { return bits(22, 2); }
  // [x reference, y reference].
  [[nodiscard]] constexpr std::array<bool, 2> condition_reference() const {
    return {bits(25, 1) != 0, bits(24, 1) != 0};
  }
  // [x mode, y mode]; the x mode's top bit is also the opcode's low bit.
  [[nodiscard]] constexpr std::array<std::uint32_t, 2> compare_modes() const {
    return {bits(24, 3), bits(21, 3)};
  }

  constexpr bool operator==(const Instruction&) const = default;
};

// "Instruction(1275068416)": the word in decimal.
[[nodiscard]] std::string to_string(Instruction instruction);
[[nodiscard]] inline std::string debug_string(Instruction instruction) {
  return to_string(instruction);
}

}  // namespace velmor::gpu::shader::isa
