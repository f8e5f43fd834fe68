// One block verified: the report of a mismatch, what counts as equal, the replay's steps, the
// runs that verify under N = 3, the bypass by an override and the summary line.
#include "velmor-core/src/lockstep/verify_block.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testing/native/harness/standin_image.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/lockstep/lockstep_compare.hpp"
#include "velmor-core/src/lockstep/lockstep_replay.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/host_fp_mode.hpp"
#include "velmor-core/src/native_code/lockstep_stats.hpp"
#include "velmor-core/src/native_code/native_bridge.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::lockstep {
namespace {

using castforge::abi::Context;

// Tests one verified block from the bottom up. Most cases write a few guest instructions into
// VerifyMemory, build a Call over it and hand verify_block a FunctionRunner whose C++ body plays
// the compiled code, so that agreement or disagreement with the interpreter is set by hand. Others
// call lockstep_replay, ShadowBus and lockstep_differences directly, or go through run_aot with a
// looping LoopSource. The counters in lockstep_stats and the tapped log lines are shared by the
// whole process, so tests note them before acting and check the difference.
constexpr std::uint32_t CODE = 0x00100000;

// Guest memory with code at CODE and a data page at 0x00200000.
struct VerifyMemory {
  memory::GuestMemory memory{0, 0x4000000};
  explicit VerifyMemory(std::initializer_list<std::uint32_t> code) {
    const std::uint32_t rwx = memory::PERM_READ | memory::PERM_WRITE | memory::PERM_EXECUTE;
    // Mapped before the loop below stores the code there. The page is 0x1000 bytes, room for 1024
    // ARM words, and the loop does not check the length of the list.
    memory.map(CODE, 0x20000000, 0x1000, rwx, memory::MemoryKind::Private);
    memory.map(0x00200000, 0x20001000, 0x1000, rwx, memory::MemoryKind::Private);
    // Words go to consecutive addresses: the three of THREE land at 0x00100000, 0x00100004 and
    // 0x00100008.
    std::uint32_t a = CODE;
    for (const std::uint32_t word : code) {
      memory.write_u32(a, word);
      a += 4;
    }
  }
};

// Library-like native code without locals: a function over the Context.
class FunctionRunner final : public BlockRunner {
 public:
  // Takes over the callable itself, but what a lambda captures by reference must outlive the
  // runner.
  explicit FunctionRunner(std::function<void(Context&)> code) : code_(std::move(code)) {}
  // One verify_block may call this several times with growing budgets, so the callable has to
  // behave like compiled code: when the budget is too small it sets EXIT_BUDGET and charges
  // nothing.
  void run(Context& ctx) override { code_(ctx); }

 private:
  std::function<void(Context&)> code_;
};

// A Context as the bridge fills it from cpu.
struct Call {
  cpu::Cpu cpu;
  native_code::ContextUser user;
  Context ctx{};
  // The Context gets pointers into this object (cpu.s, cpu.fpscr, user) and into the memory's page
  // tables. A Call must therefore stay where it was built, and the memory must outlive it; a
  // copy's Context would still point at the registers of the first.
  Call(memory::GuestMemory& memory, std::int32_t budget) {
    // Set before the registers are copied, so that ctx.r[15] starts at CODE too.
    cpu.r[15] = CODE;
    user.cpu = &cpu;
    user.memory = &memory;
    // Core registers are copied by value while VFP and FPSCR are shared through pointers. After a
    // block the tests thus read r0 to r15 from call.ctx and the VFP words from call.cpu.
    for (std::size_t i = 0; i < 16; ++i) ctx.r[i] = cpu.r[i];
    ctx.budget = budget;
    ctx.read_pages = memory.fast_read_table();
    ctx.write_pages = memory.fast_write_table();
    ctx.vfp = cpu.s.data();
    ctx.fpscr = &cpu.fpscr;
    ctx.host = &native_code::HOST_CALLBACKS;
    ctx.user = &user;
  }
};

// mov r2, #1; movs r3, #1; mov r4, r4
constexpr std::uint32_t THREE[] = {0xE3A02001, 0xE3B03001, 0xE1A04004};

// Charges three instructions and leaves r2 and Z unlike the interpreter.
void wrong_three(Context& ctx) {
  // A block runs whole or not at all: with a budget of 2 it leaves registers and budget as they
  // were, with exactly 3 it runs and leaves 0.
  if (ctx.budget < 3) {
    ctx.exit = castforge::abi::EXIT_BUDGET;
    return;
  }
  ctx.budget -= 3;
  // The same value that movs r3, #1 gives, so r3 must be absent from the report.
  ctx.r[3] = 1;
  // The interpreter has 1 here after mov r2, #1.
  ctx.r[2] = 0;
  // movs r3, #1 has a result other than zero and clears Z, so a set Z is the second difference.
  ctx.z = 1;
  // Three ARM instructions of 4 bytes. The PC and the charge are right, which leaves r2 and Z as
  // the differences.
  ctx.r[15] += 12;
}

TEST(VerifyBlockDeathTest, AMismatchIsReportedWithEveryDifferingItem) {
  // The statement runs in a child process, because the mismatch ends the process it happens in.
  // The pattern is a regular expression, hence the escaped parentheses. It expects r2 before z
  // with nothing between them, and it ends at the word before the location, which is left open.
  EXPECT_DEATH(
      {
        VerifyMemory mem({THREE[0], THREE[1], THREE[2]});
        Call call(mem.memory, 10);
        FunctionRunner runner(wrong_three);
        (void)verify_block(call.ctx, call.user, runner);
      },
      "LOCKSTEP MISMATCH at start_pc=0x00100000 \\(thumb=false, block_c=3, step_k=3\\): r2: "
      "shadow=0x00000001 aot=0x00000000; z: shadow=0 aot=1 at ");
}

TEST(VerifyBlock, AMatchingBlockRunsOnItsLengthAndIsCounted) {
  VerifyMemory mem({THREE[0], THREE[1], THREE[2]});
  Call call(mem.memory, 10);
  std::vector<std::int32_t> tries;
  // Runs the faulty block and then puts right its two wrong values, so the same code now agrees
  // with the interpreter. Each budget it is offered is noted first.
  FunctionRunner runner([&tries](Context& ctx) {
    tries.push_back(ctx.budget);
    wrong_three(ctx);
    ctx.r[2] = 1;
    ctx.z = 0;
  });
  // Both counters belong to the process and other tests may have moved them, so the checks below
  // use differences.
  const std::uint64_t blocks = native_code::lockstep_stats().blocks;
  const std::uint64_t insns = native_code::lockstep_stats().instructions;
  const BlockOutcome outcome = verify_block(call.ctx, call.user, runner);
  EXPECT_FALSE(outcome.ends_call);
  // The length of a block is found by offering 1, 2, 3 and so on until it runs. Budgets 1 and 2
  // are refused and 3 is accepted, so the block is three instructions long.
  EXPECT_EQ(tries, (std::vector<std::int32_t>{1, 2, 3}));
  // The caller's budget less the charge, 10 - 3, and not the 0 that was left of the accepted try.
  EXPECT_EQ(call.ctx.budget, 7);
  EXPECT_EQ(call.ctx.r[15], CODE + 12);
  EXPECT_EQ(native_code::lockstep_stats().blocks - blocks, 1u);
  EXPECT_EQ(native_code::lockstep_stats().instructions - insns, 3u);
}

// The replay and the compiled block under the guest's rounding mode: with FPSCR
// rounding toward zero, 1 + 0.75 ulp is 1 on both sides, in single and in double precision.
TEST(VerifyBlock, TheReplayAndTheBlockRoundAsTheGuestAsks) {
  // vadd.f32 s0, s1, s2; vadd.f64 d2, d3, d4
  VerifyMemory mem({0xEE300A81, 0xEE332B04});
  Call call(mem.memory, 4);
  // Both rounding mode bits, 22 and 23, are set: round toward zero.
  call.cpu.fpscr = 0x00C00000;
  // s1 is 1.0 and s2 is 1.5 * 2^-24, which is 0.75 of the 2^-23 step above 1. Rounding to nearest
  // would give 0x3F800001, so the two modes can be told apart.
  call.cpu.s[1] = 0x3F800000;
  call.cpu.s[2] = 0x33C00000;
  // A double dN lies in s(2N) and s(2N+1) with its high word in the odd one. Here the low words s6
  // and s8 stay zero.
  call.cpu.s[7] = 0x3FF00000;  // d3 = 1
  call.cpu.s[9] = 0x3CA80000;  // d4 = 0.75 ulp of 1
  // Inside a native call the host already rounds as the guest asks.
  native_code::MxcsrGuard guest_mode;
  // The additions in the runner below are plain host additions and follow the rounding mode the
  // host has at that moment, so the mode is set before the block runs.
  guest_mode.follow(call.cpu.fpscr);
  FunctionRunner runner([](Context& ctx) {
    if (ctx.budget < 2) {
      ctx.exit = castforge::abi::EXIT_BUDGET;
      return;
    }
    ctx.budget -= 2;
    // The VFP file is held as raw words. The bits are reinterpreted, since a conversion by value
    // would turn 0x3F800000 into a large number.
    const float sum = std::bit_cast<float>(ctx.vfp[1]) + std::bit_cast<float>(ctx.vfp[2]);
    ctx.vfp[0] = std::bit_cast<std::uint32_t>(sum);
    // Joins two words into a double: d(3) takes vfp[7] as the high half and vfp[6] as the low
    // half.
    const auto d = [&ctx](int k) {
      return std::bit_cast<double>(std::uint64_t{ctx.vfp[2 * k + 1]} << 32 | ctx.vfp[2 * k]);
    };
    const auto bits = std::bit_cast<std::uint64_t>(d(3) + d(4));
    // d2 is stored back as s4 (low) and s5 (high).
    ctx.vfp[4] = static_cast<std::uint32_t>(bits);
    ctx.vfp[5] = static_cast<std::uint32_t>(bits >> 32);
    ctx.r[15] += 8;
  });
  const BlockOutcome outcome = verify_block(call.ctx, call.user, runner);
  EXPECT_FALSE(outcome.ends_call);
  // Exactly 1.0. Had one side rounded to nearest, the sides would differ; had both, this would be
  // 0x3F800001.
  EXPECT_EQ(call.cpu.s[0], 0x3F800000u);
  // The low word of d2 would be 1 after rounding to nearest.
  EXPECT_EQ(call.cpu.s[4], 0u);
  EXPECT_EQ(call.cpu.s[5], 0x3FF00000u);
}

// One replay carried from block to block, as a verifying call does: the second block's shadow
// reads memory as it is now, not the bytes the first block's shadow wrote, and compares its own
// step.
TEST(VerifyBlock, AReplayCarriedToTheNextBlockKeepsNothingOfTheLast) {
  constexpr std::uint32_t DATA = 0x00200000;
  // str r1, [r0]; ldr r2, [r0]
  VerifyMemory mem({0xE5801000, 0xE5902000});
  Call call(mem.memory, 10);
  // Set on the Context after the Call was built, so both the block and its replay have to start
  // from ctx and not from the registers in cpu.
  call.ctx.r[0] = DATA;
  call.ctx.r[1] = 5;
  // Wraps a body as a block of one instruction: it refuses a budget of 0, charges 1 and moves the
  // PC by 4. The body is captured by value because the returned lambda outlives the argument.
  const auto one_instruction = [](const std::function<void(Context&)>& body) {
    return [body](Context& ctx) {
      if (ctx.budget < 1) {
        ctx.exit = castforge::abi::EXIT_BUDGET;
        return;
      }
      ctx.budget -= 1;
      body(ctx);
      ctx.r[15] += 4;
    };
  };
  Replay replay;
  // The block's store goes to real memory, while the interpreter's store of the same word stays in
  // the replay's overlay.
  FunctionRunner store(
      one_instruction([&mem](Context& ctx) { mem.memory.write_u32(ctx.r[0], ctx.r[1]); }));
  EXPECT_FALSE(verify_block(call.ctx, call.user, store, replay).ends_call);
  // The overlay still holds the shadow's store after the call, which is what makes the next block
  // a real test of the reset.
  EXPECT_FALSE(replay.writes.list.empty());

  // Changed between the blocks, as another thread or a device may.
  mem.memory.write_u32(DATA, 9);
  // Loads from memory, where the word is now 9. If the shadow still saw the 5 from the first
  // block's overlay, r2 would differ and the mismatch would end the process.
  FunctionRunner load(
      one_instruction([&mem](Context& ctx) { ctx.r[2] = mem.memory.read_u32(ctx.r[0]); }));
  EXPECT_FALSE(verify_block(call.ctx, call.user, load, replay).ends_call);
  EXPECT_EQ(call.ctx.r[2], 9u);
  // The second block began at CODE + 4, where the first left the PC in the same Context.
  EXPECT_EQ(call.ctx.r[15], CODE + 8);
  // A load writes nothing, so an empty list shows that the entries of the first block were
  // dropped.
  EXPECT_TRUE(replay.writes.list.empty());
}

TEST(VerifyBlock, CodeThatCannotMoveOrHandsStraightBackEndsTheCallUnverified) {
  VerifyMemory mem({THREE[0], THREE[1], THREE[2]});
  const std::uint64_t blocks = native_code::lockstep_stats().blocks;
  {
    // The block needs 3 and the call has 2, so the budgets 1 and 2 are both refused and there is
    // nothing more to offer.
    Call call(mem.memory, 2);
    // The faulty block can be used here without a mismatch, since it never gets as far as changing
    // a register.
    FunctionRunner runner(wrong_three);
    EXPECT_TRUE(verify_block(call.ctx, call.user, runner).ends_call);
    EXPECT_EQ(call.ctx.budget, 2);
    EXPECT_EQ(call.ctx.r[15], CODE);
  }
  {
    // Here the budget would do, but the code returns EXIT_UNWIND without charging an instruction,
    // so there is no block to compare.
    Call call(mem.memory, 5);
    FunctionRunner runner([](Context& ctx) { ctx.exit = castforge::abi::EXIT_UNWIND; });
    EXPECT_TRUE(verify_block(call.ctx, call.user, runner).ends_call);
    EXPECT_EQ(call.ctx.budget, 5);
    // The exit code is cleared again, so the caller does not take it for an exit of its own.
    EXPECT_EQ(call.ctx.exit, 0u);
  }
  EXPECT_EQ(native_code::lockstep_stats().blocks, blocks);
}

TEST(LockstepReplay, AThumbBlPairIsOneStepOfTwoTicks) {
  // bl +4 (f000 f802) in Thumb state.
  VerifyMemory mem({0xF802F000});
  // The pair was written as one little-endian word: the low half 0xF000 lies at CODE and 0xF802 at
  // CODE + 2, the order in which Thumb fetches them.
  cpu::Cpu shadow;
  shadow.r[15] = CODE;
  // Without the T bit the same four bytes would be decoded as one ARM instruction.
  shadow.cpsr.t = 1;
  ShadowWrites writes;
  std::vector<ShadowStep> steps;
  bool stopped = false;
  lockstep_replay(8, shadow, mem.memory, writes, steps, stopped);
  // Both halves make a single step, so a comparison can't fall between them, where LR holds a
  // half-made address.
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(shadow.ticks, 2u);
  // The branch counts from the address of the first half plus 4: CODE + 4 + 4.
  EXPECT_EQ(shadow.r[15], CODE + 8);
  // The return address is the one after the pair, with bit 0 set for Thumb state.
  EXPECT_EQ(shadow.r[14], (CODE + 4) | 1);
}

TEST(ShadowBus, WritesStayInTheOverlay) {
  VerifyMemory mem({});
  ShadowWrites writes;
  ShadowBus bus(mem.memory, writes);
  // Goes to real memory, giving the shadow bytes to read through its overlay: 44 33 22 11 from the
  // lowest address.
  mem.memory.write_u32(0x00200000, 0x11223344);
  // Unaligned on purpose. It covers the bytes at offsets 1 and 2 with EF and BE, so a word read
  // has to mix overlay and memory: 11 BE EF 44 from the top.
  bus.write_u16(0x00200001, 0xBEEF);
  EXPECT_EQ(bus.read_u32(0x00200000), 0x11BEEF44u);
  EXPECT_EQ(mem.memory.read_u32(0x00200000), 0x11223344u);
  // Word 2 of the mailbox, only by word accesses; nothing else where no page is mapped.
  bus.write_u32(0x07000008, 0xCAFE0001);
  // A byte access to the mailbox leaves no entry in the list, as the count at the end shows.
  bus.write_u8(0x07000004, 0x55);
  bus.write_u32(0x09000000, 1);
  // Offset 8 is word 8 / 4 = 2. The shadow sees its own value while the real mailbox still holds
  // 0.
  EXPECT_EQ(bus.read_u32(0x07000008), 0xCAFE0001u);
  EXPECT_EQ(mem.memory.mailbox()[2], 0u);
  EXPECT_EQ(bus.read_u32(0x09000000), 0u);
  // The halfword gives 2 entries and the mailbox word gives 4. The byte write to the mailbox and
  // the write to the unmapped address add none.
  EXPECT_EQ(writes.list.size(), 6u) << "two bytes and four mailbox lanes";
}

// The shadow wrote `shadow_word` at 0x00200000 (whole, or one byte of it), memory holds
// `aot_word`; the registers, VFP and mailbox are set per case.
struct EqualityCase {
  const char* name;
  // Sets up both sides of one comparison: the shadow through its registers and the bus, the
  // compiled side through ctx and memory.
  std::function<void(cpu::Cpu& shadow, Context& ctx, ShadowBus& bus, memory::GuestMemory& m)> set;
  // The expected report, empty when the sides count as equal. A "{}" in a line is replaced by a
  // host address that is known only once the memory exists.
  std::vector<std::string> lines;
};

TEST(LockstepCompare, NaNsMatchNaNsAndNothingElse) {
  const EqualityCase cases[] = {
      {"two NaN singles in a core register",
       [](cpu::Cpu& s, Context& c, ShadowBus&, memory::GuestMemory&) {
         // The two NaNs differ in the sign bit. Core registers count as well, since they may carry
         // the bits of a float.
         s.r[0] = 0x7FC00000;
         c.r[0] = 0xFFC00000;
       },
       {}},
      {"a NaN against a number",
       [](cpu::Cpu& s, Context& c, ShadowBus&, memory::GuestMemory&) {
         s.r[0] = 0x7FC00000;
         c.r[0] = 0x3F800000;
       },
       {"r0: shadow=0x7FC00000 aot=0x3F800000"}},
      {"NaN doubles pass both singles",
       [](cpu::Cpu& s, Context& c, ShadowBus&, memory::GuestMemory&) {
         // As a double this is 0x7FF8000000000001 against 0xFFF0000012345678, both NaN. The low
         // words 1 and 0x12345678 are no NaNs by themselves and pass because the pair does.
         s.s[0] = 0x00000001;
         s.s[1] = 0x7FF80000;
         c.vfp[0] = 0x12345678;
         c.vfp[1] = 0xFFF00000;
       },
       {}},
      {"NaN singles in a register that is no NaN double",
       [](cpu::Cpu& s, Context& c, ShadowBus&, memory::GuestMemory&) {
         // s2 and s3 form d1, whose high words 1 and 2 make it an ordinary number on both sides.
         // The singles are then judged alone: s2 passes as NaN against NaN and s3 is reported.
         s.s[2] = 0x7FC00000;
         c.vfp[2] = 0xFFC00001;
         s.s[3] = 1;
         c.vfp[3] = 2;
       },
       {"s3: shadow=0x00000001 aot=0x00000002"}},
      {"a whole word of NaN in memory",
       [](cpu::Cpu&, Context&, ShadowBus& bus, memory::GuestMemory& m) {
         // The shadow wrote the four bytes of the word, so it can be judged as a float although
         // its top bytes, 0x7F and 0xFF, differ.
         bus.write_u32(0x00200000, 0x7FC00000);
         m.write_u32(0x00200000, 0xFFC00000);
       },
       {}},
      {"one byte of a NaN-looking word",
       [](cpu::Cpu&, Context&, ShadowBus& bus, memory::GuestMemory& m) {
         // Memory is set before the shadow writes, because the report's "before" is the byte found
         // at the time of that write. The whole words would be NaN on both sides, 0xFFC00000 and
         // 0x7FC00000, but with one byte written the bytes are compared as they are.
         m.write_u32(0x00200000, 0x7FC00000);
         bus.write_u8(0x00200003, 0xFF);
       },
       {"ram@0x{}: before=0x7F shadow=0xFF aot=0x7F"}},
      {"two NaN singles in a mailbox word, then a number",
       [](cpu::Cpu&, Context&, ShadowBus& bus, memory::GuestMemory& m) {
         // Word 0 is NaN on both sides and passes; word 1 is NaN against 5 and is reported. The
         // real mailbox is filled after the shadow's write, so "before" is 0.
         bus.write_u32(0x07000000, 0x7FC00000);
         m.mailbox()[0] = 0xFFC00000;
         bus.write_u32(0x07000004, 0x7FC00000);
         m.mailbox()[1] = 5;
       },
       {"mailbox[1]: before=0x00000000 shadow=0x7FC00000 aot=0x00000005"}},
  };
  for (const EqualityCase& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyMemory mem({});
    cpu::Cpu shadow;
    // Gives the Context its VFP words and FPSCR, which it reaches by pointer.
    cpu::Cpu aot;
    Context ctx{};
    ctx.vfp = aot.s.data();
    ctx.fpscr = &aot.fpscr;
    ShadowWrites writes;
    ShadowBus bus(mem.memory, writes);
    // Has to come before the comparison, which takes a copy of the shadow's registers and the
    // number of writes made so far.
    c.set(shadow, ctx, bus, mem.memory);
    const auto lines = lockstep_differences(
        ShadowSide{ShadowRegisters::of(shadow), std::nullopt, writes, writes.list.size()}, ctx,
        std::nullopt, mem.memory);
    std::vector<std::string> expected = c.lines;
    for (std::string& line : expected) {
      const auto at = line.find("{}");
      if (at != std::string::npos) {
        // The report names the byte by its host address. 0x200 is the page number of 0x00200000
        // with 4096-byte pages, and 3 is the offset of the byte the case writes.
        const auto host = reinterpret_cast<std::uintptr_t>(mem.memory.fast_read_entry(0x200)) + 3;
        line.replace(at, 2, fmt::format("{:X}", host));
      }
    }
    EXPECT_EQ(lines, expected);
  }
}

TEST(LockstepCompare, FlagsMonitorAndExitInTheirForms) {
  VerifyMemory mem({});
  cpu::Cpu shadow;
  // The shadow holds an exclusive reservation and the Context none, which the report writes as
  // Some(address) against None.
  shadow.exclusive = 1;
  shadow.exclusive_address = 0x1FF80000;
  shadow.cpsr.ge = 0xF;
  cpu::Cpu aot;
  Context ctx{};
  ctx.vfp = aot.s.data();
  ctx.fpscr = &aot.fpscr;
  ctx.thumb = 1;
  ShadowWrites writes;
  const auto lines = lockstep_differences(
      ShadowSide{ShadowRegisters::of(shadow), cpu::CpuExit::supervisor(50), writes, 0}, ctx,
      std::nullopt, mem.memory);
  // The order of the lines is part of the check. GE is printed as one hex digit and the monitor's
  // address without a 0x prefix.
  EXPECT_EQ(lines, (std::vector<std::string>{"thumb: shadow=0 aot=1", "ge: shadow=0xF aot=0x0",
                                             "excl: shadow=Some(1FF80000) aot=None",
                                             "exit: shadow=Some(Supervisor(50)) aot=None"}));
}

// ARM: add r0, r0, #1; b .-4 — blocks of two instructions that loop for ever.
struct LoopSource {
  VerifyMemory mem{{0xE2800001, 0xEAFFFFFD}};
  std::unique_ptr<native_code::AotCodeSource> source;
  LoopSource() {
    // The range ends before CODE + 8, so it covers exactly the two instructions of the loop.
    auto runtime = testing::native::standin_runtime(CODE, CODE + 8);
    EXPECT_TRUE(runtime) << runtime.error();
    source = std::make_unique<native_code::AotCodeSource>(std::move(*runtime));
  }
  // Puts the PC back to CODE but leaves the other registers, so r0 keeps growing from run to run.
  // A budget of 10 is five rounds of the loop, adding 5 to r0.
  native_code::NativeRun run(cpu::Cpu& cpu, std::uint64_t lockstep) {
    cpu.r[15] = CODE;
    return native_code::run_aot(*source, cpu, mem.memory, 10, lockstep);
  }
};

// Six runs in a row hold exactly two that verify, wherever the count of three stood at the start.
TEST(VerifyingRuns, EveryThirdRunVerifiesItsFirstBlockOnly) {
  LoopSource loop;
  cpu::Cpu cpu;
  const std::uint64_t blocks = native_code::lockstep_stats().blocks;
  const std::uint64_t insns = native_code::lockstep_stats().instructions;
  for (int i = 0; i < 6; ++i) {
    const native_code::NativeRun run = loop.run(cpu, 3);
    EXPECT_EQ(run.charged, 10u);
  }
  // 6 runs of 5 rounds each. Verified runs move the guest as far as the others.
  EXPECT_EQ(cpu.r[0], 30u);
  EXPECT_EQ(native_code::lockstep_stats().blocks - blocks, 2u);
  // Two verified blocks of two instructions. Had a verifying run checked its whole budget, it
  // would have added 10.
  EXPECT_EQ(native_code::lockstep_stats().instructions - insns, 4u);
}

// A function-local static, because the tap is a plain function and can't carry a list of its own.
std::vector<std::string>& lockstep_lines() {
  static std::vector<std::string> lines;
  return lines;
}

void keep_lockstep_line(log::Level, std::string_view target, std::string_view message) {
  if (target == "velmor_core::lockstep") lockstep_lines().emplace_back(message);
}

// The tap is added in the initialiser of a static, so it happens once per process however many
// tests call this. A second tap would store lines twice and upset the counts.
void tap_lockstep_lines() {
  static const bool tapped = [] {
    log::add_tap(&keep_lockstep_line);
    return true;
  }();
  EXPECT_TRUE(tapped);
}

TEST(VerifyingRuns, AnOverrideBypassesVerificationWithOneWarning) {
  tap_lockstep_lines();
  LoopSource loop;
  // The overridden address lies outside the two instructions of the loop, yet it still turns
  // verification off for these runs.
  const std::vector<aot::runtime::NativeOverride> overrides = {{0x00300000, 0xDEAD}};
  loop.source->install_overrides(overrides, std::nullopt);
  cpu::Cpu cpu;
  const std::uint64_t blocks = native_code::lockstep_stats().blocks;
  const std::size_t logged = lockstep_lines().size();
  // With N = 1 each of these runs would verify a block if there were no override. They still
  // charge their full budget.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loop.run(cpu, 1).charged, 10u);
  EXPECT_EQ(native_code::lockstep_stats().blocks, blocks);
  // With warnings filtered out there may be no line to count, so these checks are left out.
  if (log::logger("velmor_core::lockstep").enabled(log::Level::Warn)) {
    // Once per process: none when an earlier test in this process already warned.
    EXPECT_LE(lockstep_lines().size() - logged, 1u);
    EXPECT_EQ(std::count(lockstep_lines().begin(), lockstep_lines().end(),
                         "lockstep verification bypassed: active native AOT overrides detected"),
              1);
  }
}

// Code that returns for every budget untouched (as a block that charges more than any budget
// would): the tries stop at the bound, not at the budget of 2^31 - 1, and the block is reported
// once however often it comes back.
TEST(VerifyBlock, CodeThatNeverMovesIsTriedBoundedlyAndReportedOnce) {
  tap_lockstep_lines();
  VerifyMemory mem({THREE[0], THREE[1], THREE[2]});
  std::int64_t calls = 0;
  // The runner counts its calls and charges nothing. With a bound of 65536 tries the way out at
  // 262144 is not reached; it keeps a lost bound from hanging the test.
  FunctionRunner runner([&calls](Context& ctx) {
    // Far past the bound the code hands back, so that tries without one end as well.
    ctx.exit = ++calls > 4 * std::int64_t{MAX_BLOCK_TRIES} ? castforge::abi::EXIT_UNWIND
                                                           : castforge::abi::EXIT_BUDGET;
  });
  const std::uint64_t blocks = native_code::lockstep_stats().blocks;
  const std::size_t logged = lockstep_lines().size();
  // The second round meets the same block again: it is tried up to the bound once more but adds no
  // second line to the log.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    calls = 0;
    // The largest positive 32-bit budget, so that the bound and not the budget ends the tries.
    Call call(mem.memory, 0x7FFFFFFF);
    EXPECT_TRUE(verify_block(call.ctx, call.user, runner).ends_call);
    EXPECT_EQ(calls, MAX_BLOCK_TRIES);
    EXPECT_EQ(call.ctx.budget, 0x7FFFFFFF);
    EXPECT_EQ(call.ctx.r[15], CODE);
    EXPECT_EQ(call.ctx.exit, 0u);
  }
  EXPECT_EQ(native_code::lockstep_stats().blocks, blocks);
  if (log::logger("velmor_core::lockstep").enabled(log::Level::Warn)) {
    // Compares the lines added since the start with a list of one, which covers both rounds.
    EXPECT_EQ(
        std::vector<std::string>(lockstep_lines().begin() + static_cast<std::ptrdiff_t>(logged),
                                 lockstep_lines().end()),
        (std::vector<std::string>{
            "lockstep: the block at 0x00100000 (thumb=false) did not run with any budget up "
            "to 65536, left to the interpreter unverified"}));
  }
}

// Moves the process-wide counters: runs in its own process (VELMOR_LOCKSTEP_SUMMARY_CASE=1).
TEST(VerifyingRuns, TheSummaryComesEvery250000Blocks) {
  // Assigning the counters below would disturb the differences other tests take, so without the
  // variable the test is skipped.
  if (std::getenv("VELMOR_LOCKSTEP_SUMMARY_CASE") == nullptr) {
    GTEST_SKIP() << "runs in its own process";
  }
  log::set_filter("velmor_core::lockstep=info");
  tap_lockstep_lines();
  LoopSource loop;
  cpu::Cpu cpu;
  native_code::LockstepStats& stats = native_code::lockstep_stats();
  // Two blocks short of the first summary, so the test need not verify 250,000 of them.
  stats.blocks = 249'998;
  stats.instructions = 1'000;
  // Builds a new Call each time, so a block begins at CODE and is two instructions long. The
  // counters thus grow by 1 and 2.
  const auto verify_one = [&] {
    Call call(loop.mem.memory, 10);
    FunctionRunner runner([&loop](Context& ctx) {
      // Runs the code the image holds for the current PC, not a hand-written body.
      const void* code = loop.source->runtime().lookup(ctx.r[15]);
      loop.source->runtime().run(ctx, code);
    });
    (void)verify_block(call.ctx, call.user, runner);
  };
  lockstep_lines().clear();
  verify_one();
  EXPECT_TRUE(lockstep_lines().empty()) << "none at 249,999";
  verify_one();
  // Jumps to one block before the next multiple of 250,000. The instruction count is left alone:
  // 1000 + 2 + 2 is 1004 at the first summary and one more block makes 1006.
  stats.blocks = 499'999;
  verify_one();
  EXPECT_EQ(lockstep_lines(),
            (std::vector<std::string>{
                "lockstep: verified 250000 blocks (1004 guest insns), 0 mismatches",
                "lockstep: verified 500000 blocks (1006 guest insns), 0 mismatches"}));
}

}  // namespace
}  // namespace velmor::core::lockstep
