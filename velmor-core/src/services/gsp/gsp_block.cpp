// The operations on the GSP block: interrupts posted to the relay queue, the GX command queue
// run on request or at the frame end, and the framebuffers the title publishes. Each of them
// does nothing while the block is unmapped, and clears the exclusive monitor after it writes
// the block, so a load-exclusive of the title no longer pairs with its store-exclusive.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <span>

#include "velmor-core/src/services/gsp/gsp.hpp"
#include "velmor-core/src/services/gsp/gsp_jobs.hpp"
#include "velmor-core/src/services/gsp/gsp_log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu_job.hpp"

namespace velmor::core::services {
namespace {

constexpr std::uint8_t GX_REQUEST_DMA = 0;
constexpr std::uint8_t GX_PROCESS_COMMAND_LIST = 1;
constexpr std::uint8_t GX_MEMORY_FILL = 2;
constexpr std::uint8_t GX_DISPLAY_TRANSFER = 3;
constexpr std::uint8_t GX_TEXTURE_COPY = 4;
constexpr std::uint8_t GX_FLUSH_CACHE_REGIONS = 5;

std::uint32_t framebuffer_info(const Gsp& gsp, std::uint32_t screen) {
  return gsp.shared_memory_address + GSP_FRAMEBUFFER_INFO + gsp.thread_slot * 0x80 +
         screen * GSP_FRAMEBUFFER_SCREEN;
}

// Where entry i of a screen's framebuffer info keeps its left address; right, stride and
// format follow it.
std::uint32_t entry_left(std::uint32_t info, std::uint32_t index) {
  return info + 4 + index * GSP_FRAMEBUFFER_ENTRY + 4;
}

constexpr std::uint32_t update_byte(std::uint32_t header) {
  return (header >> 8) & 0xFF;
}

// The queue has no result to give: a refused fill or DMA still raises its interrupt, so a title
// that waits for it is not left waiting.
void execute_gx(System& system, const std::array<std::uint32_t, 8>& w) {
  const auto id = static_cast<std::uint8_t>(w[0] & 0xFF);
  switch (id) {
    case GX_REQUEST_DMA:
      if (!queue_dma(system, w[1], w[2], w[3])) raise_refused_interrupt(system, GSP_DMA);
      break;
    case GX_PROCESS_COMMAND_LIST:
      queue_command_list(system, w[1], w[2]);
      break;
    case GX_MEMORY_FILL:
      if (!queue_memory_fill(system, w[1], w[2], w[3], (w[7] >> 8) & 3, GSP_PSC0)) {
        raise_refused_interrupt(system, GSP_PSC0);
      }
      if (!queue_memory_fill(system, w[4], w[5], w[6], (w[7] >> 24) & 3, GSP_PSC1)) {
        raise_refused_interrupt(system, GSP_PSC1);
      }
      break;
    case GX_DISPLAY_TRANSFER:
    case GX_TEXTURE_COPY: {
      const gpu::GpuCommandKind kind = id == GX_DISPLAY_TRANSFER
                                           ? gpu::GpuCommandKind::DisplayTransfer
                                           : gpu::GpuCommandKind::TextureCopy;
      queue_transfer(system, static_cast<std::uint32_t>(kind), w[1], w[2], w[3], w[4], w[5]);
      break;
    }
    case GX_FLUSH_CACHE_REGIONS:
      break;
    default:
      gsp_log().warn("unknown GX command 0x{:02X}", id);
      break;
  }
}

}  // namespace

void Gsp::signal_interrupt(System& system, std::uint8_t id) {
  const Gsp& gsp = system.service_states.gsp;
  if (gsp.shared_memory_address == 0) return;
  memory::GuestMemory& mem = *system.memory;
  const std::uint32_t queue = gsp.shared_memory_address + GSP_RELAY_QUEUE + gsp.thread_slot * 0x40;
  const std::uint32_t index = mem.read_u8(queue);
  const std::uint32_t count = mem.read_u8(queue + 1);
  if (count >= GSP_RELAY_ENTRIES) {
    mem.write_u8(queue + 2, 1);  // missed: the id is dropped, the event still comes
  } else {
    mem.write_u8(queue + GSP_RELAY_RING + (index + count) % GSP_RELAY_ENTRIES, id);
    mem.write_u8(queue + 1, static_cast<std::uint8_t>(count + 1));
  }
  system.cpu.exclusive = 0;
  if (gsp.relay_event) system.kernel->signal_event(*gsp.relay_event);
}

void Gsp::raise_gpu_interrupt(System& system, std::uint8_t id) {
  Gsp& gsp = system.service_states.gsp;
  if (id == GSP_P3D && !gsp.list_submissions.empty()) {
    const ListSubmission submitted = gsp.list_submissions.front();
    gsp.list_submissions.pop_front();
    gsp.list_latency_ticks += system.cpu.ticks - submitted.tick;
    ++gsp.lists_finished;
    if (submitted.frame != system.frames) ++gsp.late_lists;
  }
  signal_interrupt(system, id);
}

void Gsp::run_gx_commands(System& system) {
  const Gsp& gsp = system.service_states.gsp;
  if (gsp.shared_memory_address == 0) return;
  memory::GuestMemory& mem = *system.memory;
  const std::uint32_t queue = gsp.shared_memory_address + GSP_GX_QUEUE + gsp.thread_slot * 0x200;
  // The count is read once: a DMA or fill the queue runs may rewrite the header, and a guest
  // that keeps refilling it must not hold this thread. What it adds waits for the next run.
  const std::uint32_t queued = (mem.read_u32(queue) >> 8) & 0xFF;
  for (std::uint32_t run = 0; run < queued; ++run) {
    const std::uint32_t header = mem.read_u32(queue);
    const std::uint32_t count = (header >> 8) & 0xFF;
    if (count == 0) return;
    const std::uint32_t index = header & 0xFF;
    const std::uint32_t slot = queue + 0x20 + (index % GSP_GX_SLOTS) * GSP_GX_SLOT_BYTES;
    std::array<std::uint32_t, 8> words{};
    for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = mem.read_u32(slot + 4 * i);
    // The header moves on before the command runs; bytes 2 and 3 are cleared with it.
    mem.write_u32(queue, ((count - 1) << 8) | ((index + 1) % GSP_GX_SLOTS));
    system.cpu.exclusive = 0;
    gsp_log().trace("gx command 0x{:02X}: [{:08X}]", words[0] & 0xFF,
                    fmt::join(std::span(words).subspan(1, 5), ", "));
    execute_gx(system, words);
  }
}

void Gsp::read_framebuffer_info(System& system) {
  const Gsp& gsp = system.service_states.gsp;
  if (gsp.shared_memory_address == 0) return;
  memory::GuestMemory& mem = *system.memory;
  const std::uint32_t base = system.kernel->linear_base;
  for (std::uint32_t screen = 0; screen < 2; ++screen) {
    const std::uint32_t info = framebuffer_info(gsp, screen);
    const std::uint32_t header = mem.read_u32(info);
    if (update_byte(header) == 0) continue;
    const std::uint32_t index = header & 0xFF;
    const std::uint32_t at = entry_left(info, index);
    const std::uint32_t left = mem.read_u32(at);
    const std::uint32_t right = mem.read_u32(at + 4);
    const std::uint32_t stride = mem.read_u32(at + 8);
    const std::uint32_t format = mem.read_u32(at + 12);
    system.queue_gx_command({static_cast<std::uint32_t>(gpu::GpuCommandKind::SetFramebuffer),
                             {screen, index, gsp_to_physical(left, base),
                              gsp_to_physical(right, base), stride, format}},
                            gpu::NO_INTERRUPT);
    mem.write_u32(info, index);
    system.cpu.exclusive = 0;
  }
}

void trigger_cmd_req_queue(System& system) {
  Gsp& gsp = system.service_states.gsp;
  if (gsp.shared_memory_address == 0 || gsp.gx_deferred) return;
  memory::GuestMemory& mem = *system.memory;
  for (std::uint32_t screen = 0; screen < 2; ++screen) {
    const std::uint32_t info = framebuffer_info(gsp, screen);
    const std::uint32_t header = mem.read_u32(info);
    if (update_byte(header) == 0) continue;
    const std::uint32_t index = header & 0xFF;
    const std::uint32_t left = mem.read_u32(entry_left(info, index));
    GspScreenSeen& seen = gsp.screen_seen[screen];
    if (seen.seen == 0) {
      seen = {1, index, left};
    } else if (seen.index != index || seen.left != left) {
      // Another picture published in this frame: the commands wait for the frame end.
      gsp.gx_deferred = true;
    }
  }
  if (!gsp.gx_deferred) Gsp::run_gx_commands(system);
}

}  // namespace velmor::core::services
