// A test bus over one flat block of guest memory, with a log of every access.
//
// Bytes outside [base, base + size) read as 0 and drop writes, as unmapped guest memory does;
// accesses are little-endian at any alignment. Executors see it through the six MemoryBus
// operations; tests set memory up with poke_* (not logged) and check it with peek_* and accesses().
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu::testing {

struct BusAccess {
  enum class Kind : std::uint8_t { Read, Write };
  Kind kind = Kind::Read;
  std::uint8_t size = 0;  // bytes: 1, 2 or 4
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  friend bool operator==(const BusAccess&, const BusAccess&) = default;
};

inline BusAccess read_access(std::uint8_t size, std::uint32_t address, std::uint32_t value) {
  return {BusAccess::Kind::Read, size, address, value};
}
inline BusAccess write_access(std::uint8_t size, std::uint32_t address, std::uint32_t value) {
  return {BusAccess::Kind::Write, size, address, value};
}

class FlatBus {
 public:
  FlatBus(std::uint32_t base, std::uint32_t size) : base_(base), bytes_(size, 0) {}

  std::uint8_t read_u8(std::uint32_t address) {
    return static_cast<std::uint8_t>(read(1, address));
  }
  std::uint16_t read_u16(std::uint32_t address) {
    return static_cast<std::uint16_t>(read(2, address));
  }
  std::uint32_t read_u32(std::uint32_t address) { return read(4, address); }
  void write_u8(std::uint32_t address, std::uint8_t value) { write(1, address, value); }
  void write_u16(std::uint32_t address, std::uint16_t value) { write(2, address, value); }
  void write_u32(std::uint32_t address, std::uint32_t value) { write(4, address, value); }

  // Set-up and inspection without logging.
  [[nodiscard]] std::uint32_t peek(std::uint8_t size, std::uint32_t address) const {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < size; ++i) value |= std::uint32_t{byte(address + i)} << (8 * i);
    return value;
  }
  [[nodiscard]] std::uint32_t peek_u32(std::uint32_t address) const { return peek(4, address); }
  void poke(std::uint8_t size, std::uint32_t address, std::uint32_t value) {
    for (std::uint32_t i = 0; i < size; ++i) {
      if (std::uint8_t* b = at(address + i)) *b = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
  void poke_u16(std::uint32_t address, std::uint16_t value) { poke(2, address, value); }
  void poke_u32(std::uint32_t address, std::uint32_t value) { poke(4, address, value); }

  [[nodiscard]] std::uint32_t base() const { return base_; }
  [[nodiscard]] std::span<std::uint8_t> bytes() { return bytes_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

  [[nodiscard]] const std::vector<BusAccess>& accesses() const { return accesses_; }
  void clear_accesses() { accesses_.clear(); }

 private:
  std::uint8_t* at(std::uint32_t address) {
    const std::uint32_t offset = address - base_;
    return offset < bytes_.size() ? &bytes_[offset] : nullptr;
  }
  [[nodiscard]] std::uint8_t byte(std::uint32_t address) const {
    const std::uint32_t offset = address - base_;
    return offset < bytes_.size() ? bytes_[offset] : 0;
  }
  std::uint32_t read(std::uint8_t size, std::uint32_t address) {
    const std::uint32_t value = peek(size, address);
    accesses_.push_back(read_access(size, address, value));
    return value;
  }
  void write(std::uint8_t size, std::uint32_t address, std::uint32_t value) {
    accesses_.push_back(write_access(size, address, value));
    poke(size, address, value);
  }

  std::uint32_t base_;
  std::vector<std::uint8_t> bytes_;
  std::vector<BusAccess> accesses_;
};

static_assert(MemoryBus<FlatBus>);

}  // namespace velmor::cpu::testing

// The executors over this bus are compiled once, in the harness library (flat_bus.cpp), rather
// than in every test file that steps an instruction.
namespace velmor::cpu {
// NOLINTBEGIN(readability-redundant-declaration): repeated where step.hpp is included too
template <MemoryBus Bus>
StepOutcome execute_arm(Cpu& cpu, Bus& bus, std::uint32_t instruction);
template <MemoryBus Bus>
StepOutcome execute_thumb(Cpu& cpu, Bus& bus, std::uint32_t instruction);
template <MemoryBus Bus>
StepOutcome step_instruction(Cpu& cpu, Bus& bus, std::uint32_t instruction);
template <MemoryBus Bus>
StepOutcome step(Cpu& cpu, Bus& bus);
// NOLINTEND(readability-redundant-declaration)

extern template StepOutcome execute_arm(Cpu&, testing::FlatBus&, std::uint32_t);
extern template StepOutcome execute_thumb(Cpu&, testing::FlatBus&, std::uint32_t);
extern template StepOutcome step_instruction(Cpu&, testing::FlatBus&, std::uint32_t);
extern template StepOutcome step(Cpu&, testing::FlatBus&);
}  // namespace velmor::cpu
