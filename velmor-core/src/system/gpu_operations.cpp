// Where the emulation thread meets the GPU: GX commands run inline or queued for the "gpu"
// thread, the interrupts finished jobs leave, synced guest writes and the LCD framebuffers.
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/framebuffer_format.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core {

void System::queue_gx_command(const gpu::GpuCommand& command, std::uint8_t interrupt) {
  const gpu::GpuJob job{gpu_hook.get(), memory.get(), command, kernel->linear_base, interrupt};
  // An inline job runs after every queued one, so the GPU sees the commands in the title's order.
  const std::uint8_t code = gpu->submit(job);
  if (code == gpu::NO_INTERRUPT) return;
  // Jobs that finished earlier on the thread raise theirs first.
  drain_gpu_events();
  services::Gsp::raise_gpu_interrupt(*this, code);
}

void System::drain_gpu_events() {
  for (const std::uint8_t code : gpu->take_interrupts())
    services::Gsp::raise_gpu_interrupt(*this, code);
}

void System::write_guest_synced(std::uint32_t address, base::Bytes bytes) {
  if (!bytes.empty()) {
    gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    gpu->gpu().sync_memory(*memory, kernel->linear_base, address,
                           static_cast<std::uint32_t>(bytes.size()));
  }
  memory->write_bytes(address, bytes);
}

LcdFramebuffers System::lcd_framebuffers() {
  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  const std::uint32_t base = kernel->linear_base;
  const auto screen = [&](unsigned index) {
    const gpu::LcdFramebuffer& fb = gpu->gpu().framebuffer(index);
    const std::uint32_t buffer = fb.selected != 0 ? 1 : 0;
    return std::array<std::uint32_t, 4>{framebuffer_guest_address(fb.left[buffer], base),
                                        framebuffer_guest_address(fb.right[buffer], base),
                                        fb.format, fb.stride};
  };
  const auto top = screen(0);
  const auto bottom = screen(1);
  return {top[0], top[1], top[2], top[3], bottom[0], bottom[1], bottom[2], bottom[3], 0};
}

}  // namespace velmor::core
