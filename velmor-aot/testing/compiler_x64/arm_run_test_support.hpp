// Small ARM and Thumb functions compiled and run behind the real stubs, the same code on the
// interpreter and on the reference CPU, and the differences of their ends: registers, flags, Q,
// GE, the exclusive monitor, the VFP registers, FPSCR and memory.
#pragma once

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmor-aot/src/compiler_x64/function_translation.hpp"
#include "velmor-aot/testing/compiler_x64/function_test_support.hpp"
#include "velmor-aot/testing/compiler_x64/guest_memory_test_support.hpp"
#include "velmor-aot/testing/discover/code_builder.hpp"
#include "velmor-cpu/testing/flat_bus.hpp"
#include "velmor-cpu/testing/reference_cpu.hpp"

namespace velmor::aot::compiler_x64::arm_testing {

using testing::A;
using testing::DATA;
using testing::HOST;
using testing::HOST_PAGE;
using testing::MemoryView;
using testing::NO_EXIT;
using testing::OUTSIDE;
using testing::Ram;
using testing::SIZE;
using testing::SVC0;

// Runs one short instruction sequence from one Start on up to three machines and reduces each run
// to an End that can be compared. text_words adds a closing SVC and the literals, and initial_ram
// puts that text into identical memory for each side. run_compiled translates the code and runs it
// behind the stubs, run_interpreted steps it on the project's own CPU, and run_reference uses
// Unicorn. differences lists where two Ends disagree, and expect_case and expect_held_case join
// the interpreted and compiled runs into one check.
struct Start {
  // Fifteen registers, as r15 is not the caller's to choose: the runners begin at A.
  std::array<std::uint32_t, 15> r{};
  std::uint32_t flags = 0;  // N Z C V in bits 3-0
  std::uint8_t q = 0;
  std::uint8_t ge = 0;
  std::uint8_t thumb = 0;  // the code is halfwords
  std::array<std::uint32_t, 32> s{};
  std::uint32_t fpscr = 0;
  std::uint32_t depth = 0;  // the compiled run's call depth on entry
};

// The fields from exit to ranges are filled by run_compiled alone, and differences does not
// compare them. run_reference leaves r[15] and the exclusive monitor at zero, so those do not
// describe its end state.
struct End {
  std::array<std::uint32_t, 16> r{};
  std::uint32_t flags = 0;
  std::uint8_t thumb = 0;
  std::uint8_t q = 0;
  std::uint8_t ge = 0;
  std::uint8_t exclusive = 0;
  std::uint32_t exclusive_address = 0;  // meaningful while `exclusive` is set
  std::array<std::uint32_t, 32> s{};
  std::uint32_t fpscr = 0;
  Ram ram;
  std::uint32_t exit = NO_EXIT;
  std::uint32_t svc = 0;
  std::int32_t budget = 0;  // what the compiled run left of its budget
  std::uint32_t host_accesses = 0;
  std::vector<std::uint32_t> interpreted;
  std::vector<discover::CodeRange> ranges;  // the origin ranges, literals last
};

inline Start default_start() {
  Start s;
  // Thirteen values for r0 to r12, chosen around the edges: the sign limits, all ones, and 31 and
  // 32 in r8 and r9 as shift amounts either side of the register width. r10 and r13 point into the
  // data area for loads and stores.
  const std::uint32_t values[] = {
      0,          1,  0xFFFFFFFF, 0x7FFFFFFF,   0x80000000, 0x12345678, 0x80000001,
      0x0000FFFF, 31, 32,         DATA + 0x800, 0xFEDCBA98, 0x55AA55AA};
  std::copy(std::begin(values), std::end(values), s.r.begin());
  s.r[13] = DATA + 0x1800;
  s.r[14] = OUTSIDE;
  return s;
}

inline Ram initial_ram(const std::vector<std::uint32_t>& text) {
  Ram ram(SIZE);
  // Consecutive bytes differ (3, 10, 17 and so on) and repeat only after 256, so an access at a
  // slightly wrong address gives a different value.
  for (std::size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // The code area is cleared after the pattern and before the text goes in, so what follows the
  // text up to DATA is zero. The text has to fit below DATA, as the copy does not check it.
  std::fill(ram.begin(), ram.begin() + (DATA - A), 0);
  std::memcpy(ram.data(), text.data(), 4 * text.size());
  return ram;
}

constexpr std::uint16_t THUMB_SVC0 = 0xDF00;

// The code words, or with `thumb` the code halfwords two to a word, an SVC after them, then
// `literals` (not owned) from the next word.
inline std::vector<std::uint32_t> text_words(const std::vector<std::uint32_t>& code,
                                             const std::vector<std::uint32_t>& literals,
                                             bool thumb = false) {
  std::vector<std::uint32_t> text;
  if (thumb) {
    std::vector<std::uint32_t> halves = code;
    halves.push_back(THUMB_SVC0);
    // Padding to an even count keeps the pairs whole and starts the literals on a word. Two code
    // halfwords and the SVC make three, so a zero is added and the literals begin at A + 8.
    if (halves.size() % 2 != 0) halves.push_back(0);
    for (std::size_t i = 0; i < halves.size(); i += 2) {
      // The first halfword goes in the low half, where a little-endian fetch finds it first:
      // 0x1C40 followed by the SVC gives 0xDF001C40.
      text.push_back((halves[i] & 0xFFFF) | halves[i + 1] << 16);
    }
  } else {
    text = code;
    text.push_back(SVC0);
  }
  text.insert(text.end(), literals.begin(), literals.end());
  return text;
}

// The bytes of one code unit.
inline std::uint32_t unit_size(const Start& start) {
  return start.thumb != 0 ? 2 : 4;
}

// The guest register a host access sets, as a callback may, and its value; 16: none.
struct HostSets {
  // 16 is one past r15, so the bus's test for reg < 16 turns the effect off.
  std::uint32_t reg = 16;
  std::uint32_t value = 0;
};

inline End run_compiled(const std::vector<std::uint32_t>& code,
                        const std::vector<std::uint32_t>& literals, const Start& start,
                        bool fold_literals = true, bool short_vectors = true,
                        const std::set<std::uint32_t>& labels = {A}, HostSets sets = {}) {
  const std::vector<std::uint32_t> text = text_words(code, literals, start.thumb != 0);
  discover::fixture::CodeBuilder b(A);
  for (const std::uint32_t w : text) b.word(w);
  const discover::CodeSegment segment{b.bytes(), b.base()};
  CompileJob job;
  job.start = A;
  // The bound is inclusive so that the closing SVC is owned as well. Three Thumb units give A, A +
  // 2, A + 4 and A + 6; padding and literals stay outside.
  for (std::uint32_t i = 0; i <= code.size(); ++i) job.owned.push_back(A + unit_size(start) * i);
  job.labels = labels;
  job.thumb = start.thumb;
  CompileOptions options;
  options.fold_literals = fold_literals;
  options.vfp_short_vectors = short_vectors;
  const CompiledFunction f = compile_aot_function(segment, {}, 0, A, job, options);
  x64::testing::StubImage image;
  runtime::AotRuntime runtime = testing::lay_out(image, f);

  End end;
  // Memory must be filled before the view is made over it. Nothing is copied back after the run,
  // so the guest's stores show up directly in end.ram.
  end.ram = initial_ram(text);
  end.ranges = f.origin_ranges;
  MemoryView view(end.ram);
  view.host.sets_register = sets.reg;
  view.host.sets_value = sets.value;
  x64::testing::GuestState state(&HOST);
  castforge::abi::Context& ctx = state.ctx;
  view.attach(ctx);
  std::copy(start.r.begin(), start.r.end(), ctx.r);
  // Start holds r0 to r14, so the copy above leaves r15 to be set here.
  ctx.r[15] = A;
  ctx.n = (start.flags >> 3) & 1;
  ctx.z = (start.flags >> 2) & 1;
  ctx.c = (start.flags >> 1) & 1;
  ctx.v = start.flags & 1;
  ctx.q = start.q;
  ctx.ge = start.ge;
  ctx.thumb = start.thumb;
  ctx.depth = start.depth;
  std::copy(start.s.begin(), start.s.end(), state.vfp.begin());
  state.fpscr = start.fpscr;
  ctx.budget = 10000;
  // The lookup key carries the Thumb flag in bit 0, just as a dispatch forms it.
  runtime.run(ctx, runtime.lookup(A | start.thumb));
  std::copy(ctx.r, ctx.r + 16, end.r.begin());
  // Packs the flag bytes as Start.flags has them, N in bit 3 down to V in bit 0: N and C set give
  // 0b1010.
  end.flags =
      std::uint32_t{ctx.n} << 3 | std::uint32_t{ctx.z} << 2 | std::uint32_t{ctx.c} << 1 | ctx.v;
  end.thumb = ctx.thumb;
  end.q = ctx.q;
  end.ge = ctx.ge;
  end.exclusive = ctx.exclusive;
  end.exclusive_address = ctx.exclusive_address;
  std::copy(state.vfp.begin(), state.vfp.begin() + 32, end.s.begin());
  end.fpscr = state.fpscr;
  end.exit = ctx.exit;
  end.svc = ctx.svc;
  end.budget = ctx.budget;
  end.host_accesses = view.host.accesses;
  end.interpreted = view.host.interpreted;
  return end;
}

// The flat bus, whose accesses outside the mapped pages also set a guest register as HostSets
// says.
class SettingBus : public cpu::testing::FlatBus {
 public:
  // Keeps a reference to the CPU, which therefore has to be declared before the bus and outlive
  // it.
  SettingBus(cpu::Cpu& cpu, HostSets sets) : FlatBus(A, SIZE), cpu_(cpu), sets_(sets) {}
  std::uint8_t read_u8(std::uint32_t a) {
    // The register changes before the value is returned, so a load into that same register still
    // ends with the loaded value.
    touch(a);
    return FlatBus::read_u8(a);
  }
  std::uint16_t read_u16(std::uint32_t a) {
    touch(a);
    return FlatBus::read_u16(a);
  }
  std::uint32_t read_u32(std::uint32_t a) {
    touch(a);
    return FlatBus::read_u32(a);
  }
  void write_u8(std::uint32_t a, std::uint8_t v) {
    // v was passed by value, so changing the register here does not alter what this store writes.
    touch(a);
    FlatBus::write_u8(a, v);
  }
  void write_u16(std::uint32_t a, std::uint16_t v) {
    touch(a);
    FlatBus::write_u16(a, v);
  }
  void write_u32(std::uint32_t a, std::uint32_t v) {
    touch(a);
    FlatBus::write_u32(a, v);
  }

 private:
  void touch(std::uint32_t a) {
    // Addresses from A up to HOST_PAGE are plain memory and have no side effect; those below A or
    // from HOST_PAGE on count as host accesses.
    if (sets_.reg < 16 && (a < A || a >= HOST_PAGE)) cpu_.r[sets_.reg] = sets_.value;
  }
  cpu::Cpu& cpu_;
  HostSets sets_;
};

inline End run_interpreted(const std::vector<std::uint32_t>& code,
                           const std::vector<std::uint32_t>& literals, const Start& start,
                           HostSets sets = {}) {
  const std::vector<std::uint32_t> text = text_words(code, literals, start.thumb != 0);
  cpu::Cpu cpu;
  SettingBus bus(cpu, sets);
  const Ram ram = initial_ram(text);
  std::copy(ram.begin(), ram.end(), bus.bytes().begin());
  std::copy(start.r.begin(), start.r.end(), cpu.r.begin());
  cpu.r[15] = A;
  cpu.cpsr.n = static_cast<std::uint8_t>((start.flags >> 3) & 1);
  cpu.cpsr.z = static_cast<std::uint8_t>((start.flags >> 2) & 1);
  cpu.cpsr.c = static_cast<std::uint8_t>((start.flags >> 1) & 1);
  cpu.cpsr.v = static_cast<std::uint8_t>(start.flags & 1);
  cpu.cpsr.q = start.q;
  cpu.cpsr.ge = start.ge;
  cpu.cpsr.t = start.thumb;
  std::copy(start.s.begin(), start.s.end(), cpu.s.begin());
  cpu.fpscr = start.fpscr;
  // One unit past the closing SVC, so the SVC itself is still stepped: two ARM instructions give A
  // + 12.
  const std::uint32_t code_end = A + unit_size(start) * static_cast<std::uint32_t>(code.size() + 1);
  // The step limit ends code that loops without leaving its range.
  for (int steps = 0; steps < 10000; ++steps) {
    // Interpretation also stops when the code switches between ARM and Thumb or jumps out of its
    // own text, since what lies there is not part of the case.
    if (cpu.cpsr.t != start.thumb || cpu.r[15] < A || cpu.r[15] >= code_end) break;
    if (cpu::step(cpu, bus).is_exit()) break;
  }
  End end;
  std::copy(cpu.r.begin(), cpu.r.end(), end.r.begin());
  end.flags = std::uint32_t{cpu.cpsr.n} << 3 | std::uint32_t{cpu.cpsr.z} << 2 |
              std::uint32_t{cpu.cpsr.c} << 1 | cpu.cpsr.v;
  end.thumb = cpu.cpsr.t;
  end.q = cpu.cpsr.q;
  end.ge = cpu.cpsr.ge;
  end.exclusive = cpu.exclusive;
  end.exclusive_address = cpu.exclusive_address;
  std::copy(cpu.s.begin(), cpu.s.end(), end.s.begin());
  end.fpscr = cpu.fpscr;
  end.ram.assign(bus.bytes().begin(), bus.bytes().end());
  return end;
}

// An empty string means the ends agree. In each pair the first value is from want and the second
// from got, so the trusted side belongs first.
inline std::string differences(const End& want, const End& got) {
  std::string out;
  const auto hex = [](std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return std::string(text);
  };
  for (int i = 0; i < 16; ++i) {
    if (want.r[i] != got.r[i]) {
      out += " r" + std::to_string(i) + ": " + hex(want.r[i]) + " vs " + hex(got.r[i]);
    }
  }
  if (want.flags != got.flags) out += " nzcv: " + hex(want.flags) + " vs " + hex(got.flags);
  if (want.thumb != got.thumb) out += " thumb";
  if (want.q != got.q) out += " q: " + std::to_string(want.q) + " vs " + std::to_string(got.q);
  if (want.ge != got.ge) out += " ge: " + hex(want.ge) + " vs " + hex(got.ge);
  // The address counts only while the monitor is set; after a clear, the two sides may hold
  // different stale addresses.
  if (want.exclusive != got.exclusive ||
      (want.exclusive != 0 && want.exclusive_address != got.exclusive_address)) {
    out += " exclusive monitor";
  }
  for (int i = 0; i < 32; ++i) {
    if (want.s[i] != got.s[i]) {
      out += " s" + std::to_string(i) + ": " + hex(want.s[i]) + " vs " + hex(got.s[i]);
    }
  }
  if (want.fpscr != got.fpscr) out += " fpscr: " + hex(want.fpscr) + " vs " + hex(got.fpscr);
  // Reports the first differing byte and stops, which keeps the message short when a whole block
  // differs. got.ram must be at least as long as want.ram.
  for (std::size_t i = 0; i < want.ram.size(); ++i) {
    if (want.ram[i] != got.ram[i]) {
      out += " memory at " + hex(A + static_cast<std::uint32_t>(i));
      break;
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::uint32_t> code = {};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registers = {};  // over the default start
  std::uint32_t flags = 0;
  // Expected of the compiled run alone; a case that leaves other than through the closing SVC has
  // to name its exit here.
  std::uint32_t exit = castforge::abi::EXIT_SVC;
  std::uint32_t host_accesses = 0;
  std::vector<std::uint32_t> literals = {};
  std::uint8_t q = 0;
  std::uint8_t ge = 0;
};

// A sequence whose registers may be held in host registers: its start's registers, the
// instructions that begin blocks, the host page accesses and interpreted instructions expected.
struct HeldCase {
  const char* name;
  std::vector<std::uint32_t> code;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registers = {};
  // A case that gives its own set replaces this one, so it must list A again if A is to stay a
  // label.
  std::set<std::uint32_t> labels = {A};
  std::uint32_t host_accesses = 0;
  std::size_t interpreted = 0;
  HostSets host_sets = {};
};

// Runs the case from `start` with its registers over it, interpreted and compiled.
inline void expect_held_case(const HeldCase& c, Start start) {
  SCOPED_TRACE(c.name);
  // start came by value, so these changes do not reach the caller's copy or the next case.
  for (const auto& [reg, value] : c.registers) start.r[reg] = value;
  const End want = run_interpreted(c.code, {}, start, c.host_sets);
  const End got = run_compiled(c.code, {}, start, true, true, c.labels, c.host_sets);
  EXPECT_EQ(differences(want, got), "");
  // Fixed here, unlike in expect_case, so a held sequence has to run through to its closing SVC.
  EXPECT_EQ(got.exit, castforge::abi::EXIT_SVC);
  EXPECT_EQ(got.host_accesses, c.host_accesses);
  EXPECT_EQ(got.interpreted.size(), c.interpreted);
}

// Runs one case on both sides; the compiled end for further checks.
inline End expect_case(const Case& c) {
  SCOPED_TRACE(c.name);
  Start start = default_start();
  for (const auto& [reg, value] : c.registers) start.r[reg] = value;
  start.flags = c.flags;
  start.q = c.q;
  start.ge = c.ge;
  const End want = run_interpreted(c.code, c.literals, start);
  End got = run_compiled(c.code, c.literals, start);
  EXPECT_EQ(differences(want, got), "");
  EXPECT_EQ(got.exit, c.exit);
  EXPECT_EQ(got.host_accesses, c.host_accesses);
  // The instructions of a plain case must all be translated; a fallback to the interpreter fails
  // it even when the results agree.
  EXPECT_TRUE(got.interpreted.empty());
  return got;
}

inline void expect_cases_match(const std::vector<Case>& cases) {
  for (const Case& c : cases) (void)expect_case(c);
}

// The code on the reference CPU from `start`, stopping at the closing SVC.
inline End run_reference(const std::vector<std::uint32_t>& code, const Start& start) {
  // No literals are passed, so code that loads from a literal pool finds none behind its SVC.
  const std::vector<std::uint32_t> text = text_words(code, {}, start.thumb != 0);
  End end;
  end.ram = initial_ram(text);
  uc_engine* uc = nullptr;
  EXPECT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), UC_ERR_OK);
  // Unicorn needs the model chosen right after opening, before other calls set up the CPU.
  EXPECT_EQ(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_1176), UC_ERR_OK);
  EXPECT_EQ(uc_mem_map(uc, A, SIZE, UC_PROT_ALL), UC_ERR_OK);
  EXPECT_EQ(uc_mem_write(uc, A, end.ram.data(), end.ram.size()), UC_ERR_OK);
  static constexpr int REGS[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                 UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                 UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                 UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14};
  // System mode.
  std::uint32_t cpsr = 0x1F | (start.thumb != 0 ? 0x20u : 0u) | start.flags << 28 |
                       std::uint32_t{start.q} << 27 | std::uint32_t{start.ge} << 16;
  // The opening mode is ARM even for Thumb code; the T bit here and bit 0 of the start address
  // select Thumb. Flags of 4 with the rest zero give 0x4000001F, Z set in System mode.
  EXPECT_EQ(uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr), UC_ERR_OK);
  // The VFP enabled, its registers and FPSCR.
  std::uint32_t fpexc = 0x40000000;
  // Bit 30 of FPEXC is the enable; while it is clear, VFP instructions are undefined.
  EXPECT_EQ(uc_reg_write(uc, UC_ARM_REG_FPEXC, &fpexc), UC_ERR_OK);
  std::uint32_t fpscr = start.fpscr;
  EXPECT_EQ(uc_reg_write(uc, UC_ARM_REG_FPSCR, &fpscr), UC_ERR_OK);
  for (int i = 0; i < 32; ++i) {
    std::uint32_t value = start.s[static_cast<std::size_t>(i)];
    EXPECT_EQ(uc_reg_write(uc, UC_ARM_REG_S0 + i, &value), UC_ERR_OK);
  }
  for (int i = 0; i < 15; ++i) {
    std::uint32_t value = start.r[static_cast<std::size_t>(i)];
    // Goes through the REGS table because Unicorn does not number r13 and r14 straight after r12,
    // while the S registers above are consecutive.
    EXPECT_EQ(uc_reg_write(uc, REGS[i], &value), UC_ERR_OK);
  }
  const std::uint32_t unit = unit_size(start);
  // The end address is that of the SVC, so emulation stops before executing it. The two zeros set
  // no time or instruction limit, so the code has to reach that address by itself.
  const uc_err run =
      uc_emu_start(uc, A | start.thumb, A + unit * static_cast<std::uint32_t>(code.size()), 0, 0);
  std::uint32_t pc = 0;
  (void)uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  // The remainder keeps the index inside code even when the pc has left it. A failure here does
  // not return, so the registers are still read and the engine is closed.
  EXPECT_EQ(run, UC_ERR_OK) << "at " << pc << ": " << code[(pc - A) / unit % code.size()];
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(uc_reg_read(uc, REGS[i], &end.r[static_cast<std::size_t>(i)]), UC_ERR_OK);
  }
  EXPECT_EQ(uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr), UC_ERR_OK);
  end.flags = cpsr >> 28;
  end.q = static_cast<std::uint8_t>((cpsr >> 27) & 1);
  end.ge = static_cast<std::uint8_t>((cpsr >> 16) & 0xF);
  end.thumb = static_cast<std::uint8_t>((cpsr >> 5) & 1);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(uc_reg_read(uc, UC_ARM_REG_S0 + i, &end.s[static_cast<std::size_t>(i)]), UC_ERR_OK);
  }
  EXPECT_EQ(uc_reg_read(uc, UC_ARM_REG_FPSCR, &end.fpscr), UC_ERR_OK);
  EXPECT_EQ(uc_mem_read(uc, A, end.ram.data(), end.ram.size()), UC_ERR_OK);
  uc_close(uc);
  return end;
}

}  // namespace velmor::aot::compiler_x64::arm_testing
