// The frame step and the slice: deadlines, idle skips, wakes, the periodic work, exits and the
// busy-loop check, on small hand-assembled ARM loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmor-core/src/kernel/result_code.hpp"
#include "velmor-core/src/system/run_loop_internal.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"
#include "velmor-memory/core_switches.hpp"

namespace velmor::core {
namespace {

constexpr std::uint32_t CODE = 0x00100000;
constexpr std::uint32_t CODE_SIZE = 0x20000;
constexpr std::uint32_t STACK_TOP = CODE + CODE_SIZE;
constexpr std::uint32_t LOOP_HERE = 0xEAFFFFFE;  // b .

class RunLoop : public ::testing::Test {
 protected:
  std::unique_ptr<System> system = System::create(SystemConfig{});

  void load(const std::vector<std::uint32_t>& words) const {
    memory::GuestMemory& mem = *system->memory;
    const auto block = mem.physical().alloc(memory::MemoryRegion::Base, CODE_SIZE);
    ASSERT_TRUE(block.has_value());
    mem.map(CODE, block->phys, CODE_SIZE, 7, memory::MemoryKind::Code);
    std::uint32_t at = CODE;
    for (const std::uint32_t word : words) {
      mem.write_u32(at, word);
      at += 4;
    }
  }
  std::uint32_t start_thread(const char* name, std::uint32_t entry) const {
    const std::uint32_t index = system->kernel->create_thread(name, entry, STACK_TOP, 0, 0x30, 0);
    system->prepare_tls(index);
    return index;
  }
  // Makes the thread current without a slice.
  void run_thread(std::uint32_t index) const {
    (void)index;
    system->kernel->tick(system->cpu, system->cpu.ticks);
    system->kernel->reschedule = false;
  }
};

// Native code that overshoots its budget by 100 ticks.
class OvershootingCode final : public native_code::CodeSource {
 public:
  void find_changed_functions(std::string_view, std::uint32_t, memory::GuestMemory&) override {}
  const void* lookup(std::uint32_t) override { return this; }
  native_code::NativeRun run(cpu::Cpu& cpu, memory::GuestMemory&, std::uint64_t budget) override {
    budgets.push_back(budget);
    cpu.ticks += budget + 100;
    return {budget + 100, native_code::NativeStopKind::Budget, 0, {}};
  }
  std::vector<std::uint64_t> budgets;
};

TEST_F(RunLoop, TheNextDeadlineCountsFromTheTickTheFrameEnded) {
  load({LOOP_HERE});
  start_thread("main", CODE);
  auto code = std::make_unique<OvershootingCode>();
  OvershootingCode& native = *code;
  system->code_source = std::move(code);
  system->frame_deadline = 1000;
  EXPECT_EQ(system->run_frame(), RUN_CONTINUE);
  EXPECT_EQ(system->cpu.ticks, 1100u);
  EXPECT_EQ(system->frame_deadline, 1100u + FRAME_TICKS);
  EXPECT_EQ(system->frames, 1u);
  EXPECT_EQ(native.budgets, std::vector<std::uint64_t>{1000});
  EXPECT_EQ(system->native_instructions, 1100u);
}

// Native code at one address that runs one instruction, to `resume`, or runs nothing.
class OneAddressCode final : public native_code::CodeSource {
 public:
  OneAddressCode(std::uint32_t at, std::optional<std::uint32_t> resume)
      : at_(at), resume_(resume) {}
  void find_changed_functions(std::string_view, std::uint32_t, memory::GuestMemory&) override {}
  const void* lookup(std::uint32_t key) override { return key == at_ ? this : nullptr; }
  native_code::NativeRun run(cpu::Cpu& cpu, memory::GuestMemory&, std::uint64_t) override {
    if (!resume_) return {};
    cpu.r[15] = *resume_;
    ++cpu.ticks;
    return {1, native_code::NativeStopKind::Budget, 0, {}};
  }

 private:
  std::uint32_t at_;
  std::optional<std::uint32_t> resume_;
};

TEST_F(RunLoop, HintsTakeWhereTheInterpreterPicksUpFromCompiledCode) {
  struct Case {
    const char* what;
    std::uint32_t entry;
    std::optional<std::uint32_t> resume;
    std::set<std::uint32_t> hints;
  };
  // nop; nop; b CODE, where the branch has compiled code.
  for (const Case& c :
       {Case{"compiled code ran and went on at CODE + 4", CODE, CODE + 4, {CODE, CODE + 4}},
        Case{"compiled code found but nothing ran", CODE + 8, std::nullopt, {}}}) {
    SystemConfig config;
    config.skip_busy_loops = false;
    system = System::create(config);
    load({0xE1A00000, 0xE1A00000, 0xEAFFFFFC});
    start_thread("main", c.entry);
    system->code_source = std::make_unique<OneAddressCode>(CODE + 8, c.resume);
    system->hints = hints::Hints::load("/nonexistent/title.so", CODE, CODE + CODE_SIZE);
    for (int i = 0; i < 40; ++i) (void)system->run_slice(FIRST_FRAME_DEADLINE);
    EXPECT_EQ(system->hints->addresses(), c.hints) << c.what;
    EXPECT_GT(system->interpreted_instructions, 10u) << c.what;
  }
  // Dropping the System would write them beside a library that is not there.
  system->hints.reset();
}

TEST_F(RunLoop, TheAllowanceCapsTheFirstNativeRunOfAFrame) {
  load({LOOP_HERE});
  start_thread("main", CODE);
  auto code = std::make_unique<OvershootingCode>();
  OvershootingCode& native = *code;
  system->code_source = std::move(code);
  system->next_periodic_tick = 10'000'000;
  system->native_instructions_frame = 0;
  (void)system->run_slice(FIRST_FRAME_DEADLINE);
  ASSERT_EQ(native.budgets.size(), 1u);
  EXPECT_EQ(native.budgets[0], 2'000'000u);
}

// Compiled code in blocks of BLOCK instructions, each paid for before it runs, as generated
// code pays: a budget short of a block runs nothing and names the block's size.
class BlockCode final : public native_code::CodeSource {
 public:
  static constexpr std::uint64_t BLOCK = 40;
  void find_changed_functions(std::string_view, std::uint32_t, memory::GuestMemory&) override {}
  const void* lookup(std::uint32_t) override { return this; }
  native_code::NativeRun run(cpu::Cpu& cpu, memory::GuestMemory&, std::uint64_t budget) override {
    budgets.push_back(budget);
    const std::uint64_t charged = budget / BLOCK * BLOCK;
    cpu.ticks += charged;
    return {charged, native_code::NativeStopKind::Budget, 0, {}, BLOCK};
  }
  std::vector<std::uint64_t> budgets;
};

TEST_F(RunLoop, PastTheAllowanceCompiledCodeRunsWholeBlocksToTheFrameEnd) {
  load({LOOP_HERE});
  start_thread("main", CODE);
  auto code = std::make_unique<BlockCode>();
  BlockCode& native = *code;
  system->code_source = std::move(code);
  const std::uint64_t deadline = system->frame_deadline;
  EXPECT_EQ(system->run_frame(), RUN_CONTINUE);
  // Every tick of the frame went to compiled code, at 8 ticks an instruction past the
  // allowance; the last block may end past the deadline, by less than itself.
  EXPECT_EQ(system->interpreted_instructions, 0u);
  EXPECT_GT(system->native_instructions, memory::fast_frame());
  EXPECT_GE(system->cpu.ticks, deadline);
  EXPECT_LT(system->cpu.ticks, deadline + BlockCode::BLOCK);
  // Budgets short of a block were each asked again with exactly one block.
  const auto shorts =
      std::ranges::count_if(native.budgets, [](std::uint64_t b) { return b < BlockCode::BLOCK; });
  EXPECT_GT(shorts, 0);
  for (std::size_t i = 0; i + 1 < native.budgets.size(); ++i) {
    if (native.budgets[i] < BlockCode::BLOCK) {
      EXPECT_EQ(native.budgets[i + 1], BlockCode::BLOCK) << i;
    }
  }
}

TEST_F(RunLoop, IdleSkipsToTheNextEvent) {
  struct Case {
    const char* what;
    bool dsp;
    bool sleeper;
    std::uint64_t ticks;
  };
  for (const Case c : {Case{"to the deadline", false, false, FIRST_FRAME_DEADLINE},
                       Case{"to the periodic work", true, false, PERIODIC_INTERVAL},
                       Case{"to a sleeper's wake", true, true, 5000}}) {
    system = System::create(SystemConfig{});
    system->service_states.dsp.audio_on = c.dsp;
    if (c.sleeper) {
      load({LOOP_HERE});
      kernel::GuestThread& t = system->kernel->thread(start_thread("sleeper", CODE));
      t.state = kernel::ThreadState::Sleeping;
      t.deadline = 5000;
    }
    EXPECT_EQ(system->run_slice(FIRST_FRAME_DEADLINE), RUN_CONTINUE) << c.what;
    EXPECT_EQ(system->cpu.ticks, c.ticks) << c.what;
    EXPECT_TRUE(system->kernel->reschedule) << c.what;
  }
}

TEST_F(RunLoop, AWakeWritesItsResultIntoTheRegisters) {
  using kernel::WaitKind;
  using kernel::WakeResult;
  constexpr std::uint32_t TIMEOUT = kernel::RESULT_TIMEOUT.raw;
  struct Case {
    WaitKind kind;
    WakeResult result;
    std::uint32_t r0;
    std::uint32_t r1;
  };
  for (const Case c : {Case{WaitKind::WaitOne, WakeResult::Signalled, 0, 0x1111},
                       Case{WaitKind::WaitOne, WakeResult::TimedOut, TIMEOUT, 0x1111},
                       Case{WaitKind::WaitMany, WakeResult::Signalled, 0, 3},
                       Case{WaitKind::WaitMany, WakeResult::TimedOut, TIMEOUT, 0x1111},
                       Case{WaitKind::Arbitrate, WakeResult::TimedOut, TIMEOUT, 0x1111},
                       Case{WaitKind::NoKind, WakeResult::Signalled, 0x5555, 0x1111}}) {
    system = System::create(SystemConfig{});
    load({LOOP_HERE});
    const std::uint32_t index = start_thread("waiter", CODE);
    run_thread(index);
    kernel::GuestThread& t = system->kernel->thread(index);
    t.wait_kind = c.kind;
    t.wake_result = c.result;
    t.wake_index = 3;
    system->cpu.r[0] = 0x5555;
    system->cpu.r[1] = 0x1111;
    system->kernel->reschedule = true;
    (void)system->run_slice(FIRST_FRAME_DEADLINE);
    const auto kind = static_cast<int>(c.kind);
    EXPECT_EQ(system->cpu.r[0], c.r0) << kind;
    EXPECT_EQ(system->cpu.r[1], c.r1) << kind;
    EXPECT_EQ(t.wait_kind, WaitKind::NoKind) << kind;
  }
}

TEST_F(RunLoop, ThePeriodicWorkRunsTheDspOnlyWhileItsAudioIsOn) {
  system->cpu.exclusive = 1;
  system->service_states.dsp.audio_on = true;
  EXPECT_EQ(system->run_frame(), RUN_CONTINUE);
  // An idle frame stops at each periodic tick: 0x140000, 0x280000 and 0x3C0000.
  const services::ServiceStates& s = system->service_states;
  EXPECT_EQ(s.dsp.samples.size(), 3u * 160u);
  EXPECT_EQ(std::ranges::count(s.periodic_calls.latest, services::PeriodicCall::CameraTick), 3);
  EXPECT_EQ(s.uds.ticks, 3u);
  EXPECT_EQ(s.dlp.ticks, 3u);
  EXPECT_EQ(system->cpu.exclusive, 0);
  EXPECT_EQ(system->next_periodic_tick, 0x3C0000u + PERIODIC_INTERVAL);

  system = System::create(SystemConfig{});
  for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(system->run_frame(), RUN_CONTINUE);
  // Without the DSP the idle skip goes straight to the deadline: once, at the second frame.
  EXPECT_EQ(std::ranges::count(system->service_states.periodic_calls.latest,
                               services::PeriodicCall::CameraTick),
            1);
  EXPECT_EQ(system->service_states.dlp.ticks, 1u);
  EXPECT_TRUE(system->service_states.dsp.samples.empty());
  EXPECT_EQ(system->cpu.ticks, 2 * FIRST_FRAME_DEADLINE);
}

TEST_F(RunLoop, ThePeriodicWorkRunsInItsOrder) {
  using services::PeriodicCall;
  // ir:rst and ir:USER, each with a sample or a report due at the first periodic tick.
  services::ServiceStates& states = system->service_states;
  ASSERT_TRUE(services::IrRst::ensure_objects(*system).has_value());
  states.ir_rst.initialized = true;
  states.ir_rst.sample_period = 0x1000;
  states.ir_user.connected = true;
  states.ir_user.reporting = true;
  states.ir_user.report_period = 0x1000;
  states.dsp.audio_on = true;
  system->cpu.exclusive = 1;

  // What each stand-in's call finds done before it.
  struct Seen {
    PeriodicCall call;
    bool exclusive_cleared;
    bool ir_rst_ran;
    bool ir_user_ran;
  };
  std::vector<Seen> seen;
  states.periodic_calls.observer = [&](PeriodicCall call) {
    seen.push_back({call, system->cpu.exclusive == 0, states.ir_rst.next_sample_tick != 0,
                    states.ir_user.next_report_tick != 0});
  };
  system->cpu.ticks = PERIODIC_INTERVAL - 1;
  (void)system->run_slice(FIRST_FRAME_DEADLINE);  // idle up to the periodic tick
  EXPECT_TRUE(seen.empty());
  (void)system->run_slice(FIRST_FRAME_DEADLINE);

  const std::vector<PeriodicCall> order{PeriodicCall::DspTick, PeriodicCall::DspInterrupts,
                                        PeriodicCall::CameraTick, PeriodicCall::UdsTick,
                                        PeriodicCall::DlpTick};
  EXPECT_EQ(states.periodic_calls.latest, order);
  ASSERT_EQ(seen.size(), order.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].exclusive_cleared) << i;
    // The DSP runs before both infrared services, the rest after them.
    const bool after_ir = i >= 2;
    EXPECT_EQ(seen[i].ir_rst_ran, after_ir) << i;
    EXPECT_EQ(seen[i].ir_user_ran, after_ir) << i;
  }
  states.periodic_calls.observer = nullptr;
}

TEST_F(RunLoop, TheFirstBranchToAnUnmappedAddressIsReported) {
  load({0xE3A00605, 0xE12FFF10});  // mov r0, #0x500000; bx r0
  const std::uint32_t first = start_thread("first", CODE);
  const std::uint32_t second = start_thread("second", CODE);
  services::ServiceLogCapture capture;
  for (int i = 0; i < 20; ++i) (void)system->run_slice(FIRST_FRAME_DEADLINE);
  const std::string log = capture.take();

  EXPECT_EQ(services::occurrences(
                log, "prefetch abort: first branched to unmapped 0x00500000 from 0xFFFFFFF0"),
            1u);
  EXPECT_EQ(services::occurrences(log, "the instructions leading here were:"), 1u);
  EXPECT_EQ(services::occurrences(log, "  0x00100000 A [05, 06, A0, E3, 10, FF, 2F, E1]"), 1u);
  EXPECT_EQ(services::occurrences(log, "prefetch abort"), 1u);
  EXPECT_EQ(system->fatal_errors,
            std::vector<std::string>{"branch to unmapped 0x00500000 (lr 0xFFFFFFF0)"});
  EXPECT_EQ(system->unmapped_branch_pcs.at(0x00500000), 2u);
  EXPECT_EQ(system->kernel->thread(first).state, kernel::ThreadState::Ended);
  EXPECT_EQ(system->kernel->thread(second).state, kernel::ThreadState::Ended);
}

TEST_F(RunLoop, UndefinedInstructionsLogOnceAndBreakpointsEveryTime) {
  load({0xE7F000F0, 0xE1200075, 0xEAFFFFFC});  // udf; bkpt #5; b CODE
  run_thread(start_thread("main", CODE));
  services::ServiceLogCapture capture;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(system->run_slice(FIRST_FRAME_DEADLINE), RUN_CONTINUE);
  const std::string log = capture.take();
  EXPECT_EQ(services::occurrences(log, "undefined instruction 0xE7F000F0 at 0x00100000"), 1u);
  EXPECT_EQ(services::occurrences(log, "bkpt #5 at 0x00100004"), 2u);
  EXPECT_EQ(system->undefined_pcs.at(CODE), 2u);
  EXPECT_EQ(system->cpu.r[15], CODE);
}

// A guest meeting ever new undefined addresses fills the map up to its cap, and no further.
TEST_F(RunLoop, UndefinedInstructionAddressesAreKeptUpToTheCap) {
  constexpr std::size_t UNDEFINED = DIAGNOSTIC_PCS_KEPT + 100;
  std::vector<std::uint32_t> code(UNDEFINED, 0xE7F000F0);  // udf
  code.push_back(0xEAFFFFFE);                              // b .
  load(code);
  run_thread(start_thread("main", CODE));
  services::ServiceLogCapture capture;
  const std::uint32_t end = CODE + 4 * static_cast<std::uint32_t>(UNDEFINED);
  for (int i = 0; i < 100000 && system->cpu.r[15] != end; ++i) {
    (void)system->run_slice(FIRST_FRAME_DEADLINE);
  }
  ASSERT_EQ(system->cpu.r[15], end);
  const std::string log = capture.take();
  EXPECT_EQ(system->undefined_pcs.size(), DIAGNOSTIC_PCS_KEPT);
  EXPECT_EQ(services::occurrences(log, "undefined instruction 0xE7F000F0 at"), DIAGNOSTIC_PCS_KEPT);
  EXPECT_EQ(services::occurrences(
                log,
                "undefined instructions at more than 1024 addresses; later addresses are "
                "not reported"),
            1u);
}

TEST_F(RunLoop, AReturnFromTheEntryFunctionEndsTheThread) {
  load({0xE12FFF1E});  // bx lr
  const std::uint32_t index = start_thread("main", CODE);
  for (int i = 0; i < 4; ++i) (void)system->run_slice(FIRST_FRAME_DEADLINE);
  EXPECT_EQ(system->kernel->thread(index).state, kernel::ThreadState::Ended);
  EXPECT_TRUE(system->fatal_errors.empty());
}

// The frame loop's interpreted stretches hand these threads to a full slice, which ends them.
TEST_F(RunLoop, AFrameEndsThreadsThatReturnOrBranchToUnmappedMemory) {
  load({0xE12FFF1E, 0xE3A00605, 0xE12FFF10});  // bx lr; mov r0, #0x500000; bx r0
  const std::uint32_t returning = start_thread("returning", CODE);
  const std::uint32_t lost = start_thread("lost", CODE + 4);
  EXPECT_EQ(system->run_frame(), RUN_CONTINUE);
  EXPECT_EQ(system->frames, 1u);
  EXPECT_EQ(system->kernel->thread(returning).state, kernel::ThreadState::Ended);
  EXPECT_EQ(system->kernel->thread(lost).state, kernel::ThreadState::Ended);
  EXPECT_EQ(system->fatal_errors.size(), 1u);
}

TEST_F(RunLoop, RecentAddressesAndSamples) {
  // The nop loop would be skipped as a busy loop.
  SystemConfig config;
  config.skip_busy_loops = false;
  system = System::create(config);
  load({0xE1A00000, 0xE1A00000, 0xEAFFFFFC});  // nop; nop; b CODE
  run_thread(start_thread("main", CODE));
  system->samples.emplace();
  for (int i = 0; i < 122; ++i) (void)system->run_slice(FIRST_FRAME_DEADLINE);
  const std::vector<std::uint32_t> recent = system->recent_pc_history();
  ASSERT_EQ(recent.size(), 64u);
  EXPECT_EQ(recent.back(), CODE + 4);  // the 122nd instruction: 121 % 3 = 1
  EXPECT_EQ(recent.front(), CODE + 4 * ((122 - 64) % 3));

  system->samples = {{{{0, 0x100}, 5}, {{0, 0x200}, 9}, {{1, 0x300}, 5}}};
  const std::vector<InterpretedSample> top = system->interpreted_samples(2);
  EXPECT_EQ(top, (std::vector<InterpretedSample>{{"main", 0x200, 9}, {"main", 0x100, 5}}));
  EXPECT_EQ(system->interpreted_samples(5).back(), (InterpretedSample{"thread 1", 0x300, 5}));
}

TEST_F(RunLoop, ExitsEndTheFrameWithTheirOutcome) {
  load({LOOP_HERE});
  start_thread("main", CODE);
  system->break_called = true;
  EXPECT_EQ(system->run_frame(), RUN_BREAK_CALLED);
  EXPECT_EQ(system->frames, 0u);
  system->process_exited = true;
  EXPECT_EQ(system->run_slice(std::nullopt), RUN_PROCESS_EXITED);
}

// A loop of eight instructions at CODE: load a word, add 1, store it, clear r1, three nops,
// branch back. The global variant counts through r2, the stack variant in the word just
// below sp. The check first looks 0x800 ticks after the switch, a multiple of eight: at CODE,
// where every register is the same each time round.
std::vector<std::uint32_t> counting_loop(bool on_stack) {
  constexpr std::uint32_t NOP = 0xE1A00000;
  if (on_stack) {
    return {0xE51D1004, 0xE2811001, 0xE50D1004, 0xE3A01000, NOP, NOP, NOP, 0xEAFFFFF7};
  }
  return {0xE5921000, 0xE2811001, 0xE5821000, 0xE3A01000, NOP, NOP, NOP, 0xEAFFFFF7};
}
constexpr std::uint32_t GLOBAL = CODE + 0x8000;

TEST_F(RunLoop, ABusyLoopIsSkippedOnlyWhenItWritesBelowTheStackPointer) {
  for (const bool on_stack : {true, false}) {
    system = System::create(SystemConfig{});
    load(counting_loop(on_stack));
    system->kernel->thread(start_thread("spinner", CODE)).r[2] = GLOBAL;
    constexpr int SLICES = 20'000;
    for (int i = 0; i < SLICES; ++i) (void)system->run_slice(std::nullopt);
    if (on_stack) {
      // Every skip jumps to the next event; the slices reach well into the frames.
      EXPECT_GT(system->cpu.ticks, 4 * PERIODIC_INTERVAL);
      EXPECT_LT(system->interpreted_instructions, static_cast<std::uint64_t>(SLICES));
    } else {
      EXPECT_EQ(system->cpu.ticks, system->interpreted_instructions);
      // The first store comes with the third instruction, then one every eight.
      EXPECT_EQ(system->memory->read_u32(GLOBAL), (system->interpreted_instructions + 5) / 8);
    }
  }
}

TEST_F(RunLoop, TheBusyCheckBacksOffUpTo0x200000Ticks) {
  load(counting_loop(false));
  system->kernel->thread(start_thread("spinner", CODE)).r[2] = GLOBAL;
  std::vector<std::uint64_t> back_offs;
  for (int i = 0; i < 40'000 && back_offs.size() < 7; ++i) {
    const bool armed = system->busy_snapshot.has_value();
    (void)system->run_slice(std::nullopt);
    // A back-off, and then the instruction it let through.
    if (armed && !system->busy_snapshot &&
        system->busy_check_tick + 1 == system->cpu.ticks + system->busy_interval) {
      back_offs.push_back(system->busy_interval);
      // Straight on to the next check; the loop between would only be interpreted.
      system->cpu.ticks = system->busy_check_tick;
    }
  }
  EXPECT_EQ(back_offs, (std::vector<std::uint64_t>{0x10000, 0x20000, 0x40000, 0x80000, 0x100000,
                                                   0x200000, 0x200000}));
}

TEST_F(RunLoop, WithoutBusyLoopSkippingTheCheckNeverRuns) {
  SystemConfig config;
  config.skip_busy_loops = false;
  system = System::create(config);
  load({LOOP_HERE});
  start_thread("spinner", CODE);
  for (int i = 0; i < 1000; ++i) (void)system->run_slice(FIRST_FRAME_DEADLINE);
  EXPECT_EQ(system->cpu.ticks, 1000u);
  EXPECT_FALSE(system->busy_snapshot.has_value());
}

}  // namespace
}  // namespace velmor::core

namespace velmor::core {
namespace {

// run_frame runs plain interpreted stretches without a full slice per instruction: what it
// leaves behind must be what the slices leave.
TEST_F(RunLoop, TheFrameLoopLeavesWhatTheSlicesLeave) {
  for (const bool on_stack : {false, true}) {
    std::array<std::unique_ptr<System>, 2> runs;
    for (std::unique_ptr<System>& run : runs) {
      system = System::create(SystemConfig{});
      load(counting_loop(on_stack));
      system->kernel->thread(start_thread("spinner", CODE)).r[2] = GLOBAL;
      system->frame_deadline = 100'000;
      run = std::move(system);
    }
    EXPECT_EQ(runs[0]->run_frame(), RUN_CONTINUE);
    while (runs[1]->cpu.ticks < 100'000) (void)runs[1]->run_slice(100'000);
    runs[1]->frame_deadline = runs[1]->cpu.ticks + FRAME_TICKS;
    runs[1]->end_frame();

    const System& a = *runs[0];
    const System& b = *runs[1];
    EXPECT_EQ(a.cpu.ticks, b.cpu.ticks) << on_stack;
    EXPECT_EQ(a.cpu.r, b.cpu.r) << on_stack;
    EXPECT_EQ(a.interpreted_instructions, b.interpreted_instructions) << on_stack;
    EXPECT_EQ(a.recent_pc_history(), b.recent_pc_history()) << on_stack;
    EXPECT_EQ(a.busy_check_tick, b.busy_check_tick) << on_stack;
    EXPECT_EQ(a.busy_interval, b.busy_interval) << on_stack;
    EXPECT_EQ(a.next_forced_tick, b.next_forced_tick) << on_stack;
    EXPECT_EQ(a.memory->read_u32(GLOBAL), b.memory->read_u32(GLOBAL)) << on_stack;
    EXPECT_EQ(a.memory->read_u32(STACK_TOP - 4), b.memory->read_u32(STACK_TOP - 4)) << on_stack;
    if (on_stack) {
      EXPECT_LT(a.interpreted_instructions, 10'000u);
    }
  }
}

}  // namespace
}  // namespace velmor::core
