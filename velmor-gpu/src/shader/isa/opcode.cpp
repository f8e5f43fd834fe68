/*
 * Decodes the 6-bit opcode field of a shader instruction, and answers whether the operation writes
 * a result and how it is printed. Decoding matches the ranges at the top by comparison and looks
 * up the rest in a table. A hole in the table becomes an Unknown opcode that keeps its raw value,
 * which the text form then shows.
 */
#include "velmor-gpu/src/shader/isa/opcode.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace velmor::gpu::shader::isa {
namespace {

constexpr OpCode::Kind X = OpCode::Unknown;

// Raw values 0x00-0x2D; the compare and multiply-add ranges above are matched by their top bits.
constexpr std::array<OpCode::Kind, 0x2E> LOW_TABLE = {
    OpCode::Add,
    OpCode::Dp3,
    OpCode::Dp4,
    OpCode::Dph,
    OpCode::Dst,
    OpCode::Ex2,
    OpCode::Lg2,
    OpCode::LitP,
    OpCode::Mul,
    OpCode::Sge,
    OpCode::Slt,
    OpCode::Flr,
    OpCode::Max,
    OpCode::Min,
    OpCode::Rcp,
    OpCode::Rsq,
    X,
    X,
    OpCode::Mova,
    OpCode::Mov,
    X,
    X,
    X,
    X,
    OpCode::DphI,
    OpCode::DstI,
    OpCode::SgeI,
    OpCode::SltI,
    X,
    X,
    X,
    X,
    OpCode::Break,
    OpCode::Nop,
    OpCode::End,
    OpCode::BreakC,
    OpCode::Call,
    OpCode::CallC,
    OpCode::CallU,
    OpCode::IfU,
    OpCode::IfC,
    OpCode::Loop,
    OpCode::Emit,
    OpCode::SetEmit,
    OpCode::JmpC,
    OpCode::JmpU,
};

// Indexed directly by Kind. The size is Unknown's own value, 39, so Unknown has no entry here.
constexpr std::array<std::string_view, OpCode::Unknown> NAMES = {
    "Add",  "Dp3",  "Dp4",   "Dph",     "Dst",  "Ex2",    "Lg2",  "LitP",  "Mul",   "Sge",
    "Slt",  "Flr",  "Max",   "Min",     "Rcp",  "Rsq",    "Mova", "Mov",   "DphI",  "DstI",
    "SgeI", "SltI", "Break", "Nop",     "End",  "BreakC", "Call", "CallC", "CallU", "IfU",
    "IfC",  "Loop", "Emit",  "SetEmit", "JmpC", "JmpU",   "Cmp",  "MadI",  "Mad",
};

}  // namespace

OpCode OpCode::from_raw(std::uint32_t raw) {
  raw &= 0x3F;
  if (raw >= 0x38) return Mad;
  if (raw >= 0x30) return MadI;
  // The tests run from the top down, so a lower bound is enough; past this one raw is at most
  // 0x2D, the last table index.
  if (raw >= 0x2E) return Cmp;
  const Kind kind = LOW_TABLE[raw];
  // Returning the bare kind would leave raw() at 0 and make all holes compare equal.
  if (kind == Unknown) return unknown(static_cast<std::uint8_t>(raw));
  return kind;
}

// Mova, Cmp, Unknown and the flow and emit operations take the default, and so does a new Kind
// until it is listed.
bool OpCode::writes() const {
  switch (kind_) {
    case Add:
    case Dp3:
    case Dp4:
    case Dph:
    case Dst:
    case Ex2:
    case Lg2:
    case LitP:
    case Mul:
    case Sge:
    case Slt:
    case Flr:
    case Max:
    case Min:
    case Rcp:
    case Rsq:
    case Mov:
    case DphI:
    case DstI:
    case SgeI:
    case SltI:
    case MadI:
    case Mad:
      return true;
    default:
      return false;
  }
}

std::string to_string(OpCode opcode) {
  // Must come first, since Unknown lies one past the end of NAMES.
  if (opcode.kind() == OpCode::Unknown) return fmt::format("Unknown({})", opcode.raw());
  return std::string(NAMES[opcode.kind()]);
}

}  // namespace velmor::gpu::shader::isa
