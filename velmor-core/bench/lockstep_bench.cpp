// The guest kernels (ARM, Thumb, VFP) run through stand-ins for compiled code, 64 ticks a native
// call: without verification (N = 0) and with the first block of every 256th run verified
// (N = 256). The second should take at most 1.1 times the first.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "testing/guest/guest_programs.hpp"
#include "testing/native/harness/kernel_harness.hpp"
#include "testing/native/harness/standin_image.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/native_bridge.hpp"

namespace velmor::core::native_code {
namespace {

namespace guest = velmor::testing::guest;
namespace harness = velmor::testing::native;

// If each run uses its whole budget, verifying one run in 256 means one verified block in about 64
// * 256 = 16,384 ticks.
constexpr std::uint64_t PER_CALL = 64;

// The memory and the code source belong together: both are made for the same instruction set.
struct Program {
  std::unique_ptr<memory::GuestMemory> memory;
  std::unique_ptr<AotCodeSource> source;
};

// Builds one program for each of the three instruction sets on the first call; later calls return
// the same list, so both benchmarks share it.
std::vector<Program>& programs() {
  static auto* all = [] {
    auto* list = new std::vector<Program>();
    for (const guest::Isa isa : {guest::Isa::Arm, guest::Isa::Thumb, guest::Isa::Vfp}) {
      const auto size = static_cast<std::uint32_t>(guest::image(isa).size());
      auto runtime = harness::standin_runtime(guest::LOAD_ADDRESS, guest::LOAD_ADDRESS + size);
      if (!runtime) std::abort();
      list->push_back(
          {harness::kernel_memory(isa), std::make_unique<AotCodeSource>(std::move(*runtime))});
    }
    return list;
  }();
  return *all;
}

// One iteration runs all kernels on all three programs, so the reported time is the total, not
// that of a single kernel.
void run_kernels(benchmark::State& state, std::uint64_t lockstep) {
  for (auto _ : state) {
    for (Program& program : programs()) {
      AotCodeSource& source = *program.source;
      // The source is captured by reference and stays owned by programs(); lockstep travels as the
      // last argument of run_aot, where 0 means no verification.
      const harness::NativeCall call =
          [&source, lockstep](cpu::Cpu& cpu, memory::GuestMemory& memory, std::uint64_t ticks) {
            return run_aot(source, cpu, memory, ticks, lockstep);
          };
      for (const guest::Kernel& kernel : guest::kernels()) {
        const harness::KernelEnd end =
            harness::run_kernel_native(*program.memory, source, call, kernel, PER_CALL);
        // The host function gives the expected result whatever the instruction set, and a wrong
        // one ends the program instead of being timed.
        if (end.cpu.r[0] != kernel.host()) std::abort();
        benchmark::DoNotOptimize(end.native_runs);
      }
    }
  }
}

void kernels_unverified(benchmark::State& state) {
  run_kernels(state, 0);
}
BENCHMARK(kernels_unverified)->Unit(benchmark::kMillisecond);

// Differs from kernels_unverified only in this interval, so the ratio of the two times is the cost
// of verification.
void kernels_every_256th_run_verified(benchmark::State& state) {
  run_kernels(state, 256);
}
BENCHMARK(kernels_every_256th_run_verified)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmor::core::native_code
