// The saved kernel of a title that runs: the pad-reading title after 60 frames.
#include <gtest/gtest.h>

#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/kernel/kernel_saved.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"

namespace velmor::core::kernel {
namespace {

using namespace loader::test_support;

// A title that has run for a while holds threads, handles and objects that its own calls made, in
// combinations the hand-built kernels of the unit tests do not have.
TEST(SavedRunningTitle, ThePadTitlesKernelReadsBackWithEveryHandleOnTheSameObject) {
  const base::Bytes code = velmor::testing::guest::pad_title_program_image();
  auto s = boot_ok(velmor::testing::title_program_ncch(Bytes(code.begin(), code.end())).bytes);
  ASSERT_TRUE(s);
  for (int frame = 0; frame < 60; ++frame) ASSERT_EQ(s->run_frame(), RUN_CONTINUE) << frame;

  const Kernel& running = *s->kernel;
  base::WireWriter out;
  ASSERT_TRUE(write_kernel_state(out, running));
  base::WireReader in(out.bytes());
  auto back = read_kernel_state(in);
  ASSERT_TRUE(back) << static_cast<int>(back.error());
  EXPECT_EQ(in.remaining(), 0u);
  // Writing the copy again compares the whole encoding at once, so a field with no check of its
  // own below still has to match.
  base::WireWriter again;
  ASSERT_TRUE(write_kernel_state(again, *back));
  EXPECT_EQ(again.bytes(), out.bytes());

  // With an empty handle table the loop below would pass without testing anything.
  ASSERT_FALSE(running.handles.objects().empty());
  for (const auto& [handle, index] : running.handles.objects()) {
    const auto found = back->resolve_handle(handle);
    ASSERT_TRUE(found) << handle;
    EXPECT_EQ(*found, index);
    const KernelObject* object = back->objects.get(*found);
    ASSERT_NE(object, nullptr) << handle;
    // The copy has its own object table, so the objects are compared by value and not by address.
    EXPECT_EQ(*object, *running.objects.get(index)) << handle;
  }
  EXPECT_EQ(back->threads, running.threads);
}

}  // namespace
}  // namespace velmor::core::kernel
