/*
 * Runs thread, time, port and debug calls by number against the fixture's kernel, CPU and memory,
 * and checks registers and kernel records afterwards. Arguments go into the registers from r0 up,
 * and results are read back from r0 and r1. No scheduler runs between the calls, so a test that
 * needs a thread running again sets its state by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmor-core/testing/kernel/svc/svc_test_fixture.hpp"

namespace velmor::core::kernel::svc {
namespace {

using ThreadCalls = SvcFixture;

TEST_F(ThreadCalls, CreateThreadGivesAHandleAndPreparesTheTls) {
  // The arguments are priority, entry, argument, stack top and processor; 0xFFFFFFFE read as
  // signed is processor -2.
  const std::uint32_t handle = make(0x08, {0x30, 0x00300001, 0xAB, 0x0E000000, 0xFFFFFFFE});
  EXPECT_EQ(k.handles.name_of(handle), "Thread");
  ASSERT_EQ(k.threads.size(), 2u);
  const GuestThread& t = k.threads[1];
  // The fixture's main thread came first, so the id counter stands at 1 when the name is made.
  EXPECT_EQ(t.name, "thread1");
  EXPECT_EQ(t.priority, 0x30u);
  EXPECT_EQ(t.processor, -2);
  EXPECT_EQ(t.r[0], 0xABu);
  EXPECT_EQ(t.r[13], 0x0E000000u);
  // Bit 0 of the entry 0x00300001 selects Thumb.
  EXPECT_EQ(t.cpsr.t, 1);
  EXPECT_TRUE(k.reschedule);
  // The TLS block is mapped, and zero.
  EXPECT_TRUE(mem.mapping_at(t.tls_address));
  EXPECT_EQ(mem.read_u32(t.tls_address + 0x80), 0u);

  call(0x0B, {0, handle});
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(r(1), 0x30u);
  call(0x37, {0, handle});
  EXPECT_EQ(r(1), t.thread_id);
  call(0x0C, {handle, 99});
  // 99 is past the lowest priority and is cut to 63.
  EXPECT_EQ(k.threads[1].priority, 63u);
}

TEST_F(ThreadCalls, ThreadHandlesAreCheckedForKind) {
  call(0x0B, {0, CURRENT_THREAD_HANDLE});
  EXPECT_EQ(r(1), 48u);
  const std::uint32_t event = make(0x17, {0, 0});
  // Three ways to miss: a handle of the process, a handle of an event, and a number no handle was
  // given for.
  for (const std::uint32_t handle : {CURRENT_PROCESS_HANDLE, event, 0x4321u}) {
    call(0x0B, {0, handle});
    EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw) << handle;
    call(0x0C, {handle, 1});
    EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw) << handle;
    call(0x37, {0, handle});
    EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw) << handle;
  }
  EXPECT_FALSE(k.process_object);  // asking never made the process object
}

TEST_F(ThreadCalls, ExitThreadAndExitProcess) {
  k.create_thread("second", CODE, 0x0F000000, 0, 30, 0);
  // A marker that shows the call itself does not switch threads: the registers are still those of
  // the thread that ended.
  cpu.r[5] = 0x55;
  call(0x09);
  EXPECT_EQ(cpu.r[5], 0x55u);
  EXPECT_EQ(k.threads[main_thread].state, ThreadState::Ended);
  EXPECT_FALSE(k.current);
  // Ending the current thread does not end the process, even though it was the main one.
  EXPECT_FALSE(exited);
  call(0x09);  // without a current thread: nothing

  call(0x03);
  EXPECT_TRUE(exited);
  for (const GuestThread& t : k.threads) EXPECT_EQ(t.state, ThreadState::Ended);
  EXPECT_TRUE(k.reschedule);
}

TEST_F(ThreadCalls, SleepThread) {
  cpu.ticks = 1000;
  call(0x0A, {1'000'000'000, 0});  // one second
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(current().state, ThreadState::Sleeping);
  // One second is 268,111,856 ticks, counted from the tick at the call.
  EXPECT_EQ(current().deadline, 1000u + 268'111'856u);
  // The record is still marked sleeping, so it is put back to running before the next call.
  current().state = ThreadState::Running;

  // No time and nothing else to run: no sleep, a fresh slice.
  call(0x0A, {0, 0});
  EXPECT_EQ(current().state, ThreadState::Running);
  EXPECT_EQ(current().slice_start, 1000u);

  // No time while another thread can run: a short yield.
  k.create_thread("other", CODE, 0x0F000000, 0, 48, 0);
  // The two words form -1; a negative time takes the same path as zero.
  call(0x0A, {0xFFFFFFFF, 0xFFFFFFFF});
  EXPECT_EQ(current().state, ThreadState::Sleeping);
  EXPECT_EQ(current().deadline, 1000u + 20'000u);
}

TEST_F(ThreadCalls, UnimplementedCallsAnswerNotImplemented) {
  for (const std::uint32_t number :
       {0x00u, 0x04u, 0x12u, 0x26u, 0x29u, 0x2Cu, 0x33u, 0x3Bu, 0x53u, 0x6Fu, 0x71u, 0xFFu}) {
    call(number, {1, 2, 3, 4});
    EXPECT_EQ(r(0), RESULT_NOT_IMPLEMENTED.raw) << number;
    // Only r0 is replaced; the second argument is still in r1.
    EXPECT_EQ(r(1), 2u);
    EXPECT_TRUE(unimplemented.contains(number));
  }
  call(0x29);
  // 0x29 was already among the twelve numbers of the loop, and calling it again adds no entry.
  EXPECT_EQ(unimplemented.size(), 12u);
  for (const std::uint32_t number : {0x11u, 0x54u, 0x55u, 0x56u}) {
    call(number, {7});
    // r0 went in as 7, so the 0 was written by the call.
    EXPECT_EQ(r(0), 0u) << number;
    EXPECT_FALSE(unimplemented.contains(number));
  }
}

TEST_F(ThreadCalls, SendSyncRequestGoesToTheServiceAfterAnsweringSuccess) {
  // Five bytes: the four letters and the zero that ends the name.
  mem.write_bytes(DATA, base::Bytes(reinterpret_cast<const std::uint8_t*>("srv:\0"), 5));
  const std::uint32_t port = make(0x2D, {0, DATA});
  EXPECT_EQ(k.handles.name_of(port), "srv:");
  ASSERT_NE(object<ClientPort>(port), nullptr);
  EXPECT_EQ(object<ClientPort>(port)->port_name, "srv:");

  const std::uint32_t session = k.insert_object(ClientSession{"fs:USER", 3});
  const std::uint32_t session_handle = k.handles.insert(k, session, "fs:USER");
  cpu.r[0] = 0xFFFFFFFF;
  call(0x32, {port});
  call(0x32, {session_handle});
  ASSERT_EQ(host.requests.size(), 2u);
  EXPECT_EQ(host.requests[0].port, "srv:");
  EXPECT_EQ(host.requests[0].session, std::nullopt);
  // r0 held the handle when the call began; 0 at this point means success was answered before the
  // host got the request, so a later answer by the host is not overwritten.
  EXPECT_EQ(host.requests[0].r0_at_dispatch, 0u);
  EXPECT_EQ(host.requests[1].port, "fs:USER");
  EXPECT_EQ(host.requests[1].session, 3u);

  // An event's handle is valid but of the wrong kind, while 0x8888 names nothing; neither reaches
  // the host.
  for (const std::uint32_t handle : {make(0x17, {0, 0}), 0x8888u}) {
    call(0x32, {handle});
    EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw);
  }
  EXPECT_EQ(host.requests.size(), 2u);
}

TEST_F(ThreadCalls, PortNamesAreAtMostTwelveBytes) {
  mem.write_bytes(DATA, base::Bytes(reinterpret_cast<const std::uint8_t*>("abcdefghijklmnop"), 16));
  const std::uint32_t port = make(0x2D, {0, DATA});
  // The sixteen letters have no zero among them, so the limit of twelve is what ends the name.
  EXPECT_EQ(object<ClientPort>(port)->port_name, "abcdefghijkl");
}

TEST_F(ThreadCalls, OutputDebugStringCollectsTrimmedLines) {
  // 18 bytes. Leading spaces are kept, trailing white space is dropped, and the lone 0xFF becomes
  // the three-byte replacement character: 14 bytes remain, grow to 16, and the line feed makes 17.
  const std::string text = "  hello\xFF world \r\n\t";
  mem.write_bytes(DATA,
                  base::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  call(0x3D, {DATA, static_cast<std::uint32_t>(text.size())});
  EXPECT_EQ(r(0), 0u);
  call(0x3D, {DATA, 4});
  call(0x3D, {DATA, 0x7FFFFFFF});  // 4096 bytes at most
  const std::string collected(debug_text.begin(), debug_text.end());
  // The first 32 bytes are the 17 of the first line, the 5 of the second and 10 of the third.
  EXPECT_EQ(collected.substr(0, 32), "  hello\xEF\xBF\xBD world\n  he\n  hello\xEF\xBF\xBD");
  // The zeros are not white space: 17 + 5 bytes, then 20 of text, 4078 zeros and a line feed.
  EXPECT_EQ(collected.size(), 17u + 5u + 20u + 4078u + 1u);
}

TEST_F(ThreadCalls, BreakStopsTheGuest) {
  for (std::uint32_t i = 0; i < 30; ++i) recent[i] = 0x00100000 + 4 * i;
  recent[30] = 0x00200001;
  call(0x3C, {7});
  EXPECT_TRUE(broke);
  EXPECT_EQ(r(0), 7u);  // registers are left as they are
}

}  // namespace
}  // namespace velmor::core::kernel::svc
