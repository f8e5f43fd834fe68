// Test support for the GSP service: a GPU that keeps every job it ran (command, interrupt,
// thread), a GSP block mapped where the title would map it, and readers of its relay queue.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <thread>
#include <utility>
#include <vector>

#include "testing/gpu/null_gpu_device.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/services/gsp/gsp.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services::gsp_testing {

struct Job {
  gpu::GpuCommand command;
  std::uint8_t interrupt = gpu::NO_INTERRUPT;
  friend bool operator==(const Job&, const Job&) = default;
};

inline Job job(gpu::GpuCommandKind kind, std::array<std::uint32_t, 6> words,
               std::uint8_t interrupt = gpu::NO_INTERRUPT) {
  return {{static_cast<std::uint32_t>(kind), words}, interrupt};
}

class JobLog final : public velmor::testing::NullGpuDevice {
 public:
  void execute(const gpu::GpuJob& ran) override {
    const std::lock_guard lock(mutex_);
    jobs_.push_back({ran.command, ran.interrupt});
    threads_.push_back(std::this_thread::get_id());
    if (peek_address) peeked.push_back(ran.memory->read_u32(*peek_address));
  }
  [[nodiscard]] gpu::LcdFramebuffer framebuffer(unsigned screen) const override {
    return framebuffers[screen & 1];
  }

  [[nodiscard]] std::vector<Job> jobs() const {
    const std::lock_guard lock(mutex_);
    return jobs_;
  }
  [[nodiscard]] std::vector<std::thread::id> threads() const {
    const std::lock_guard lock(mutex_);
    return threads_;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    jobs_.clear();
    threads_.clear();
  }

  std::array<gpu::LcdFramebuffer, 2> framebuffers{};
  // Inline only: the guest word at this address as each job ran.
  std::optional<std::uint32_t> peek_address;
  std::vector<std::uint32_t> peeked;

 private:
  mutable std::mutex mutex_;
  std::vector<Job> jobs_;
  std::vector<std::thread::id> threads_;
};

// Puts a JobLog (on a thread of its own when spawn is set) in place of the System's GPU.
inline JobLog& install_job_log(System& system, bool spawn) {
  auto device = std::make_unique<JobLog>();
  JobLog& log = *device;
  system.gpu.reset();
  system.gpu = gpu_thread::GpuThread::start(std::move(device), spawn);
  return log;
}

// VRAM and the first two pages of the linear heap where a title sees them, so that fills and
// copies there lie in mapped memory. The jobs' own translation is arithmetic: the linear pages
// map onto the start of FCRAM, as a title's first linear pages do.
inline void map_title_memory(System& system) {
  memory::GuestMemory& mem = *system.memory;
  mem.map(0x1F000000, memory::VRAM_BASE, memory::VRAM_SIZE, 3, memory::MemoryKind::Io);
  mem.map(0x14000000, memory::FCRAM_BASE, 0x2000, 3, memory::MemoryKind::Continuous);
}

// A zeroed page of BASE mapped at address as the GSP block, the way the title's mapping of the
// service's block leaves it.
inline void map_block(System& system, std::uint32_t address) {
  memory::GuestMemory& mem = *system.memory;
  const auto page = mem.physical().alloc(memory::MemoryRegion::Base, GSP_BLOCK_SIZE);
  base::check(page.has_value(), "a BASE page for the test's GSP block");
  mem.physical().zero(page->phys, GSP_BLOCK_SIZE);
  mem.map(address, page->phys, GSP_BLOCK_SIZE, 3, memory::MemoryKind::Shared);
  system.service_states.gsp.shared_memory_address = address;
}

// The ids pending in the relay queue, oldest first.
inline std::vector<std::uint8_t> pending_ids(System& system) {
  memory::GuestMemory& mem = *system.memory;
  const std::uint32_t queue = system.service_states.gsp.shared_memory_address;
  const std::uint32_t index = mem.read_u8(queue);
  const std::uint32_t count = mem.read_u8(queue + 1);
  std::vector<std::uint8_t> ids;
  for (std::uint32_t i = 0; i < count && i < GSP_RELAY_ENTRIES; ++i) {
    ids.push_back(mem.read_u8(queue + GSP_RELAY_RING + (index + i) % GSP_RELAY_ENTRIES));
  }
  return ids;
}

}  // namespace velmor::core::services::gsp_testing
