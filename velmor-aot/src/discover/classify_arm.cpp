// The ARM classifier: the first rule that matches decides, from the unconditional space down to
// data processing.
#include "velmor-aot/src/discover/classify.hpp"

namespace velmor::aot::discover {

namespace {

// Sorts one ARM word into a kind of control flow, with a target, link flag or load size where that
// kind has one. classify_arm_insn sets the condition and length, then tests the encoding groups in
// turn, handing single loads and stores to single_transfer and what is left to
// classify_arm_data_processing. The order of the tests matters, because the later ones rely on the
// earlier ones having taken their words out.
constexpr std::uint32_t bit(std::uint32_t word, int n) {
  return (word >> n) & 1;
}

// The branch offset: bits 0-23 sign-extended, times 4.
constexpr std::uint32_t branch_offset(std::uint32_t word) {
  const std::uint32_t imm24 = word & 0x00FFFFFF;
  // Flipping the sign bit and subtracting it extends the sign in unsigned arithmetic: 0xFFFFFA
  // becomes 0x7FFFFA, then 0xFFFFFFFA (-6), and the shift makes it -24 bytes.
  return ((imm24 ^ 0x00800000) - 0x00800000) << 2;
}

// TST, TEQ, CMP and CMN write no register.
constexpr bool is_compare(std::uint32_t word) {
  return (word & 0x01800000) == 0x01000000;
}

InsnFlow single_transfer(InsnFlow flow, std::uint32_t word, std::uint32_t pc, std::uint32_t rd,
                         std::uint32_t rn) {
  if (bit(word, 20) == 0) return flow;  // a store
  const bool register_offset = bit(word, 25) != 0;
  const bool pre_indexed = bit(word, 24) != 0;
  const std::uint32_t imm12 = word & 0xFFF;
  const std::uint32_t literal = bit(word, 23) != 0 ? pc + imm12 : pc - imm12;
  if (rd == 15 && rn == 15) {
    if (register_offset) {
      // A jump table needs a pre-indexed word load, no write-back and an index shifted left by 2.
      // The add or subtract bit is left out of the mask, so a subtracted index also counts.
      if ((word & 0x01700FF0) == 0x01100100) {
        flow.kind = FlowKind::LoadPcTable;
        flow.target = word & 15;
      } else {
        flow.kind = FlowKind::IndirectJump;
      }
    } else if (pre_indexed) {
      flow.kind = FlowKind::LoadPcLiteral;
      flow.target = literal;
    } else {
      flow.kind = FlowKind::IndirectJump;
    }
    return flow;
  }
  if (rn == 15 && pre_indexed && !register_offset && rd != 15) {
    flow.kind = FlowKind::LiteralLoad;
    flow.target = literal;
    flow.size = bit(word, 22) != 0 ? 1 : 4;
    return flow;
  }
  // Post-indexed from sp is a pop into pc, hence a return.
  if (rd == 15) flow.kind = rn == 13 && !pre_indexed ? FlowKind::Return : FlowKind::IndirectJump;
  return flow;
}

}  // namespace

FlowKind classify_arm_data_processing(std::uint32_t word, std::uint32_t rd, std::uint32_t rn) {
  if (bit(word, 25) != 0) {
    return rd == 15 && !is_compare(word) ? FlowKind::IndirectJump : FlowKind::Plain;
  }
  // Bits 4 and 7 both set: multiplies and the halfword, signed and doubleword transfers.
  if ((bit(word, 4) != 0 && bit(word, 7) != 0) || is_compare(word) || rd != 15) {
    return FlowKind::Plain;
  }
  const std::uint32_t opcode = (word >> 21) & 15;
  const std::uint32_t shift = (word >> 4) & 0xFF;
  // The shift field 0x10 is LSL #2, one ARM word per table entry.
  if (opcode == 4 && rn == 15 && bit(word, 20) == 0 && shift == 0x10) return FlowKind::AddPcTable;
  if (opcode == 13 && shift == 0 && (word & 15) == 14) return FlowKind::Return;
  return FlowKind::IndirectJump;
}

InsnFlow classify_arm_insn(std::uint32_t word, std::uint32_t address) {
  const std::uint32_t pc = address + 8;
  const std::uint32_t rd = (word >> 12) & 15;
  const std::uint32_t rn = (word >> 16) & 15;
  InsnFlow flow;
  flow.cond = word >> 28;
  flow.length = 4;
  const bool branch_space = ((word >> 25) & 7) == 5;
  if (flow.cond == 15) {
    if (branch_space) {
      flow.kind = FlowKind::BranchExchange;
      // Bit 24 adds a halfword here instead of linking: 0xFB000002 at 0x10000C gives 0x100014 + 8
      // + 2 = 0x10001E.
      flow.target = pc + branch_offset(word) + (bit(word, 24) << 1);
    }
    return flow;
  }
  if (branch_space) {
    flow.kind = FlowKind::Branch;
    flow.link = static_cast<std::uint8_t>(bit(word, 24));
    flow.target = pc + branch_offset(word);
    return flow;
  }
  // The mask leaves bit 5 (link) and the register free. These words also satisfy is_compare, so
  // data processing would call them Plain if this test came later.
  if ((word & 0x0FFFFFD0) == 0x012FFF10) {
    if ((word & 0x2F) == 0x0E) {
      flow.kind = FlowKind::Return;  // BX lr
    } else {
      flow.kind = FlowKind::RegisterBranch;
      flow.target = word & 15;
      flow.link = static_cast<std::uint8_t>(bit(word, 5));
    }
    return flow;
  }
  if (((word >> 24) & 15) == 15) {
    flow.kind = FlowKind::Supervisor;
    return flow;
  }
  if (((word >> 26) & 3) == 1) return single_transfer(flow, word, pc, rd, rn);
  if (((word >> 25) & 7) == 4) {
    if (bit(word, 20) != 0 && bit(word, 15) != 0) {
      flow.kind = rn == 13 ? FlowKind::Return : FlowKind::IndirectJump;
    }
    return flow;
  }
  // VLDR from pc without write-back.
  if ((word & 0x0F300E00) == 0x0D100A00 && rn == 15) {
    const std::uint32_t offset = (word & 0xFF) * 4;
    flow.kind = FlowKind::LiteralLoad;
    flow.target = bit(word, 23) != 0 ? (pc & ~3u) + offset : (pc & ~3u) - offset;
    flow.size = bit(word, 8) != 0 ? 8 : 4;
    return flow;
  }
  // Other coprocessor words must stop here, as bits 12-15 are not a core destination register in
  // all of them.
  if (((word >> 26) & 3) == 3) return flow;
  flow.kind = classify_arm_data_processing(word, rd, rn);
  return flow;
}

}  // namespace velmor::aot::discover
