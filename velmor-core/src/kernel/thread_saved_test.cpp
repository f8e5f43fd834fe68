// Tests of the saved guest threads: the forms of new, ended and waiting threads, the wake and
// pending-call options, every refusal, and round trips.
#include "velmor-core/src/kernel/thread_saved.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "velmor-core/testing/kernel/kernel_test_fixture.hpp"

namespace velmor::core::kernel {
namespace {

using base::WireError;
using base::WireReader;
using base::WireWriter;
using Buffer = std::vector<std::uint8_t>;
using SavedThreads = KernelFixture;

Buffer saved_thread(const GuestThread& t) {
  WireWriter w;
  EXPECT_TRUE(write_thread(w, t));
  return w.take();
}

// The saved fields after the 16 registers, the status register and the VFP registers, as a
// reader of the form sees them.
struct Tail {
  std::uint32_t tls = 0;
  std::uint32_t priority = 0;
  std::uint32_t state = 0;
  Buffer rest;  // from `entry` on
};

// Walks the fields with plain reads instead of read_thread, so that a mistake shared by the writer
// and the reader would still show.
Tail tail_of(const Buffer& bytes, const std::string& name) {
  WireReader r(bytes);
  EXPECT_TRUE(r.take_u32());
  EXPECT_EQ(r.take_string(), name);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(r.take_u32());
  // The status register is saved as twelve single bytes.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(r.take_u8());
  // The 32 VFP registers, then fpscr and fpexc.
  for (int i = 0; i < 34; ++i) EXPECT_TRUE(r.take_u32());
  Tail t;
  t.tls = r.take_u32().value();
  t.priority = r.take_u32().value();
  t.state = r.take_u32().value();
  // What the reader has left is counted back from the end, which gives the position of `entry`
  // whatever the lengths of the fields before it.
  t.rest.assign(bytes.end() - static_cast<std::ptrdiff_t>(r.remaining()), bytes.end());
  return t;
}

GuestThread read_back(const Buffer& bytes) {
  WireReader r(bytes);
  auto t = read_thread(r);
  EXPECT_TRUE(t);
  EXPECT_EQ(r.remaining(), 0u);
  // After a failed read the default record lets the test go on to report its mismatches instead of
  // stopping on an empty result.
  return t.value_or(GuestThread{});
}

TEST_F(SavedThreads, ANewThreadIsSavedWithItsCutPriorityReadyAndASliceToRestart) {
  const std::uint32_t index = k.create_thread("worker", 0x00200001, 0x0FFF0000, 9, 80, -2);
  const GuestThread& thread = t(index);
  const Buffer bytes = saved_thread(thread);
  const Tail tail = tail_of(bytes, "worker");
  EXPECT_EQ(tail.tls, 0x1FF82000u);
  // Asked for 80, cut to the lowest priority when the thread was created.
  EXPECT_EQ(tail.priority, 63u);
  EXPECT_EQ(tail.state, 1u);
  // entry, stack_top, tls_slot, processor -2, no waits, not all, no deadline, slice_start 0,
  // slice_restart, no arbiter address, no wake, no pending call, thread id 0.
  const Buffer rest{0x81, 0x80, 0x80, 0x01, 0x80, 0x80, 0xFC, 0x7F, 0x80, 0xC0, 0xE0, 0xFF,
                    0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
  // Numbers are saved seven bits at a time, lowest first, with the top bit set while more follow:
  // 81 80 80 01 is the entry 0x00200001, and 03 is processor -2 in zigzag.
  EXPECT_EQ(tail.rest, rest);
  EXPECT_EQ(read_back(bytes), thread);
}

TEST_F(SavedThreads, AnEndedThreadIsSavedEndedAndItsBlockIsFreeEvenAfterTheGuestMovedTpidruro) {
  // This thread takes the first block, 0x1FF82000, so the one under test gets 0x1FF82200.
  spawn(30);
  const std::uint32_t index = spawn(30);
  make_current(index);
  // The guest pointed tpidruro elsewhere before the switch that saved its registers.
  cpu.tpidruro = 0x08001000;
  // Copies the moved tpidruro into tls_address but leaves tls_slot alone; the block given back
  // below is therefore the one that was handed out, not the guest's address.
  save_context(cpu, t(index));
  k.exit_thread(index);
  EXPECT_EQ(k.free_tls, (std::set<std::uint32_t>{0x1FF82200}));
  const Buffer bytes = saved_thread(t(index));
  const Tail tail = tail_of(bytes, "t");
  EXPECT_EQ(tail.tls, 0x08001000u);
  EXPECT_EQ(tail.state, 6u);
  // No wake and no pending call, then the thread id.
  EXPECT_EQ(Buffer(tail.rest.end() - 3, tail.rest.end()), (Buffer{0x00, 0x00, 0x01}));
  const GuestThread back = read_back(bytes);
  EXPECT_EQ(back, t(index));
  // Both addresses are saved, so a loaded thread still knows its own block.
  EXPECT_EQ(back.tls_slot, 0x1FF82200u);
}

TEST_F(SavedThreads, AWaitOnSeveralObjectsWithoutALimitIsSavedWaitingWithItsPendingCall) {
  const std::uint32_t a = event(ResetType::OneShot);
  const std::uint32_t b = event(ResetType::Sticky);
  const std::uint32_t index = spawn(20);
  wait(index, {a, b});
  const Buffer bytes = saved_thread(t(index));
  const Tail tail = tail_of(bytes, "t");
  EXPECT_EQ(tail.state, 3u);
  // ... processor 0, the wait list, any, no deadline, slice_start 0, slice_restart, no address,
  // no wake, pending call 1, thread id.
  const Buffer rest_end{0x00,
                        0x02,
                        static_cast<std::uint8_t>(a),
                        static_cast<std::uint8_t>(b),
                        0x00,
                        0x00,
                        0x00,
                        0x01,
                        0x00,
                        0x00,
                        0x01,
                        0x01,
                        0x00};
  // The expected bytes hold each object index as one byte, which is right only while the indices
  // are below 0x80.
  EXPECT_EQ(Buffer(tail.rest.end() - static_cast<std::ptrdiff_t>(rest_end.size()), tail.rest.end()),
            rest_end);
  EXPECT_EQ(read_back(bytes), t(index));
}

TEST(SavedThreadParts, WakeReasonsAndPendingCallsReadAsSavedOrAreRefused) {
  // An empty `wake` marks a refusal, and `error` is looked at only then.
  struct Case {
    const char* what;
    Buffer bytes;
    std::optional<WakeReason> wake;
    WireError error;
  };
  // In the position past u32, the five bytes 80 80 80 80 10 are 0x100000000, one more than the
  // largest position accepted.
  const Case wakes[] = {
      {"absent", {0x00}, WakeReason{}, {}},
      {"signalled at 5", {0x01, 0x00, 0x05}, WakeReason{WakeResult::Signalled, 5}, {}},
      {"timed out", {0x01, 0x01}, WakeReason{WakeResult::TimedOut, 0}, {}},
      {"variant 2", {0x01, 0x02}, std::nullopt, WireError::bad_value},
      {"tag 2", {0x02}, std::nullopt, WireError::bad_option_tag},
      {"a position past u32",
       {0x01, 0x00, 0x80, 0x80, 0x80, 0x80, 0x10},
       std::nullopt,
       WireError::bad_value},
      {"cut", {0x01, 0x00}, std::nullopt, WireError::end_of_input},
  };
  for (const auto& c : wakes) {
    WireReader r(c.bytes);
    const auto wake = read_wake_reason(r);
    ASSERT_EQ(wake.has_value(), c.wake.has_value()) << c.what;
    if (c.wake) {
      EXPECT_EQ(wake->result, c.wake->result) << c.what;
      EXPECT_EQ(wake->index, c.wake->index) << c.what;
    } else {
      EXPECT_EQ(wake.error(), c.error) << c.what;
    }
  }
  // Kinds 3 and 4 give the same error by different routes: 3 is within the variant count and
  // refused by value, while 4 is beyond the count.
  const std::pair<Buffer, base::Result<WaitKind, WireError>> calls[] = {
      {{0x00}, WaitKind::NoKind},
      {{0x01, 0x00}, WaitKind::WaitOne},
      {{0x01, 0x01}, WaitKind::WaitMany},
      {{0x01, 0x02}, WaitKind::Arbitrate},
      {{0x01, 0x03}, std::unexpected(WireError::bad_value)},
      {{0x01, 0x04}, std::unexpected(WireError::bad_value)},
      {{0x03}, std::unexpected(WireError::bad_option_tag)},
  };
  for (const auto& [bytes, expected] : calls) {
    WireReader r(bytes);
    EXPECT_EQ(read_pending_call(r), expected) << int(bytes.back());
  }
}

TEST_F(SavedThreads, RefusalsCarryTheirCodes) {
  const std::uint32_t index = spawn(20);
  const Buffer bytes = saved_thread(t(index));
  // Rebuilds the start of the record to find where the status register begins. The registers vary
  // in length, r14 alone taking five bytes for 0xFFFFFFF0, so the place is measured.
  WireWriter head;
  head.put_varint(0);
  head.put_str("t");
  for (const std::uint32_t v : t(index).r) head.put_varint(v);
  const std::size_t psr_at = head.bytes().size();
  // The status register, s0 to s31, fpscr, fpexc (5 bytes), the TLS address (5), the priority.
  const std::size_t state_at = psr_at + 12 + 32 + 1 + 5 + 5 + 1;
  // Replaces the single byte at `at` by the bytes given, which may be longer, and leaves the
  // original untouched for the next case.
  const auto with = [&](std::size_t at, Buffer b) {
    Buffer out = bytes;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), b.begin(), b.end());
    return out;
  };
  // Checks the computed place first; with a wrong one the cases below would damage some other
  // field.
  ASSERT_EQ(bytes[state_at], 1);  // ready
  struct Case {
    const char* what;
    Buffer bytes;
    WireError error;
  };
  // Byte 0 is the thread index and byte 1 the length of the name. The bad name supplies its own
  // length of 1 and the byte 0xFF; what is left of the old name is never reached, since the read
  // has already failed.
  const Case cases[] = {
      {"state 5", with(state_at, {5}), WireError::bad_value},
      {"state 7", with(state_at, {7}), WireError::bad_value},
      {"a cpsr flag of 2", with(psr_at, {2}), WireError::bad_bool},
      {"a cpsr mode of 7", with(psr_at + 11, {7}), WireError::bad_value},
      {"a name that is not UTF-8", with(1, {0x01, 0xFF}), WireError::bad_utf8},
      {"an index past u32", with(0, {0xFF, 0xFF, 0xFF, 0xFF, 0x10}), WireError::bad_varint},
  };
  for (const auto& c : cases) {
    WireReader r(c.bytes);
    const auto thread = read_thread(r);
    ASSERT_FALSE(thread) << c.what;
    EXPECT_EQ(thread.error(), c.error) << c.what;
  }
  // Cuts the record at every length from empty to one byte short: no shorter piece may pass for a
  // whole thread.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    WireReader cut(base::Bytes(bytes.data(), n));
    EXPECT_EQ(read_thread(cut).error(), WireError::end_of_input) << n;
  }
}

TEST_F(SavedThreads, AListReadsBackInOrderAndAHugeCountFailsAtTheEnd) {
  const std::uint32_t e = event(ResetType::OneShot);
  spawn(10);
  spawn(20);
  wait(1, {e}, false, 1000, 50);
  // The fields set by hand put the pending call, the wake and the arbiter address in their present
  // forms within one record. Position 7 need not fit the wait list, since it is read as saved.
  t(1).wait_kind = WaitKind::WaitOne;
  // An ended thread keeps its place, so the list holds an ended and a waiting record in order.
  k.exit_thread(0);
  t(1).wake_result = WakeResult::Signalled;
  t(1).wake_index = 7;
  t(1).arbiter_address = 0x1000;
  WireWriter w;
  w.put_varint(k.threads.size());
  for (const GuestThread& thread : k.threads) ASSERT_TRUE(write_thread(w, thread));
  WireReader r(w.bytes());
  const auto threads = read_threads(r);
  ASSERT_TRUE(threads);
  EXPECT_EQ(*threads, k.threads);
  EXPECT_EQ(r.remaining(), 0u);

  // The first six bytes are a count of 2^40. Only a thread index of 0 and a name length of 1
  // follow, so the first record already runs out of input, and nothing may be allocated for the
  // full count before that.
  const Buffer huge{0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0x00, 0x01};
  WireReader h(huge);
  EXPECT_EQ(read_threads(h).error(), WireError::end_of_input);
}

}  // namespace
}  // namespace velmor::core::kernel
