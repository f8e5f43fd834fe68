// A unit's program decoded once: every instruction with its operand descriptor applied, the
// register sets it touches, and the static analyses over it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-gpu/src/shader/isa/instruction.hpp"
#include "velmor-gpu/src/shader/isa/opcode.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader {

struct Operand {
  std::uint32_t register_ = 0;  // source register number, before any address-register offset
  std::array<std::uint8_t, 4> swizzle{};
  bool negate = false;
  std::uint32_t index = 0;  // 0 none, 1 a0, 2 a1, 3 aL

  bool operator==(const Operand&) const = default;
};

struct Op {
  isa::Instruction instruction;
  isa::OpCode opcode = isa::OpCode::Nop;
  std::uint32_t destination = 0;
  std::uint32_t mask = 0;  // bit 3 is x
  std::array<Operand, 3> sources{};

  [[nodiscard]] static Op decode(isa::Instruction instruction,
                                 std::span<const std::uint32_t> descriptors);

  bool operator==(const Op&) const = default;
};

// Then, else and continuation of an if at pc, as half-open ranges [start, end).
struct IfRanges {
  std::array<std::uint32_t, 2> then_range;
  std::array<std::uint32_t, 2> else_range;
  std::uint32_t continuation;
};
[[nodiscard]] IfRanges if_ranges(std::uint32_t pc, std::uint32_t destination, std::uint32_t count);

struct UniformsFeeding {
  UniformMask direct;   // read plainly
  UniformMask indexed;  // reachable through an address register
};

class Program {
 public:
  [[nodiscard]] static Program decode(const ShaderUnit& unit);

  [[nodiscard]] std::vector<std::uint32_t> words() const;

  // One flag per instruction that can run from `entry`; with `bools`, only the way the boolean
  // uniforms choose for IfU, CallU and JmpU.
  [[nodiscard]] std::vector<bool> reached(std::uint32_t entry,
                                          std::optional<std::uint16_t> bools) const;
  [[nodiscard]] UniformsFeeding uniforms_feeding(std::uint32_t entry, std::uint16_t outputs,
                                                 std::optional<std::uint16_t> bools) const;
  // Whether a fixed-primitive geometry program depends on what its previous invocation left.
  [[nodiscard]] bool carries_across_invocations(std::uint32_t entry) const;
  // Whether [start, end) can run under a lane mask: arithmetic, Nop and ifs nested at most 8
  // deep whose branches can too.
  [[nodiscard]] bool predicable(std::uint32_t start, std::uint32_t end, std::uint32_t depth) const;

  std::vector<Op> ops;  // PROGRAM_SIZE, in address order
  std::uint16_t inputs = 0;
  std::uint16_t outputs = 0;
  std::uint16_t temps = 0;
  std::uint64_t fingerprint = 0;
};

// The record forms hashed into translation keys: "Op { instruction: Instruction(..), ... }".
[[nodiscard]] std::string debug_string(const Operand& operand);
[[nodiscard]] std::string debug_string(const Op& op);

}  // namespace velmor::gpu::shader
