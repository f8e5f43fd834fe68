// Test support: runs a guest program on the interpreter inside a System, its supervisor calls
// through the System's own dispatch and service host, until it ends its process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/kernel/svc/system_dispatch.hpp"
#include "velmor-core/src/system/service_host.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-cpu/src/step.hpp"

namespace velmor::core::services::guest_program {

// The programs take well under a million steps; the limit turns a hang into a failure.
inline constexpr std::uint64_t STEP_LIMIT = 2'000'000;

struct GuestRun {
  std::uint64_t steps = 0;
  bool exited = false;
  std::string output;  // what the program printed through OutputDebugString
};

// Runs the System's threads from where they stand, in frames of frame_steps steps with
// end_of_frame() after each, until the process ends (or the step limit is reached).
template <class EndOfFrame>
GuestRun run_frames(System& system, std::uint64_t frame_steps, EndOfFrame end_of_frame) {
  ServiceHost host(system);
  kernel::Kernel& k = *system.kernel;
  memory::GuestMemory& mem = *system.memory;
  cpu::Cpu& cpu = system.cpu;

  GuestRun result;
  for (; result.steps < STEP_LIMIT && !system.process_exited && !system.break_called;
       ++result.steps) {
    if (result.steps != 0 && result.steps % frame_steps == 0) end_of_frame();
    // The programs never wait for long: a tick is all a switch needs.
    if (k.reschedule || !k.current) {
      k.reschedule = false;
      k.tick(cpu, cpu.ticks);
    }
    if (k.current_thread() == nullptr) {
      ADD_FAILURE() << "the program's thread stopped running";
      break;
    }
    const cpu::StepOutcome outcome = cpu::step(cpu, mem);
    ++cpu.ticks;
    if (!outcome.is_exit()) continue;
    const cpu::CpuExit exit = outcome.exit();
    if (exit.kind != cpu::CpuExitKind::Supervisor) {
      ADD_FAILURE() << cpu::debug_string(exit) << "\n" << cpu.fmt_display();
      break;
    }
    kernel::svc::dispatch(system, host, exit.svc_number());
  }
  end_of_frame();
  result.exited = system.process_exited;
  result.output.assign(system.debug_output.begin(), system.debug_output.end());
  return result;
}

// Loads the image at the guest programs' address and runs its main thread.
inline GuestRun run(System& system, std::span<const std::uint8_t> image) {
  namespace guest = velmor::testing::guest;
  kernel::Kernel& k = *system.kernel;
  memory::GuestMemory& mem = *system.memory;

  const auto code = mem.physical().alloc(memory::MemoryRegion::Base, guest::MEMORY_SIZE);
  mem.map(guest::LOAD_ADDRESS, code->phys, guest::MEMORY_SIZE, 7, memory::MemoryKind::Code);
  mem.write_bytes(guest::LOAD_ADDRESS, image);
  const std::uint32_t main = k.create_thread("main", guest::LOAD_ADDRESS,
                                             guest::LOAD_ADDRESS + guest::MEMORY_SIZE, 0, 0x30, 0);
  system.prepare_tls(main);
  return run_frames(system, STEP_LIMIT, [] {});
}

}  // namespace velmor::core::services::guest_program
