// The callbacks the core installs as its memory watch: before the CPU touches memory the GPU
// drew, they wait for the GPU thread and bring guest memory up to date. data is the System's
// GpuThread.
#pragma once

#include <cstdint>

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core {

// A read of depth buffers: finish pending draws, write back the dirty depth surfaces.
void memory_watch_on_read(void* data, std::uint32_t base, memory::GuestMemory& memory,
                          std::uint32_t start, std::uint32_t len);
// A write over colour buffers: the GPU syncs the range.
void memory_watch_on_write(void* data, std::uint32_t base, memory::GuestMemory& memory,
                           std::uint32_t start, std::uint32_t len);
void memory_watch_sync(void* data);

// Bytes of one top screen of 32-bit pixels (400 x 240 x 4).
inline constexpr std::uint32_t TOP_SCREEN_BYTES = 384'000;

}  // namespace velmor::core
