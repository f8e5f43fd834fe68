// The GPU jobs of the requests and the GX queue.
#include "velmor-core/src/services/gsp/gsp_jobs.hpp"

#include <string_view>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/services/gsp/gsp.hpp"
#include "velmor-core/src/services/gsp/gsp_log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/gpu_job.hpp"
#include "velmor-memory/guest_range.hpp"

namespace velmor::core::services {
namespace {

// These functions check the ranges of fills and DMA copies, turn title addresses into physical
// ones where the job needs them, and queue the job with the interrupt its end raises. The two that
// can refuse return false and queue nothing; the caller then calls raise_refused_interrupt to keep
// the interrupt coming. Command lists also leave a submission record, which
// Gsp::raise_gpu_interrupt takes off in the same order.
std::uint32_t physical(System& system, std::uint32_t address) {
  return gsp_to_physical(address, system.kernel->linear_base);
}

std::uint32_t job_kind_word(gpu::GpuCommandKind kind) {
  return static_cast<std::uint32_t>(kind);
}

// Warns once per kind of operation, not per address. The set is keyed by a view of the text, so
// pass string literals.
void refused(const char* what, std::uint32_t from, std::uint32_t to, std::uint32_t size) {
  static log::OnceSet<std::string_view> once;
  if (once.first(what)) {
    gsp_log().warn("gsp: {} 0x{:08X} -> 0x{:08X} of 0x{:X} bytes refused, not in mapped memory",
                   what, from, to, size);
  }
}

}  // namespace

void raise_refused_interrupt(System& system, std::uint8_t interrupt) {
  // Earlier jobs must finish and deliver their interrupts first, or the refused one would overtake
  // them.
  system.gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  system.drain_gpu_events();
  Gsp::raise_gpu_interrupt(system, interrupt);
}

bool memory_fill_whole(const System& system, std::uint32_t start, std::uint32_t end) {
  // An empty or reversed range counts as whole, and past this test end - start cannot wrap.
  if (start == 0 || end <= start) return true;
  // The guest range the GPU turns the physical one back into.
  const std::uint32_t base = system.kernel->linear_base;
  const std::uint32_t guest = gpu::to_guest_address(gsp_to_physical(start, base), base);
  return memory::range_mapped(*system.memory, guest, end - start, memory::Access::Write);
}

void queue_command_list(System& system, std::uint32_t address, std::uint32_t size) {
  std::deque<ListSubmission>& submissions = system.service_states.gsp.list_submissions;
  if (submissions.size() == GSP_SUBMISSIONS_KEPT) submissions.pop_front();
  // The record goes in before the job, so that the list's interrupt finds it even when the job
  // finishes at once.
  submissions.push_back({system.cpu.ticks, system.frames});
  // The VRAM test looks at the address before its low bits are cleared.
  const std::uint32_t start = gsp_to_physical(address, system.kernel->linear_base) & ~7u;
  system.queue_gx_command({job_kind_word(gpu::GpuCommandKind::CommandList), {start, size & ~3u}},
                          GSP_P3D);
}

bool queue_memory_fill(System& system, std::uint32_t start, std::uint32_t value, std::uint32_t end,
                       std::uint32_t width_bits, std::uint8_t interrupt) {
  // True means not refused: an empty fill queues no job and raises no interrupt.
  if (start == 0 || end <= start) return true;
  if (!memory_fill_whole(system, start, end)) {
    refused("memory fill", start, end, end - start);
    return false;
  }
  const std::uint32_t width = width_bits == 0 ? 2 : width_bits == 1 ? 3 : 4;
  const std::uint32_t p = physical(system, start);
  // The end is built from the length, not translated, because it is exclusive: 0x1F600000 lies
  // just outside VRAM and would stay unchanged, while 0x1F5FF000 becomes 0x185FF000.
  system.queue_gx_command(
      {job_kind_word(gpu::GpuCommandKind::MemoryFill), {p, p + (end - start), value, width}},
      interrupt);
  return true;
}

void queue_transfer(System& system, std::uint32_t kind, std::uint32_t input, std::uint32_t output,
                    std::uint32_t word3, std::uint32_t word4, std::uint32_t word5) {
  // Only the two addresses are translated; the other words pass through as given, for both
  // transfer kinds.
  system.queue_gx_command(
      {kind, {physical(system, input), physical(system, output), word3, word4, word5}}, GSP_PPF);
}

bool queue_dma(System& system, std::uint32_t source, std::uint32_t destination,
               std::uint32_t size) {
  // Both whole ranges are tested before anything is queued, so a refused copy moves no bytes at
  // all.
  if (!memory::range_mapped(*system.memory, source, size, memory::Access::Read) ||
      !memory::range_mapped(*system.memory, destination, size, memory::Access::Write)) {
    refused("DMA", source, destination, size);
    return false;
  }
  system.queue_gx_command(
      {job_kind_word(gpu::GpuCommandKind::DmaCopy), {source, destination, size}}, GSP_DMA);
  return true;
}

}  // namespace velmor::core::services
