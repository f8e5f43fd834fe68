// The runtime stubs: their offsets and forms, and each stub run for real behind the enter stub:
// sync round trips, the guest MXCSR, the shift stubs, the dispatch cases and the wrappers.
#include "velmor-aot/src/x64/stubs.hpp"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cstring>

#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"
#include "velmor-aot/testing/x64/disassembly_test_support.hpp"
#include "velmor-aot/testing/x64/stub_test_support.hpp"
#include "velmor-cpu/src/media_ops.hpp"

namespace velmor::aot::x64 {
namespace {

using castforge::abi::Context;
using testing::GuestState;
using testing::StubImage;

// Checks the generated stubs first as bytes, by offset, size and disassembly, and then by running
// them. For a run, a test adds small generated snippets to an image, loads it, enters a snippet
// through the enter stub and compares what is left in the Context. Snippets report by writing host
// registers into guest register slots with store_r, which the test reads after the run. They must
// be added before image.load(), which makes the runtime from the finished image. The dispatch
// tests also set and read cache slots directly, and the wrapper tests record what the callback saw
// in one global.
TEST(X64Stubs, OffsetsFromAnEmptyBuffer) {
  CodeBuffer code;
  const StubOffsets stubs = emit_runtime_stubs(code);
  // Entry 0 is the enter stub and entry n + 1 is stub n, so the table is not in address order:
  // sync-out begins the image at 0, and the enter stub lies at 0x74, between sync-in and Read8.
  // The last stub runs from 0x82E to the size below, 0x84B, or 29 bytes. A change in one stub's
  // length moves the offsets of the code behind it.
  const std::array<std::uint64_t, 19> expected = {
      0x074, 0x000, 0x02F, 0x116, 0x1AE, 0x246, 0x2DE, 0x371, 0x404, 0x497,
      0x49B, 0x570, 0x603, 0x6A6, 0x6DF, 0x772, 0x7B7, 0x7FC, 0x82E,
  };
  EXPECT_EQ(stubs.offsets, expected);
  EXPECT_EQ(code.size(), 0x84Bu);

  CodeBuffer sequence;
  emit_mxcsr_from_fpscr(sequence);
  EXPECT_EQ(sequence.size(), 77u);
  CodeBuffer reload;
  emit_mxcsr_reload(reload);
  // An ASSERT, because the memcmp below reads from this buffer and must not run past its end. 83
  // is the six load bytes plus the 77 of the sequence.
  ASSERT_EQ(reload.size(), 83u);
  const std::uint8_t load[] = {0x48, 0x8B, 0x43, 0x78, 0x8B, 0x00};
  EXPECT_EQ(std::memcmp(reload.bytes().data(), load, sizeof load), 0);
}

TEST(X64Stubs, DecodeWholeWithLongBranchesOnly) {
  CodeBuffer code;
  const StubOffsets stubs = emit_runtime_stubs(code);
  const auto decoded = testing::disassemble(code.bytes());
  std::size_t covered = 0;
  std::vector<std::string> trampoline;
  for (const auto& insn : decoded) {
    // The sizes add up to code.size() only if the decoder got through the whole image without
    // stopping early.
    covered += insn.size;
    const std::uint8_t first = insn.bytes[0];
    // No rel8 branch, and test with an immediate never takes the A9 form.
    EXPECT_FALSE(first == 0xEB || (first >= 0x70 && first <= 0x7F) || first == 0xA9)
        << insn.text << " at " << insn.offset;
    // The seven bytes from 0x6D to the enter stub at 0x74 are a small trampoline: one byte for
    // push rbp, three for mov rbp, rsp and three for jmp r11. The 0x6D has to follow if the code
    // in front changes length.
    if (insn.offset >= 0x6D && insn.offset < stubs.enter()) trampoline.push_back(insn.text);
  }
  EXPECT_EQ(covered, code.size());
  EXPECT_EQ(trampoline, (std::vector<std::string>{"push rbp", "mov rbp, rsp", "jmp r11"}));
  // The dispatch hit: sixteen instructions from the jump entry to its indirect jump.
  std::size_t hit = 0;
  // Starting at the jump entry leaves out the trampoline's own jmp r11 and the four bytes of the
  // call entry (0x497 to 0x49B). The closing jmp r11 is counted too.
  for (const auto& insn : decoded) {
    if (insn.offset < stubs.of(Stub::DispatchJump)) continue;
    ++hit;
    if (insn.text == "jmp r11") break;
  }
  EXPECT_EQ(hit, 16u);
}

// mov [rbx + 4 * index], reg: a guest register slot as the snippets' output.
void store_r(CodeBuffer& code, int index, Reg reg) {
  emit_store32(code, RBX, 4 * index, reg);
}
// As in store_r, the offset 4 * index works because the guest registers lie at the very start of
// the frame: r0 at 0, r3 at 12.
void load_r(CodeBuffer& code, Reg reg, int index) {
  emit_load32(code, reg, RBX, 4 * index);
}

TEST(X64Stubs, SyncRoundTripLoadsFlagBytesAsTheirBitZero) {
  StubImage image;
  const std::size_t probe = image.snippet([](CodeBuffer& c) {
    store_r(c, 0, R15);
    store_r(c, 1, R14);
    // r14d is stored before it is lowered, so r1 shows the budget that sync-in loaded (100) and
    // ctx.budget the one that sync-out wrote back (95).
    emit_alu_ri32(c, ALU_SUB, R14, 5);
    // A 64-bit store at offset 8 puts the low half in r2 and the high half in r3; offset 16 fills
    // r4 and r5 the same way.
    emit_store64(c, RBX, 8, R12);
    emit_store64(c, RBX, 16, R13);
  });
  runtime::AotRuntime runtime = image.load();
  // The snippet follows no page pointer, so null entries will do. Two elements give the tables
  // different addresses, which would show r12 and r13 swapped.
  std::uint8_t* pages[2] = {};
  // For flags = 14, n is 2 and z is 3, so N must load as 0 and Z as 1: bit 0 counts, not whether
  // the byte is nonzero.
  for (std::uint32_t flags = 0; flags < 256; flags += 7) {
    GuestState guest;
    Context& ctx = guest.ctx;
    // Two bits per flag byte: 0 to 3.
    ctx.n = static_cast<std::uint8_t>(flags & 3);
    ctx.z = static_cast<std::uint8_t>((flags >> 2) & 3);
    ctx.c = static_cast<std::uint8_t>((flags >> 4) & 3);
    ctx.v = static_cast<std::uint8_t>((flags >> 6) & 3);
    ctx.budget = 100;
    ctx.read_pages = &pages[0];
    ctx.write_pages = &pages[1];
    // Sync-out rewrites the flag bytes as 0 or 1, so the expected bits must come from a copy made
    // before the run.
    const Context before = ctx;
    runtime.run(ctx, testing::at(runtime, probe));
    const std::uint32_t expected = (before.n & 1u) << FLAG_BIT_N | (before.z & 1u) << FLAG_BIT_Z |
                                   (before.c & 1u) << FLAG_BIT_C | (before.v & 1u) << FLAG_BIT_V;
    EXPECT_EQ(ctx.r[0], expected) << flags;
    EXPECT_EQ(ctx.n, before.n & 1);
    EXPECT_EQ(ctx.z, before.z & 1);
    EXPECT_EQ(ctx.c, before.c & 1);
    EXPECT_EQ(ctx.v, before.v & 1);
    EXPECT_EQ(ctx.r[1], 100u);
    EXPECT_EQ(ctx.budget, 95);
    EXPECT_EQ(std::uint64_t{ctx.r[3]} << 32 | ctx.r[2], reinterpret_cast<std::uint64_t>(&pages[0]));
    EXPECT_EQ(std::uint64_t{ctx.r[5]} << 32 | ctx.r[4], reinterpret_cast<std::uint64_t>(&pages[1]));
    EXPECT_EQ(ctx.exit, 0u);
  }
}

TEST(X64Stubs, GuestMxcsrFromTheFpscrAndTheHostsBack) {
  StubImage image;
  const std::size_t probe = image.snippet([](CodeBuffer& c) {
    // MXCSR can be stored only to memory, so it passes through the frame's scratch field on its
    // way to a register.
    emit_stmxcsr(c, RBX, MXCSR_SCRATCH);
    emit_load32(c, RAX, RBX, MXCSR_SCRATCH);
    store_r(c, 0, RAX);
  });
  runtime::AotRuntime runtime = image.load();
  // Taken before the runs, as it is both an input to the expected guest value and the value each
  // run must leave behind.
  const std::uint32_t host = _mm_getcsr();
  struct Case {
    std::uint32_t fpscr;
    std::uint32_t rc;
    bool flush;
  };
  // ARM and x86 number the two directed modes the opposite way: RMode 1 is toward +inf, but RC 1
  // is toward -inf. The two mode bits therefore trade places, 1 becoming 2 and 2 becoming 1, while
  // 0 and 3 stay as they are.
  const Case cases[] = {
      {0, 0, false},
      {0x01000000 | 1u << 22, 2, true},  // FZ, RMode 1 (toward +inf): RC 2 with FTZ and DAZ
      {2u << 22, 1, false},              // toward -inf: RC 1
      {3u << 22, 3, false},              // toward zero: RC 3
      {0x01000000, 0, true},
      {0xF00F0000 | 3u << 22, 3, false},  // flags and LEN do not count
  };
  for (const Case& c : cases) {
    GuestState guest;
    guest.fpscr = c.fpscr;
    runtime.run(guest.ctx, testing::at(runtime, probe));
    const std::uint32_t mxcsr = guest.ctx.r[0];
    EXPECT_EQ((mxcsr >> 13) & 3, c.rc) << std::hex << c.fpscr;
    EXPECT_EQ((mxcsr & 0x8040) == 0x8040, c.flush) << std::hex << c.fpscr;
    // Where no flush is wanted, the check above would pass with one of the two bits set; this one
    // requires FTZ (0x8000) and DAZ (0x0040) both clear.
    EXPECT_EQ(mxcsr & 0x8040 & ~(c.flush ? 0x8040u : 0u), 0u);
    EXPECT_EQ(mxcsr, testing::guest_mxcsr(c.fpscr, host)) << std::hex << c.fpscr;
    EXPECT_EQ(_mm_getcsr(), host);
  }
}

TEST(X64Stubs, ShiftsByRegister) {
  StubImage image;
  std::array<std::size_t, 4> probes{};
  const Stub kinds[] = {Stub::LslByRegister, Stub::LsrByRegister, Stub::AsrByRegister,
                        Stub::RorByRegister};
  for (std::size_t k = 0; k < 4; ++k) {
    // The shift stubs take the value in eax and the amount in ecx, and give the result in eax and
    // the carry, 0 or 1, in edx.
    probes[k] = image.snippet([&](CodeBuffer& c) {
      load_r(c, RAX, 0);
      load_r(c, RCX, 1);
      image.call(kinds[k]);
      store_r(c, 0, RAX);
      store_r(c, 1, RDX);
    });
  }
  runtime::AotRuntime runtime = image.load();
  struct Case {
    int kind;  // 0 LSL, 1 LSR, 2 ASR, 3 ROR
    std::uint32_t value;
    std::uint32_t amount;
    std::uint8_t carry_in;
    std::uint32_t result;
    std::uint32_t carry;
  };
  // x86 masks a 32-bit shift count to five bits, while ARM takes the amount's low byte, so a bare
  // shift fails from 32 up. LSL of 1 by 32 must give 0 with carry 1, the old bit 0, where shl
  // would leave 1. ROR by 36 acts as ROR by 4: 0x12345678 becomes 0x81234567, and the carry is the
  // result's bit 31.
  const Case cases[] = {
      {0, 0x1234, 0, 1, 0x1234, 1},  // amount 0 for each: the value and the current C
      {0, 0x1234, 0, 0, 0x1234, 0},
      {1, 0x80000000, 0, 1, 0x80000000, 1},
      {2, 0x80000000, 0, 0, 0x80000000, 0},
      {3, 0x80000001, 0, 1, 0x80000001, 1},
      {0, 0x80000001, 1, 0, 2, 1},
      {0, 0x40000000, 2, 1, 0, 1},
      {0, 1, 32, 0, 0, 1},
      {0, 0xFFFFFFFE, 32, 1, 0, 0},
      {0, 3, 33, 1, 0, 0},
      {0, 1, 0x120, 0, 0, 1},  // 0x120 counts as 0x20
      {0, 5, 0x100, 1, 5, 1},  // 0x100 as 0
      {1, 3, 1, 0, 1, 1},
      {1, 0x80000000, 32, 0, 0, 1},
      {1, 0x7FFFFFFF, 32, 1, 0, 0},
      {1, 0xFFFFFFFF, 33, 1, 0, 0},
      {1, 0x80000000, 31, 0, 1, 0},
      {2, 0x80000010, 4, 1, 0xF8000001, 0},
      {2, 0x80000000, 40, 0, 0xFFFFFFFF, 1},
      {2, 0x7FFFFFFF, 32, 1, 0, 0},
      {2, 0x80000000, 0x1FF, 0, 0xFFFFFFFF, 1},
      {3, 0x80000000, 32, 0, 0x80000000, 1},
      {3, 1, 1, 0, 0x80000000, 1},
      {3, 0x12345678, 36, 0, 0x81234567, 1},
      {3, 0x12345678, 0x104, 1, 0x81234567, 1},
      {3, 2, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    GuestState guest;
    guest.ctx.r[0] = c.value;
    guest.ctx.r[1] = c.amount;
    // Reaches the stub through sync-in as the C bit of r15d; an amount of 0 must hand it back as
    // the carry.
    guest.ctx.c = c.carry_in;
    runtime.run(guest.ctx, testing::at(runtime, probes[static_cast<std::size_t>(c.kind)]));
    EXPECT_EQ(guest.ctx.r[0], c.result) << c.kind << " " << std::hex << c.value << " " << c.amount;
    EXPECT_EQ(guest.ctx.r[1], c.carry) << c.kind << " " << std::hex << c.value << " " << c.amount;
  }
}

// Guest code at these addresses: a Thumb entry and an ARM one, each a snippet leaving a mark.
constexpr std::uint32_t THUMB_ENTRY = 0x100101;
// An even key equals its address. The Thumb key 0x100101 stands for code at 0x100100 with the
// Thumb flag in bit 0.
constexpr std::uint32_t ARM_ENTRY = 0x100200;

// Lays out two entries the lookup knows, a snippet it does not know and a caller, and keeps the
// runtime so that a test can prepare and inspect cache slots around a run. The runtime is an
// optional because it can be made only once the snippets have their offsets in image_.
class X64Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto marking = [](std::uint32_t mark) {
      return [mark](CodeBuffer& c) {
        // r0 tells which snippet ran, r2 the MXCSR it ran under and r3 its budget; r1 stays free
        // for the caller's mark.
        emit_mov_mi32(c, RBX, 0, mark);
        emit_stmxcsr(c, RBX, MXCSR_SCRATCH);
        emit_load32(c, RAX, RBX, MXCSR_SCRATCH);
        store_r(c, 2, RAX);
        store_r(c, 3, R14);
      };
    };
    thumb_code_ = image_.snippet(marking(0xAA));
    arm_code_ = image_.snippet(marking(0xBB));
    // Not in the table given to load, so a run can get here only through a slot filled by hand.
    elsewhere_ = image_.snippet(marking(0xCC));
    // A call through the call entry, returning here.
    caller_ = image_.snippet([&](CodeBuffer& c) {
      image_.call(Stub::DispatchCall);
      emit_mov_mi32(c, RBX, 4, 0x11);
    });
    runtime_.emplace(image_.load({{THUMB_ENTRY, static_cast<std::uint32_t>(thumb_code_)},
                                  {ARM_ENTRY, static_cast<std::uint32_t>(arm_code_)}}));
  }

  runtime::DispatchEntry& slot(std::uint32_t key) {
    return runtime_->dispatch()[runtime::dispatch_index(key)];
  }

  // Runs the dispatch jump entry for r15 and the Thumb flag.
  void dispatch(GuestState& guest, std::uint32_t pc, bool thumb) {
    // The stub's key is r15 | thumb, so pc must have bit 0 clear; an odd pc would make a Thumb key
    // even with thumb false.
    guest.ctx.r[15] = pc;
    guest.ctx.thumb = thumb ? 1 : 0;
    runtime_->run(guest.ctx, testing::at(*runtime_, image_.stubs().of(Stub::DispatchJump)));
  }

  StubImage image_;
  std::size_t thumb_code_ = 0;
  std::size_t arm_code_ = 0;
  std::size_t elsewhere_ = 0;
  std::size_t caller_ = 0;
  std::optional<runtime::AotRuntime> runtime_;
};

TEST_F(X64Dispatch, MissCallsTheLookupWhichFillsTheSlot) {
  GuestState guest;
  guest.fpscr = 3u << 22;
  guest.ctx.n = 1;
  guest.ctx.v = 1;
  guest.ctx.budget = 77;
  dispatch(guest, THUMB_ENTRY & ~1u, true);
  EXPECT_EQ(guest.ctx.r[0], 0xAAu);
  EXPECT_EQ(guest.ctx.exit, 0u);
  EXPECT_EQ(slot(THUMB_ENTRY).address, THUMB_ENTRY);
  EXPECT_EQ(slot(THUMB_ENTRY).code, testing::host_address(*runtime_, thumb_code_));
  // Flags, budget and the guest's rounding survive the callback.
  EXPECT_EQ(guest.ctx.r[2], testing::guest_mxcsr(guest.fpscr, _mm_getcsr()));
  EXPECT_EQ(guest.ctx.r[3], 77u);
  EXPECT_EQ(guest.ctx.n, 1);
  EXPECT_EQ(guest.ctx.z, 0);
  EXPECT_EQ(guest.ctx.v, 1);
}

TEST_F(X64Dispatch, HitJumpsWithoutALookup) {
  // Only the cache knows this answer: a lookup would give the ARM entry's code.
  slot(ARM_ENTRY) = {ARM_ENTRY, testing::host_address(*runtime_, elsewhere_)};
  GuestState guest;
  dispatch(guest, ARM_ENTRY, false);
  EXPECT_EQ(guest.ctx.r[0], 0xCCu);
  EXPECT_EQ(guest.ctx.exit, 0u);
}

// A matching slot with code 0 is a remembered failure: the stub leaves with EXIT_UNWIND and does
// not ask again.
TEST_F(X64Dispatch, ZeroHitExitsWithoutALookup) {
  slot(ARM_ENTRY) = {ARM_ENTRY, 0};
  GuestState guest;
  dispatch(guest, ARM_ENTRY, false);
  EXPECT_EQ(guest.ctx.exit, castforge::abi::EXIT_UNWIND);
  // A lookup would have found the ARM entry, whose code leaves 0xBB here.
  EXPECT_EQ(guest.ctx.r[0], 0u);
  EXPECT_EQ(slot(ARM_ENTRY).code, 0u);
  EXPECT_EQ(guest.ctx.r[15], ARM_ENTRY);
}

// The table has no entry for 0x100300, so the slot keeps the key with code 0 and the next dispatch
// of that key takes the zero-hit path.
TEST_F(X64Dispatch, MissWithoutCodeCachesTheMissAndExits) {
  GuestState guest;
  dispatch(guest, 0x100300, false);
  EXPECT_EQ(guest.ctx.exit, castforge::abi::EXIT_UNWIND);
  EXPECT_EQ(slot(0x100300).address, 0x100300u);
  EXPECT_EQ(slot(0x100300).code, 0u);
}

TEST_F(X64Dispatch, ThumbAndArmKeysAreDifferentEntries) {
  GuestState arm;
  dispatch(arm, THUMB_ENTRY & ~1u, false);  // the ARM address of the Thumb entry: no code
  EXPECT_EQ(arm.ctx.exit, castforge::abi::EXIT_UNWIND);
  EXPECT_EQ(arm.ctx.r[0], 0u);
  GuestState thumb;
  dispatch(thumb, THUMB_ENTRY & ~1u, true);
  EXPECT_EQ(thumb.ctx.r[0], 0xAAu);
  GuestState arm_entry;
  dispatch(arm_entry, ARM_ENTRY, true);  // the Thumb key of an ARM entry: no code
  EXPECT_EQ(arm_entry.ctx.exit, castforge::abi::EXIT_UNWIND);
  // Both keys are still cached after the three dispatches, so 0x100100 and 0x100101 have slots of
  // their own and do not evict each other.
  EXPECT_EQ(slot(THUMB_ENTRY & ~1u).address, THUMB_ENTRY & ~1u);
  EXPECT_EQ(slot(THUMB_ENTRY).address, THUMB_ENTRY);
}

TEST_F(X64Dispatch, CallEntryReturnsToItsCaller) {
  GuestState guest;
  guest.ctx.r[15] = ARM_ENTRY;
  runtime_->run(guest.ctx, testing::at(*runtime_, caller_));
  EXPECT_EQ(guest.ctx.r[0], 0xBBu);
  // Written after the call, so it shows that control came back with rbx still on the frame.
  EXPECT_EQ(guest.ctx.r[1], 0x11u);
  EXPECT_EQ(guest.ctx.exit, 0u);
}

// What the Host table's functions saw; they change the Context so that sync-in and the MXCSR
// reload can be seen.
struct HostSeen {
  int calls = 0;
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  std::uint32_t mxcsr = 0;
  std::uint8_t n = 0;
  std::int32_t budget = 0;
};
// The callbacks capture nothing, so what they see has to go to a global; the wrapper test clears
// it before each run.
HostSeen stub_host_seen;

void note_host_call(Context* ctx, std::uint32_t address, std::uint32_t value) {
  // The old count is read before the assignment replaces it, and n and budget before the lines
  // below change the Context. Their values show whether sync-out ran ahead of the callback.
  stub_host_seen = {stub_host_seen.calls + 1, address, value, _mm_getcsr(), ctx->n, ctx->budget};
  ctx->z = 1;
  ctx->budget = 1234;
  *ctx->fpscr = 1u << 22;  // toward +inf from now on
}

// Three reads, three writes, then the function behind the Interpret stub. A read returns the
// address XOR a pattern, cut to the access width: 0x1234 ^ 0x5A is 0x126E, so Read8 gives 0x6E.
const castforge::abi::Host STUB_HOST = {
    [](Context* ctx, std::uint32_t a) -> std::uint8_t {
      note_host_call(ctx, a, 0);
      return static_cast<std::uint8_t>(a ^ 0x5A);
    },
    [](Context* ctx, std::uint32_t a) -> std::uint16_t {
      note_host_call(ctx, a, 0);
      return static_cast<std::uint16_t>(a ^ 0x5A5A);
    },
    [](Context* ctx, std::uint32_t a) -> std::uint32_t {
      note_host_call(ctx, a, 0);
      return a ^ 0x5A5A5A5A;
    },
    [](Context* ctx, std::uint32_t a, std::uint8_t v) { note_host_call(ctx, a, v); },
    [](Context* ctx, std::uint32_t a, std::uint16_t v) { note_host_call(ctx, a, v); },
    [](Context* ctx, std::uint32_t a, std::uint32_t v) { note_host_call(ctx, a, v); },
    [](Context* ctx, std::uint32_t a, std::uint32_t v) { note_host_call(ctx, a, v); },
    nullptr,
};

// r10d = r0, r11d = r1, eax = r2, r8 and r9 set; after the call r3 = eax, r4-r7 = r8 and r9,
// r8 = MXCSR.
std::size_t wrapper_probe(StubImage& image, Stub stub) {
  return image.snippet([&](CodeBuffer& c) {
    load_r(c, R10, 0);
    load_r(c, R11, 1);
    load_r(c, RAX, 2);
    // C++ code may overwrite r8 and r9, as they are caller-saved, so the wrapper has to preserve
    // them around the callback.
    emit_mov_ri64(c, R8, 0x0123456789ABCDEF);
    emit_mov_ri64(c, R9, 0xFEDCBA9876543210);
    image.call(stub);
    // eax goes out first because the MXCSR read below reuses it.
    store_r(c, 3, RAX);
    emit_store64(c, RBX, 16, R8);
    emit_store64(c, RBX, 24, R9);
    emit_stmxcsr(c, RBX, MXCSR_SCRATCH);
    emit_load32(c, RAX, RBX, MXCSR_SCRATCH);
    store_r(c, 8, RAX);
  });
}

void expect_registers_kept(const Context& ctx) {
  EXPECT_EQ(std::uint64_t{ctx.r[5]} << 32 | ctx.r[4], 0x0123456789ABCDEFu);
  EXPECT_EQ(std::uint64_t{ctx.r[7]} << 32 | ctx.r[6], 0xFEDCBA9876543210u);
}

TEST(X64Stubs, HostWrappersSyncAroundTheCallbackUnderTheHostsMxcsr) {
  StubImage image;
  struct Case {
    Stub stub;
    bool reads;
    std::uint32_t value_seen;  // the value the callback got (narrowed)
    std::uint32_t result;
  };
  const Case cases[] = {
      {Stub::Read8, true, 0, 0x6E},  // narrowed by the Host table's types
      {Stub::Read16, true, 0, 0x486E},       {Stub::Read32, true, 0, 0x1234 ^ 0x5A5A5A5A},
      {Stub::Write8, false, 0xEF, 0},        {Stub::Write16, false, 0xBEEF, 0},
      {Stub::Write32, false, 0xDEADBEEF, 0}, {Stub::Interpret, false, 0xDEADBEEF, 0},
  };
  std::vector<std::size_t> probes;
  for (const Case& c : cases) probes.push_back(wrapper_probe(image, c.stub));
  runtime::AotRuntime runtime = image.load();
  const std::uint32_t host = _mm_getcsr();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    GuestState guest(&STUB_HOST);
    // Toward zero before the call, while the callback asks for +inf: restoring the old MXCSR would
    // show RC 3 in r8 where RC 2 is due.
    guest.fpscr = 3u << 22;
    guest.ctx.r[0] = 0x1234;
    guest.ctx.r[1] = 0xDEADBEEF;
    guest.ctx.n = 1;
    guest.ctx.budget = 50;
    stub_host_seen = {};
    runtime.run(guest.ctx, testing::at(runtime, probes[i]));
    const auto name = static_cast<int>(c.stub);
    EXPECT_EQ(stub_host_seen.calls, 1) << name;
    EXPECT_EQ(stub_host_seen.address, 0x1234u) << name;
    EXPECT_EQ(stub_host_seen.value, c.value_seen) << name;
    EXPECT_EQ(stub_host_seen.mxcsr, host) << name;
    EXPECT_EQ(stub_host_seen.n, 1) << name;
    EXPECT_EQ(stub_host_seen.budget, 50) << name;
    if (c.reads) {
      EXPECT_EQ(guest.ctx.r[3], c.result) << name;
    }
    // The callback's flags, budget and rounding mode hold after it.
    EXPECT_EQ(guest.ctx.z, 1) << name;
    EXPECT_EQ(guest.ctx.n, 1) << name;
    EXPECT_EQ(guest.ctx.budget, 1234) << name;
    EXPECT_EQ(guest.ctx.r[8], testing::guest_mxcsr(1u << 22, host)) << name;
    expect_registers_kept(guest.ctx);
  }
}

TEST(X64Stubs, ParallelAddSubtractPassesTheDescriptorAndBothOperands) {
  StubImage image;
  const std::size_t probe = wrapper_probe(image, Stub::ParallelAddSub);
  runtime::AotRuntime runtime = image.load();
  GuestState guest;
  guest.ctx.r[0] = 0x00017FFF;  // r10d
  guest.ctx.r[1] = 0x7FFF0004;  // r11d
  guest.ctx.r[2] = 8;           // SADD16
  runtime.run(guest.ctx, testing::at(runtime, probe));
  // The low lanes give 0x7FFF + 4 = 0x8003 and the high ones 1 + 0x7FFF = 0x8000, so the value is
  // 0x80008003. Both sums overflow 16 bits but are positive at full width, which sets all four GE
  // bits.
  const auto expected = cpu::media::parallel_add_sub(
      0x00017FFF, 0x7FFF0004, false, cpu::media::LaneKind::Plain, cpu::media::LaneOp::Add16);
  EXPECT_EQ(guest.ctx.r[3], expected.value);
  EXPECT_EQ(guest.ctx.ge, expected.ge);
  expect_registers_kept(guest.ctx);
}

TEST(X64Stubs, VfpArithmeticRunsUnderTheGuestsRounding) {
  StubImage image;
  const std::size_t probe = wrapper_probe(image, Stub::VfpArith);
  runtime::AotRuntime runtime = image.load();
  // s2 = s0 / s1, single, one element.
  const std::uint32_t descriptor = 8u << 16 | 2u << 10 | 0u << 5 | 1u;
  struct Case {
    std::uint32_t fpscr;
    std::uint32_t quotient;
  };
  // 1/3 is inexact, so its last bit shows the rounding: up to AB in nearest, cut to AA in the
  // other two. Under a host MXCSR left at nearest, each row would end in AB.
  const Case cases[] = {
      {0, 0x3EAAAAAB},         // nearest
      {2u << 22, 0x3EAAAAAA},  // toward -inf
      {3u << 22, 0x3EAAAAAA},  // toward zero
  };
  for (const Case& c : cases) {
    GuestState guest;
    guest.fpscr = c.fpscr;
    guest.vfp[0] = std::bit_cast<std::uint32_t>(1.0f);
    guest.vfp[1] = std::bit_cast<std::uint32_t>(3.0f);
    // The probe moves r0 to r10d, where the stub takes its descriptor: destination 2 from bit 10,
    // dividend 0 from bit 5 and divisor 1 from bit 0.
    guest.ctx.r[0] = descriptor;
    runtime.run(guest.ctx, testing::at(runtime, probe));
    EXPECT_EQ(guest.vfp[2], c.quotient) << std::hex << c.fpscr;
    // The inexact quotient raised the sticky precision flag under the guest's MXCSR.
    EXPECT_EQ(guest.ctx.r[8] & ~0x3Fu, testing::guest_mxcsr(c.fpscr, _mm_getcsr()) & ~0x3Fu);
    expect_registers_kept(guest.ctx);
  }
}

TEST(X64Stubs, VfpToIntegerRoundsByTheFpscr) {
  StubImage image;
  const std::size_t probe = wrapper_probe(image, Stub::VfpToInt);
  runtime::AotRuntime runtime = image.load();
  // s3 = signed integer of s0, rounded by the FPSCR.
  const std::uint32_t descriptor = 1u << 11 | 3u << 5 | 0u;
  struct Case {
    std::uint32_t fpscr;
    std::uint32_t result;
  };
  // 1.5 is a tie, which nearest settles on the even 2; toward +inf also gives 2, and the other two
  // modes give 1.
  const Case cases[] = {{0, 2}, {1u << 22, 2}, {2u << 22, 1}, {3u << 22, 1}};
  for (const Case& c : cases) {
    GuestState guest;
    guest.fpscr = c.fpscr;
    guest.vfp[0] = std::bit_cast<std::uint32_t>(1.5f);
    guest.ctx.r[0] = descriptor;
    runtime.run(guest.ctx, testing::at(runtime, probe));
    EXPECT_EQ(guest.vfp[3], c.result) << std::hex << c.fpscr;
    expect_registers_kept(guest.ctx);
  }
}

}  // namespace
}  // namespace velmor::aot::x64
