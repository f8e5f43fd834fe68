/*
 * Paints one LCD in a single colour when no title is drawing to it. The size in pages follows from
 * the screen's pixel count; that many free pages are claimed in the ownership table, mapped for
 * the guest, and filled through their physical address. The command that shows them is queued
 * last, after the pixels are in place. Nothing here gives the pages back, so filling the same
 * screen again claims a further run.
 */
#include "velmor/src/app/test_pattern.hpp"

#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/services/top_screen_updates.hpp"
#include "velmor-core/src/system/framebuffer_format.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::app {
namespace {

constexpr std::uint32_t READ_WRITE = 3;

std::uint32_t screen_pixels(bool bottom) {
  return (bottom ? 320u : 400u) * core::LCD_HEIGHT;
}

}  // namespace

std::uint32_t test_pattern_pages(bool bottom) {
  const std::uint32_t bytes = screen_pixels(bottom) * 4;
  // Rounds up to whole pages: the top screen's 384000 bytes are 93.75 pages and become 94, the
  // bottom screen's 307200 bytes are exactly 75.
  return (bytes + memory::PAGE_SIZE - 1) / memory::PAGE_SIZE;
}

void fill_test_pattern_screen(core::System& system, bool bottom, std::uint32_t colour) {
  namespace memory = velmor::memory;
  memory::PhysicalMemory& physical = system.memory->physical();
  const std::uint32_t pages = test_pattern_pages(bottom);

  // First fit from the first page of FCRAM.
  const auto owned = physical.ownership();
  std::size_t first = 0;
  std::size_t run = 0;
  for (std::size_t page = 0; page < owned.size() && run < pages; ++page) {
    if (owned[page] != 0) {
      run = 0;
      // A taken page ends the run, so the next candidate starts right behind it.
      first = page + 1;
    } else {
      ++run;
    }
  }
  // The loop also ends when the pages run out, so the run length has to be checked before any page
  // is marked.
  base::check(run == pages, "allocate test pattern framebuffer");
  for (std::size_t page = first; page < first + pages; ++page) owned[page] = 1;

  const auto offset = static_cast<std::uint32_t>(first) * memory::PAGE_SIZE;
  const std::uint32_t phys = memory::FCRAM_BASE + offset;
  const std::uint32_t size = pages * memory::PAGE_SIZE;
  system.memory->map(system.kernel->linear_base + offset, phys, size, READ_WRITE,
                     memory::MemoryKind::Shared);

  const std::uint32_t pixels = screen_pixels(bottom);
  std::vector<std::uint8_t> buffer(std::size_t{pixels} * 4);
  for (std::size_t i = 0; i < buffer.size(); i += 4) {
    buffer[i] = 0xFF;
    buffer[i + 1] = static_cast<std::uint8_t>(colour >> 16);
    buffer[i + 2] = static_cast<std::uint8_t>(colour >> 8);
    buffer[i + 3] = static_cast<std::uint8_t>(colour);
  }
  physical.write(phys, buffer);

  if (!bottom) core::services::top_screen_updates().fetch_add(1, std::memory_order_relaxed);
  gpu::GpuCommand command;
  command.kind = static_cast<std::uint32_t>(gpu::GpuCommandKind::SetFramebuffer);
  command.words = {bottom ? 1u : 0u, 0, phys, phys, TEST_PATTERN_STRIDE, 0};
  system.queue_gx_command(command, gpu::NO_INTERRUPT);
}

}  // namespace velmor::app
