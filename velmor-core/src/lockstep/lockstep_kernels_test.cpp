// The guest C kernels (ARM, Thumb, VFP) through stand-ins for compiled code and through the
// compiler's own code (short vectors on and off), with every block verified: no mismatch, and
// the end the interpreter reaches alone; a stand-in that corrupts r5 once is reported.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "testing/guest/guest_programs.hpp"
#include "testing/native/harness/kernel_harness.hpp"
#include "testing/native/harness/standin_image.hpp"
#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-aot/src/x64/driver.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/lockstep_stats.hpp"
#include "velmor-core/src/native_code/native_bridge.hpp"

namespace velmor::core::lockstep {
namespace {

namespace guest = velmor::testing::guest;
namespace harness = velmor::testing::native;

// Ticks handed to each native call.
constexpr std::uint64_t PER_CALL = 64;

std::unique_ptr<native_code::AotCodeSource> standin_source(guest::Isa isa) {
  const auto size = static_cast<std::uint32_t>(guest::image(isa).size());
  auto runtime = harness::standin_runtime(guest::LOAD_ADDRESS, guest::LOAD_ADDRESS + size);
  EXPECT_TRUE(runtime) << runtime.error();
  return std::make_unique<native_code::AotCodeSource>(std::move(*runtime));
}

// The whole image as text; the kernels, reached through a jump table, come as hints.
std::unique_ptr<native_code::AotCodeSource> compiled_source(guest::Isa isa,
                                                            bool fold_literals = true,
                                                            bool short_vectors = true) {
  const base::Bytes image = guest::image(isa);
  aot::x64::CompileRequest request;
  request.options.fold_literals = fold_literals;
  request.options.vfp_short_vectors = short_vectors;
  request.code_set.text = {guest::LOAD_ADDRESS,
                           static_cast<std::uint32_t>((image.size() + 4095) / 4096),
                           static_cast<std::uint32_t>(image.size())};
  request.code = image;
  for (const guest::FunctionSymbol& symbol : guest::function_symbols(isa)) {
    if (symbol.name.starts_with("guest_")) request.hint_addresses.push_back(symbol.value);
  }
  auto runtime = aot::runtime::AotRuntime::load(aot::x64::compile_aot_image(request));
  EXPECT_TRUE(runtime) << runtime.error();
  return std::make_unique<native_code::AotCodeSource>(std::move(*runtime));
}

harness::NativeCall verifying_call(native_code::AotCodeSource& source) {
  return [&source](cpu::Cpu& cpu, memory::GuestMemory& memory, std::uint64_t ticks) {
    return native_code::run_aot(source, cpu, memory, ticks, 1);
  };
}

harness::NativeCall native_call(native_code::AotCodeSource& source) {
  return [&source](cpu::Cpu& cpu, memory::GuestMemory& memory, std::uint64_t ticks) {
    return native_code::run_aot(source, cpu, memory, ticks, 0);
  };
}

// Every kernel of each instruction set through the code `make` gives, every block verified.
void expect_kernels_verified(
    const std::function<std::unique_ptr<native_code::AotCodeSource>(guest::Isa)>& make,
    std::initializer_list<guest::Isa> isas = {guest::Isa::Arm, guest::Isa::Thumb,
                                              guest::Isa::Vfp}) {
  for (const guest::Isa isa : isas) {
    auto reference = harness::kernel_memory(isa);
    auto memory = harness::kernel_memory(isa);
    auto source = make(isa);
    for (const guest::Kernel& kernel : guest::kernels()) {
      SCOPED_TRACE(std::string(guest::isa_name(isa)) + " " + std::string(kernel.name));
      const std::uint64_t blocks = native_code::lockstep_stats().blocks;
      const harness::KernelEnd expected = harness::run_kernel_interpreted(*reference, kernel);
      const harness::KernelEnd got =
          harness::run_kernel_native(*memory, *source, verifying_call(*source), kernel, PER_CALL);
      ASSERT_TRUE(expected.exit && *expected.exit == cpu::CpuExit::supervisor(0));
      EXPECT_EQ(got.cpu.r[0], kernel.host());
      EXPECT_EQ(harness::kernel_end_differences(expected, got), "");
      EXPECT_GT(native_code::lockstep_stats().blocks, blocks);
      EXPECT_GT(got.native_runs, 0u);
    }
  }
}

TEST(LockstepKernels, EveryBlockMatchesAndTheEndIsTheInterpreters) {
  expect_kernels_verified(standin_source);
}

TEST(LockstepKernels, CompiledKernelsMatchAndEndAsOnTheHost) {
  expect_kernels_verified([](guest::Isa isa) { return compiled_source(isa); });
}

TEST(LockstepKernels, CompiledKernelsMatchWithShortVectorsOff) {
  expect_kernels_verified([](guest::Isa isa) { return compiled_source(isa, true, false); });
}

TEST(LockstepKernels, CompiledArmKernelsMatchWithLiteralsLoadedAtRunTime) {
  expect_kernels_verified([](guest::Isa isa) { return compiled_source(isa, false); },
                          {guest::Isa::Arm});
}

TEST(LockstepKernels, CompiledKernelsCallTheInterpreterForNothing) {
  // Every instruction the kernels run in compiled code has a translation: no fallback call; and
  // every address they jump to, computed jumps into the division helpers included, is entered.
  for (const guest::Isa isa : {guest::Isa::Arm, guest::Isa::Thumb, guest::Isa::Vfp}) {
    auto memory = harness::kernel_memory(isa);
    auto source = compiled_source(isa);
    for (const guest::Kernel& kernel : guest::kernels()) {
      SCOPED_TRACE(std::string(guest::isa_name(isa)) + " " + std::string(kernel.name));
      const std::uint64_t before = source->interpreted_instructions();
      // Unverified: the other tests check these blocks against the interpreter.
      const harness::KernelEnd got =
          harness::run_kernel_native(*memory, *source, native_call(*source), kernel, PER_CALL);
      EXPECT_EQ(got.cpu.r[0], kernel.host());
      EXPECT_EQ(source->interpreted_instructions() - before, 0u);
      EXPECT_EQ(got.uncompiled_steps, 0u);
    }
  }
}

TEST(LockstepKernelsDeathTest, AStandInThatCorruptsR5IsReported) {
  EXPECT_DEATH(
      {
        auto memory = harness::kernel_memory(guest::Isa::Arm);
        auto source = standin_source(guest::Isa::Arm);
        aot::runtime::HookState state{};
        state[harness::STANDIN_CORRUPT_R5] = 1;
        source->runtime().set_hook_state(state);
        (void)harness::run_kernel_native(*memory, *source, verifying_call(*source),
                                         guest::kernels()[0], PER_CALL);
      },
      "LOCKSTEP MISMATCH at start_pc=0x00100000 \\(thumb=false, block_c=[0-9]+, step_k=[0-9]+\\): "
      "r5: shadow=0x[0-9A-F]{8} aot=0x[0-9A-F]{8} at ");
}

}  // namespace
}  // namespace velmor::core::lockstep
