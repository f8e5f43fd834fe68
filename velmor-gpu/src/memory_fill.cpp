// Memory fills (command kind 1): a 2-, 3- or 4-byte pattern over a physical range, straight
// into VRAM or FCRAM when the range lies inside one, else through the page tables in pieces.
#include <algorithm>
#include <array>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_job.hpp"
#include "velmor-gpu/src/gpu_log.hpp"
#include "velmor-gpu/src/guest_pieces.hpp"
#include "velmor-gpu/src/pattern.hpp"
#include "velmor-gpu/src/transfer_engine.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu {
namespace {

namespace mem = velmor::memory;

constexpr std::uint32_t FILL_VRAM_START = 0x1F000000;
constexpr std::uint64_t FILL_FCRAM_SPAN = 0x10000000;

std::size_t pattern_width(std::uint32_t word) {
  return word == 2 || word == 3 ? word : 4;
}

// The host bytes of [guest, guest + n) when they lie wholly in VRAM's or FCRAM's backing.
std::optional<base::MutableBytes> backing_of(const MemoryContext& memory, std::uint32_t guest,
                                             std::uint64_t n) {
  const auto& physical = memory.memory.physical();
  const std::uint64_t in_vram = guest - FILL_VRAM_START;
  if (guest >= FILL_VRAM_START && in_vram + n <= physical.vram().size()) {
    return physical.vram().subspan(static_cast<std::size_t>(in_vram), static_cast<std::size_t>(n));
  }
  const std::uint64_t in_fcram = std::uint64_t{guest} - memory.linear_heap_base;
  if (guest >= memory.linear_heap_base && in_fcram < FILL_FCRAM_SPAN &&
      in_fcram + n <= physical.fcram().size()) {
    return physical.fcram().subspan(static_cast<std::size_t>(in_fcram),
                                    static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

void write_back_uncleared(Gpu& gpu, const MemoryContext& memory, std::uint32_t guest,
                          std::uint32_t n, std::size_t width) {
  const auto dirty = gpu.renderer->dirty_surfaces_overlapping(guest, n);
  const auto refused =
      gpu.renderer->surfaces_overlapping_range(dirty, guest, n, static_cast<std::uint32_t>(width));
  if (refused.empty()) return;
  base::add_perf_count(base::PerfCount::WriteBackSyncs);
  if (auto written =
          gpu.renderer->write_back_surfaces(memory.memory, memory.linear_heap_base, refused);
      !written) {
    gpu_log().error("the GPU could not write back a buffer, {}", written.error());
  }
}

void tell_renderer(Gpu& gpu, std::uint32_t guest, base::Bytes filled) {
  if (auto cleared = gpu.renderer->fill_memory(guest, filled); !cleared) {
    gpu_log().error("the GPU could not clear a buffer, {}", cleared.error());
  }
}

}  // namespace

void memory_fill(Gpu& gpu, const MemoryContext& memory, const GpuCommand& command) {
  const std::uint32_t start = command.words[0];
  const std::uint32_t end = command.words[1];
  const std::uint32_t value = command.words[2];
  gpu.finish_pending_draws(memory);
  if (start >= end) return;

  const std::uint32_t guest = to_guest_address(start, memory.linear_heap_base);
  // The part past the top of the address space would wrap to page 0: it is not filled.
  const std::uint32_t n = length_in_space(guest, end - start);
  const std::size_t width = pattern_width(command.words[3]);
  std::array<std::uint8_t, 4> pattern{};
  base::store_le(pattern.data(), value);
  const auto pattern_bytes = std::span<const std::uint8_t>(pattern).first(width);

  if (gpu.renderer) write_back_uncleared(gpu, memory, guest, n, width);
  gpu_log().debug("memory fill: 0x{:08X}..0x{:08X} with 0x{:08X} ({}-byte pattern)", start, end,
                  value, command.words[3]);

  if (const auto in_place = backing_of(memory, guest, n)) {
    fill_pattern(*in_place, pattern_bytes);
    ++gpu.stats.fills;
    if (gpu.renderer) tell_renderer(gpu, guest, *in_place);
    return;
  }

  // The scratch holds one piece and a pattern's width more, so a piece starting at offset k
  // takes its bytes from k mod width: byte i of the range always gets pattern byte i mod width.
  std::vector<std::uint8_t>& scratch = gpu.transfer_buffers.fill;
  const std::uint64_t span = std::min<std::uint64_t>(n, ENGINE_PIECE) + width;
  scratch.resize(static_cast<std::size_t>(span));
  fill_pattern(scratch, pattern_bytes);
  for_each_writable_piece(memory.memory, guest, n, ENGINE_PIECE, false,
                          [&](std::uint64_t offset, std::uint64_t length) {
                            const auto bytes = base::Bytes(scratch).subspan(offset % width, length);
                            const auto at = static_cast<std::uint32_t>(guest + offset);
                            memory.memory.write_bytes(at, bytes);
                            if (gpu.renderer) tell_renderer(gpu, at, bytes);
                          });
  ++gpu.stats.fills;
}

}  // namespace velmor::gpu
