// Test fixture for the supervisor calls: guest memory, a kernel with a running main thread, a
// CPU, and a host that records what the calls hand to the services.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/kernel/result_code.hpp"
#include "velmor-core/src/kernel/svc/svc.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::kernel::svc {

struct RecordingHost : SvcHost {
  struct Request {
    std::string port;
    std::optional<std::uint32_t> session;
    std::uint32_t r0_at_dispatch;
  };
  cpu::Cpu* cpu = nullptr;
  std::vector<Request> requests;
  std::vector<std::array<std::uint32_t, 3>> fonts;  // address, physical, size
  std::vector<std::uint32_t> gsp;
  std::vector<std::uint32_t> hid;
  std::vector<std::uint32_t> hid_addresses;

  void dispatch_service(std::string_view port, std::optional<std::uint32_t> session) override {
    requests.push_back({std::string(port), session, cpu->r[0]});
  }
  void shared_font_mapped(std::uint32_t address, std::uint32_t physical,
                          std::uint32_t size) override {
    fonts.push_back({address, physical, size});
  }
  void gsp_block_mapped(std::uint32_t address) override { gsp.push_back(address); }
  void hid_block_mapped(std::uint32_t address, std::uint32_t physical) override {
    hid.push_back(physical);
    hid_addresses.push_back(address);
  }
};

class SvcFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t DATA = 0x00200000;  // a read-write page for call arguments
  static constexpr std::uint32_t CODE = 0x00100000;

  memory::GuestMemory mem{0, 0x4000000};
  Kernel k{0, memory::MemoryRegion::Application, 0x14000000};
  cpu::Cpu cpu;
  RecordingHost host;
  bool exited = false;
  bool broke = false;
  std::vector<std::uint8_t> debug_text;
  std::set<std::uint32_t> unimplemented;
  std::array<std::uint32_t, RECENT_PC_COUNT> recent{};
  SvcContext ctx{cpu, mem, k, host, exited, broke, debug_text, unimplemented, recent, 0};
  std::uint32_t main_thread = 0;

  void SetUp() override {
    host.cpu = &cpu;
    const auto page = mem.physical().alloc(memory::MemoryRegion::Base, 0x1000);
    mem.map(DATA, page->phys, 0x1000, 3, memory::MemoryKind::Private);
    main_thread = k.create_thread("main", CODE, 0x10000000, 0, 48, 0);
    k.tick(cpu, 0);
    k.reschedule = false;
  }

  // Runs the call as the current thread would: the SVC at CODE + 0x100 in ARM state.
  void call(std::uint32_t number, std::initializer_list<std::uint32_t> registers = {}) {
    std::size_t i = 0;
    for (const std::uint32_t value : registers) cpu.r[i++] = value;
    cpu.r[15] = CODE + 0x104;
    dispatch(ctx, number);
  }

  std::uint32_t r(std::size_t index) const { return cpu.r[index]; }

  // A handle of a new object, made by its call; answers r1.
  std::uint32_t make(std::uint32_t number, std::initializer_list<std::uint32_t> registers = {}) {
    call(number, registers);
    EXPECT_EQ(r(0), 0u);
    return r(1);
  }

  template <class T>
  T* object(std::uint32_t handle) {
    const auto index = k.handles.get(handle);
    return index ? k.objects.as<T>(*index) : nullptr;
  }

  GuestThread& current() { return *k.current_thread(); }

  // Another thread made current, as if the scheduler had switched to it.
  std::uint32_t switch_to_new_thread(std::uint32_t priority) {
    const std::uint32_t t = k.create_thread("other", CODE, 0x0F000000, 0, priority, 0);
    if (current().state == ThreadState::Running) current().state = ThreadState::Ready;
    k.current = t;
    k.threads[t].state = ThreadState::Running;
    return t;
  }
};

}  // namespace velmor::core::kernel::svc
