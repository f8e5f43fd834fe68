// DMA copies (command kind 4): a plain block copy between guest addresses, as if through a
// buffer of the whole size, done in pieces over the destination's writable pages.
#include <algorithm>
#include <atomic>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_job.hpp"
#include "velmor-gpu/src/guest_pieces.hpp"
#include "velmor-gpu/src/transfer_engine.hpp"
#include "velmor-gpu/src/transfer_switches.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu {
namespace {

constexpr std::uint32_t BIG_DMA = 0xFFFF;

}  // namespace

void dma_copy(Gpu& gpu, const MemoryContext& memory, const GpuCommand& command) {
  const std::uint32_t source = command.words[0];
  const std::uint32_t destination = command.words[1];
  const std::uint32_t size = command.words[2];

  bool sync = true;
  if (size > BIG_DMA) {
    static std::atomic<std::uint64_t> big_copies{0};
    static auto& diag = log::logger("velmor_gpu::diag");
    if (big_copies.fetch_add(1, std::memory_order_relaxed) % 100 == 0) {
      diag.info("big DMA {:08x} -> {:08x}, {:x} bytes", source, destination, size);
    }
    sync = !fast_copy();
  }
  if (sync) {
    gpu.sync_memory(memory, source, length_in_space(source, size));
    gpu.sync_memory(memory, destination, length_in_space(destination, size));
  }

  // Bytes that would wrap past the top of the address space are not copied. Every byte
  // written holds what its source held before the copy: when the destination overlaps the
  // source from above, the pieces go from the highest down.
  const std::uint64_t n =
      std::min(length_in_space(source, size), length_in_space(destination, size));
  const bool descending = destination > source && destination - source < n;
  std::vector<std::uint8_t>& piece = gpu.transfer_buffers.copy;
  for_each_writable_piece(
      memory.memory, destination, n, ENGINE_PIECE, descending,
      [&](std::uint64_t offset, std::uint64_t length) {
        piece.resize(static_cast<std::size_t>(length));
        memory.memory.read_bytes(static_cast<std::uint32_t>(source + offset), piece);
        memory.memory.write_bytes(static_cast<std::uint32_t>(destination + offset), piece);
      });
}

}  // namespace velmor::gpu
