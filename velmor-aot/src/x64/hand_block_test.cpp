// A block of ARM data-processing instructions translated by hand through the encoder and the
// stubs, run behind the enter stub and checked instruction block by block against the
// interpreter over seeded random states: registers, flags and the budget agree.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "velmor-aot/src/x64/stub_test_support.hpp"
#include "velmor-cpu/src/step.hpp"
#include "velmor-cpu/testing/flat_bus.hpp"

namespace velmor::aot::x64 {
namespace {

using testing::StubImage;

constexpr std::uint32_t BLOCK_PC = 0x1000;

// The guest block.
constexpr std::array<std::uint32_t, 8> BLOCK = {
    0xE0910002,  // adds r0, r1, r2
    0xE2503001,  // subs r3, r0, #1
    0xE0034001,  // and r4, r3, r1
    0xE1845612,  // orr r5, r4, r2, lsl r6
    0xE1B07875,  // movs r7, r5, ror r8
    0xE0279000,  // eor r9, r7, r0
    0xE0A9A003,  // adc r10, r9, r3
    0xE15A0001,  // cmp r10, r1
};

void load_reg(CodeBuffer& c, Reg host, int guest) {
  emit_load32(c, host, RBX, 4 * guest);
}
void store_reg(CodeBuffer& c, int guest, Reg host) {
  emit_store32(c, RBX, 4 * guest, host);
}

// ecx, edx, esi, edi take N, Z, C, V by setcc: zeroed before the flag-setting operation.
void clear_flag_bytes(CodeBuffer& c) {
  for (const Reg reg : {RCX, RDX, RSI, RDI}) emit_mov_ri32(c, reg, 0);
}

// N Z C V from the x86 flags of an add (carry) or a subtraction (C = no borrow) into r15d.
void arithmetic_flags(CodeBuffer& c, bool subtraction) {
  emit_setcc(c, CC_S, RCX);
  emit_setcc(c, CC_E, RDX);
  emit_setcc(c, subtraction ? CC_AE : CC_B, RSI);
  emit_setcc(c, CC_O, RDI);
  emit_shift_ri32(c, SHIFT_SHL, RCX, 31);
  emit_shift_ri32(c, SHIFT_SHL, RDX, 30);
  emit_shift_ri32(c, SHIFT_SHL, RSI, 29);
  emit_shift_ri32(c, SHIFT_SHL, RDI, 28);
  emit_mov_rr32(c, R15, RCX);
  emit_alu_rr32(c, ALU_OR, R15, RDX);
  emit_alu_rr32(c, ALU_OR, R15, RSI);
  emit_alu_rr32(c, ALU_OR, R15, RDI);
}

std::size_t emit_block(StubImage& image) {
  return image.snippet([&](CodeBuffer& c) {
    // adds r0, r1, r2
    load_reg(c, RAX, 1);
    load_reg(c, R9, 2);
    clear_flag_bytes(c);
    emit_alu_rr32(c, ALU_ADD, RAX, R9);
    arithmetic_flags(c, false);
    store_reg(c, 0, RAX);
    // subs r3, r0, #1
    load_reg(c, RAX, 0);
    clear_flag_bytes(c);
    emit_alu_ri32(c, ALU_SUB, RAX, 1);
    arithmetic_flags(c, true);
    store_reg(c, 3, RAX);
    // and r4, r3, r1
    load_reg(c, RAX, 3);
    load_reg(c, R9, 1);
    emit_alu_rr32(c, ALU_AND, RAX, R9);
    store_reg(c, 4, RAX);
    // orr r5, r4, r2, lsl r6
    load_reg(c, RAX, 2);
    load_reg(c, RCX, 6);
    image.call(Stub::LslByRegister);
    load_reg(c, R9, 4);
    emit_alu_rr32(c, ALU_OR, R9, RAX);
    store_reg(c, 5, R9);
    // movs r7, r5, ror r8: N and Z of the result, C from the shifter, V kept
    load_reg(c, RAX, 5);
    load_reg(c, RCX, 8);
    image.call(Stub::RorByRegister);
    store_reg(c, 7, RAX);
    emit_mov_rr32(c, R9, R15);
    emit_alu_ri32(c, ALU_AND, R9, 0x10000000);
    emit_mov_rr32(c, RCX, RAX);
    emit_alu_ri32(c, ALU_AND, RCX, 0x80000000);
    emit_alu_rr32(c, ALU_OR, R9, RCX);
    emit_test_rr32(c, RAX, RAX);
    emit_mov_ri32(c, RCX, 0);
    emit_setcc(c, CC_E, RCX);
    emit_shift_ri32(c, SHIFT_SHL, RCX, 30);
    emit_alu_rr32(c, ALU_OR, R9, RCX);
    emit_shift_ri32(c, SHIFT_SHL, RDX, 29);
    emit_alu_rr32(c, ALU_OR, R9, RDX);
    emit_mov_rr32(c, R15, R9);
    // eor r9, r7, r0
    load_reg(c, RAX, 7);
    load_reg(c, R9, 0);
    emit_alu_rr32(c, ALU_XOR, RAX, R9);
    store_reg(c, 9, RAX);
    // adc r10, r9, r3
    load_reg(c, RAX, 9);
    load_reg(c, R9, 3);
    emit_bt_ri32(c, R15, 29);
    emit_alu_rr32(c, ALU_ADC, RAX, R9);
    store_reg(c, 10, RAX);
    // cmp r10, r1
    load_reg(c, RAX, 10);
    load_reg(c, R9, 1);
    clear_flag_bytes(c);
    emit_alu_rr32(c, ALU_CMP, RAX, R9);
    arithmetic_flags(c, true);
    // The block's end: r15 and the budget.
    emit_mov_mi32(c, RBX, 0x3C, BLOCK_PC + 4 * BLOCK.size());
    emit_alu_ri32(c, ALU_SUB, R14, BLOCK.size());
  });
}

TEST(X64HandBlock, AgreesWithTheInterpreter) {
  StubImage image;
  const std::size_t block = emit_block(image);
  runtime::AotRuntime runtime = image.load();

  std::mt19937 engine(0x5EED);
  const auto random = [&] { return static_cast<std::uint32_t>(engine()); };
  const auto amount = [&] {
    // Mostly small amounts, then the edges of the shift rules and amounts past a byte.
    const std::uint32_t edges[] = {0, 1, 31, 32, 33, 64, 0x100, 0x120, 0xFF};
    switch (random() % 3) {
      case 0:
        return edges[random() % std::size(edges)];
      case 1:
        return random() % 40;
      default:
        return random();
    }
  };
  int mismatches = 0;
  for (int round = 0; round < 3000; ++round) {
    cpu::Cpu cpu;
    for (std::uint32_t& reg : cpu.r) reg = random();
    if (round % 4 == 0) cpu.r[2] = ~cpu.r[1] + (random() % 3);  // carries and zero results
    cpu.r[6] = amount();
    cpu.r[8] = amount();
    cpu.r[15] = BLOCK_PC;
    const std::uint32_t flags = random();
    cpu.cpsr.n = flags & 1;
    cpu.cpsr.z = (flags >> 1) & 1;
    cpu.cpsr.c = (flags >> 2) & 1;
    cpu.cpsr.v = (flags >> 3) & 1;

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
    if (!same && ++mismatches <= 5) {
      ADD_FAILURE() << "round " << round << ": r6 " << std::hex << cpu.r[6] << " r8 " << cpu.r[8];
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace velmor::aot::x64
