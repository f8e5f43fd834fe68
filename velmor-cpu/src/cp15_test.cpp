// Coprocessor register transfers: the CP15 register table, MRC to pc, cache maintenance with the
// bounded line list, unimplemented registers and other coprocessors.
#include "velmor-cpu/src/cp15.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velmor-base/src/log.hpp"
#include "velmor-cpu/src/step.hpp"
#include "velmor-cpu/testing/flat_bus.hpp"

namespace velmor::cpu {
namespace {

// Word-aligned, so the Fixture's ARM instructions sit at a valid address and the expected
// addresses below can be given as offsets from it.
constexpr std::uint32_t CODE = 0x1000;

// MRC/MCR p<cp>, <opc1>, r<rt>, c<crn>, c<crm>, <opc2> with condition AL.
constexpr std::uint32_t mrc(std::uint32_t cp, std::uint32_t opc1, std::uint32_t rt,
                            std::uint32_t crn, std::uint32_t crm, std::uint32_t opc2) {
  // The base word holds condition AL, bits 27-24 = 1110, bit 20 (read) and bit 4. Operands are not
  // masked, so opc1 and opc2 must stay below 8 and the others below 16, or they spill into
  // neighbouring fields. mrc(15, 0, 0, 13, 0, 3) gives 0xEE1D0F70.
  return 0xEE100010 | opc1 << 21 | crn << 16 | rt << 12 | cp << 8 | opc2 << 5 | crm;
}
constexpr std::uint32_t mcr(std::uint32_t cp, std::uint32_t opc1, std::uint32_t rt,
                            std::uint32_t crn, std::uint32_t crm, std::uint32_t opc2) {
  // The two encodings differ only in bit 20, which coprocessor_access tests to choose the
  // direction.
  return mrc(cp, opc1, rt, crn, crm, opc2) & ~(1u << 20);
}

struct Fixture {
  Cpu cpu;
  testing::FlatBus bus{CODE, 0x100};
  // The instruction is passed in directly, so nothing has to be stored on the bus. Each run starts
  // again at CODE, while registers, flags and CP15 state carry over from the previous one.
  StepOutcome run(std::uint32_t instruction) {
    cpu.r[15] = CODE;
    return step_instruction(cpu, bus, instruction);
  }
};

// Everything a case writes to stderr through the log, at debug level for the CPU targets.
class LogCapture {
 public:
  // The filter is global to the log and gtest captures stderr once at a time, so two of these must
  // not be alive together.
  LogCapture() {
    log::set_filter("warn,velmor_cpu=debug");
    ::testing::internal::CaptureStderr();
  }
  ~LogCapture() {
    // A capture left open would make the next CaptureStderr fail, so it is closed here when a case
    // ends without calling take().
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
    log::set_filter("warn");
  }
  // A copy would end the same capture a second time.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Ends the capture as well as returning its text, so call it once at most; later output goes to
  // the real stderr.
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

TEST(Cp15, RegisterTable) {
  struct Row {
    const char* name;
    std::uint32_t crn, crm, opc2;
    bool writable;
    std::uint32_t initial;  // the value read from a fresh Cpu
  };
  const Row rows[] = {
      {"main ID", 0, 0, 0, false, MAIN_ID},
      {"cache type", 0, 0, 1, false, CACHE_TYPE},
      {"control", 1, 0, 0, true, INITIAL_CONTROL},
      {"user read/write thread ID", 13, 0, 2, true, 0},
      {"user read-only thread ID", 13, 0, 3, true, 0},
      {"privileged thread ID", 13, 0, 4, true, 0},
      {"unimplemented c0,c0,5", 0, 0, 5, false, 0},
      {"unimplemented c2,c0,0", 2, 0, 0, false, 0},
      {"unimplemented c13,c0,1", 13, 0, 1, false, 0},
  };
  // One Cpu serves all rows, so each initial value also shows that the writes of earlier rows did
  // not reach this register.
  Fixture f;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(f.run(mrc(15, 0, 0, row.crn, row.crm, row.opc2)), CONTINUE);
    EXPECT_EQ(f.cpu.r[0], row.initial);
    // Tags the value with its register, so a write that lands in the wrong one shows: c13,c0,2
    // gets 0xC0DE0D02.
    const std::uint32_t value = 0xC0DE0000 | row.crn << 8 | row.opc2;
    f.cpu.r[1] = value;
    EXPECT_EQ(f.run(mcr(15, 0, 1, row.crn, row.crm, row.opc2)), CONTINUE);
    EXPECT_EQ(f.run(mrc(15, 0, 2, row.crn, row.crm, row.opc2)), CONTINUE);
    // For the read-only and unimplemented rows the write vanishes and the first value comes back.
    EXPECT_EQ(f.cpu.r[2], row.writable ? value : row.initial);
  }
  // Each thread ID register is its own.
  EXPECT_EQ(f.cpu.tpidrurw, 0xC0DE0D02u);
  EXPECT_EQ(f.cpu.tpidruro, 0xC0DE0D03u);
  EXPECT_EQ(f.cpu.tpidrprw, 0xC0DE0D04u);
  // opc1 other than 0 names no register.
  EXPECT_EQ(f.run(mrc(15, 1, 3, 13, 0, 3)), CONTINUE);
  EXPECT_EQ(f.cpu.r[3], 0u);
  f.cpu.r[4] = 0x1234;
  EXPECT_EQ(f.run(mcr(15, 1, 4, 13, 0, 3)), CONTINUE);
  EXPECT_EQ(f.cpu.tpidruro, 0xC0DE0D03u);
}

// The top digit of the main ID is 4, binary 0100, so only Z ends up set. N and C start at 1 to
// show that they are cleared, and Q to show that it survives. The transfer is no branch, so the
// step moves on to CODE + 4.
TEST(Cp15, MrcToPcSetsOnlyTheFlags) {
  Fixture f;
  f.cpu.cpsr.n = 1;
  f.cpu.cpsr.c = 1;
  f.cpu.cpsr.q = 1;
  EXPECT_EQ(f.run(mrc(15, 0, 15, 0, 0, 0)), CONTINUE);  // main ID 0x410FB024
  EXPECT_EQ(f.cpu.cpsr.n, 0);
  EXPECT_EQ(f.cpu.cpsr.z, 1);
  EXPECT_EQ(f.cpu.cpsr.c, 0);
  EXPECT_EQ(f.cpu.cpsr.v, 0);
  EXPECT_EQ(f.cpu.cpsr.q, 1);
  EXPECT_EQ(f.cpu.r[15], CODE + 4);
  EXPECT_EQ(f.cpu.pc_written, 0);
}

TEST(Cp15, McrFromPcWritesTheAddressPlusEight) {
  Fixture f;
  // The step has already set r15 to 0x1008 when the MCR reads it as its source.
  EXPECT_EQ(f.run(mcr(15, 0, 15, 13, 0, 3)), CONTINUE);
  EXPECT_EQ(f.cpu.tpidruro, CODE + 8);
}

TEST(Cp15, CacheMaintenance) {
  struct Case {
    const char* name;
    std::uint32_t crm, opc2;
    bool flush_all;
    bool line;
  };
  const Case cases[] = {
      {"invalidate the instruction cache", 5, 0, true, false},
      {"flush the prefetch buffer", 5, 4, true, false},
      {"invalidate both caches", 7, 0, true, false},
      {"invalidate an instruction line", 5, 1, false, true},
      {"prefetch an instruction line", 13, 1, false, true},
      {"data memory barrier", 10, 5, false, false},
      {"data synchronisation barrier", 10, 4, false, false},
      {"clean a data line", 10, 1, false, false},
      {"invalidate the data cache", 6, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Cpu per case, since neither the flush flag nor the line list is reset by a later
    // MCR.
    Fixture f;
    // Lies 7 bytes into its line: clearing the low five bits gives 0x00100020.
    f.cpu.r[0] = 0x00100027;
    EXPECT_EQ(f.run(mcr(15, 0, 0, 7, c.crm, c.opc2)), CONTINUE);
    EXPECT_EQ(f.cpu.icache_flush_all, c.flush_all ? 1 : 0);
    if (c.line) {
      // ASSERT stops the case here, so an empty list is not indexed below.
      ASSERT_EQ(f.cpu.icache_ranges.size(), 1u);
      EXPECT_EQ(f.cpu.icache_ranges[0], (IcacheRange{0x00100020, 32}));
    } else {
      EXPECT_TRUE(f.cpu.icache_ranges.empty());
    }
  }
}

TEST(Cp15, LineListIsDedupedAndCapped) {
  Cpu cpu;
  record_icache_line(cpu, 0x1000);
  record_icache_line(cpu, 0x101F);  // the same line
  record_icache_line(cpu, 0x1020);
  record_icache_line(cpu, 0x1004);  // the first line again, not the last one recorded
  EXPECT_EQ(cpu.icache_ranges, (std::vector<IcacheRange>{{0x1000, 32}, {0x1020, 32}}));
  EXPECT_EQ(cpu.icache_flush_all, 0);

  // Two lines are already held, so starting at 2 fills the list to exactly 4096 entries, the last
  // at 0x20FE0.
  for (std::uint32_t i = 2; i < ICACHE_RANGES_CAP; ++i) record_icache_line(cpu, 0x1000 + 32 * i);
  EXPECT_EQ(cpu.icache_ranges.size(), ICACHE_RANGES_CAP);
  EXPECT_EQ(cpu.icache_flush_all, 0);
  // The search for a duplicate comes before the size check, so a full list still accepts a line it
  // holds.
  record_icache_line(cpu, 0x1000);  // already there: still no overflow
  EXPECT_EQ(cpu.icache_ranges.size(), ICACHE_RANGES_CAP);

  record_icache_line(cpu, 0x1000 + 32 * ICACHE_RANGES_CAP);
  EXPECT_EQ(cpu.icache_flush_all, 1) << "one line too many turns into a full flush";
  EXPECT_TRUE(cpu.icache_ranges.empty());
  // Recording goes on after the overflow, starting from the emptied list.
  record_icache_line(cpu, 0x2000);
  EXPECT_EQ(cpu.icache_ranges, (std::vector<IcacheRange>{{0x2000, 32}}));
}

TEST(Cp15, MessagesForUnimplementedRegisters) {
  Fixture f;
  f.cpu.r[0] = 0xAB;
  std::string text;
  {
    LogCapture capture;
    EXPECT_EQ(f.run(mcr(15, 0, 0, 7, 10, 5)), CONTINUE);  // a barrier: silent
    text = capture.take();
  }
  EXPECT_EQ(text, "");
  {
    LogCapture capture;
    // Nonzero beforehand, so the 0 read below must have been written by the MRC.
    f.cpu.r[1] = 7;
    EXPECT_EQ(f.run(mrc(15, 0, 1, 0, 0, 5)), CONTINUE);
    EXPECT_EQ(f.cpu.r[1], 0u);
    // An opc1 of 2 skips the register table. The message puts opc1 after both register numbers,
    // hence c9,c1,2,3.
    EXPECT_EQ(f.run(mcr(15, 2, 0, 9, 1, 3)), CONTINUE);
    text = capture.take();
  }
  EXPECT_NE(text.find("CP15 read of unimplemented c0,c0,0,5"), std::string::npos) << text;
  EXPECT_NE(text.find("CP15 write of unimplemented c9,c1,2,3 = 0x000000ab"), std::string::npos)
      << text;
}

// The set of addresses already warned about lives as long as the process, so this case needs
// addresses at which no earlier case has triggered the warning.
TEST(Cp15, OtherCoprocessorsWarnOncePerSiteAndContinue) {
  Fixture f;
  const Cpu before = f.cpu;
  std::string text;
  {
    LogCapture capture;
    EXPECT_EQ(f.run(mrc(14, 0, 0, 0, 0, 0)), CONTINUE);
    EXPECT_EQ(f.run(mcr(14, 0, 0, 1, 0, 0)), CONTINUE);  // the same address: no second line
    f.cpu.r[15] = CODE + 0x40;
    // Steps directly because run() would put r15 back to CODE, where the warning has already been
    // given.
    EXPECT_EQ(step_instruction(f.cpu, f.bus, mcr(7, 0, 0, 1, 0, 0)), CONTINUE);
    text = capture.take();
  }
  EXPECT_NE(text.find("access to unimplemented coprocessor p14 at 0x00001000"), std::string::npos)
      << text;
  // Searches on from just past the first match, so finding nothing proves there was a single p14
  // line.
  EXPECT_EQ(text.find("p14", text.find("p14") + 1), std::string::npos) << text;
  EXPECT_NE(text.find("access to unimplemented coprocessor p7 at 0x00001040"), std::string::npos)
      << text;
  EXPECT_EQ(f.cpu.r[0], before.r[0]);
  EXPECT_EQ(f.cpu.cpsr, before.cpsr);
}

}  // namespace
}  // namespace velmor::cpu
