// The comparison of a verified block: the shadow's state against what compiled code left, one
// line per differing item, and the mismatch report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "castforge/abi/src/kestle.hpp"
#include "velmor-core/src/lockstep/lockstep_replay.hpp"
#include "velmor-core/src/lockstep/shadow_bus.hpp"
#include "velmor-cpu/src/cpu.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::lockstep {

// Equal bits, or both NaN as IEEE singles (doubles).
[[nodiscard]] bool same_word(std::uint32_t a, std::uint32_t b);
[[nodiscard]] bool same_dword(std::uint64_t a, std::uint64_t b);

struct ShadowSide {
  const ShadowRegisters& registers;
  std::optional<cpu::CpuExit> exit;
  const ShadowWrites& writes;
  std::size_t write_count;  // the entries of the write list that count
};

// The compiled side is the Context (its VFP registers and FPSCR through its pointers), its
// exit and guest memory as it is now.
[[nodiscard]] std::vector<std::string> lockstep_differences(const ShadowSide& shadow,
                                                            const castforge::abi::Context& ctx,
                                                            std::optional<cpu::CpuExit> aot_exit,
                                                            memory::GuestMemory& memory);

// "LOCKSTEP MISMATCH at start_pc=0x{:08X} (thumb={}, block_c={}, step_k={}): {}".
[[nodiscard]] std::string lockstep_report(std::uint32_t start_pc, bool thumb, std::int64_t block_c,
                                          std::uint64_t step_k,
                                          const std::vector<std::string>& lines);

}  // namespace velmor::core::lockstep
