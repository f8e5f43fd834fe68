// Each guest kernel, in its ARM, Thumb and VFP builds, on the interpreter alone and through its
// code recompiled to C with registers in locals (built with gcc at -O2 when the benchmark starts,
// 4096 ticks a native call), both on the same GuestMemory: the recompiled run should be at least
// ten times as fast.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "castforge/testing/codegen/kernel_library_test_support.hpp"
#include "testing/native/harness/kernel_harness.hpp"

namespace castforge::codegen {
namespace {

namespace guest = velmor::testing::guest;
namespace harness = velmor::testing::native;

constexpr std::uint64_t PER_CALL = 4096;

constexpr guest::Isa ISAS[] = {guest::Isa::Arm, guest::Isa::Thumb, guest::Isa::Vfp};

struct Kernels {
  explicit Kernels(guest::Isa isa)
      : library(testing::kernel_library(isa)), memory(harness::kernel_memory(isa)) {}
  testing::KernelLibrary library;
  std::unique_ptr<velmor::memory::GuestMemory> memory;
};

Kernels& kernels(guest::Isa isa) {
  static Kernels* made[std::size(ISAS)] = {};
  Kernels*& k = made[static_cast<std::size_t>(isa)];
  if (k == nullptr) {
    k = new Kernels(isa);
    if (!k->library.source) {
      std::fprintf(stderr, "%s\n", k->library.error.c_str());
      std::abort();
    }
  }
  return *k;
}

void interpreted(benchmark::State& state, guest::Isa isa, const guest::Kernel& kernel) {
  Kernels& k = kernels(isa);
  for (auto _ : state) {
    const harness::KernelEnd end = harness::run_kernel_interpreted(*k.memory, kernel);
    if (end.cpu.r[0] != kernel.host()) std::abort();
  }
}

void recompiled(benchmark::State& state, guest::Isa isa, const guest::Kernel& kernel) {
  Kernels& k = kernels(isa);
  velmor::core::native_code::LibraryCodeSource& source = *k.library.source;
  const harness::NativeCall call = [&source](velmor::cpu::Cpu& cpu, velmor::memory::GuestMemory& m,
                                             std::uint64_t ticks) {
    return source.run(cpu, m, ticks);
  };
  for (auto _ : state) {
    const harness::KernelEnd end =
        harness::run_kernel_native(*k.memory, source, call, kernel, PER_CALL);
    if (end.cpu.r[0] != kernel.host()) std::abort();
    benchmark::DoNotOptimize(end.native_runs);
  }
}

const bool registered = [] {
  for (const guest::Isa isa : ISAS) {
    const std::string prefix(guest::isa_name(isa));
    for (const guest::Kernel& kernel : guest::kernels()) {
      const std::string name(kernel.name);
      benchmark::RegisterBenchmark((prefix + "_interpreted/" + name).c_str(), interpreted, isa,
                                   kernel)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((prefix + "_recompiled/" + name).c_str(), recompiled, isa,
                                   kernel)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace castforge::codegen
