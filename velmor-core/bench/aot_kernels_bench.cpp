// Each ARM guest kernel on the interpreter alone and through the compiler's code (unverified,
// 4096 ticks a native call): the compiled run should take at most a third of the interpreted one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "testing/guest/guest_programs.hpp"
#include "testing/native/harness/kernel_harness.hpp"
#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-aot/src/x64/driver.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/native_bridge.hpp"

namespace velmor::core::native_code {
namespace {

namespace guest = velmor::testing::guest;
namespace harness = velmor::testing::native;

// The tick budget of each native call; a larger one spreads the cost of entering and leaving
// compiled code over more guest work.
constexpr std::uint64_t PER_CALL = 4096;

// Compiles the ARM guest image on the first call and keeps the result for the life of the process,
// so the kernels share one compilation.
AotCodeSource& compiled_arm() {
  static AotCodeSource* source = [] {
    const base::Bytes image = guest::image(guest::Isa::Arm);
    aot::x64::CompileRequest request;
    // The middle value is the size in 4096-byte pages, rounded up: 5000 bytes make 2 pages.
    request.code_set.text = {guest::LOAD_ADDRESS,
                             static_cast<std::uint32_t>((image.size() + 4095) / 4096),
                             static_cast<std::uint32_t>(image.size())};
    request.code = image;
    for (const guest::FunctionSymbol& symbol : guest::function_symbols(guest::Isa::Arm)) {
      // Only functions whose names start with guest_ are handed to the compiler as hints.
      if (symbol.name.starts_with("guest_")) request.hint_addresses.push_back(symbol.value);
    }
    auto runtime = aot::runtime::AotRuntime::load(aot::x64::compile_aot_image(request));
    if (!runtime) std::abort();
    return new AotCodeSource(std::move(*runtime));
  }();
  return *source;
}

// The baseline. The result is compared with the host's own on every pass, inside the timed loop
// here and in compiled alike, so that cost falls on both sides.
void interpreted(benchmark::State& state, const guest::Kernel& kernel) {
  auto memory = harness::kernel_memory(guest::Isa::Arm);
  for (auto _ : state) {
    const harness::KernelEnd end = harness::run_kernel_interpreted(*memory, kernel);
    if (end.cpu.r[0] != kernel.host()) std::abort();
  }
}

void compiled(benchmark::State& state, const guest::Kernel& kernel) {
  auto memory = harness::kernel_memory(guest::Isa::Arm);
  // Fetched before the loop so that compiling is not part of the measured time.
  AotCodeSource& source = compiled_arm();
  const harness::NativeCall call = [&source](cpu::Cpu& cpu, memory::GuestMemory& m,
                                             std::uint64_t ticks) {
    // The final 0 turns verification off, leaving only the compiled run to be timed.
    return run_aot(source, cpu, m, ticks, 0);
  };
  for (auto _ : state) {
    const harness::KernelEnd end =
        harness::run_kernel_native(*memory, source, call, kernel, PER_CALL);
    if (end.cpu.r[0] != kernel.host()) std::abort();
    benchmark::DoNotOptimize(end.native_runs);
  }
}

// The kernels are known only at run time, so this initialiser registers a pair of benchmarks for
// each of them before main starts.
const bool registered = [] {
  for (const guest::Kernel& kernel : guest::kernels()) {
    const std::string name(kernel.name);
    benchmark::RegisterBenchmark(("arm_interpreted/" + name).c_str(), interpreted, kernel)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("arm_compiled/" + name).c_str(), compiled, kernel)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
}  // namespace velmor::core::native_code
