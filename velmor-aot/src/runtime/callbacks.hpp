// The eleven host functions compiled code calls through the frame (System V, noexcept): memory
// slow paths, lookup, one interpreted instruction, parallel add and subtract, VFP short-vector
// arithmetic and VFP conversion to integer. Nothing unwinds out of them.
#pragma once

#include <array>
#include <cstdint>

#include "velmor-aot/src/runtime/aot_frame.hpp"

namespace velmor::aot::runtime {

// Narrow values travel zero-extended in 32-bit registers.
std::uint32_t aot_read8(AotFrame* frame, std::uint32_t address) noexcept;
std::uint32_t aot_read16(AotFrame* frame, std::uint32_t address) noexcept;
std::uint32_t aot_read32(AotFrame* frame, std::uint32_t address) noexcept;
void aot_write8(AotFrame* frame, std::uint32_t address, std::uint32_t value) noexcept;
void aot_write16(AotFrame* frame, std::uint32_t address, std::uint32_t value) noexcept;
void aot_write32(AotFrame* frame, std::uint32_t address, std::uint32_t value) noexcept;
std::uint64_t aot_lookup(AotFrame* frame, std::uint32_t address) noexcept;
void aot_interpret(AotFrame* frame, std::uint32_t address, std::uint32_t opcode) noexcept;
// Descriptor: (instruction bits 22-20) * 8 + (instruction bits 7-5).
std::uint32_t aot_parallel_add_sub(AotFrame* frame, std::uint32_t descriptor, std::uint32_t rn,
                                   std::uint32_t rm) noexcept;
// Runs under the guest's MXCSR, unlike the others.
void aot_vfp_arith(AotFrame* frame, std::uint32_t descriptor) noexcept;
void aot_vfp_to_int(AotFrame* frame, std::uint32_t descriptor) noexcept;

// The callbacks' addresses in frame order.
[[nodiscard]] const std::array<std::uint64_t, CALLBACK_COUNT>& callback_table();

}  // namespace velmor::aot::runtime
