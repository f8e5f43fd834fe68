/*
 * Expands a shader unit's raw program words into ops whose operands already carry the swizzle,
 * negate flag and address-register index they run with. Op::decode handles one word;
 * Program::decode runs it over the whole program, then walks the ops for the register masks and
 * takes over the unit's fingerprint. Each op keeps its own word, so words() can give the program
 * back unchanged. The text forms nest, an op's text being built from that of its operands.
 */
#include "velmor-gpu/src/shader/program.hpp"

#include <fmt/format.h>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-gpu/src/shader/isa/operand_descriptor.hpp"

namespace velmor::gpu::shader {
namespace {

Operand make_operand(std::uint32_t reg, const isa::SourceSelect& select, std::uint32_t index) {
  return Operand{reg, select.selectors, select.negate, index};
}

// Bit 0 of `temps` stands for register 0x10, so 0x13 sets bit 3. Numbers from 0x20 up are uniforms
// and leave both masks alone.
void count_source(Program& p, std::uint32_t reg) {
  if (reg < 0x10) {
    p.inputs = static_cast<std::uint16_t>(p.inputs | (1U << reg));
  } else if (reg < 0x20) {
    p.temps = static_cast<std::uint16_t>(p.temps | (1U << (reg - 0x10)));
  }
}

}  // namespace

Op Op::decode(isa::Instruction instruction, std::span<const std::uint32_t> descriptors) {
  Op op;
  op.instruction = instruction;
  op.opcode = instruction.opcode();
  const auto kind = op.opcode.kind();
  // The three-source forms find their descriptor index, sources and destination in other fields,
  // so they are handled apart. The address register applies to one source only: the second for
  // Mad, the third for MadI.
  if (kind == isa::OpCode::Mad || kind == isa::OpCode::MadI) {
    const isa::OperandDescriptor d{descriptors[instruction.mad_descriptor_index()]};
    const auto src = instruction.mad_sources();
    const std::uint32_t a = instruction.mad_address_register_index();
    const bool inverted = kind == isa::OpCode::MadI;
    op.destination = instruction.mad_destination();
    op.sources[0] = make_operand(src[0], d.source(1), 0);
    op.sources[1] = make_operand(src[1], d.source(2), inverted ? 0 : a);
    op.sources[2] = make_operand(src[2], d.source(3), inverted ? a : 0);
    op.mask = d.destination_mask();
    return op;
  }
  // Flow and emit instructions decode too; their operand fields mean nothing.
  const isa::OperandDescriptor d{descriptors[instruction.descriptor_index() % DESCRIPTOR_SIZE]};
  const auto src = instruction.sources();
  const std::uint32_t a = instruction.address_register_index();
  // An inverted opcode moves the indexable operand to the second source: `sgei r1, v5, c9[a0.x]`
  // gives index 1 to c9 and 0 to v5.
  const bool inverted = op.opcode.is_inverted();
  op.destination = instruction.destination();
  op.sources[0] = make_operand(src[0], d.source(1), inverted ? 0 : a);
  op.sources[1] = make_operand(src[1], d.source(2), inverted ? a : 0);
  op.mask = d.destination_mask();
  return op;
}

Program Program::decode(const ShaderUnit& unit) {
  Program p;
  p.ops.reserve(PROGRAM_SIZE);
  for (std::uint32_t word : unit.program) {
    p.ops.push_back(Op::decode(isa::Instruction{word}, unit.descriptors));
  }
  // Every word counts here, reachable or not, so the masks can name registers that a run from a
  // given entry point doesn't touch.
  for (const Op& op : p.ops) {
    const auto kind = op.opcode.kind();
    const bool mad = kind == isa::OpCode::Mad || kind == isa::OpCode::MadI;
    const bool writes = op.opcode.writes();
    std::size_t counted = 0;
    if (mad) {
      counted = 3;
    } else if (writes || kind == isa::OpCode::Mova || kind == isa::OpCode::Cmp) {
      // One-operand writers count their unused second field as read too.
      counted = 2;
    }
    for (std::size_t s = 0; s < counted; ++s) count_source(p, op.sources[s].register_);
    if (writes) {
      // The same low numbers mean inputs as sources but outputs as destinations, hence the
      // separate handling from count_source.
      if (op.destination < 0x10) {
        p.outputs = static_cast<std::uint16_t>(p.outputs | (1U << op.destination));
      } else {
        p.temps = static_cast<std::uint16_t>(p.temps | (1U << (op.destination - 0x10)));
      }
    }
  }
  p.fingerprint = unit.fingerprint();
  return p;
}

std::vector<std::uint32_t> Program::words() const {
  std::vector<std::uint32_t> out;
  out.reserve(ops.size());
  for (const Op& op : ops) out.push_back(op.instruction.word);
  return out;
}

std::string debug_string(const Operand& operand) {
  return fmt::format("Operand {{ register: {}, swizzle: {}, negate: {}, index: {} }}",
                     operand.register_, base::debug(operand.swizzle), operand.negate,
                     operand.index);
}

std::string debug_string(const Op& op) {
  return fmt::format("Op {{ instruction: {}, opcode: {}, destination: {}, mask: {}, sources: {} }}",
                     isa::to_string(op.instruction), isa::to_string(op.opcode), op.destination,
                     op.mask, base::debug(op.sources));
}

}  // namespace velmor::gpu::shader
