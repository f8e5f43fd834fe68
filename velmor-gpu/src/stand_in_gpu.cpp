// The stand-in GPU's bookkeeping.
#include "velmor-gpu/src/stand_in_gpu.hpp"

namespace velmor::gpu {

// The kind indexes commands_, which has 8 counters, so a kind of 8 or more is dropped uncounted.
void StandInGpu::execute(const GpuJob& job) {
  const GpuCommand& c = job.command;
  if (c.kind >= commands_.size()) return;
  ++commands_[c.kind];
  if (c.kind == static_cast<std::uint32_t>(GpuCommandKind::SetFramebuffer)) {
    // screen, buffer index, left address, right address, stride, format
    LcdFramebuffer& fb = framebuffers_[c.words[0] & 1];
    // Only bit 0 of the screen and buffer index counts, so index 3 writes slot 1.
    const std::uint32_t index = c.words[1] & 1;
    fb.left[index] = c.words[2];
    fb.right[index] = c.words[3];
    fb.stride = c.words[4];
    fb.format = c.words[5];
  }
  // The count has already gone up when the observer runs.
  if (c.kind == static_cast<std::uint32_t>(GpuCommandKind::FrameEnd) && job.observer != nullptr) {
    job.observer->on_frame_end();
  }
}

// Drains the pending draws before counting the sync, whatever range was asked for.
void StandInGpu::sync_memory(core::memory::GuestMemory& memory, std::uint32_t linear_heap_base,
                             std::uint32_t, std::uint32_t) {
  while (finish_pending_draw(memory, linear_heap_base)) {
  }
  ++syncs_;
}

// The zero test keeps the unsigned counter from wrapping.
bool StandInGpu::finish_pending_draw(core::memory::GuestMemory&, std::uint32_t) {
  if (pending_draws_ == 0) return false;
  --pending_draws_;
  return true;
}

}  // namespace velmor::gpu
