// Test support: runs a guest program on the interpreter inside a System, its supervisor calls
// through the System's own dispatch and service host, until it ends its process; optionally
// with the frame work a test stands in for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/kernel/result_code.hpp"
#include "velmor-core/src/kernel/svc/system_dispatch.hpp"
#include "velmor-core/src/kernel/ticks.hpp"
#include "velmor-core/src/system/service_host.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-cpu/src/step.hpp"

namespace velmor::core::services::guest_program {

// The programs take well under a million steps; the limit turns a hang into a failure.
inline constexpr std::uint64_t STEP_LIMIT = 2'000'000;
// A program that waits through this many frames waits for something that never comes.
inline constexpr std::uint32_t FRAME_LIMIT = 10'000;

struct GuestRun {
  std::uint64_t steps = 0;
  bool exited = false;
  std::uint32_t frames = 0;  // frames the feed ran
  std::string output;        // what the program printed through OutputDebugString
};

// The test's stand-in for the run loop's frame work: `frame` runs after every `steps` steps,
// and at once whenever no thread can run; each frame first moves the clock on by `ticks`, so
// timed waits end and periodic device work comes due.
struct FrameFeed {
  std::uint64_t steps = 50'000;
  std::uint64_t ticks = kernel::TICKS_PER_SECOND / 60;
  std::function<void(System&, std::uint32_t frame)> frame;
};

// Runs the System's threads from where they stand until the process ends (or a limit is
// reached), with the feed's frames when one is given.
inline GuestRun run_loaded(System& system, const FrameFeed* feed = nullptr) {
  ServiceHost host(system);
  kernel::Kernel& k = *system.kernel;
  memory::GuestMemory& mem = *system.memory;
  cpu::Cpu& cpu = system.cpu;

  GuestRun result;
  std::uint64_t since_frame = 0;
  const auto run_frame = [&] {
    cpu.ticks += feed->ticks;
    feed->frame(system, result.frames++);
    since_frame = 0;
    k.reschedule = true;
  };
  for (; result.steps < STEP_LIMIT && !system.process_exited && !system.break_called;
       ++result.steps) {
    if (feed != nullptr && ++since_frame >= feed->steps) run_frame();
    // Without a feed the programs never wait for long: a tick is all a switch needs.
    if (k.reschedule || !k.current) {
      k.reschedule = false;
      k.tick(cpu, cpu.ticks);
      // A thread asleep until a tick (a timed file read) wakes once the clock is moved there;
      // a feed that moves the clock does so by its frames.
      if (k.current_thread() == nullptr && (feed == nullptr || feed->ticks == 0)) {
        if (const auto deadline = k.next_deadline()) {
          cpu.ticks = std::max(cpu.ticks, *deadline);
          k.tick(cpu, cpu.ticks);
        }
      }
    }
    kernel::GuestThread* thread = k.current_thread();
    if (thread == nullptr) {
      if (feed != nullptr && result.frames < FRAME_LIMIT) {
        run_frame();
        continue;
      }
      ADD_FAILURE() << "the program's thread stopped running";
      break;
    }
    // A thread back from a wait gets the wait's result in r0 (and the object's position in r1).
    const kernel::WakeResult wake = std::exchange(thread->wake_result, kernel::WakeResult::None);
    const kernel::WaitKind kind = std::exchange(thread->wait_kind, kernel::WaitKind::NoKind);
    if (wake != kernel::WakeResult::None && kind != kernel::WaitKind::NoKind) {
      cpu.r[0] = wake == kernel::WakeResult::Signalled ? 0 : kernel::RESULT_TIMEOUT.raw;
      if (kind == kernel::WaitKind::WaitMany && wake == kernel::WakeResult::Signalled) {
        cpu.r[1] = thread->wake_index;
      }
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
  result.exited = system.process_exited;
  result.output.assign(system.debug_output.begin(), system.debug_output.end());
  return result;
}

// Loads the image at the guest programs' address and runs its main thread.
inline GuestRun run(System& system, std::span<const std::uint8_t> image,
                    const FrameFeed* feed = nullptr) {
  namespace guest = velmor::testing::guest;
  kernel::Kernel& k = *system.kernel;
  memory::GuestMemory& mem = *system.memory;

  const auto code = mem.physical().alloc(memory::MemoryRegion::Base, guest::MEMORY_SIZE);
  mem.map(guest::LOAD_ADDRESS, code->phys, guest::MEMORY_SIZE, 7, memory::MemoryKind::Code);
  mem.write_bytes(guest::LOAD_ADDRESS, image);
  const std::uint32_t main = k.create_thread("main", guest::LOAD_ADDRESS,
                                             guest::LOAD_ADDRESS + guest::MEMORY_SIZE, 0, 0x30, 0);
  system.prepare_tls(main);
  return run_loaded(system, feed);
}

// Runs the System's threads from where they stand, in frames of frame_steps steps with
// end_of_frame() after each and once more at the end, the clock left to the steps.
template <class EndOfFrame>
GuestRun run_frames(System& system, std::uint64_t frame_steps, EndOfFrame end_of_frame) {
  const FrameFeed feed{frame_steps, 0, [&](System&, std::uint32_t) { end_of_frame(); }};
  GuestRun result = run_loaded(system, &feed);
  end_of_frame();
  return result;
}

}  // namespace velmor::core::services::guest_program
