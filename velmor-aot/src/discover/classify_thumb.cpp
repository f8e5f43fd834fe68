// The Thumb classifier, by the top five bits of the first halfword; a BL or BLX prefix takes its
// suffix with it.
#include "velmor-aot/src/discover/classify.hpp"

namespace velmor::aot::discover {

namespace {

// Sorts a Thumb halfword into a kind of control flow, reading the next halfword only when the
// first is a BL or BLX prefix. classify_thumb_insn switches on the top five bits and computes
// pc-relative targets with sign_extend, and it leaves returns, register branches and writes to pc
// to thumb_misc.
constexpr std::uint32_t sign_extend(std::uint32_t value, int bits) {
  const std::uint32_t sign = 1u << (bits - 1);
  // The mask lets callers pass the whole halfword: 0xD1DE with 8 bits keeps 0xDE, which becomes
  // 0x5E - 0x80 = -0x22.
  return ((value & ((sign << 1) - 1)) ^ sign) - sign;
}

InsnFlow thumb_misc(InsnFlow flow, std::uint32_t h) {
  if ((h & 0xFF00) == 0xBD00) {
    flow.kind = FlowKind::Return;  // POP with pc
  } else if ((h & 0xFF07) == 0x4700) {
    const std::uint32_t rm = (h >> 3) & 15;
    const std::uint8_t link = static_cast<std::uint8_t>((h >> 7) & 1);
    if (rm == 14 && link == 0) {
      flow.kind = FlowKind::Return;  // BX lr
    } else {
      flow.kind = FlowKind::RegisterBranch;
      flow.target = rm;
      flow.link = link;
    }
  } else if ((h & 0xFC87) == 0x4487) {
    // A high-register operation into pc; MOV pc, lr returns.
    flow.kind = (h & 0x0378) == 0x0270 ? FlowKind::Return : FlowKind::IndirectJump;
  }
  return flow;
}

}  // namespace

InsnFlow classify_thumb_insn(std::uint16_t first, std::optional<std::uint16_t> next,
                             std::uint32_t address) {
  const std::uint32_t pc = address + 4;
  const std::uint32_t h = first;
  InsnFlow flow;
  flow.cond = 14;
  flow.length = 2;
  switch (h >> 11) {
    case 9:
      flow.kind = FlowKind::LiteralLoad;
      flow.target = (pc & ~3u) + (h & 0xFF) * 4;
      flow.size = 4;
      return flow;
    case 26:
    case 27:
      flow.cond = (h >> 8) & 15;
      if (flow.cond == 14) {
        flow.kind = FlowKind::Invalid;
      } else if (flow.cond == 15) {
        flow.kind = FlowKind::Supervisor;
      } else {
        flow.kind = FlowKind::Branch;
        flow.target = pc + (sign_extend(h, 8) << 1);
      }
      return flow;
    case 28:
      flow.kind = FlowKind::Branch;
      flow.target = pc + (sign_extend(h, 11) << 1);
      return flow;
    case 30: {
      // A missing follower becomes 0, which is no suffix, so it is not dereferenced below.
      const std::uint32_t suffix = next ? *next >> 11 : 0;
      if (suffix != 29 && suffix != 31) {
        // The length stays 2, leaving the next halfword to be classified by itself.
        flow.kind = FlowKind::Invalid;
        return flow;
      }
      const std::uint32_t target = pc + (sign_extend(h, 11) << 12) + ((*next & 0x7FFu) << 1);
      flow.length = 4;
      if (suffix == 29) {
        flow.kind = FlowKind::BranchExchange;
        // ARM code is word-aligned: 0xF002 0xE800 at 0x100012 adds 0x2000 to 0x100016, and
        // 0x102016 rounds down to 0x102014.
        flow.target = target & ~3u;
      } else {
        flow.kind = FlowKind::Branch;
        flow.link = 1;
        flow.target = target;
      }
      return flow;
    }
    case 29:
    case 31:
      flow.kind = FlowKind::Invalid;  // a suffix on its own
      return flow;
    default:
      return thumb_misc(flow, h);
  }
}

}  // namespace velmor::aot::discover
