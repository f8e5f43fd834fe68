// The guest kernels, ARM, Thumb and VFP, recompiled to C and built with gcc: with every access on
// the context, each block verified against the interpreter as it runs; with registers in locals,
// equal to the interpreter at the supervisor call that ends each kernel, in whole runs and in
// random budget slices of 1 to 64 instructions.
#include <gtest/gtest.h>

#include <random>

#include "castforge/testing/codegen/kernel_library_test_support.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/native/harness/kernel_harness.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/native_code/lockstep_stats.hpp"
#include "velmor-core/src/native_code/native_bridge.hpp"

namespace castforge::codegen {
namespace {

namespace guest = velmor::testing::guest;
namespace harness = velmor::testing::native;
namespace native_code = velmor::core::native_code;

// Every kernel through `call` against the interpreter's end and the host's result. Unless a
// budget may stop the code inside a block, every address the kernels jump to, computed jumps
// included, is entered as native code.
void expect_kernels_agree(guest::Isa isa, native_code::LibraryCodeSource& source,
                          const harness::NativeCall& call, std::uint64_t per_call,
                          bool whole_blocks = true) {
  auto reference = harness::kernel_memory(isa);
  auto memory = harness::kernel_memory(isa);
  for (const guest::Kernel& kernel : guest::kernels()) {
    SCOPED_TRACE(std::string(kernel.name));
    const harness::KernelEnd expected = harness::run_kernel_interpreted(*reference, kernel);
    const harness::KernelEnd got =
        harness::run_kernel_native(*memory, source, call, kernel, per_call);
    ASSERT_TRUE(expected.exit && *expected.exit == velmor::cpu::CpuExit::supervisor(0));
    EXPECT_EQ(got.cpu.r[0], kernel.host());
    EXPECT_EQ(harness::kernel_end_differences(expected, got), "");
    EXPECT_GT(got.native_runs, 0u);
    if (whole_blocks) {
      EXPECT_EQ(got.uncompiled_steps, 0u);
    }
  }
}

class RecompiledKernels : public ::testing::TestWithParam<guest::Isa> {};

TEST_P(RecompiledKernels, OnTheContextEveryBlockMatchesTheInterpreter) {
  const testing::KernelLibrary built = testing::kernel_library(GetParam(), {.keep_context = true});
  ASSERT_TRUE(built.source) << built.error;
  native_code::LibraryCodeSource& source = *built.source;
  const std::uint64_t blocks = native_code::lockstep_stats().blocks;
  expect_kernels_agree(
      GetParam(), source,
      [&source](velmor::cpu::Cpu& cpu, velmor::memory::GuestMemory& m, std::uint64_t ticks) {
        return native_code::run_library_verified(source, cpu, m, ticks);
      },
      64);
  EXPECT_GT(native_code::lockstep_stats().blocks, blocks);
}

TEST_P(RecompiledKernels, WithLocalsTheyEndAsTheInterpreterInWholeRunsAndInSlices) {
  const testing::KernelLibrary built = testing::kernel_library(GetParam());
  ASSERT_TRUE(built.source) << built.error;
  native_code::LibraryCodeSource& source = *built.source;
  expect_kernels_agree(
      GetParam(), source,
      [&source](velmor::cpu::Cpu& cpu, velmor::memory::GuestMemory& m, std::uint64_t ticks) {
        return source.run(cpu, m, ticks);
      },
      1u << 24);
  std::mt19937 random(0x5EED);
  expect_kernels_agree(
      GetParam(), source,
      [&source, &random](velmor::cpu::Cpu& cpu, velmor::memory::GuestMemory& m, std::uint64_t) {
        return source.run(cpu, m, 1 + random() % 64);
      },
      64, false);
}

INSTANTIATE_TEST_SUITE_P(Images, RecompiledKernels,
                         ::testing::Values(guest::Isa::Arm, guest::Isa::Thumb, guest::Isa::Vfp),
                         [](const auto& param_info) {
                           return std::string(guest::isa_name(param_info.param));
                         });

}  // namespace
}  // namespace castforge::codegen
