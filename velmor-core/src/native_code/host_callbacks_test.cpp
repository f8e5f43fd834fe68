// The Host table of native code over real guest memory: page edges, the mailbox words, the write
// log, and one interpreted instruction with what it hands back.
#include "velmor-core/src/native_code/host_callbacks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velmor-core/src/native_code/code_source.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::native_code {
namespace {

using castforge::abi::Context;

// The unmapped page right behind lets an access at PAGE_A + 0x1FFF run off the end of the mapping.
constexpr std::uint32_t PAGE_A = 0x100000;  // two mapped pages; 0x102000 is unmapped

// A code source with no library behind it. The tests use the interpreted-instruction counter and
// the library_lookup it inherits.
class CountingSource final : public CodeSource {
 public:
  void find_changed_functions(std::string_view, std::uint32_t, memory::GuestMemory&) override {}
};

class HostCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory_.map(PAGE_A, 0x20000000, 0x2000, memory::PERM_READ | memory::PERM_WRITE,
                            memory::MemoryKind::Private));
    // Neighbouring bytes differ by 13, so a read that is shifted or has its bytes swapped shows.
    // Offsets 0xFFE, 0xFFF and 0x1000 hold 0xE7, 0xF4 and 0x01.
    for (std::uint32_t i = 0; i < 0x2000; ++i) {
      memory_.write_u8(PAGE_A + i, static_cast<std::uint8_t>(i * 13 + 1));
    }
    // Each word carries its own index in the low digits, which tells a wrong index from a wrong
    // address.
    for (std::uint32_t i = 0; i < 8; ++i) memory_.mailbox()[i] = 0xB0B00000 + i;
    user_.cpu = &cpu_;
    user_.memory = &memory_;
    user_.code_source = &source_;
    ctx_.user = &user_;
    ctx_.host = &HOST_CALLBACKS;
  }

  // Recomputes the pattern SetUp wrote, so expected values do not come from the memory under test.
  std::uint8_t byte_at(std::uint32_t a) { return static_cast<std::uint8_t>((a - PAGE_A) * 13 + 1); }

  memory::GuestMemory memory_{0, 0x4000000};
  cpu::Cpu cpu_;
  CountingSource source_;
  ContextUser user_;
  Context ctx_{};
};

TEST_F(HostCallbacks, ReadsAtPageEdgesAndTheMailbox) {
  struct Case {
    const char* name;
    std::function<std::uint32_t(Context*)> read;
    std::uint32_t expected;
  };
  // Two pattern bytes, lower address in the lower half: at PAGE_A + 0xFFF this gives 0x01F4. Two
  // of these side by side make the expected word at 0xFFD, 0x01F4E7DA.
  const auto le16 = [&](std::uint32_t a) {
    return std::uint32_t{byte_at(a)} | std::uint32_t{byte_at(a + 1)} << 8;
  };
  // The read at 0x1FFF has its second byte on the unmapped page, which reads as zero, so just the
  // first byte remains. The mailbox answers aligned 32-bit reads alone; bytes, halfwords and the
  // address between two words give 0 like unmapped memory.
  const Case cases[] = {
      {"read16 at 0xFFE", [](Context* c) { return host_read16(c, PAGE_A + 0xFFE); },
       le16(PAGE_A + 0xFFE)},
      {"read16 at 0xFFF crosses", [](Context* c) { return host_read16(c, PAGE_A + 0xFFF); },
       le16(PAGE_A + 0xFFF)},
      {"read16 into an unmapped page", [](Context* c) { return host_read16(c, PAGE_A + 0x1FFF); },
       byte_at(PAGE_A + 0x1FFF)},
      {"read32 at 0xFFD crosses", [](Context* c) { return host_read32(c, PAGE_A + 0xFFD); },
       le16(PAGE_A + 0xFFD) | le16(PAGE_A + 0xFFF) << 16},
      {"read8", [](Context* c) { return host_read8(c, PAGE_A + 0x1234); },
       byte_at(PAGE_A + 0x1234)},
      {"mailbox word 2", [](Context* c) { return host_read32(c, 0x07000008); }, 0xB0B00002},
      {"mailbox word 7", [](Context* c) { return host_read32(c, 0x0700001C); }, 0xB0B00007},
      {"no byte of the mailbox", [](Context* c) { return host_read8(c, 0x07000008); }, 0},
      {"no halfword of the mailbox", [](Context* c) { return host_read16(c, 0x07000008); }, 0},
      {"between mailbox words", [](Context* c) { return host_read32(c, 0x07000002); }, 0},
      {"unmapped word", [](Context* c) { return host_read32(c, 0x09000000); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(&ctx_), c.expected) << c.name;
}

// The callbacks look for a page before they consider the mailbox, so once the page at 0x07000000
// is mapped, reads and writes reach guest memory.
TEST_F(HostCallbacks, MappedPageHidesTheMailbox) {
  ASSERT_TRUE(memory_.map(0x07000000, 0x20004000, 0x1000, memory::PERM_READ | memory::PERM_WRITE,
                          memory::MemoryKind::Private));
  memory_.write_u32(0x0700001C, 0x12345678);
  EXPECT_EQ(host_read32(&ctx_, 0x0700001C), 0x12345678u);
  host_write32(&ctx_, 0x07000000, 0xCAFE);
  // Still the value from SetUp: the write above went to the page and not to the mailbox as well.
  EXPECT_EQ(memory_.mailbox()[0], 0xB0B00000u);
  EXPECT_EQ(memory_.read_u32(0x07000000), 0xCAFEu);
}

TEST_F(HostCallbacks, WritesReachMemoryTheMailboxAndTheLog) {
  memory_.install_write_log();
  host_write8(&ctx_, PAGE_A + 0x10, 0xAB);
  host_write16(&ctx_, PAGE_A + 0xFFF, 0xBEEF);       // crosses
  // The low half, bytes 0x44 and 0x33, lands in the last two mapped bytes; 0x22 and 0x11 fall on
  // the unmapped page.
  host_write32(&ctx_, PAGE_A + 0x1FFE, 0x11223344);  // half of it is dropped
  host_write32(&ctx_, 0x07000014, 0xFEED);
  host_write16(&ctx_, 0x07000018, 0x7777);  // not a mailbox access
  EXPECT_EQ(memory_.read_u8(PAGE_A + 0x10), 0xAB);
  EXPECT_EQ(memory_.read_u8(PAGE_A + 0xFFF), 0xEF);
  EXPECT_EQ(memory_.read_u8(PAGE_A + 0x1000), 0xBE);
  EXPECT_EQ(memory_.read_u16(PAGE_A + 0x1FFE), 0x3344);
  EXPECT_EQ(memory_.mailbox()[5], 0xFEEDu);
  // The halfword write to word 6 was dropped, so the word keeps its first value.
  EXPECT_EQ(memory_.mailbox()[6], 0xB0B00006u);

  // Only the first five addresses are compared. The dropped bytes and the mailbox writes were
  // passed to the log too, and what it keeps of them is left open.
  std::vector<std::uint32_t> logged;
  memory_.write_log()->for_each([&](std::uint32_t a, std::uint8_t) { logged.push_back(a); });
  const std::vector<std::uint32_t> expected = {PAGE_A + 0x10, PAGE_A + 0xFFF, PAGE_A + 0x1000,
                                               PAGE_A + 0x1FFE, PAGE_A + 0x1FFF};
  EXPECT_EQ(std::vector<std::uint32_t>(logged.begin(), logged.begin() + 5), expected);
  memory_.remove_write_log();
}

// One instruction, the state it starts from and what host_interpret must leave behind. An exit of
// 0 means native code goes on, 3 is EXIT_UNWIND, and a pending kind of -1 means the interpreter
// reported no exit.
struct InterpretCase {
  const char* name;
  std::uint32_t address;
  bool thumb;
  std::uint32_t instruction;
  std::uint32_t r1;
  std::uint32_t exit;    // Context::exit after the call
  std::int32_t pending;  // the pending exit's kind
  std::uint32_t pending_word0;
  std::uint32_t r15;
};

TEST_F(HostCallbacks, InterpretRunsWhatIsInMemory) {
  // The ARM branch has offset 0 and lands at its address plus 8, since the ARM PC reads two
  // instructions ahead. The bx takes Thumb state from bit 0 of r1 and drops that bit from r15. The
  // svc and the undefined instruction both leave r15 at the next instruction, yet unwind because
  // the interpreter exited.
  const InterpretCase cases[] = {
      {"ARM add goes on", PAGE_A, false, 0xE2800001, 0, 0, -1, 0, PAGE_A + 4},
      {"ARM branch unwinds", PAGE_A, false, 0xEA000000, 0, 3, -1, 0, PAGE_A + 8},
      {"svc unwinds with the call", PAGE_A, false, 0xEF000012, 0, 3, 1, 0x12, PAGE_A + 4},
      {"undefined unwinds", PAGE_A, false, 0xE7F000F0, 0, 3, 2, PAGE_A, PAGE_A + 4},
      {"bx to Thumb changes state", PAGE_A, false, 0xE12FFF11, PAGE_A + 0x101, 3, -1, 0,
       PAGE_A + 0x100},
      {"Thumb add goes on", PAGE_A + 0x200, true, 0x4408, 0, 0, -1, 0, PAGE_A + 0x202},
      // Only where r15 ends up counts: a branch to the next instruction goes on.
      {"Thumb branch to the next goes on", PAGE_A + 0x200, true, 0xE7FF, 0, 0, -1, 0,
       PAGE_A + 0x202},
  };
  for (const InterpretCase& c : cases) {
    if (c.thumb) {
      memory_.write_u16(c.address, static_cast<std::uint16_t>(c.instruction));
    } else {
      memory_.write_u32(c.address, c.instruction);
    }
    // A fresh Context each round, so no exit or flag of the previous case can satisfy this one.
    // The host table is left unset because the callback is called directly.
    ctx_ = Context{};
    ctx_.user = &user_;
    ctx_.thumb = c.thumb ? 1 : 0;
    ctx_.r[0] = 7;
    ctx_.r[1] = c.r1;
    ctx_.n = 5;  // any nonzero byte is a set flag
    ctx_.exclusive = 0;
    // A leftover address with the monitor open; it must come back as 0.
    ctx_.exclusive_address = 0x1234;
    ctx_.budget = 99;
    user_.pending_exit = {};
    // Set only in the Cpu, so finding it in ctx_.tls shows the copy out of the Cpu.
    cpu_.tpidruro = 0x1FF82000;
    const std::uint64_t ticks = cpu_.ticks;
    const std::uint64_t counted = source_.interpreted_instructions();
    host_interpret(&ctx_, c.address, 0xFFFFFFFF);  // the opcode is not what runs
    EXPECT_EQ(ctx_.exit, c.exit) << c.name;
    EXPECT_EQ(user_.pending_exit.kind, c.pending) << c.name;
    EXPECT_EQ(user_.pending_exit.word0, c.pending_word0) << c.name;
    EXPECT_EQ(ctx_.r[15], c.r15) << c.name;
    EXPECT_EQ(ctx_.n, 1) << c.name;
    EXPECT_EQ(ctx_.exclusive_address, 0u) << c.name;
    EXPECT_EQ(ctx_.tls, 0x1FF82000u) << c.name;
    EXPECT_EQ(ctx_.budget, 99) << c.name;
    EXPECT_EQ(cpu_.ticks, ticks + 1) << c.name;
    EXPECT_EQ(source_.interpreted_instructions(), counted + 1) << c.name;
  }
  // Every round starts with 7 in r0, and the last case is a branch, which leaves it alone.
  EXPECT_EQ(ctx_.r[0], 7u);
}

TEST_F(HostCallbacks, InterpretKeepsTheMonitorAndRunsInRoundToNearest) {
  // LDREX r0, [r1] arms the monitor; the Context carries it back.
  memory_.write_u32(PAGE_A, 0xE1910F9F);
  // The word just above the loaded instruction's base; the monitor must come back holding exactly
  // this address.
  ctx_.r[1] = PAGE_A + 0x40;
  host_interpret(&ctx_, PAGE_A, 0);
  EXPECT_EQ(ctx_.exclusive, 1);
  EXPECT_EQ(ctx_.exclusive_address, PAGE_A + 0x40);

  // VADD.F32 s2, s0, s1 with an inexact sum, while native code left rounding up in MXCSR.
  memory_.write_u32(PAGE_A + 4, 0xEE301A20);
  // 1 + 2^-30 lies between 1.0 and the next float, 1 + 2^-23. Round-to-nearest gives 1.0 and
  // rounding up gives the next float, so the result tells which mode the step ran under.
  cpu_.s[0] = std::bit_cast<std::uint32_t>(1.0f);
  cpu_.s[1] = std::bit_cast<std::uint32_t>(0x1p-30f);
  const std::uint32_t host = _mm_getcsr();
  // Bits 13 and 14 are MXCSR's rounding field; the value 2 there rounds toward plus infinity.
  const std::uint32_t up = (host & ~0x6000u) | 0x4000u;
  _mm_setcsr(up);
  host_interpret(&ctx_, PAGE_A + 4, 0);
  const std::uint32_t after = _mm_getcsr();
  // Put back before the checks, so that they and later tests run in the host's own mode.
  _mm_setcsr(host);
  // The step ran under host_mxcsr, yet the caller finds its own control word unchanged afterwards.
  EXPECT_EQ(after, up);
  EXPECT_EQ(cpu_.s[2], std::bit_cast<std::uint32_t>(1.0f));
  EXPECT_EQ(ctx_.exit, 0u);
}

// A source without a library and no source at all give the same answer, null, which native code
// gets as "no function here".
TEST_F(HostCallbacks, LookupAsksOnlyALibrary) {
  EXPECT_EQ(host_lookup(&ctx_, PAGE_A), nullptr);
  user_.code_source = nullptr;
  EXPECT_EQ(host_lookup(&ctx_, PAGE_A), nullptr);
}

}  // namespace
}  // namespace velmor::core::native_code
