// Whole guest programs on the interpreter: a flat RAM bus without an access log, and a run loop
// that steps until the first exit.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "testing/guest/guest_programs.hpp"
#include "velmor-cpu/src/step.hpp"

namespace velmor::cpu::testing {

// One block of RAM at `base`; outside it reads are 0 and writes are dropped.
class GuestRam {
 public:
  GuestRam(std::uint32_t base, std::uint32_t size) : base_(base), bytes_(size, 0) {}

  std::uint8_t read_u8(std::uint32_t address) {
    return static_cast<std::uint8_t>(load(address, 1));
  }
  std::uint16_t read_u16(std::uint32_t address) {
    return static_cast<std::uint16_t>(load(address, 2));
  }
  std::uint32_t read_u32(std::uint32_t address) { return load(address, 4); }
  void write_u8(std::uint32_t address, std::uint8_t value) { store(address, value, 1); }
  void write_u16(std::uint32_t address, std::uint16_t value) { store(address, value, 2); }
  void write_u32(std::uint32_t address, std::uint32_t value) { store(address, value, 4); }

  void load_image(base::Bytes image) {
    std::memcpy(bytes_.data(), image.data(), std::min(image.size(), bytes_.size()));
  }

 private:
  // Little-endian host assumed, as everywhere in the emulator's memory paths.
  std::uint32_t load(std::uint32_t address, std::uint32_t size) const {
    const std::uint32_t offset = address - base_;
    if (offset >= bytes_.size() || bytes_.size() - offset < size) return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, bytes_.data() + offset, size);
    return value;
  }
  void store(std::uint32_t address, std::uint32_t value, std::uint32_t size) {
    const std::uint32_t offset = address - base_;
    if (offset >= bytes_.size() || bytes_.size() - offset < size) return;
    std::memcpy(bytes_.data() + offset, &value, size);
  }

  std::uint32_t base_;
  std::vector<std::uint8_t> bytes_;
};

static_assert(MemoryBus<GuestRam>);

struct GuestRun {
  StepOutcome outcome;         // CONTINUE when the limit was reached
  std::uint64_t instructions;  // steps taken, the exiting one included
};

template <MemoryBus Bus>
GuestRun run_until_exit(Cpu& cpu, Bus& bus, std::uint64_t limit) {
  for (std::uint64_t n = 1; n <= limit; ++n) {
    const StepOutcome outcome = step(cpu, bus);
    if (outcome.is_exit()) return {outcome, n};
  }
  return {CONTINUE, limit};
}

// Sets the Cpu up to run kernel `number` of the image already in memory.
inline void start_kernel(Cpu& cpu, std::uint32_t number) {
  cpu.cpsr.t = 0;
  cpu.pc_written = 0;
  cpu.r[0] = number;
  cpu.r[15] = velmor::testing::guest::LOAD_ADDRESS;
}

}  // namespace velmor::cpu::testing
