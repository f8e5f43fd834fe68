// The title program booted and run frame by frame through the System's run loop with its text
// served by stand-ins for compiled code, every block verified against the interpreter: it ends
// with the results of an interpreted boot.
#include <gtest/gtest.h>

#include "testing/guest/guest_programs.hpp"
#include "testing/native/harness/standin_image.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/lockstep_stats.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor-memory/core_switches.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::loader {
namespace {

using namespace test_support;
namespace guest = velmor::testing::guest;

std::uint32_t title_word(base::Bytes image, std::size_t index) {
  return base::load_le<std::uint32_t>(image.data() + 4 * index);
}

// Needs VELMOR_VERIFY_LOCKSTEP=1, read once per process: its own CTest entry sets it.
TEST(BootLockstep, TheTitleProgramRunsThroughVerifiedStandIns) {
  if (memory::verify_lockstep() != 1) GTEST_SKIP() << "runs with VELMOR_VERIFY_LOCKSTEP=1";
  const base::Bytes image = guest::title_program_image();
  auto f = title_fields(Bytes(image.begin(), image.end()));
  f.exheader.text_size = title_word(image, 1);
  f.exheader.rodata_size = title_word(image, 2);
  f.exheader.data_size = title_word(image, 3);
  f.exheader.bss_size = title_word(image, 4);
  auto s = boot_ok(velmor::testing::ncch_image(f).bytes);
  ASSERT_TRUE(s);
  auto runtime = velmor::testing::native::standin_runtime(
      guest::LOAD_ADDRESS, guest::LOAD_ADDRESS + title_word(image, 1));
  ASSERT_TRUE(runtime) << runtime.error();
  s->code_source = std::make_unique<native_code::AotCodeSource>(std::move(*runtime));
  const std::uint64_t blocks = native_code::lockstep_stats().blocks;

  std::uint64_t frames = 0;
  std::uint8_t outcome = RUN_CONTINUE;
  while (outcome == RUN_CONTINUE && frames < 600) {
    outcome = s->run_frame();
    ++frames;
  }
  ASSERT_EQ(outcome, RUN_PROCESS_EXITED) << "after " << frames << " frames";
  EXPECT_GT(native_code::lockstep_stats().blocks, blocks);
  EXPECT_GT(s->native_instructions, 0u);

  const std::uint32_t data =
      guest::LOAD_ADDRESS +
      (s->image->exheader.text.pages + s->image->exheader.rodata.pages) * 0x1000;
  EXPECT_EQ(s->memory->read_u32(data), guest::TITLE_DONE);
  EXPECT_EQ(s->memory->read_u32(data + 4), 80u) << "the .rodata table";
  EXPECT_EQ(s->memory->read_u32(data + 8), 0x12345678u) << ".data";
  EXPECT_EQ(s->memory->read_u32(data + 12), 0u) << "the BSS";
  EXPECT_EQ(s->memory->read_u32(data + 16), 610u) << "recursion on the main stack";
  EXPECT_EQ(s->memory->read_u32(data + 24), 0x4000000u) << "the configuration page";
}

}  // namespace
}  // namespace velmor::core::loader
