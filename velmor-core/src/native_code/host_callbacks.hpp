// The host's half of the native code interface: the one Host table every native Context points
// to, and the record Context::user points to, through which the callbacks reach the Cpu, guest
// memory and the code source.
#pragma once

#include <cstdint>

#include "castforge/abi/src/kestle.hpp"

namespace velmor::cpu {
struct Cpu;
}
namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::native_code {

class CodeSource;

// An exit reason of the interpreter left for the bridge: the kind (-1 none) and its two words.
struct PendingExit {
  std::int32_t kind = -1;
  std::uint32_t word0 = 0;
  std::uint32_t word1 = 0;
};

// The MXCSR of round-to-nearest with every exception masked.
inline constexpr std::uint32_t DEFAULT_MXCSR = 0x1F80;

struct ContextUser {
  cpu::Cpu* cpu = nullptr;
  memory::GuestMemory* memory = nullptr;
  CodeSource* code_source = nullptr;
  PendingExit pending_exit;
  // The host's floating-point mode, which an interpreted step runs under while native code
  // may have set the guest's.
  std::uint32_t host_mxcsr = DEFAULT_MXCSR;
};

extern "C" {
std::uint8_t host_read8(castforge::abi::Context* ctx, std::uint32_t address) noexcept;
std::uint16_t host_read16(castforge::abi::Context* ctx, std::uint32_t address) noexcept;
std::uint32_t host_read32(castforge::abi::Context* ctx, std::uint32_t address) noexcept;
void host_write8(castforge::abi::Context* ctx, std::uint32_t address, std::uint8_t value) noexcept;
void host_write16(castforge::abi::Context* ctx, std::uint32_t address,
                  std::uint16_t value) noexcept;
void host_write32(castforge::abi::Context* ctx, std::uint32_t address,
                  std::uint32_t value) noexcept;
void host_interpret(castforge::abi::Context* ctx, std::uint32_t address,
                    std::uint32_t opcode) noexcept;
castforge::abi::Code host_lookup(castforge::abi::Context* ctx, std::uint32_t key) noexcept;
}

// Shared by every Context; never changes.
extern const castforge::abi::Host HOST_CALLBACKS;

// The CPU's registers, flags, exclusive monitor and thread-ID register into a Context.
void cpu_to_context(const cpu::Cpu& cpu, castforge::abi::Context& ctx);

}  // namespace velmor::core::native_code
