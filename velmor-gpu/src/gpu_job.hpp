// One unit of GPU work as the core hands it over: the command, the memory it works on, and the
// hook every job carries.
#pragma once

#include <array>
#include <cstdint>

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::gpu {

class GpuHook;

enum class GpuCommandKind : std::uint32_t {
  CommandList = 0,
  MemoryFill = 1,
  DisplayTransfer = 2,
  TextureCopy = 3,
  DmaCopy = 4,
  SetFramebuffer = 5,
  WriteExternalRegister = 6,
  FrameEnd = 7,
};

struct GpuCommand {
  std::uint32_t kind = 0;
  std::array<std::uint32_t, 6> words{};
  friend bool operator==(const GpuCommand&, const GpuCommand&) = default;
};

inline constexpr std::uint8_t NO_INTERRUPT = 0xFF;

struct GpuJob {
  GpuHook* hook = nullptr;  // not owned; the System's, the same for every job
  memory::GuestMemory* memory = nullptr;
  GpuCommand command;
  std::uint32_t linear_heap_base = 0;
  std::uint8_t interrupt = NO_INTERRUPT;  // raised when the job is done
};

}  // namespace velmor::gpu
