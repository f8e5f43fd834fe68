// Test fixture for the kernel: a kernel, a CPU, and short ways to set up threads and waits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-core/src/kernel/kernel.hpp"

namespace velmor::core::kernel {

class KernelFixture : public ::testing::Test {
 protected:
  Kernel k{0, memory::MemoryRegion::Application, 0x14000000};
  cpu::Cpu cpu;

  std::uint32_t spawn(std::uint32_t priority, std::uint32_t entry = 0x00100000) {
    return k.create_thread("t", entry, 0x10000000, 0, priority, 0);
  }

  // Makes the thread current without a tick, the way a thread is current while it runs a
  // supervisor call.
  void make_current(std::uint32_t thread) {
    if (GuestThread* cur = k.current_thread();
        cur != nullptr && cur->state == ThreadState::Running) {
      cur->state = ThreadState::Ready;
    }
    k.current = thread;
    k.threads[thread].state = ThreadState::Running;
  }

  // The thread blocks on the objects, as WaitSynchronization would make it.
  void wait(std::uint32_t thread, std::vector<std::uint32_t> objects, bool wait_all = false,
            std::optional<std::uint64_t> timeout = std::nullopt, std::uint64_t now = 0) {
    make_current(thread);
    k.wait_objects(std::move(objects), wait_all, timeout.has_value(), timeout.value_or(0), now);
    k.threads[thread].wait_kind = WaitKind::WaitMany;
  }

  std::uint32_t event(ResetType type) { return k.create_event("event", type).first; }

  // An object kept alive by a handle, as the title's objects are.
  std::uint32_t held(ObjectData data) {
    const std::uint32_t index = k.insert_object(std::move(data));
    k.handles.insert(k, index, "object");
    return index;
  }

  GuestThread& t(std::uint32_t index) { return k.threads[index]; }
};

}  // namespace velmor::core::kernel
