// Coprocessor register transfers (MRC, MCR): CP15 here, coprocessors 10 and 11 to the VFP,
// every other coprocessor warned about and ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

inline constexpr std::uint32_t MAIN_ID = 0x410FB024;
inline constexpr std::uint32_t CACHE_TYPE = 0x0F0D2112;
inline constexpr std::uint32_t ICACHE_LINE = 32;

// `icache_ranges` holds distinct lines and at most this many: one more line turns the list into
// a whole-cache flush (`icache_flush_all` set, list cleared), so a guest that invalidates line by
// line in a loop cannot grow it without bound.
inline constexpr std::size_t ICACHE_RANGES_CAP = 4096;

// Bits 27-24 = 1110 and bit 4 = 1, conditional or unconditional; always continues apart from
// what the VFP transfer gives.
StepOutcome coprocessor_access(Cpu& cpu, std::uint32_t instruction);

// CP15 registers; only opc1 = 0 is implemented. Unimplemented reads give 0, unimplemented writes
// vanish; both log at debug level.
[[nodiscard]] std::uint32_t cp15_read(const Cpu& cpu, std::uint32_t opc1, std::uint32_t crn,
                                      std::uint32_t crm, std::uint32_t opc2);
void cp15_write(Cpu& cpu, std::uint32_t opc1, std::uint32_t crn, std::uint32_t crm,
                std::uint32_t opc2, std::uint32_t value);

// Records the 32-byte instruction-cache line holding `address` (deduplicated, capped).
void record_icache_line(Cpu& cpu, std::uint32_t address);

}  // namespace velmor::cpu
