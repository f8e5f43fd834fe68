// Shader opcodes: the raw 6-bit field of an instruction word decoded into a named operation.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::gpu::shader::isa {

class OpCode {
 public:
  // Declaration order is also the order of the text names.
  enum Kind : std::uint8_t {
    Add,
    Dp3,
    Dp4,
    Dph,
    Dst,
    Ex2,
    Lg2,
    LitP,
    Mul,
    Sge,
    Slt,
    Flr,
    Max,
    Min,
    Rcp,
    Rsq,
    Mova,
    Mov,
    DphI,
    DstI,
    SgeI,
    SltI,
    Break,
    Nop,
    End,
    BreakC,
    Call,
    CallC,
    CallU,
    IfU,
    IfC,
    Loop,
    Emit,
    SetEmit,
    JmpC,
    JmpU,
    Cmp,
    MadI,
    Mad,
    Unknown,
  };

  // A named operation; `Unknown` carries its raw value through `unknown`.
  constexpr OpCode(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] static constexpr OpCode unknown(std::uint8_t raw) { return OpCode(Unknown, raw); }

  [[nodiscard]] static OpCode from_raw(std::uint32_t raw);

  [[nodiscard]] constexpr Kind kind() const { return kind_; }
  // The raw value of an `Unknown` opcode; 0 for named ones.
  [[nodiscard]] constexpr std::uint8_t raw() const { return raw_; }

  [[nodiscard]] bool writes() const;
  [[nodiscard]] constexpr bool is_inverted() const {
    return kind_ == DphI || kind_ == DstI || kind_ == SgeI || kind_ == SltI;
  }

  constexpr bool operator==(const OpCode&) const = default;

 private:
  constexpr OpCode(Kind kind, std::uint8_t raw) : kind_(kind), raw_(raw) {}

  Kind kind_;
  std::uint8_t raw_ = 0;
};

// "Mov", "MadI", "Unknown(17)": stable, since logs and translation keys carry it.
[[nodiscard]] std::string to_string(OpCode opcode);
[[nodiscard]] inline std::string debug_string(OpCode opcode) {
  return to_string(opcode);
}

}  // namespace velmor::gpu::shader::isa
