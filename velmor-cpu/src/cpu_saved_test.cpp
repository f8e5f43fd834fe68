// Tests of the saved CPU: its golden bytes, every refusal, a seeded round trip and the Fiq banks
// after a load.
#include "velmor-cpu/src/cpu_saved.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace velmor::cpu {
namespace {

using Buffer = std::vector<std::uint8_t>;
using base::WireError;
using base::WireReader;
using base::WireWriter;

// Offsets in the record of a Cpu whose values all take one byte but fpexc and control.
constexpr std::size_t CPSR_AT = 16;
// Before fpexc come 16 bytes of r, 24 of cpsr and spsr, 84 of banks, 10 of the Fiq and user r8 to
// r12, 32 of s and 1 of fpscr, which add up to 167.
constexpr std::size_t FPEXC_AT = 167;
// Five bytes of fpexc and one for each of the three tpidr values: 167 + 5 + 3 = 175.
constexpr std::size_t CONTROL_AT = 175;
// Control takes three bytes and icache_flush_all one: 175 + 3 + 1 = 179. The flag is therefore
// reached as ICACHE_COUNT_AT - 1.
constexpr std::size_t ICACHE_COUNT_AT = 179;
constexpr std::size_t EXCLUSIVE_AT = 180;
constexpr std::size_t PC_WRITTEN_AT = 181;

Buffer saved(const Cpu& cpu) {
  WireWriter w;
  EXPECT_TRUE(write_cpu_state(w, cpu));
  return w.take();
}

// Every field the saved form holds; the exclusive address only while the monitor is armed.
void expect_same(const Cpu& a, const Cpu& b) {
  EXPECT_EQ(a.r, b.r);
  EXPECT_EQ(a.cpsr, b.cpsr);
  EXPECT_EQ(a.spsr, b.spsr);
  EXPECT_EQ(a.banked_sp_lr, b.banked_sp_lr);
  EXPECT_EQ(a.banked_spsr, b.banked_spsr);
  EXPECT_EQ(a.fiq_r8_r12, b.fiq_r8_r12);
  EXPECT_EQ(a.user_r8_r12, b.user_r8_r12);
  EXPECT_EQ(a.s, b.s);
  EXPECT_EQ(a.fpscr, b.fpscr);
  EXPECT_EQ(a.fpexc, b.fpexc);
  EXPECT_EQ(a.tpidrurw, b.tpidrurw);
  EXPECT_EQ(a.tpidruro, b.tpidruro);
  EXPECT_EQ(a.tpidrprw, b.tpidrprw);
  EXPECT_EQ(a.control, b.control);
  EXPECT_EQ(a.icache_flush_all, b.icache_flush_all);
  EXPECT_EQ(a.icache_ranges, b.icache_ranges);
  EXPECT_EQ(a.exclusive, b.exclusive);
  if (a.exclusive != 0) {
    EXPECT_EQ(a.exclusive_address, b.exclusive_address);
  }
  EXPECT_EQ(a.pc_written, b.pc_written);
  EXPECT_EQ(a.halted, b.halted);
  EXPECT_EQ(a.ticks, b.ticks);
}

TEST(CpuSaved, AFreshCpuHasItsGoldenBytes) {
  const Buffer bytes = saved(Cpu{});
  // Asserted before the slices below, which would run past the end of a shorter buffer. The last
  // byte, at 183, is ticks.
  ASSERT_EQ(bytes.size(), 184u);
  // The value 0x40000000 is bit 30. Its varint has four groups of seven zero bits, each with the
  // continuation bit 0x80, and then bit 30 - 28 = 2, which is 0x04.
  EXPECT_EQ(Buffer(bytes.begin() + FPEXC_AT, bytes.begin() + FPEXC_AT + 5),
            (Buffer{0x80, 0x80, 0x80, 0x80, 0x04}));
  // From the low end 0x00052078 splits into the groups 0x78, 0x40 and 0x14; the first two gain the
  // continuation bit and become 0xF8 and 0xC0.
  EXPECT_EQ(Buffer(bytes.begin() + CONTROL_AT, bytes.begin() + CONTROL_AT + 3),
            (Buffer{0xF8, 0xC0, 0x14}));
  // System mode is index 6 in every status register.
  EXPECT_EQ(bytes[CPSR_AT + 11], 0x06);
  WireReader r(bytes);
  const auto back = read_cpu_state(r);
  ASSERT_TRUE(back);
  expect_same(*back, Cpu{});
  // With nothing left over, the reader takes exactly as many bytes as the writer put, which equal
  // fields alone would not show.
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(CpuSaved, AStatusRegisterSavesTheModeAsItsIndexAndGeSixth) {
  Psr thumb_system;
  // The mode is left at its default, System, which gives the 6 at the end; t is the eleventh byte.
  thumb_system.t = 1;
  WireWriter w;
  write_psr(w, thumb_system);
  EXPECT_EQ(w.bytes(), (Buffer{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 6}));

  const std::pair<CpuMode, std::uint8_t> modes[] = {
      {CpuMode::User, 0},  {CpuMode::Fiq, 1},       {CpuMode::Irq, 2},    {CpuMode::Supervisor, 3},
      {CpuMode::Abort, 4}, {CpuMode::Undefined, 5}, {CpuMode::System, 6},
  };
  for (const auto& [mode, index] : modes) {
    Psr p;
    p.mode = mode;
    p.n = 1;
    p.ge = 0xFF;  // whatever the byte holds comes back
    WireWriter m;
    write_psr(m, p);
    EXPECT_EQ(m.bytes()[5], 0xFF);
    EXPECT_EQ(m.bytes()[11], index);
    WireReader r(m.bytes());
    EXPECT_EQ(read_psr(r), p) << index;
  }
}

TEST(CpuSaved, RefusalsCarryTheirCodes) {
  const Buffer fresh = saved(Cpu{});
  // Works on a copy, so the cases do not affect each other. It replaces a single byte, so it suits
  // just those positions whose fresh value takes one byte.
  const auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Buffer b = fresh;
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), bytes);
    return b;
  };
  struct Case {
    const char* what;
    Buffer bytes;
    WireError error;
  };
  // A fifth varint byte of 0x10 would set bit 28 + 4 = 32, one past a u32. The count 2^40 is five
  // empty groups and then 0x20, bit 35 + 5; the four bytes that follow it make two pairs, and the
  // third pair finds no input.
  const Case cases[] = {
      {"empty", {}, WireError::end_of_input},
      {"r0 with a fifth byte of 0x10", with(0, {0xFF, 0xFF, 0xFF, 0xFF, 0x10}),
       WireError::bad_varint},
      {"q of 2", with(CPSR_AT + 4, {2}), WireError::bad_bool},
      {"mode index 7", with(CPSR_AT + 11, {7}), WireError::bad_value},
      {"icache_flush_all of 2", with(ICACHE_COUNT_AT - 1, {2}), WireError::bad_bool},
      {"an icache count of 2^40 with a few bytes left",
       with(ICACHE_COUNT_AT, {0x80, 0x80, 0x80, 0x80, 0x80, 0x20}), WireError::end_of_input},
      {"exclusive tag 2", with(EXCLUSIVE_AT, {2}), WireError::bad_option_tag},
      {"pc_written of 2", with(PC_WRITTEN_AT, {2}), WireError::bad_bool},
      {"halted of 2", with(PC_WRITTEN_AT + 1, {2}), WireError::bad_bool},
  };
  for (const auto& c : cases) {
    WireReader r(c.bytes);
    const auto cpu = read_cpu_state(r);
    ASSERT_FALSE(cpu) << c.what;
    EXPECT_EQ(cpu.error(), c.error) << c.what;
  }
  // The largest register value takes five bytes and reads back.
  const Buffer largest = with(0, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
  WireReader r(largest);
  EXPECT_EQ(read_cpu_state(r).value().r[0], 0xFFFFFFFFu);
}

TEST(CpuSaved, SeededStatesRoundTripAndEveryCutEndsWith4) {
  std::mt19937_64 rng(0xC0FFEE);
  const auto u32 = [&] { return static_cast<std::uint32_t>(rng() >> (rng() % 33)); };
  const auto flag = [&] { return static_cast<std::uint8_t>(rng() & 1); };
  const auto psr = [&] {
    Psr p;
    p.n = flag();
    p.z = flag();
    p.c = flag();
    p.v = flag();
    p.q = flag();
    p.ge = static_cast<std::uint8_t>(rng());
    p.e = flag();
    p.a = flag();
    p.i = flag();
    p.f = flag();
    p.t = flag();
    // Random bits are fit to use, because a field that names no mode becomes User and
    // saved_mode_index then finds it in its table.
    p.mode = mode_from_bits(static_cast<std::uint32_t>(rng()));
    return p;
  };
  for (int round = 0; round < 50; ++round) {
    Cpu cpu;
    for (auto& v : cpu.r) v = u32();
    cpu.cpsr = psr();
    cpu.spsr = psr();
    for (auto& b : cpu.banked_sp_lr) b = {u32(), u32()};
    for (auto& p : cpu.banked_spsr) p = psr();
    for (auto& v : cpu.fiq_r8_r12) v = u32();
    for (auto& v : cpu.user_r8_r12) v = u32();
    for (auto& v : cpu.s) v = u32();
    cpu.fpscr = u32();
    cpu.fpexc = u32();
    cpu.tpidrurw = u32();
    cpu.tpidruro = u32();
    cpu.tpidrprw = u32();
    cpu.control = u32();
    cpu.icache_flush_all = flag();
    cpu.icache_ranges.resize(rng() % 4);
    // Clearing the low five bits aligns the start of the range to its 32-byte length.
    for (auto& line : cpu.icache_ranges) line = {u32() & ~31u, 32};
    cpu.exclusive = flag();
    // Drawn even when the monitor is disarmed, so some rounds hold a stale address that the saved
    // form leaves out.
    cpu.exclusive_address = u32();
    cpu.pc_written = flag();
    cpu.halted = flag();
    // A shift of 0 to 63 leaves 64 down to 1 random bits, so the varint can take from one to ten
    // bytes.
    cpu.ticks = rng() >> (rng() % 64);

    const Buffer bytes = saved(cpu);
    WireReader r(bytes);
    const auto back = read_cpu_state(r);
    ASSERT_TRUE(back) << round;
    expect_same(*back, cpu);
    EXPECT_EQ(r.remaining(), 0u);
    // Each cut reads the record again from its start, so a few rounds bear this cost. A proper
    // prefix has to fail at any length, from empty to one byte short, because the record ends in
    // ticks, which is not optional.
    if (round < 5) {
      for (std::size_t n = 0; n < bytes.size(); ++n) {
        WireReader cut(base::Bytes(bytes.data(), n));
        EXPECT_EQ(read_cpu_state(cut).error(), WireError::end_of_input) << n;
      }
    }
  }
}

// Saves in Fiq mode, when r8 holds 0xF08 and the 0x108 of the other modes is in user_r8_r12. Had
// the save left that bank out, the registers would look right after the load and turn wrong at the
// next mode switch.
TEST(CpuSaved, LeavingFiqAfterALoadBringsBackTheSavedUserRegisters) {
  Cpu cpu;
  for (std::uint32_t i = 0; i < 13; ++i) cpu.r[i] = 0x100 + i;
  cpu.set_mode(CpuMode::Fiq);
  for (std::uint32_t i = 8; i < 13; ++i) cpu.r[i] = 0xF00 + i;
  const Buffer bytes = saved(cpu);
  WireReader r(bytes);
  auto back = read_cpu_state(r);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->cpsr.mode, CpuMode::Fiq);
  back->set_mode(CpuMode::Supervisor);
  for (std::uint32_t i = 8; i < 13; ++i) EXPECT_EQ(back->r[i], 0x100 + i) << i;
  // Entering Fiq again shows that set_mode stored the loaded Fiq values on the way out.
  back->set_mode(CpuMode::Fiq);
  for (std::uint32_t i = 8; i < 13; ++i) EXPECT_EQ(back->r[i], 0xF00 + i) << i;
}

// The bytes fall into four parts: 00 for the empty option; 01 and five bytes for 0xFFFFFFFF; 01,
// nine of 0x80 and a last 01 for bit 63; then the count 2 with its pairs, where 0x100020 becomes
// A0 80 40 and 32 becomes 20.
TEST(CpuSaved, OptionalValuesAndPairListsHaveTheirForms) {
  WireWriter w;
  write_opt_u32(w, std::nullopt);
  write_opt_u32(w, 0xFFFFFFFF);
  write_opt_u64(w, std::uint64_t{1} << 63);
  const std::vector<IcacheRange> lines{{0x100020, 32}, {0, 0}};
  write_u32_pair_list(w, std::span<const IcacheRange>(lines));
  EXPECT_EQ(w.bytes(),
            (Buffer{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80,
                    0x80, 0x80, 0x80, 0x80, 0x01, 0x02, 0xA0, 0x80, 0x40, 0x20, 0x00, 0x00}));
  WireReader r(w.bytes());
  // The bytes carry no types, so the reads have to come in the order of the writes above.
  EXPECT_EQ(read_opt_u32(r).value(), std::nullopt);
  EXPECT_EQ(read_opt_u32(r).value(), 0xFFFFFFFFu);
  EXPECT_EQ(read_opt_u64(r).value(), std::uint64_t{1} << 63);
  EXPECT_EQ(read_u32_pair_list<IcacheRange>(r), lines);
  EXPECT_EQ(r.remaining(), 0u);
}

}  // namespace
}  // namespace velmor::cpu
