// The guest C kernels through the interpreter, on the reference CPU and natively on the host, in
// guest instructions per second (the `guest_ips` counter). The instruction count of a kernel is
// the interpreter's; the native and reference runs are rated by the same count, so the three
// rates of a kernel compare directly.
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <string>

#include "testing/guest/guest_programs.hpp"
#include "velmor-cpu/testing/guest_run.hpp"

namespace velmor::cpu::testing {
namespace {

namespace guest = velmor::testing::guest;

// Step bound handed to run_until_exit for each interpreted run. The reference run takes no such
// bound.
constexpr std::uint64_t STEP_LIMIT = 100'000'000;

// How an interpreted run ended, with its instruction count, and what r0 held at that point.
struct Interpreted {
  GuestRun run;
  std::uint32_t result;
};

// Each call starts from a new Cpu, but the RAM is the caller's and is not reloaded, so a kernel
// run again sees what earlier runs wrote there.
Interpreted interpret(GuestRam& ram, const guest::Kernel& kernel) {
  Cpu cpu;
  start_kernel(cpu, kernel.number);
  const GuestRun run = run_until_exit(cpu, ram, STEP_LIMIT);
  return {run, cpu.r[0]};
}

// Checks one interpreted run and gives its instruction count, or 0 after reporting an error.
std::uint64_t counted_instructions(benchmark::State& state, guest::Isa isa,
                                   const guest::Kernel& kernel) {
  GuestRam ram(guest::LOAD_ADDRESS, guest::MEMORY_SIZE);
  ram.load_image(guest::image(isa));
  const Interpreted first = interpret(ram, kernel);
  // Both tests are needed: a run stopped elsewhere could hold the right r0 by chance, and its
  // count would then skew all three rates.
  if (debug_string(first.run.outcome) != "Supervisor(0)" || first.result != kernel.host()) {
    state.SkipWithError("the interpreter does not reach the host result");
    return 0;
  }
  return first.run.instructions;
}

// Called after the timing loop, when iterations() is final. kIsRate divides the total by the
// measured time: 2,000,000 instructions over 50 iterations in 4 s give 25,000,000 per second.
void rate(benchmark::State& state, std::uint64_t instructions) {
  state.counters["guest_ips"] = benchmark::Counter(
      static_cast<double>(instructions) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void interpreter(benchmark::State& state, guest::Isa isa, const guest::Kernel& kernel) {
  const std::uint64_t instructions = counted_instructions(state, isa, kernel);
  // A count of 0 means the error is already reported, so the timing loop must not be entered.
  if (instructions == 0) return;
  // A second RAM with a newly loaded image, so the timed runs do not start from what the counting
  // run left behind. Loading stays outside the timed loop.
  GuestRam ram(guest::LOAD_ADDRESS, guest::MEMORY_SIZE);
  ram.load_image(guest::image(isa));
  for (auto _ : state) {
    const Interpreted done = interpret(ram, kernel);
    benchmark::DoNotOptimize(done.result);
  }
  rate(state, instructions);
}

void reference(benchmark::State& state, guest::Isa isa, const guest::Kernel& kernel) {
  const std::uint64_t instructions = counted_instructions(state, isa, kernel);
  if (instructions == 0) return;
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK) {
    state.SkipWithError("the reference CPU does not open");
    return;
  }
  // The model has to be chosen before the first mapping or register access, because Unicorn sets
  // up its CPU then.
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_1176);
  const base::Bytes image = guest::image(isa);
  bool ok = uc_mem_map(uc, guest::LOAD_ADDRESS, guest::MEMORY_SIZE, UC_PROT_ALL) == UC_ERR_OK &&
            uc_mem_write(uc, guest::LOAD_ADDRESS, image.data(), image.size()) == UC_ERR_OK;
  // VFP instructions are undefined until FPEXC enables the unit, which the Vfp image needs.
  const std::uint32_t fpexc = FPEXC_ENABLE;
  ok = ok && uc_reg_write(uc, UC_ARM_REG_FPEXC, &fpexc) == UC_ERR_OK;
  std::uint32_t result = 0;
  for (auto _ : state) {
    // r0 carries the kernel number in and the result out, so it is written again for each
    // iteration.
    std::uint32_t r0 = kernel.number;
    uc_reg_write(uc, UC_ARM_REG_R0, &r0);
    // The two zeros mean no time limit and no instruction limit. After a failure `ok` stays false
    // and later iterations skip the emulation, leaving the error to be reported below.
    ok = ok && uc_emu_start(uc, guest::LOAD_ADDRESS, guest::STOP_ADDRESS, 0, 0) == UC_ERR_OK;
    uc_reg_read(uc, UC_ARM_REG_R0, &result);
  }
  // Closed before the check so that both ways out release the engine. The check sees the last
  // iteration's result.
  uc_close(uc);
  if (!ok || result != kernel.host()) {
    state.SkipWithError("the reference CPU does not reach the host result");
    return;
  }
  rate(state, instructions);
}

// The instruction set only selects the count: the same host function is timed for Arm, Thumb and
// Vfp.
void native(benchmark::State& state, guest::Isa isa, const guest::Kernel& kernel) {
  const std::uint64_t instructions = counted_instructions(state, isa, kernel);
  if (instructions == 0) return;
  for (auto _ : state) benchmark::DoNotOptimize(kernel.host());
  rate(state, instructions);
}

bool register_all() {
  for (const guest::Isa isa : {guest::Isa::Arm, guest::Isa::Thumb, guest::Isa::Vfp}) {
    for (const guest::Kernel& kernel : guest::kernels()) {
      const std::string suffix = std::string(guest::isa_name(isa)) + "/" + std::string(kernel.name);
      benchmark::RegisterBenchmark(("interpreter/" + suffix).c_str(), interpreter, isa, kernel)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("reference/" + suffix).c_str(), reference, isa, kernel)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("native/" + suffix).c_str(), native, isa, kernel)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}

// Initialising this constant registers the benchmarks before main runs.
[[maybe_unused]] const bool REGISTERED = register_all();

}  // namespace
}  // namespace velmor::cpu::testing
