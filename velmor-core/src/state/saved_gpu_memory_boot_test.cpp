// The saved GPU and memory map of a title that draws: the drawing title after 120 frames, its
// GPU and memory map written, read back and restored into a second booted System.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_state_codec.hpp"
#include "velmor-memory/snapshot.hpp"

namespace velmor::core::state {
namespace {

using namespace loader::test_support;

// Waits for the GPU thread to go idle first, so the caller doesn't read or replace state that
// thread is still working on. The reference cast throws std::bad_cast if the System runs some
// other GPU device.
gpu::Gpu& idle_gpu(System& s) {
  s.gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  return dynamic_cast<gpu::Gpu&>(s.gpu->gpu());
}

// Turns a state into its encoded form, so two states are compared by what the codec writes.
std::vector<std::uint8_t> gpu_bytes(const gpu::GpuState& state) {
  base::WireWriter w;
  EXPECT_TRUE(gpu::write_gpu_state(w, state));
  return w.bytes();
}

TEST(SavedDrawingTitle, ItsGpuAndMemoryMapRestoreIntoAnotherSystem) {
  const base::Bytes code = velmor::testing::guest::draw_title_program_image();
  const Bytes title = velmor::testing::title_program_ncch(Bytes(code.begin(), code.end())).bytes;
  auto first = boot_ok(title);
  // Runs no frame in this test, so its GPU and memory map still differ from those of the first
  // when the restore comes.
  auto second = boot_ok(title);
  ASSERT_TRUE(first && second);
  for (int frame = 0; frame < 120; ++frame) ASSERT_EQ(first->run_frame(), RUN_CONTINUE) << frame;

  const gpu::GpuState saved = idle_gpu(*first).saved();
  // Without a draw the saved state would say little about a title that draws.
  ASSERT_GT(saved.draws, 0u);
  const std::vector<std::uint8_t> gpu_out = gpu_bytes(saved);
  base::WireReader gpu_in(gpu_out);
  const auto gpu_back = gpu::read_gpu_state(gpu_in);
  ASSERT_TRUE(gpu_back.has_value());
  EXPECT_EQ(gpu_in.remaining(), 0u);
  EXPECT_EQ(gpu_bytes(*gpu_back), gpu_out);
  gpu::Gpu& target = idle_gpu(*second);
  // The target must differ beforehand, or the equality after the restore would hold even if
  // restore did nothing.
  ASSERT_NE(gpu_bytes(target.saved()), gpu_out);
  // Check, then restore: the same order System::load_state keeps, where a refusal after a passed
  // check is fatal.
  ASSERT_TRUE(target.check_state(*gpu_back).has_value());
  ASSERT_TRUE(target.restore(*gpu_back).has_value());
  EXPECT_EQ(gpu_bytes(target.saved()), gpu_out);

  const memory::MemorySnapshot snapshot = first->memory->snapshot();
  base::WireWriter memory_out;
  memory::write_memory_snapshot(memory_out, snapshot);
  base::WireReader memory_in(memory_out.bytes());
  const auto memory_back = memory::read_memory_snapshot(memory_in);
  ASSERT_TRUE(memory_back.has_value());
  EXPECT_EQ(memory_in.remaining(), 0u);
  EXPECT_EQ(*memory_back, snapshot);
  // As with the GPU, a map that was already equal would prove nothing.
  ASSERT_NE(second->memory->snapshot(), snapshot);
  ASSERT_TRUE(second->memory->check_snapshot(*memory_back).has_value());
  ASSERT_TRUE(second->memory->restore_snapshot(*memory_back).has_value());
  EXPECT_EQ(second->memory->snapshot(), snapshot);
}

}  // namespace
}  // namespace velmor::core::state
