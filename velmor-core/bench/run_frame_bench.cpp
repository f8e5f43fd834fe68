// System::run_frame: frames per second of a guest that mostly sleeps, of one that spins in a
// loop the busy-loop check skips and of one that really computes; and guest instructions per
// second (`guest_ips`) of the interpreter inside run_frame over GuestMemory against the same C
// kernels stepped on the CPU tests' flat bus.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/guest/guest_programs.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-cpu/testing/guest_run.hpp"

namespace velmor::core {
namespace {

namespace guest = velmor::testing::guest;

constexpr std::uint32_t CODE = 0x00100000;
constexpr std::uint32_t CODE_SIZE = 0x40000;
constexpr std::uint32_t EXIT_PROCESS = 0xEF000003;  // svc 0x03

std::unique_ptr<System> system_with(const std::vector<std::uint32_t>& words,
                                    base::Bytes image = {}) {
  log::set_filter("error");
  auto system = System::create(SystemConfig{});
  memory::GuestMemory& mem = *system->memory;
  const auto block = mem.physical().alloc(memory::MemoryRegion::Base, CODE_SIZE);
  mem.map(CODE, block->phys, CODE_SIZE, 7, memory::MemoryKind::Code);
  mem.write_bytes(CODE, image);
  std::uint32_t at = CODE;
  for (const std::uint32_t word : words) {
    mem.write_u32(at, word);
    at += 4;
  }
  return system;
}

void start_main(System& system, std::uint32_t argument) {
  const std::uint32_t main =
      system.kernel->create_thread("main", CODE, CODE + CODE_SIZE, argument, 0x30, 0);
  system.prepare_tls(main);
}

void frames(benchmark::State& state, const std::vector<std::uint32_t>& words) {
  auto system = system_with(words);
  start_main(*system, 0);
  for (auto _ : state) {
    if (system->run_frame() != RUN_CONTINUE) {
      state.SkipWithError("the guest stopped");
      return;
    }
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["interpreted_per_frame"] = static_cast<double>(system->interpreted_instructions) /
                                            static_cast<double>(state.iterations());
}

// SleepThread(1 ms) over and over.
void sleeper(benchmark::State& state) {
  frames(state, {0xE3A00AF4,    // mov r0, #0xF4000 (999,424 ns)
                 0xE3A01000,    // mov r1, #0
                 0xEF00000A,    // svc 0x0A
                 0xEAFFFFFB});  // b CODE
}
BENCHMARK(sleeper)->Unit(benchmark::kMicrosecond);

// A counter just below sp: a busy loop the check skips.
void stack_spinner(benchmark::State& state) {
  constexpr std::uint32_t NOP = 0xE1A00000;
  frames(state, {0xE51D1004, 0xE2811001, 0xE50D1004, 0xE3A01000, NOP, NOP, NOP, 0xEAFFFFF7});
}
BENCHMARK(stack_spinner)->Unit(benchmark::kMicrosecond);

// A counter in a global: every instruction is interpreted.
void global_spinner(benchmark::State& state) {
  frames(state, {0xE3A02942,    // mov r2, #0x108000
                 0xE5921000,    // ldr r1, [r2]
                 0xE2811001,    // add r1, r1, #1
                 0xE5821000,    // str r1, [r2]
                 0xEAFFFFFB});  // b CODE + 4
}
BENCHMARK(global_spinner)->Unit(benchmark::kMillisecond);

void rate(benchmark::State& state, std::uint64_t instructions) {
  state.counters["guest_ips"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

// The kernel on the flat bus, as the CPU's own benchmark runs it.
void flat_bus(benchmark::State& state, guest::Isa isa, const guest::Kernel& kernel) {
  cpu::testing::GuestRam ram(guest::LOAD_ADDRESS, guest::MEMORY_SIZE);
  ram.load_image(guest::image(isa));
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    cpu::Cpu cpu;
    cpu::testing::start_kernel(cpu, kernel.number);
    const cpu::testing::GuestRun run = cpu::testing::run_until_exit(cpu, ram, 100'000'000);
    if (cpu.r[0] != kernel.host()) {
      state.SkipWithError("the kernel does not reach the host result");
      return;
    }
    instructions += run.instructions;
  }
  rate(state, instructions);
}

// The same kernel as a guest thread inside run_frame; its stop is patched to ExitProcess.
void in_run_frame(benchmark::State& state, guest::Isa isa, const guest::Kernel& kernel) {
  auto system = system_with({}, guest::image(isa));
  std::uint64_t instructions = 0;
  std::optional<std::uint32_t> previous;
  for (auto _ : state) {
    state.PauseTiming();
    memory::GuestMemory& mem = *system->memory;
    mem.write_bytes(CODE, guest::image(isa));
    mem.write_u32(guest::STOP_ADDRESS, EXIT_PROCESS);
    if (previous) system->kernel->exit_thread(*previous);
    system->process_exited = false;
    const std::uint64_t before = system->interpreted_instructions;
    previous =
        system->kernel->create_thread("kernel", CODE, CODE + CODE_SIZE, kernel.number, 0x30, 0);
    system->prepare_tls(*previous);
    state.ResumeTiming();
    std::uint8_t outcome = RUN_CONTINUE;
    while ((outcome = system->run_frame()) == RUN_CONTINUE) {
    }
    if (outcome != RUN_PROCESS_EXITED || system->cpu.r[0] != kernel.host()) {
      state.SkipWithError("the kernel does not reach the host result");
      return;
    }
    instructions += system->interpreted_instructions - before;
  }
  rate(state, instructions);
}

bool register_all() {
  for (const guest::Isa isa : {guest::Isa::Arm, guest::Isa::Thumb}) {
    for (const guest::Kernel& kernel : guest::kernels()) {
      const std::string suffix = std::string(guest::isa_name(isa)) + "/" + std::string(kernel.name);
      benchmark::RegisterBenchmark(("flat_bus/" + suffix).c_str(), flat_bus, isa, kernel)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("run_frame/" + suffix).c_str(), in_run_frame, isa, kernel)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}

[[maybe_unused]] const bool REGISTERED = register_all();

}  // namespace
}  // namespace velmor::core
