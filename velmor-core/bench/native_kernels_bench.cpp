// Every guest kernel of each instruction set through CodeSource::run on GuestMemory, one column
// per kind of native code beside the interpreter alone (cpu::step on the same memory). Each run
// is checked against the host's result; `guest_ips` rates every column by the interpreter's
// instruction count, so the columns of a kernel compare directly. A column is a code source
// made for an instruction set: another kind of native code is one more entry in `columns()`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "castforge/abi/src/rurodiriro_library.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/native/harness/kernel_harness.hpp"
#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-aot/src/x64/driver.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"

namespace velmor::core::native_code {
namespace {

namespace guest = velmor::testing::guest;
namespace harness = velmor::testing::native;

// Ticks a native call may run, as the run loop hands out its slices.
constexpr std::uint64_t PER_CALL = 4096;

constexpr guest::Isa ISAS[] = {guest::Isa::Arm, guest::Isa::Thumb, guest::Isa::Vfp};

// The whole image compiled, the kernels (reached through a jump table) given as hints; short
// vectors off, as the setup worker compiles the port's game.
std::unique_ptr<CodeSource> compiled_source(guest::Isa isa) {
  const base::Bytes image = guest::image(isa);
  aot::x64::CompileRequest request;
  request.code_set.text = {guest::LOAD_ADDRESS,
                           static_cast<std::uint32_t>((image.size() + 4095) / 4096),
                           static_cast<std::uint32_t>(image.size())};
  request.code = image;
  request.options.vfp_short_vectors = false;
  for (const guest::FunctionSymbol& symbol : guest::function_symbols(isa)) {
    if (symbol.name.starts_with("guest_")) request.hint_addresses.push_back(symbol.value);
  }
  auto runtime = aot::runtime::AotRuntime::load(aot::x64::compile_aot_image(request));
  if (!runtime) std::abort();
  return std::make_unique<AotCodeSource>(std::move(*runtime));
}

// The kernels recompiled to C with their registers in locals: the library castforge built of
// the image at build time.
std::unique_ptr<CodeSource> recompiled_source(guest::Isa isa) {
  const char* path = isa == guest::Isa::Arm     ? VELMOR_KERNELS_C_ARM
                     : isa == guest::Isa::Thumb ? VELMOR_KERNELS_C_THUMB
                                                : VELMOR_KERNELS_C_VFP;
  auto library = castforge::abi::RurodiriroLibrary::open(path);
  if (!library) std::abort();
  return std::make_unique<LibraryCodeSource>(std::move(*library));
}

struct Column {
  const char* name;
  std::function<std::unique_ptr<CodeSource>(guest::Isa)> make;
};

// A column's code source for one instruction set, made at its first run (the guest images'
// tables are not there yet while benchmarks register) and shared by the kernels.
class SharedSource {
 public:
  SharedSource(const Column& column, guest::Isa isa) : column_(column), isa_(isa) {}
  CodeSource& get() {
    if (!source_) source_ = column_.make(isa_);
    return *source_;
  }

 private:
  const Column& column_;
  guest::Isa isa_;
  std::unique_ptr<CodeSource> source_;
};

const std::vector<Column>& columns() {
  static const std::vector<Column> list = {{"aot", compiled_source}, {"c", recompiled_source}};
  return list;
}

// The interpreter's instruction count of a kernel, checked against the host's result.
std::uint64_t instructions_of(guest::Isa isa, const guest::Kernel& kernel) {
  auto memory = harness::kernel_memory(isa);
  const harness::KernelEnd end = harness::run_kernel_interpreted(*memory, kernel);
  if (end.cpu.r[0] != kernel.host()) std::abort();
  return end.cpu.ticks;
}

void rate(benchmark::State& state, std::uint64_t instructions) {
  state.counters["guest_ips"] = benchmark::Counter(
      static_cast<double>(instructions) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void interpreted(benchmark::State& state, guest::Isa isa, const guest::Kernel& kernel) {
  const std::uint64_t instructions = instructions_of(isa, kernel);
  auto memory = harness::kernel_memory(isa);
  for (auto _ : state) {
    const harness::KernelEnd end = harness::run_kernel_interpreted(*memory, kernel);
    if (end.cpu.r[0] != kernel.host()) std::abort();
  }
  rate(state, instructions);
}

void native(benchmark::State& state, const std::shared_ptr<SharedSource>& shared, guest::Isa isa,
            const guest::Kernel& kernel) {
  const std::uint64_t instructions = instructions_of(isa, kernel);
  auto memory = harness::kernel_memory(isa);
  CodeSource& source = shared->get();
  const harness::NativeCall call = [&source](cpu::Cpu& cpu, memory::GuestMemory& m,
                                             std::uint64_t ticks) {
    return source.run(cpu, m, ticks);
  };
  for (auto _ : state) {
    const harness::KernelEnd end =
        harness::run_kernel_native(*memory, source, call, kernel, PER_CALL);
    if (end.cpu.r[0] != kernel.host()) std::abort();
    benchmark::DoNotOptimize(end.native_runs);
  }
  rate(state, instructions);
}

const bool registered = [] {
  for (const guest::Isa isa : ISAS) {
    // Each column's code source of this instruction set, shared by its kernels.
    std::vector<std::pair<const Column*, std::shared_ptr<SharedSource>>> sources;
    for (const Column& column : columns()) {
      sources.emplace_back(&column, std::make_shared<SharedSource>(column, isa));
    }
    for (const guest::Kernel& kernel : guest::kernels()) {
      const std::string prefix =
          "native_kernels/" + std::string(guest::isa_name(isa)) + "/" + std::string(kernel.name);
      benchmark::RegisterBenchmark((prefix + "/interpreter").c_str(), interpreted, isa, kernel)
          ->Unit(benchmark::kMicrosecond);
      for (const auto& [column, source] : sources) {
        benchmark::RegisterBenchmark((prefix + "/" + column->name).c_str(), native, source, isa,
                                     kernel)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace velmor::core::native_code
