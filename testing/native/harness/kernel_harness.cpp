// The two ways of running a kernel and the comparison of their ends.
#include "testing/native/harness/kernel_harness.hpp"

#include <fmt/format.h>

#include "velmor-cpu/src/step.hpp"

namespace velmor::testing::native {

namespace {

// The largest kernel takes well under a million steps; the limit turns a hang into a failure.
constexpr std::uint64_t KERNEL_STEP_LIMIT = 20'000'000;

// Copies the whole MEMORY_SIZE window out, so an end keeps its bytes after the guest memory has
// changed or gone.
std::vector<std::uint8_t> program_bytes(memory::GuestMemory& memory) {
  std::vector<std::uint8_t> bytes(guest::MEMORY_SIZE);
  memory.read_bytes(guest::LOAD_ADDRESS, bytes);
  return bytes;
}

// Both runners start from this one state; a start that differed between them would surface as a
// false difference at the end.
cpu::Cpu kernel_cpu(const guest::Kernel& kernel) {
  cpu::Cpu cpu;
  cpu.r[0] = kernel.number;
  cpu.r[15] = guest::LOAD_ADDRESS;
  return cpu;
}

}  // namespace

// Kernels write into this memory and the runners never reset it, so give each run a new one.
std::unique_ptr<memory::GuestMemory> kernel_memory(guest::Isa isa) {
  auto memory = std::make_unique<memory::GuestMemory>(0, 0x4000000);
  memory->map(guest::LOAD_ADDRESS, 0x20100000, guest::MEMORY_SIZE,
              memory::PERM_READ | memory::PERM_WRITE | memory::PERM_EXECUTE,
              memory::MemoryKind::Private);
  memory->write_bytes(guest::LOAD_ADDRESS, guest::image(isa));
  return memory;
}

KernelEnd run_kernel_native(memory::GuestMemory& memory, core::native_code::CodeSource& source,
                            const NativeCall& call, const guest::Kernel& kernel,
                            std::uint64_t per_call) {
  KernelEnd end{kernel_cpu(kernel), std::nullopt, {}, 0, 0};
  cpu::Cpu& cpu = end.cpu;
  // The limit counts rounds, not guest instructions: one native call may cover many of them.
  for (std::uint64_t n = 0; n < KERNEL_STEP_LIMIT && !end.exit; ++n) {
    // Bit 0 of the key carries the Thumb state: r15 = 0x8000 is looked up as 0x8001 in Thumb and
    // as 0x8000 in ARM.
    if (source.has_code(cpu.r[15] | (cpu.cpsr.t != 0 ? 1u : 0u))) {
      const core::native_code::NativeRun run = call(cpu, memory, per_call);
      ++end.native_runs;
      // A native supervisor call becomes a CpuExit, so that it can be compared with the exit the
      // interpreter gives.
      if (run.stop == core::native_code::NativeStopKind::Svc) {
        end.exit = cpu::CpuExit::supervisor(run.svc);
      } else if (run.stop == core::native_code::NativeStopKind::Exit) {
        end.exit = run.exit;
      }
      // A run that charged nothing and has no exit made no progress, for instance when per_call is
      // too small for the next block. It falls through to one interpreted step, or the loop would
      // repeat the same call; that step does not count in uncompiled_steps.
      if (end.exit || run.charged > 0) continue;
    } else {
      ++end.uncompiled_steps;
    }
    ++cpu.ticks;
    const cpu::StepOutcome outcome = cpu::step(cpu, memory);
    if (outcome.is_exit()) end.exit = outcome.exit();
  }
  end.memory = program_bytes(memory);
  return end;
}

KernelEnd run_kernel_interpreted(memory::GuestMemory& memory, const guest::Kernel& kernel) {
  KernelEnd end{kernel_cpu(kernel), std::nullopt, {}, 0, 0};
  for (std::uint64_t n = 0; n < KERNEL_STEP_LIMIT && !end.exit; ++n) {
    ++end.cpu.ticks;
    const cpu::StepOutcome outcome = cpu::step(end.cpu, memory);
    if (outcome.is_exit()) end.exit = outcome.exit();
  }
  end.memory = program_bytes(memory);
  return end;
}

// An empty result means that the ends agree. Ticks and the two run counters are left out, since
// they depend on how the kernel was run.
std::string kernel_end_differences(const KernelEnd& expected, const KernelEnd& got) {
  std::string out;
  const auto note = [&out](const std::string& line) { out += line + "\n"; };
  for (std::size_t i = 0; i < 16; ++i) {
    if (expected.cpu.r[i] != got.cpu.r[i]) {
      note(fmt::format("r{}: 0x{:08X} != 0x{:08X}", i, expected.cpu.r[i], got.cpu.r[i]));
    }
  }
  if (!(expected.cpu.cpsr == got.cpu.cpsr)) {
    note(fmt::format("cpsr: 0x{:08X} != 0x{:08X}", cpu::Cpu::psr_word(expected.cpu.cpsr),
                     cpu::Cpu::psr_word(got.cpu.cpsr)));
  }
  // These are raw words, so 0x80000000 and 0x00000000 differ here although they are equal as
  // floats.
  for (std::size_t i = 0; i < 32; ++i) {
    if (expected.cpu.s[i] != got.cpu.s[i]) {
      note(fmt::format("s{}: 0x{:08X} != 0x{:08X}", i, expected.cpu.s[i], got.cpu.s[i]));
    }
  }
  if (expected.cpu.fpscr != got.cpu.fpscr) {
    note(fmt::format("fpscr: 0x{:08X} != 0x{:08X}", expected.cpu.fpscr, got.cpu.fpscr));
  }
  const auto exit_text = [](const std::optional<cpu::CpuExit>& e) {
    return e ? cpu::debug_string(*e) : std::string("none");
  };
  if (expected.exit != got.exit) {
    note(fmt::format("exit: {} != {}", exit_text(expected.exit), exit_text(got.exit)));
  }
  // Only the first differing byte is named, as one wrong store can spoil thousands.
  for (std::size_t i = 0; i < expected.memory.size() && i < got.memory.size(); ++i) {
    if (expected.memory[i] != got.memory[i]) {
      note(fmt::format("memory at 0x{:08X}: 0x{:02X} != 0x{:02X}", guest::LOAD_ADDRESS + i,
                       expected.memory[i], got.memory[i]));
      break;
    }
  }
  return out;
}

}  // namespace velmor::testing::native
