// The hand-translated block of ARM data-processing instructions run behind the enter stub and
// checked against the interpreter over seeded random states: registers, flags and the budget
// agree.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "velmor-aot/testing/x64/hand_block_test_support.hpp"
#include "velmor-aot/testing/x64/stub_test_support.hpp"
#include "velmor-cpu/src/step.hpp"
#include "velmor-cpu/testing/flat_bus.hpp"

namespace velmor::aot::x64 {
namespace {

using testing::StubImage;

// Emits the block into a stub image once, then reuses that code for 3000 rounds. Each round builds
// one random interpreter state, copies it into a guest context, runs the translated code on the
// copy and steps the interpreter over the same words. Both results must then match field by field.
constexpr std::uint32_t BLOCK_PC = 0x1000;
constexpr auto& BLOCK = testing::HAND_BLOCK;

std::size_t emit_block(StubImage& image) {
  return image.snippet([&](CodeBuffer& c) {
    testing::emit_hand_block(image);
    // The block's end: r15 and the budget.
    emit_mov_mi32(c, RBX, 0x3C, BLOCK_PC + 4 * BLOCK.size());
    // Sync-out in the enter stub stores r14d as the budget, so the subtraction shows up in the
    // context after the run.
    emit_alu_ri32(c, ALU_SUB, R14, BLOCK.size());
  });
}

TEST(X64HandBlock, AgreesWithTheInterpreter) {
  StubImage image;
  const std::size_t block = emit_block(image);
  runtime::AotRuntime runtime = image.load();

  // The fixed seed gives the same states on every run, so a failing round number can be
  // reproduced.
  std::mt19937 engine(0x5EED);
  const auto random = [&] { return static_cast<std::uint32_t>(engine()); };
  const auto amount = [&] { return testing::seeded_shift_amount(engine); };
  int mismatches = 0;
  for (int round = 0; round < 3000; ++round) {
    cpu::Cpu cpu;
    for (std::uint32_t& reg : cpu.r) reg = random();
    // With r1 = 5, r2 is 0xFFFFFFFA plus 0, 1 or 2, so r1 + r2 gives 0xFFFFFFFF without a carry,
    // or 0 or 1 with one.
    if (round % 4 == 0) cpu.r[2] = ~cpu.r[1] + (random() % 3);  // carries and zero results
    cpu.r[6] = amount();
    cpu.r[8] = amount();
    cpu.r[15] = BLOCK_PC;
    const std::uint32_t flags = random();
    cpu.cpsr.n = flags & 1;
    cpu.cpsr.z = (flags >> 1) & 1;
    cpu.cpsr.c = (flags >> 2) & 1;
    cpu.cpsr.v = (flags >> 3) & 1;

    // Copied before the interpreter steps, because those steps change cpu in place.
    testing::GuestState guest;
    for (std::size_t i = 0; i < 16; ++i) guest.ctx.r[i] = cpu.r[i];
    guest.ctx.n = cpu.cpsr.n;
    guest.ctx.z = cpu.cpsr.z;
    guest.ctx.c = cpu.cpsr.c;
    guest.ctx.v = cpu.cpsr.v;
    guest.ctx.budget = 100;
    runtime.run(guest.ctx, testing::at(runtime, block));

    cpu::testing::FlatBus bus(BLOCK_PC, 0x100);
    for (std::size_t i = 0; i < BLOCK.size(); ++i) {
      bus.poke_u32(BLOCK_PC + static_cast<std::uint32_t>(4 * i), BLOCK[i]);
    }
    for (std::size_t i = 0; i < BLOCK.size(); ++i) (void)cpu::step(cpu, bus);

    bool same = guest.ctx.n == cpu.cpsr.n && guest.ctx.z == cpu.cpsr.z &&
                guest.ctx.c == cpu.cpsr.c && guest.ctx.v == cpu.cpsr.v &&
                guest.ctx.budget == 100 - static_cast<int>(BLOCK.size()) && guest.ctx.exit == 0;
    for (std::size_t i = 0; i < 16; ++i) same = same && guest.ctx.r[i] == cpu.r[i];
    // Every differing round is counted, but only the first five are printed.
    if (!same && ++mismatches <= 5) {
      ADD_FAILURE() << "round " << round << ": r6 " << std::hex << cpu.r[6] << " r8 " << cpu.r[8];
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace velmor::aot::x64
