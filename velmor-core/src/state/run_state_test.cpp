// Tests of the System's own part of a save state: a fresh System's bytes, a full round trip
// through a second System, every refusal, the enhancements' records given back by name, and a
// title that exited staying exited after a load.
#include "velmor-core/src/state/run_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"

namespace velmor::core::state {
namespace {

using Buffer = std::vector<std::uint8_t>;
using base::WireError;
using base::WireReader;
using base::WireWriter;
using cheats::Cheat;
using cheats::SavedByte;

// Writes into a fresh writer and hands over its bytes, so offsets in the result count from the
// start of the run state.
Buffer run_state_bytes(const RunState& state) {
  WireWriter w;
  EXPECT_TRUE(write_run_state(w, state));
  return w.take();
}

// The clock is pinned because it ends up in the saved bytes: with the host's time, the golden
// bytes would differ from run to run.
std::unique_ptr<System> fixed_clock_system(std::uint64_t clock_ms) {
  SystemConfig config;
  config.fixed_clock_ms = clock_ms;
  return System::create(std::move(config));
}

// Sets the flag that makes a cheat count for the records, and plants the bytes it is meant to have
// changed.
Cheat enhancement(std::string name, CodeChanges changes = {}) {
  Cheat cheat = Cheat::create(std::move(name), {}, {});
  cheat.enhancement = true;
  cheat.saved_bytes = std::move(changes);
  return cheat;
}

// Pins the saved form byte by byte. A round trip alone would still pass if the writer and reader
// changed together.
TEST(RunStateSaved, AFreshSystemHasItsGoldenBytes) {
  auto system = fixed_clock_system(1000);
  // Varints carry seven bits a byte, lowest first, with the top bit set on all but the last. So
  // 0xE8, 0x07 is 0x68 + 7 * 128 = 1000, and 0x80, 0x40 is 0x40 * 128 = 0x2000.
  Buffer expected = {0x00, 0x00, 0x00, 0x00, 0x00,            // flags, debug text, reports, LCD
                     0x00,                                    // frames
                     0xE8, 0x07,                              // clock base 1000
                     0xF0, 0xC0, 0x91, 0x02,                  // frame deadline 4,481,136
                     0x80, 0x80, 0x50,                        // device work at 0x140000
                     0x80, 0x40,                              // reschedule at 0x2000
                     0x40};                                   // the ring's count
  expected.insert(expected.end(), PC_RING_SIZE, 0x00);        // its values
  expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x00});  // position, counters, records
  const Buffer bytes = run_state_bytes(capture_run_state(*system));
  EXPECT_EQ(bytes, expected);
  WireReader r(bytes);
  const auto back = read_run_state(r);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, capture_run_state(*system));
  // The reader has to stop exactly where the writer did.
  EXPECT_EQ(r.remaining(), 0u);
}

// Gives the fields values that differ from a fresh System's, so that one left out of the capture,
// the form or the install shows up.
TEST(RunStateSaved, EveryFieldTravelsFromOneSystemToAnother) {
  auto from = fixed_clock_system(5);
  from->process_exited = true;
  from->break_called = true;
  // The two-byte letter makes the text's length in bytes differ from its length in characters.
  const std::string text = "h\xC3\xA9llo\n";
  from->debug_output.assign(text.begin(), text.end());
  from->fatal_errors = {"one", "two"};
  from->lcd_force_black = true;
  from->frames = 77;
  from->clock_base_ms = 0x123456789AB;
  from->frame_deadline = 1;
  from->next_periodic_tick = 2;
  from->next_forced_tick = 3;
  // Each slot gets its own address, with bit 0 set in the odd slots: slot 1 holds 0x00100005. A
  // shifted ring or a lost low bit would be noticed.
  for (std::uint32_t i = 0; i < PC_RING_SIZE; ++i)
    from->recent_pcs[i] = 0x00100000 + 4 * i + (i & 1);
  from->recent_pc_index = 0x41;  // a damaged position
  from->interpreted_instructions = 1ull << 40;
  // The largest value needs the longest varint, ten bytes.
  from->native_instructions = UINT64_MAX;
  // Not captured; the target must end with 0 here, neither this 9 nor its own 50.
  from->native_instructions_frame = 9;
  from->cheats.cheats = {enhancement("e", {{0x300000, {0xAA, 0xBB}}})};

  const Buffer bytes = run_state_bytes(capture_run_state(*from));
  WireReader r(bytes);
  auto back = read_run_state(r);
  ASSERT_TRUE(back);
  EXPECT_EQ(r.remaining(), 0u);
  // Holds even for the position 0x41, because capture, writer and reader all pass it on unmasked.
  EXPECT_EQ(*back, capture_run_state(*from));

  // The target starts with old text, an old report and another clock, so an install that appended
  // or skipped a field would fail.
  auto to = fixed_clock_system(99);
  to->debug_output = {'o', 'l', 'd'};
  to->fatal_errors = {"old"};
  to->native_instructions_frame = 50;
  // The enhancement must already be in the target's list under the same name: installing fills
  // existing cheats and does not create them.
  to->cheats.cheats = {enhancement("e")};
  install_run_state(*to, std::move(*back));
  EXPECT_TRUE(to->process_exited);
  EXPECT_TRUE(to->break_called);
  EXPECT_EQ(to->debug_output, from->debug_output);
  EXPECT_EQ(to->fatal_errors, from->fatal_errors);
  EXPECT_TRUE(to->lcd_force_black);
  EXPECT_EQ(to->frames, 77u);
  EXPECT_EQ(to->clock_base_ms, 0x123456789ABu);
  EXPECT_EQ(to->frame_deadline, 1u);
  EXPECT_EQ(to->next_periodic_tick, 2u);
  EXPECT_EQ(to->next_forced_tick, 3u);
  EXPECT_EQ(to->recent_pcs, from->recent_pcs);
  // 0x41 & 63 = 1.
  EXPECT_EQ(to->recent_pc_index, 1u);
  EXPECT_EQ(to->interpreted_instructions, 1ull << 40);
  EXPECT_EQ(to->native_instructions, UINT64_MAX);
  EXPECT_EQ(to->native_instructions_frame, 0u);
  EXPECT_EQ(to->cheats.cheats[0].saved_bytes, (CodeChanges{{0x300000, {0xAA, 0xBB}}}));
}

// A fresh state's bytes with `change` applied: a chance to cut or replace any part of them.
Buffer fresh_bytes_with(const std::function<void(Buffer&)>& change) {
  // Built from the defaults and not from a System, whose frame deadline alone takes four bytes and
  // would move the offsets below.
  RunState fresh;
  fresh.frame_deadline = 1;
  fresh.device_work_tick = 2;
  fresh.reschedule_tick = 3;
  Buffer bytes = run_state_bytes(fresh);
  change(bytes);
  return bytes;
}

// Offsets in a fresh state whose values all take one byte.
constexpr std::size_t REPORTS_AT = 3;
// Five one-byte values come before it: two flags, the debug text's length, the report count and
// the LCD flag.
constexpr std::size_t FRAMES_AT = 5;
// Frame number, clock base and the three deadlines take bytes 5 to 9.
constexpr std::size_t RING_AT = 10;
// 10 + 1 + 64 + 3 = 78: the ring's count, its values, then the position and two counters. This is
// the last byte of the fresh state, so whatever replaces it also ends the input.
constexpr std::size_t RECORDS_AT = RING_AT + 1 + PC_RING_SIZE + 3;

// The new part may have another length than the old one; everything behind it then shifts, so the
// offsets above hold only for the first replacement.
void replace(Buffer& bytes, std::size_t at, std::size_t length, const Buffer& with) {
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), with.begin(), with.end());
}

// The ring with `count` and `values` zero values in place of the fresh one; the input ends
// after them when `last`.
Buffer ring_of(std::uint8_t count, std::size_t values, bool last = false) {
  // Swaps out the count and all 64 values together, so that the two can disagree.
  return fresh_bytes_with([&](Buffer& b) {
    Buffer ring = {count};
    ring.insert(ring.end(), values, 0x00);
    replace(b, RING_AT, 1 + PC_RING_SIZE, ring);
    // Cuts off the position, counters and record count, which the reader would otherwise take for
    // further ring values.
    if (last) b.resize(RING_AT + ring.size());
  });
}

// Each case damages one place and leaves what comes before it valid, so the error expected is the
// one from that place.
TEST(RunStateSaved, DamagedInputIsRefused) {
  const struct {
    const char* what;
    Buffer bytes;
    WireError error;
  } cases[] = {
      {"exited byte 2", fresh_bytes_with([](Buffer& b) { b[0] = 2; }), WireError::bad_bool},
      {"broke byte 1 is fine, LCD byte 9", fresh_bytes_with([](Buffer& b) {
         // A flag byte of 1 is valid, so the error has to come from the LCD flag behind it.
         b[1] = 1;
         b[4] = 9;
       }),
       WireError::bad_bool},
      {"debug text not UTF-8", fresh_bytes_with([](Buffer& b) { replace(b, 2, 1, {0x01, 0xFF}); }),
       WireError::bad_utf8},
      {"report not UTF-8", fresh_bytes_with([](Buffer& b) {
         // Two reports: "a" is accepted, then a lone continuation byte fails as the second.
         replace(b, REPORTS_AT, 1, {0x02, 0x01, 'a', 0x01, 0x80});
       }),
       WireError::bad_utf8},
      // 2^40 reports with a few bytes left: nothing is reserved, the input runs out.
      {"report count 2^40", Buffer{0x00, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0x01, 'a'},
       WireError::end_of_input},
      {"frames varint of eleven bytes", fresh_bytes_with([](Buffer& b) {
         // Sixty-four bits fit in ten bytes of seven bits each, so the eleventh makes the varint
         // too long although the value is zero.
         replace(b, FRAMES_AT, 1,
                 {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00});
       }),
       WireError::bad_varint},
      {"ring value above 32 bits", fresh_bytes_with([](Buffer& b) {
         // 0x10 shifted up by 28 bits is 2^32, the first value that no longer fits.
         replace(b, RING_AT + 1, 1, {0x80, 0x80, 0x80, 0x80, 0x10});
       }),
       WireError::bad_varint},
      {"ring of 63", ring_of(63, 63), WireError::bad_value},
      {"ring of 65 with 65 values", ring_of(65, 65), WireError::bad_value},
      {"ring of 65 with 64 values", ring_of(65, 64, true), WireError::end_of_input},
      {"ring of 64 with 63 values", ring_of(64, 63, true), WireError::end_of_input},
      {"record name not UTF-8",
       fresh_bytes_with([](Buffer& b) { replace(b, RECORDS_AT, 1, {0x01, 0x01, 0xC0, 0x00}); }),
       WireError::bad_utf8},
      {"record address above 32 bits", fresh_bytes_with([](Buffer& b) {
         // One record with an empty name and one entry, whose address decodes to 2^33 - 1.
         replace(b, RECORDS_AT, 1, {0x01, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 1, 2});
       }),
       WireError::bad_varint},
      {"record ends inside its bytes", fresh_bytes_with([](Buffer& b) {
         // The entry has its address 5 and its earlier byte, but the input ends before the last
         // byte.
         replace(b, RECORDS_AT, 1, {0x01, 0x00, 0x01, 0x05, 0x01});
       }),
       WireError::end_of_input},
      {"record count 2^40", fresh_bytes_with([](Buffer& b) {
         // 0x20 shifted up by 35 bits is 2^40. The two zeros behind it form one complete record,
         // an empty name with an empty map, and the second record finds no input.
         replace(b, RECORDS_AT, 1, {0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0x00, 0x00});
       }),
       WireError::end_of_input},
      {"cut before the records", fresh_bytes_with([](Buffer& b) { b.pop_back(); }),
       WireError::end_of_input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WireReader r(c.bytes);
    const auto back = read_run_state(r);
    // Must stop the test, as a successful result has no error to read.
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), c.error);
  }
}

TEST(RunStateSaved, OnlyEnhancementsHoldingBytesWriteRecordsInListOrder) {
  cheats::CheatList list;
  list.cheats = {enhancement("none"), Cheat::create("user", {}, {}), enhancement("a"),
                 enhancement("b", {{0x05, {3, 4}}})};
  // The user's cheat holds bytes too, so it is the enhancement flag that keeps it out.
  list.cheats[1].saved_bytes = {{0x10, {1, 2}}};
  // Listed in descending order on purpose: the map sorts them, so 0x05 is written before 0x80.
  list.cheats[2].saved_bytes = {{0x80, {1, 2}}, {0x05, {3, 4}}};
  const std::vector<CodeChangeRecord> records = collect_code_change_records(list);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "a");
  EXPECT_EQ(records[1].name, "b");
  WireWriter w;
  write_code_change_records(w, records);
  // Addresses ascending, each as a varint then the earlier and last bytes.
  EXPECT_EQ(w.take(), (Buffer{0x02, 0x01, 'a', 0x02, 0x05, 0x03, 0x04, 0x80, 0x01, 0x01, 0x02, 0x01,
                              'b', 0x01, 0x05, 0x03, 0x04}));
}

// The map declares two entries, both for address 5: first the bytes 1 and 2, then 3 and 4. Reading
// succeeds with a single entry.
TEST(RunStateSaved, AnAddressGivenTwiceKeepsItsLaterBytes) {
  const Buffer bytes = {0x01, 0x01, 'a', 0x02, 0x05, 0x01, 0x02, 0x05, 0x03, 0x04};
  WireReader r(bytes);
  const auto back = read_code_change_records(r);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].code_changes, (CodeChanges{{0x05, {3, 4}}}));
}

// Each enhancement starts with bytes of its own, apart from "empty", so the test can tell a
// replaced map from one left alone.
TEST(RunStateSaved, ALoadGivesEachEnhancementItsNamesRecordOnce) {
  auto system = fixed_clock_system(0);
  system->cheats.cheats = {enhancement("x", {{0x900, {7, 8}}}), enhancement("empty"),
                           Cheat::create("user", {}, {}), enhancement("x", {{0x901, {7, 8}}}),
                           enhancement("held", {{0x10, {1, 2}}})};
  system->cheats.cheats[2].saved_bytes = {{0x20, {5, 6}}};
  // The other fields come from the System itself; the records alone are swapped for ones that do
  // not match its list.
  RunState state = capture_run_state(*system);
  // "x" twice (the later wins, and only once), and a name no cheat has.
  state.code_change_records = {
      {"x", {{0x100, {1, 2}}}}, {"x", {{0x200, {3, 4}}}}, {"gone", {{0x300, {5, 6}}}}};
  const Buffer bytes = run_state_bytes(state);
  WireReader r(bytes);
  auto back = read_run_state(r);
  ASSERT_TRUE(back);
  install_run_state(*system, std::move(*back));
  const auto& cheats = system->cheats.cheats;
  // The later of the two "x" records, given to the first "x" in the list.
  EXPECT_EQ(cheats[0].saved_bytes, (CodeChanges{{0x200, {3, 4}}}));
  EXPECT_TRUE(cheats[1].saved_bytes.empty());
  // A user's cheat is not the state's business.
  EXPECT_EQ(cheats[2].saved_bytes, (CodeChanges{{0x20, {5, 6}}}));
  // The second "x" loses its own 0x901 entry as well, because the only "x" record has already been
  // taken.
  EXPECT_TRUE(cheats[3].saved_bytes.empty());
  // No record bears its name, so the bytes it held before the load are cleared.
  EXPECT_TRUE(cheats[4].saved_bytes.empty());
}

// Plays a title to its exit, loads that state into a second System booted from the same title but
// not yet run, and checks that the exit flag alone stops the second one.
TEST(RunStateSaved, ATitleThatExitedStaysExitedAfterALoad) {
  const base::Bytes code = velmor::testing::guest::title_program_image();
  const velmor::testing::Bytes title =
      velmor::testing::title_program_ncch(velmor::testing::Bytes(code.begin(), code.end())).bytes;
  auto played = loader::test_support::boot_ok(title);
  ASSERT_TRUE(played);
  std::uint8_t outcome = RUN_CONTINUE;
  // The limit of 600 frames makes a title that does not exit fail the assertion below instead of
  // looping forever.
  for (int frame = 0; frame < 600 && outcome == RUN_CONTINUE; ++frame)
    outcome = played->run_frame();
  ASSERT_EQ(outcome, RUN_PROCESS_EXITED);
  const Buffer bytes = run_state_bytes(capture_run_state(*played));

  auto fresh = loader::test_support::boot_ok(title);
  ASSERT_TRUE(fresh);
  WireReader r(bytes);
  auto back = read_run_state(r);
  ASSERT_TRUE(back);
  install_run_state(*fresh, std::move(*back));
  // Taken after the install and before the frame, so that an equal count afterwards shows the
  // frame ran nothing on the CPU.
  const std::uint64_t ticks = fresh->cpu.ticks;
  EXPECT_EQ(fresh->run_frame(), RUN_PROCESS_EXITED);
  EXPECT_EQ(fresh->cpu.ticks, ticks);
  // Compared after the extra run_frame, so a frame on an exited System must not advance the
  // counter either.
  EXPECT_EQ(fresh->frames, played->frames);
  EXPECT_EQ(fresh->debug_output, played->debug_output);
}

}  // namespace
}  // namespace velmor::core::state
