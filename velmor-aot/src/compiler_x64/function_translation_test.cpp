// Function translation: the layout of a compiled function (prologues, labels, budget charges,
// continuation jumps, the second pass, the closing exits) and its code run behind the real stubs.
#include "velmor-aot/src/compiler_x64/function_translation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/runtime/exec_buffer.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"
#include "velmor-aot/testing/compiler_x64/function_test_support.hpp"
#include "velmor-aot/testing/discover/code_builder.hpp"
#include "velmor-aot/testing/x64/stub_test_support.hpp"
#include "velmor-cpu/src/cpu.hpp"

namespace velmor::aot::compiler_x64 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using discover::CodeSegment;
using discover::fixture::CodeBuilder;

constexpr std::uint32_t A = 0x00100000;
constexpr std::uint32_t NOP = 0xE320F000;         // a hint: no code
constexpr std::uint32_t MCR_ICACHE = 0xEE070F15;  // interpreted

CodeSegment text_of(const CodeBuilder& b) {
  return CodeSegment{b.bytes(), b.base()};
}

CompileJob job_of(std::vector<std::uint32_t> owned, std::set<std::uint32_t> labels,
                  std::uint32_t start = A) {
  CompileJob job;
  job.start = start;
  job.owned = std::move(owned);
  job.labels = std::move(labels);
  return job;
}

CompiledFunction compile(const CodeSegment& text, const CompileJob& job,
                         const std::vector<std::uint32_t>& shared = {}) {
  return compile_aot_function(text, shared, 0, job.start, job, CompileOptions{});
}

std::size_t count_of(const Bytes& code, const Bytes& pattern) {
  std::size_t n = 0;
  for (auto it = code.begin();
       (it = std::search(it, code.end(), pattern.begin(), pattern.end())) != code.end(); ++it) {
    ++n;
  }
  return n;
}

Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// mov dword [rbx + disp8], imm32.
Bytes store_of(std::uint8_t disp, std::uint32_t value) {
  Bytes b = {0xC7, 0x43, disp};
  const Bytes v = le32(value);
  b.insert(b.end(), v.begin(), v.end());
  return b;
}

bool has_fixup(const CompiledFunction& f, x64::FixupKind kind, std::uint8_t stub,
               std::uint32_t address) {
  return std::any_of(f.fixups.begin(), f.fixups.end(), [&](const x64::Fixup& x) {
    return x.kind == kind && x.stub == stub && x.address == address;
  });
}

const Bytes PROLOGUE = {0x55, 0x48, 0x89, 0xE5};
// mov rax, [rbx + 0x1B8]; test rax, rax; jnz (rel32 follows).
const Bytes STALE_CHECK = {0x48, 0x8B, 0x83, 0xB8, 0x01, 0x00, 0x00, 0x48, 0x85, 0xC0, 0x0F, 0x85};
constexpr std::uint8_t SUB_R14D[] = {0x41, 0x83, 0xEE};

TEST(FunctionTranslation, ProloguesLabelsAndEntryPairs) {
  CodeBuilder b(A);
  for (int i = 0; i < 6; ++i) b.word(NOP);
  const CodeSegment text = text_of(b);
  const std::vector<std::uint32_t> six = {A, A + 4, A + 8, A + 12, A + 16, A + 20};

  // The start first: the prologue, the stale check, then the charge of the whole block.
  const CompiledFunction first = compile(text, job_of(six, {A}));
  Bytes head = PROLOGUE;
  head.insert(head.end(), STALE_CHECK.begin(), STALE_CHECK.end());
  ASSERT_GE(first.code.size(), 30u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), first.code.begin()));
  EXPECT_EQ(Bytes(first.code.begin() + 20, first.code.begin() + 24),
            (Bytes{0x41, 0x83, 0xEE, 0x06}));
  EXPECT_EQ(first.entries, (std::vector<EntryPair>{{A, 4}}));

  // The start later in the list: a jmp to its label after the prologue, the first owned
  // instruction's code at 9 (a label without the stale check).
  const CompiledFunction later = compile(text, job_of(six, {A, A + 8}, A + 8));
  EXPECT_EQ(Bytes(later.code.begin(), later.code.begin() + 5),
            (Bytes{0x55, 0x48, 0x89, 0xE5, 0xE9}));
  EXPECT_EQ(Bytes(later.code.begin() + 9, later.code.begin() + 13),
            (Bytes{0x41, 0x83, 0xEE, 0x02}));
  ASSERT_EQ(later.entries.size(), 2u);
  EXPECT_EQ(later.entries[0], (EntryPair{A, 9}));
  EXPECT_EQ(later.code[later.entries[1].position], 0x48) << "the start's stale check";

  // The start no label: no prologue, no stale check, no entry for it.
  const CompiledFunction inner = compile(text, job_of(six, {A + 8}));
  EXPECT_NE(Bytes(inner.code.begin(), inner.code.begin() + 4), PROLOGUE);
  EXPECT_EQ(count_of(inner.code, STALE_CHECK), 0u);
  EXPECT_EQ(inner.entries, (std::vector<EntryPair>{{A + 8, 0}}));
  // Every function closes with pop rbp; ret.
  for (const CompiledFunction* f : {&first, &later, &inner}) {
    EXPECT_EQ(Bytes(f->code.end() - 2, f->code.end()), (Bytes{0x5D, 0xC3}));
  }
}

TEST(FunctionTranslation, InstructionLevelCases) {
  CodeBuilder b(A);
  const struct {
    const char* name;
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> owned;   // offsets from A; empty: every word
    std::set<std::uint32_t> labels;     // offsets
    std::vector<std::uint32_t> shared;  // ascending, addresses with the Thumb bit
    // What the code holds, and how often.
    std::vector<std::pair<Bytes, std::size_t>> holds;
    std::vector<discover::CodeRange> ranges;
    std::size_t entries;
  } cases[] = {
      {"a gap: a jump to the next address through the dispatch stub",
       {NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP},
       {0, 4, 8, 12, 16, 20, 24, 28, 32, 40},
       {0},
       {},
       {{store_of(0x3C, A + 0x24), 1}, {store_of(0x3C, A + 0x2C), 1}},
       {{A, A + 0x24}, {A + 0x28, A + 0x2C}},
       1},
      {"the instruction after an interpreted one is a label of the second pass",
       {MCR_ICACHE, NOP},
       {},
       {0},
       {},
       {{{0x41, 0x83, 0xEE, 0x01}, 2},
        {{0x41, 0xBA, 0x00, 0x00, 0x10, 0x00}, 1},
        // The exit test after the interpret stub.
        {{0x8B, 0x43, 0x4C, 0x85, 0xC0, 0x0F, 0x85}, 1}},
       {{A, A + 8}},
       2},
      {"CLREX clears the monitor byte; PLD and DMB need no code; SETEND is interpreted",
       {0xF57FF01F, 0xF5D0F000, 0xF57FF05F, 0xF1010200},
       {},
       {0},
       {},
       {{{0xC6, 0x43, 0x47, 0x00}, 1}, {{0x41, 0xBB, 0x00, 0x02, 0x01, 0xF1}, 1}},
       {{A, A + 16}},
       1},
      {"two BLs to a known start share one r15 store, in the depth exits",
       {0xEB000010, 0xEB00000F, NOP},
       {},
       {0},
       {A + 0x48},
       {{store_of(0x3C, A + 0x48), 1}, {store_of(0x38, A + 4), 1}, {store_of(0x38, A + 8), 1}},
       {{A, A + 12}},
       1},
      {"BLs to an unknown target store r15 each, the depth exit none",
       {0xEB000010, 0xEB00000F, NOP},
       {},
       {0},
       {},
       {{store_of(0x3C, A + 0x48), 2}},
       {{A, A + 12}},
       1},
      {"a conditional SVC at the end goes on to the next address",
       {NOP, 0x1F000042},
       {},
       {0},
       {},
       {{store_of(0x50, 0x42), 1}, {store_of(0x3C, A + 8), 2}},
       {{A, A + 8}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuilder code(A);
    for (const std::uint32_t w : c.words) code.word(w);
    std::vector<std::uint32_t> owned;
    if (c.owned.empty()) {
      for (std::uint32_t i = 0; i < c.words.size(); ++i) owned.push_back(A + 4 * i);
    } else {
      for (const std::uint32_t o : c.owned) owned.push_back(A + o);
    }
    std::set<std::uint32_t> labels;
    for (const std::uint32_t l : c.labels) labels.insert(A + l);
    const CompiledFunction f = compile(text_of(code), job_of(owned, labels), c.shared);
    for (const auto& [pattern, times] : c.holds) EXPECT_EQ(count_of(f.code, pattern), times);
    ASSERT_EQ(f.origin_ranges.size(), c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(f.origin_ranges[i].start, c.ranges[i].start);
      EXPECT_EQ(f.origin_ranges[i].end, c.ranges[i].end);
    }
    EXPECT_EQ(f.entries.size(), c.entries);
  }
}

// Thumb branches, a supervisor call and a BL pair in one function.
TEST(FunctionTranslation, ThumbBranchesCallsAndSupervisorCalls) {
  CodeBuilder b(A);
  b.half(0xD002);  // beq A + 8, a label
  b.half(0xD11E);  // bne A + 0x42, outside
  b.half(0xDF05);  // svc 5
  b.half(0xBF00);
  b.half(0xF000);  // bl A + 0x2C
  b.half(0xF810);
  CompileJob job = job_of({A, A + 2, A + 4, A + 8}, {A, A + 8});
  job.thumb = 1;
  const CompiledFunction f = compile(text_of(b), job);
  EXPECT_EQ(count_of(f.code, store_of(0x3C, A + 0x42)), 1u);
  EXPECT_EQ(count_of(f.code, store_of(0x50, 5)), 1u);
  EXPECT_EQ(count_of(f.code, store_of(0x3C, A + 6)), 1u);
  EXPECT_EQ(count_of(f.code, store_of(0x38, (A + 12) | 1)), 1u);
  EXPECT_EQ(count_of(f.code, store_of(0x3C, A + 0x2C)), 1u);
  EXPECT_EQ(count_of(f.code, store_of(0x3C, A + 12)), 1u) << "after the pair, the next address";
  // The thumb byte is written only by the stale path, which hands the host the start.
  EXPECT_EQ(count_of(f.code, {0xC6, 0x43, 0x45, 0x01}), 1u);
  EXPECT_EQ(count_of(f.code, {0xC6, 0x43, 0x45, 0x00}), 0u);
  EXPECT_TRUE(has_fixup(f, x64::FixupKind::CallStub, 8, 0));
  ASSERT_EQ(f.origin_ranges.size(), 2u);
  EXPECT_EQ(f.origin_ranges[0].end, A + 6);
  EXPECT_EQ(f.origin_ranges[1].start, A + 8);
  EXPECT_EQ(f.origin_ranges[1].end, A + 12);
  EXPECT_EQ(f.entries, (std::vector<EntryPair>{{A, 4}, {A + 8, f.entries[1].position}}));
}

TEST(FunctionTranslation, CallsAndBranchesLeaveTheirFixups) {
  CodeBuilder b(A);
  b.bl(A + 0x100);  // known: a call of the function
  b.bl(A + 0x200);  // unknown: the dispatch stub's call entry
  b.b(A + 0x300);   // known: a jump to its start entry
  const CodeSegment text = text_of(b);
  const CompiledFunction f = compile(text, job_of({A, A + 4, A + 8}, {A}), {A + 0x100, A + 0x300});
  using x64::FixupKind;
  EXPECT_TRUE(has_fixup(f, FixupKind::CallFunction, 0, A + 0x100));
  EXPECT_TRUE(has_fixup(f, FixupKind::CallStub, 8, 0));
  EXPECT_TRUE(has_fixup(f, FixupKind::JumpFunction, 0, A + 0x300));
  // Each return check goes to the dispatch stub when the callee came back elsewhere.
  EXPECT_EQ(std::count_if(
                f.fixups.begin(), f.fixups.end(),
                [](const x64::Fixup& x) { return x.kind == FixupKind::JumpStub && x.stub == 9; }),
            2);
  // Every fix-up's field follows its E8 or E9 and still holds zero.
  for (const x64::Fixup& x : f.fixups) {
    ASSERT_GE(x.position, 1u);
    EXPECT_TRUE(f.code[x.position - 1] == 0xE8 || f.code[x.position - 1] == 0xE9);
    EXPECT_EQ(Bytes(f.code.begin() + x.position, f.code.begin() + x.position + 4), le32(0));
  }
}

using testing::lay_out;

TEST(FunctionTranslation, ABlockRunsWholeOrLeavesWithItsChargeGivenBack) {
  CodeBuilder b(A);
  for (int i = 0; i < 6; ++i) b.word(NOP);
  const CodeSegment text = text_of(b);
  const CompiledFunction f =
      compile(text, job_of({A, A + 4, A + 8, A + 12, A + 16, A + 20}, {A, A + 0x14}));
  EXPECT_EQ(count_of(f.code, {0x41, 0x83, 0xEE, 0x05}), 1u);
  EXPECT_EQ(count_of(f.code, {0x41, 0x83, 0xEE, 0x01}), 1u);
  x64::testing::StubImage image;
  runtime::AotRuntime runtime = lay_out(image, f);
  const struct {
    std::int32_t budget;
    std::uint32_t exit;
    std::uint32_t pc;
    std::int32_t left;
    std::uint32_t block;  // the size a budget exit names
  } runs[] = {
      {4, castforge::abi::EXIT_BUDGET, A, 4, 5},
      {5, castforge::abi::EXIT_BUDGET, A + 0x14, 0, 1},
      // Past the last instruction: the dispatch stub finds no code there.
      {9, castforge::abi::EXIT_UNWIND, A + 0x18, 3, 0},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.budget);
    x64::testing::GuestState state;
    state.ctx.r[15] = A;
    state.ctx.budget = run.budget;
    runtime.run(state.ctx, runtime.lookup(A));
    EXPECT_EQ(state.ctx.exit, run.exit);
    EXPECT_EQ(state.ctx.r[15], run.pc);
    EXPECT_EQ(state.ctx.budget, run.left);
    if (run.exit == castforge::abi::EXIT_BUDGET) {
      EXPECT_EQ(state.ctx.svc, run.block);
    }
  }
}

TEST(FunctionTranslation, SupervisorCallsAndTheDepthLimit) {
  CodeBuilder b(A);
  b.word(0xEF000123);  // svc 0x123
  b.bl(A + 0x40);      // a call past the depth limit
  const CodeSegment text = text_of(b);
  x64::testing::StubImage image;
  const CompiledFunction f = compile(text, job_of({A, A + 4}, {A, A + 4}), {A + 0x40});
  runtime::AotRuntime runtime = lay_out(image, f);

  x64::testing::GuestState svc;
  svc.ctx.budget = 10;
  runtime.run(svc.ctx, runtime.lookup(A));
  EXPECT_EQ(svc.ctx.exit, castforge::abi::EXIT_SVC);
  EXPECT_EQ(svc.ctx.svc, 0x123u);
  EXPECT_EQ(svc.ctx.r[15], A + 4);
  EXPECT_EQ(svc.ctx.budget, 9);

  x64::testing::GuestState deep;
  deep.ctx.budget = 10;
  deep.ctx.depth = castforge::abi::KESTLE_DEPTH_LIMIT;
  runtime.run(deep.ctx, runtime.lookup(A + 4));
  EXPECT_EQ(deep.ctx.exit, castforge::abi::EXIT_UNWIND);
  EXPECT_EQ(deep.ctx.r[15], A + 0x40) << "the known callee's one r15 store";
  EXPECT_EQ(deep.ctx.r[14], A + 8);
  EXPECT_EQ(deep.ctx.depth, castforge::abi::KESTLE_DEPTH_LIMIT);
}

// Each condition's test, run on every N Z C V, against the interpreter's rule.
TEST(FunctionTranslation, ConditionTestsHoldAsTheInterpretersDo) {
  CodeBuilder b(A);
  const CodeSegment text = text_of(b);
  const std::set<std::uint32_t> none;
  for (std::uint32_t condition = 0; condition < 14; ++condition) {
    TranslatorState state(text, {}, none);
    x64::CodeBuffer& code = state.code;
    // push r15; mov r15d, edi; the test; setcc al; movzx eax, al; pop r15; ret.
    x64::emit_push(code, x64::R15);
    x64::emit_mov_rr32(code, x64::R15, x64::RDI);
    const x64::Cond cc = emit_condition_test(state, condition);
    x64::emit_setcc(code, cc, x64::RAX);
    x64::emit_movzx_r8(code, x64::RAX, x64::RAX);
    x64::emit_pop(code, x64::R15);
    x64::emit_ret(code);
    auto exec = runtime::ExecBuffer::create(code.bytes());
    ASSERT_TRUE(exec) << exec.error();
    using Probe = std::uint32_t (*)(std::uint32_t);
    const auto test = reinterpret_cast<Probe>(exec->ptr());
    for (std::uint32_t flags = 0; flags < 16; ++flags) {
      cpu::Cpu cpu;
      cpu.cpsr.n = (flags >> 3) & 1;
      cpu.cpsr.z = (flags >> 2) & 1;
      cpu.cpsr.c = (flags >> 1) & 1;
      cpu.cpsr.v = flags & 1;
      EXPECT_EQ(test(x64::host_flags(flags << 28)) != 0, cpu.condition_passed(condition))
          << "condition " << condition << " flags " << flags;
    }
  }
}

}  // namespace
}  // namespace velmor::aot::compiler_x64
