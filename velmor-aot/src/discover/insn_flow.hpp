// What a branch classifier tells about one instruction: how it changes the flow of control or
// which literal it reads. Both compilers' function discovery acts on it.
#pragma once

#include <cstdint>

namespace velmor::aot::discover {

enum class FlowKind : std::uint8_t {
  Branch = 0,          // direct; link 1 = a call
  BranchExchange = 1,  // direct call that switches the instruction set
  RegisterBranch = 2,  // BX or BLX through a register (target = its number)
  Return = 3,
  AddPcTable = 4,     // ADD pc, pc, Rm, LSL #2 before a table of branches
  LoadPcTable = 5,    // LDR pc, [pc, Rm, LSL #2] before a table of addresses (target = Rm)
  IndirectJump = 6,   // any other write of pc
  LoadPcLiteral = 7,  // LDR pc, [pc, #offset]: the literal holds the target
  LiteralLoad = 8,    // a pc-relative load of a literal of `size` bytes
  Supervisor = 9,
  Invalid = 10,  // no valid Thumb instruction here
  Plain = 11,
};

struct InsnFlow {
  FlowKind kind = FlowKind::Plain;
  std::uint8_t link = 0;
  std::uint32_t target = 0;  // branch target, literal address or register number
  std::uint32_t size = 0;    // LiteralLoad: 1, 4 or 8
  std::uint32_t cond = 14;   // the condition field; 14 = always
  std::uint32_t length = 4;  // bytes: an ARM instruction is 4, a Thumb one 2 or 4 (BL, BLX)

  friend bool operator==(const InsnFlow&, const InsnFlow&) = default;
};

}  // namespace velmor::aot::discover
