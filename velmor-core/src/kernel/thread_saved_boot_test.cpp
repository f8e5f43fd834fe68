// The saved CPU and threads of a title that runs: the pad-reading title after 60 frames, its
// main thread waiting for the pad event with a time limit.
#include <gtest/gtest.h>

#include <vector>

#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/kernel/thread_saved.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::kernel {
namespace {

using namespace loader::test_support;

TEST(SavedRunningTitle, ThePadTitlesCpuAndThreadsReadBackEqual) {
  const base::Bytes code = velmor::testing::guest::pad_title_program_image();
  auto s = boot_ok(velmor::testing::title_program_ncch(Bytes(code.begin(), code.end())).bytes);
  ASSERT_TRUE(s);
  // Every frame must report that the title continues; a stop on the way would leave another state
  // to save.
  for (int frame = 0; frame < 60; ++frame) ASSERT_EQ(s->run_frame(), RUN_CONTINUE) << frame;

  base::WireWriter cpu_out;
  ASSERT_TRUE(cpu::write_cpu_state(cpu_out, s->cpu));
  base::WireReader cpu_in(cpu_out.bytes());
  const auto cpu = cpu::read_cpu_state(cpu_in);
  ASSERT_TRUE(cpu);
  EXPECT_EQ(cpu_in.remaining(), 0u);
  // A tick above 0 shows that the title really ran, so the comparisons below are not between two
  // fresh CPUs.
  EXPECT_GT(cpu->ticks, 0u);
  EXPECT_EQ(cpu->r, s->cpu.r);
  EXPECT_EQ(cpu->cpsr, s->cpu.cpsr);
  EXPECT_EQ(cpu->s, s->cpu.s);
  EXPECT_EQ(cpu->tpidruro, s->cpu.tpidruro);
  EXPECT_EQ(cpu->ticks, s->cpu.ticks);
  // Writing the state that was read must give the same bytes again, which also covers saved fields
  // not compared one by one above.
  base::WireWriter again;
  ASSERT_TRUE(cpu::write_cpu_state(again, *cpu));
  EXPECT_EQ(again.bytes(), cpu_out.bytes());

  const std::vector<GuestThread>& threads = s->kernel->threads;
  base::WireWriter out;
  // write_thread writes a single record, so the count that read_threads expects is put in front by
  // hand.
  out.put_varint(threads.size());
  for (const GuestThread& t : threads) ASSERT_TRUE(write_thread(out, t));
  base::WireReader in(out.bytes());
  const auto back = read_threads(in);
  ASSERT_TRUE(back);
  EXPECT_EQ(in.remaining(), 0u);
  // The defaulted comparison covers every member of each thread, including the name and the wait
  // list.
  EXPECT_EQ(*back, threads);

  ASSERT_FALSE(back->empty());
  const GuestThread& main = back->front();
  // A blocked main thread makes the round trip cover a deadline, a filled wait list and a pending
  // call, which a new thread does not have.
  EXPECT_EQ(main.state, ThreadState::WaitingObjects);
  EXPECT_EQ(main.wait_kind, WaitKind::WaitOne);
  EXPECT_TRUE(main.deadline);
  EXPECT_EQ(main.wait_list.size(), 1u);
}

}  // namespace
}  // namespace velmor::core::kernel
