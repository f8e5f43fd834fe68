// Blocks of ARM data-processing instructions translated by hand with the encoder and the runtime
// stubs, in a compiled image, run through the bridge with every block verified over seeded
// states: no mismatch, every block counted, and the end the interpreter reaches alone; a block
// with a wrong carry is reported.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <utility>

#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/testing/x64/hand_block_test_support.hpp"
#include "velmor-aot/testing/x64/stub_test_support.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/lockstep_stats.hpp"
#include "velmor-core/src/native_code/native_bridge.hpp"
#include "velmor-cpu/src/step.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::lockstep {
namespace {

namespace x64 = aot::x64;
using x64::CodeBuffer;
using x64::Stub;
using x64::testing::HAND_BLOCK;
using x64::testing::StubImage;

constexpr std::uint32_t FIRST_BLOCK = 0x00100000;
constexpr std::uint32_t LOOP_BLOCK = FIRST_BLOCK + 4 * HAND_BLOCK.size();

// After the hand block, back to it: a conditional instruction and a logical one with flags.
constexpr std::array<std::uint32_t, 4> LOOP = {
    0xE1E0C007,  // mvn r12, r7
    0x128BB001,  // addne r11, r11, #1
    0xE1D1100C,  // bics r1, r1, r12
    0xEAFFFFF3,  // b FIRST_BLOCK
};

// A compiled block at `address` of `count` instructions: the budget charge at its head, then
// body, then on to `next` through the dispatch stub; the budget exit undoes the charge and leaves
// r15 at the block. The entry's offset.
template <class Body>
std::uint32_t emit_guest_block(StubImage& image, std::uint32_t address, std::uint32_t count,
                               std::uint32_t next, Body&& body) {
  CodeBuffer& c = image.code();
  const std::size_t entry = c.size();
  x64::emit_alu_ri32(c, x64::ALU_SUB, x64::R14, count);
  const std::size_t to_budget_exit = x64::emit_jcc_rel32(c, x64::CC_L);
  std::forward<Body>(body)(c);
  x64::emit_mov_mi32(c, x64::RBX, x64::GUEST_PC, next);
  const std::size_t to_dispatch = x64::emit_jmp_rel32(c);
  x64::patch_rel32(c, to_dispatch, image.stubs().of(Stub::DispatchJump));

  x64::patch_rel32(c, to_budget_exit, c.size());
  x64::emit_alu_ri32(c, x64::ALU_ADD, x64::R14, count);
  x64::emit_mov_mi32(c, x64::RBX, x64::GUEST_PC, address);
  x64::emit_mov_mi32(c, x64::RBX, x64::EXIT, castforge::abi::EXIT_BUDGET);
  x64::emit_pop(c, x64::RBP);
  x64::emit_ret(c);
  return static_cast<std::uint32_t>(entry);
}

void emit_loop(CodeBuffer& c) {
  using namespace x64;
  using namespace x64::testing;
  // mvn r12, r7
  load_guest(c, RAX, 7);
  emit_not_r32(c, RAX);
  store_guest(c, 12, RAX);
  // addne r11, r11, #1: skipped while Z is set
  emit_bt_ri32(c, R15, FLAG_BIT_Z);
  const std::size_t skip = emit_jcc_rel32(c, CC_B);
  load_guest(c, RAX, 11);
  emit_alu_ri32(c, ALU_ADD, RAX, 1);
  store_guest(c, 11, RAX);
  patch_rel32(c, skip, c.size());
  // bics r1, r1, r12
  load_guest(c, RAX, 1);
  load_guest(c, R9, 12);
  emit_not_r32(c, R9);
  emit_alu_rr32(c, ALU_AND, RAX, R9);
  store_guest(c, 1, RAX);
  logical_flags(c);
}

// The two blocks in an image of the runtime stubs.
native_code::AotCodeSource hand_blocks() {
  StubImage image;
  const std::uint32_t first =
      emit_guest_block(image, FIRST_BLOCK, HAND_BLOCK.size(), LOOP_BLOCK,
                       [&](CodeBuffer&) { x64::testing::emit_hand_block(image); });
  const std::uint32_t loop =
      emit_guest_block(image, LOOP_BLOCK, LOOP.size(), FIRST_BLOCK, emit_loop);
  return native_code::AotCodeSource(image.load({{FIRST_BLOCK, first}, {LOOP_BLOCK, loop}}));
}

// Guest memory holding the blocks' instructions for the replay.
struct HandBlockMemory {
  memory::GuestMemory memory{0, 0x4000000};
  HandBlockMemory() {
    memory.map(FIRST_BLOCK, 0x20000000, 0x1000,
               memory::PERM_READ | memory::PERM_WRITE | memory::PERM_EXECUTE,
               memory::MemoryKind::Private);
    std::uint32_t a = FIRST_BLOCK;
    for (const std::uint32_t word : HAND_BLOCK) memory.write_u32(std::exchange(a, a + 4), word);
    for (const std::uint32_t word : LOOP) memory.write_u32(std::exchange(a, a + 4), word);
  }
};

// What a run of `ticks` charges: whole blocks, one after the other, while the budget holds them.
struct BlocksRun {
  std::uint64_t blocks = 0;
  std::uint64_t instructions = 0;
};
BlocksRun blocks_within(std::uint64_t ticks) {
  BlocksRun run;
  for (;;) {
    const std::uint64_t length = run.blocks % 2 == 0 ? HAND_BLOCK.size() : LOOP.size();
    if (run.instructions + length > ticks) return run;
    ++run.blocks;
    run.instructions += length;
  }
}

TEST(LockstepHandBlocks, EveryBlockMatchesOverSeededStates) {
  HandBlockMemory mem;
  native_code::AotCodeSource source = hand_blocks();

  std::mt19937 engine(0xB10C);
  const auto random = [&] { return static_cast<std::uint32_t>(engine()); };
  const auto amount = [&] { return x64::testing::seeded_shift_amount(engine); };
  std::uint64_t blocks = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    cpu::Cpu cpu;
    for (std::uint32_t& reg : cpu.r) reg = random();
    if (round % 4 == 0) cpu.r[2] = ~cpu.r[1] + (random() % 3);  // carries and zero results
    if (round % 5 == 0) cpu.r[7] = ~cpu.r[1];                   // bics to zero
    cpu.r[6] = amount();
    cpu.r[8] = amount();
    cpu.r[15] = FIRST_BLOCK;
    const std::uint32_t flags = random();
    cpu.cpsr.n = flags & 1;
    cpu.cpsr.z = (flags >> 1) & 1;
    cpu.cpsr.c = (flags >> 2) & 1;
    cpu.cpsr.v = (flags >> 3) & 1;
    // From less than one block to several passes of the loop.
    const std::uint64_t ticks = random() % 64;
    const BlocksRun expected = blocks_within(ticks);

    cpu::Cpu reference = cpu;
    for (std::uint64_t i = 0; i < expected.instructions; ++i) {
      ASSERT_FALSE(cpu::step(reference, mem.memory).is_exit());
    }

    const native_code::LockstepStats& stats = native_code::lockstep_stats();
    const std::uint64_t blocks_before = stats.blocks;
    const std::uint64_t insns_before = stats.instructions;
    const native_code::NativeRun run = native_code::run_aot(source, cpu, mem.memory, ticks, 1);
    EXPECT_EQ(run.stop, native_code::NativeStopKind::Budget);
    EXPECT_EQ(run.charged, expected.instructions);
    EXPECT_EQ(stats.blocks - blocks_before, expected.blocks);
    EXPECT_EQ(stats.instructions - insns_before, expected.instructions);
    EXPECT_EQ(cpu.r, reference.r);
    EXPECT_EQ((std::array{cpu.cpsr.n, cpu.cpsr.z, cpu.cpsr.c, cpu.cpsr.v}),
              (std::array{reference.cpsr.n, reference.cpsr.z, reference.cpsr.c, reference.cpsr.v}));
    blocks += expected.blocks;
  }
  EXPECT_GT(blocks, 600u) << "the seeds reach both blocks many times";
}

// adds r0, r1, r2 with its carry taken as for a subtraction.
TEST(LockstepHandBlocksDeathTest, AWrongCarryIsReported) {
  EXPECT_DEATH(
      {
        HandBlockMemory mem;
        StubImage image;
        const std::uint32_t block =
            emit_guest_block(image, FIRST_BLOCK, 1, FIRST_BLOCK + 4, [](CodeBuffer& c) {
              using namespace x64;
              using namespace x64::testing;
              load_guest(c, RAX, 1);
              load_guest(c, R9, 2);
              clear_flag_bytes(c);
              emit_alu_rr32(c, ALU_ADD, RAX, R9);
              arithmetic_flags(c, true);
              store_guest(c, 0, RAX);
            });
        native_code::AotCodeSource source(image.load({{FIRST_BLOCK, block}}));
        cpu::Cpu cpu;
        cpu.r[1] = 1;
        cpu.r[2] = 2;
        cpu.r[15] = FIRST_BLOCK;
        (void)native_code::run_aot(source, cpu, mem.memory, 10, 1);
      },
      "LOCKSTEP MISMATCH at start_pc=0x00100000 \\(thumb=false, block_c=1, step_k=1\\): "
      "c: shadow=0 aot=1 at ");
}

}  // namespace
}  // namespace velmor::core::lockstep
