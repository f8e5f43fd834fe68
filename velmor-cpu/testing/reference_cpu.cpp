// The reference-CPU harness: a Unicorn ARM1176 next to our executor, one instruction at a time.
#include "velmor-cpu/testing/reference_cpu.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "velmor-cpu/src/step.hpp"
#include "velmor-cpu/testing/flat_bus.hpp"

namespace velmor::cpu::testing {

std::uint64_t Rng::u64() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint32_t Rng::interesting_u32() {
  static constexpr std::uint32_t EDGES[] = {
      0,      1,      2,      0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE,
      0x7FFF, 0x8000, 0xFFFF, 0x10000,    31,         32,         33,         0x100};
  switch (below(4)) {
    case 0:
      return EDGES[below(std::size(EDGES))];
    case 1:
      return u32() >> below(32);
    default:
      return u32();
  }
}

std::uint32_t Rng::data_address(std::uint32_t room) {
  const std::uint32_t lo = DATA_BASE + room;
  const std::uint32_t span = DATA_SIZE - 2 * room;
  return lo + below(span);
}

CpuMode Rng::exception_mode() {
  static constexpr CpuMode MODES[] = {CpuMode::Fiq, CpuMode::Irq, CpuMode::Supervisor,
                                      CpuMode::Abort, CpuMode::Undefined};
  return MODES[below(std::size(MODES))];
}

namespace {

constexpr CpuMode BANK_MODES[6] = {CpuMode::Fiq,   CpuMode::Irq,       CpuMode::Supervisor,
                                   CpuMode::Abort, CpuMode::Undefined, CpuMode::System};
constexpr CpuMode ALL_MODES[7] = {CpuMode::User,       CpuMode::Fiq,   CpuMode::Irq,
                                  CpuMode::Supervisor, CpuMode::Abort, CpuMode::Undefined,
                                  CpuMode::System};

Psr random_psr(Rng& rng, CpuMode mode) {
  Psr p;
  p.n = static_cast<std::uint8_t>(rng.below(2));
  p.z = static_cast<std::uint8_t>(rng.below(2));
  p.c = static_cast<std::uint8_t>(rng.below(2));
  p.v = static_cast<std::uint8_t>(rng.below(2));
  p.q = static_cast<std::uint8_t>(rng.below(2));
  p.a = static_cast<std::uint8_t>(rng.below(2));
  p.i = static_cast<std::uint8_t>(rng.below(2));
  p.f = static_cast<std::uint8_t>(rng.below(2));
  p.ge = static_cast<std::uint8_t>(rng.below(16));
  p.mode = mode;
  return p;
}

DiffSetup random_setup(Rng& rng) {
  DiffSetup s;
  for (auto& reg : s.r) reg = rng.interesting_u32();
  s.cpsr = random_psr(rng, CpuMode::System);
  for (auto& spsr : s.banked_spsr) {
    spsr = random_psr(rng, ALL_MODES[rng.below(7)]);
    spsr.t = static_cast<std::uint8_t>(rng.below(2));
    spsr.e = static_cast<std::uint8_t>(rng.below(2));
  }
  for (auto& bank : s.banked_sp_lr) bank = {rng.interesting_u32(), rng.interesting_u32()};
  for (auto& reg : s.fiq_r8_r12) reg = rng.interesting_u32();
  for (auto& reg : s.user_r8_r12) reg = rng.interesting_u32();
  for (auto& reg : s.s) reg = rng.u32();
  s.fpscr = rng.u32() & 0xF0000000;
  return s;
}

// Everything compared after the step, gathered the same way from both CPUs.
struct Outcome {
  std::array<std::uint32_t, 16> r{};
  std::uint32_t cpsr = 0;
  std::array<std::uint32_t, 6> spsr{};  // per bank; bank 5 unused
  std::array<BankedSpLr, 6> sp_lr{};    // per bank, the current one included
  std::array<std::uint32_t, 5> user_r8_r12{};
  std::array<std::uint32_t, 5> fiq_r8_r12{};
  std::array<std::uint32_t, 32> s{};
  std::uint32_t fpscr = 0;
  std::string exit = "Continue";
  std::vector<std::uint8_t> memory;
  std::vector<BusAccess> writes;  // in order
};

Outcome outcome_of(const Cpu& cpu, const StepOutcome& step, const FlatBus& bus) {
  Outcome o;
  o.r = cpu.r;
  o.cpsr = Cpu::psr_word(cpu.cpsr);
  const int current = mode_bank(cpu.cpsr.mode);
  for (int b = 0; b < 6; ++b) {
    o.sp_lr[b] = b == current ? BankedSpLr{cpu.r[13], cpu.r[14]} : cpu.banked_sp_lr[b];
    if (b != USER_BANK) o.spsr[b] = Cpu::psr_word(b == current ? cpu.spsr : cpu.banked_spsr[b]);
  }
  const bool fiq = cpu.cpsr.mode == CpuMode::Fiq;
  for (int i = 0; i < 5; ++i) {
    o.user_r8_r12[i] = fiq ? cpu.user_r8_r12[i] : cpu.r[8 + i];
    o.fiq_r8_r12[i] = fiq ? cpu.r[8 + i] : cpu.fiq_r8_r12[i];
  }
  o.s = cpu.s;
  o.fpscr = cpu.fpscr;
  o.exit = debug_string(step);
  o.memory.assign(bus.bytes().begin(), bus.bytes().end());
  for (const BusAccess& access : bus.accesses()) {
    if (access.kind == BusAccess::Kind::Write) o.writes.push_back(access);
  }
  return o;
}

class Reference {
 public:
  Reference() {
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_1176), "cpu model");
    // Secure state with SCR.AW and SCR.FW: otherwise the reference treats CPSR.A and CPSR.F as
    // not writable, which our single-world core does not model.
    uc_arm_cp_reg scr{
        .cp = 15, .is64 = 0, .sec = 0, .crn = 1, .crm = 1, .opc1 = 0, .opc2 = 0, .val = 0x30};
    check(uc_reg_write(uc_, UC_ARM_REG_CP_REG, &scr), "SCR write");
    // After an indirect branch the reference runs the target's first instruction before its
    // instruction count stops it. So only the code page is executable, and the instructions
    // sit in its last two words: every branch into the data block stops with a fetch fault
    // after one instruction.
    check(uc_mem_map(uc_, MEMORY_BASE, DATA_BASE - MEMORY_BASE, UC_PROT_ALL), "uc_mem_map");
    check(uc_mem_map(uc_, DATA_BASE, DATA_SIZE, UC_PROT_READ | UC_PROT_WRITE), "uc_mem_map");
    check(
        uc_hook_add(uc_, &hook_, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0),
        "uc_hook_add");
    check(uc_hook_add(uc_, &fetch_hook_, UC_HOOK_MEM_FETCH_UNMAPPED,
                      reinterpret_cast<void*>(&on_unmapped_fetch), this, 1, 0),
          "uc_hook_add");
    check(uc_hook_add(uc_, &write_hook_, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_write),
                      this, 1, 0),
          "uc_hook_add");
  }
  ~Reference() { uc_close(uc_); }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  Outcome run(const DiffSetup& setup, std::span<const std::uint8_t> memory) {
    check(uc_mem_write(uc_, MEMORY_BASE, memory.data(), memory.size()), "uc_mem_write");
    // Every byte changed and a branch may land anywhere in the block: drop its translations,
    // page by page (a range over several pages leaves some behind).
    for (std::uint64_t page = MEMORY_BASE; page < MEMORY_BASE + MEMORY_SIZE; page += 0x1000) {
      uc_ctl_remove_cache(uc_, page, page + 0x1000);
    }
    load(setup);
    interrupt_ = -1;
    writes_.clear();
    const bool thumb = setup.cpsr.t != 0;
    const std::uint32_t size = thumb ? 2 : 4;
    const std::uint32_t address = CODE_ADDRESS + (setup.prelude ? size : 0);
    // `until` stops the fall-through; the count stops a branch.
    const uc_err err =
        uc_emu_start(uc_, CODE_ADDRESS | (thumb ? 1 : 0), address + size, 0, setup.prelude ? 2 : 1);

    Outcome o = capture();
    o.writes = writes_;
    for (std::uint64_t page : landing_pages_) uc_mem_unmap(uc_, page, LANDING_PAGE);
    landing_pages_.clear();
    if ((err == UC_ERR_INSN_INVALID && o.r[15] != address) || err == UC_ERR_FETCH_PROT) {
      // The reference translates a branch target before it stops there: an undefined word or
      // a data page at the target is not this instruction's exit.
    } else if (err == UC_ERR_INSN_INVALID) {
      o.exit = debug_string(CpuExit::undefined(address, setup.instruction));
      // The reference stops at the faulting instruction; the step protocol moves past it.
      o.r[15] += size;
    } else if (err != UC_ERR_OK) {
      o.exit = fmt::format("reference error: {}", uc_strerror(err));
    } else if (interrupt_ == EXCP_SWI) {
      const std::uint32_t number = thumb ? setup.instruction & 0xFF : setup.instruction & 0xFFFFFF;
      o.exit = debug_string(CpuExit::supervisor(number));
    } else if (interrupt_ == EXCP_BKPT) {
      const std::uint32_t i = setup.instruction;
      const std::uint32_t imm = thumb ? i & 0xFF : ((i >> 8) & 0xFFF) << 4 | (i & 0xF);
      o.exit = debug_string(CpuExit::breakpoint(address, imm));
      o.r[15] += size;  // as for Undefined
    } else if (interrupt_ >= 0) {
      o.exit = fmt::format("reference exception {}", interrupt_);
    }
    return o;
  }

 private:
  // QEMU's exception numbers as Unicorn reports them.
  static constexpr int EXCP_SWI = 2;
  static constexpr int EXCP_BKPT = 7;

  static void on_interrupt(uc_engine* uc, std::uint32_t number, void* self) {
    static_cast<Reference*>(self)->interrupt_ = static_cast<int>(number);
    uc_emu_stop(uc);
  }

  // A branch out of the mapped memory makes the reference fetch its target before it stops after
  // one instruction: give it an empty page there, dropped again after the case.
  static bool on_unmapped_fetch(uc_engine* uc, uc_mem_type /*type*/, std::uint64_t address,
                                int /*size*/, std::int64_t /*value*/, void* self) {
    const std::uint64_t page = address & ~std::uint64_t{LANDING_PAGE - 1};
    if (uc_mem_map(uc, page, LANDING_PAGE, UC_PROT_ALL) != UC_ERR_OK) return false;
    static_cast<Reference*>(self)->landing_pages_.push_back(page);
    uc_emu_stop(uc);
    return true;
  }

  static void on_write(uc_engine* /*uc*/, uc_mem_type /*type*/, std::uint64_t address, int size,
                       std::int64_t value, void* self) {
    auto& writes = static_cast<Reference*>(self)->writes_;
    const auto at = static_cast<std::uint32_t>(address);
    const auto word = static_cast<std::uint32_t>(value);
    switch (size) {
      case 1:
        writes.push_back(write_access(1, at, word & 0xFF));
        break;
      case 2:
        writes.push_back(write_access(2, at, word & 0xFFFF));
        break;
      case 4:
        writes.push_back(write_access(4, at, word));
        break;
      default:  // a doubleword store is two word writes on our bus
        writes.push_back(write_access(4, at, word));
        writes.push_back(write_access(
            4, at + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32)));
        break;
    }
  }

  static void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
      throw std::runtime_error(fmt::format("reference CPU: {} failed: {}", what, uc_strerror(err)));
    }
  }

  void write(int reg, std::uint32_t value) {
    check(uc_reg_write(uc_, reg, &value), "uc_reg_write");
  }
  std::uint32_t read(int reg) {
    std::uint32_t value = 0;
    check(uc_reg_read(uc_, reg, &value), "uc_reg_read");
    return value;
  }

  void load(const DiffSetup& setup) {
    const int current = mode_bank(setup.cpsr.mode);
    const bool fiq = setup.cpsr.mode == CpuMode::Fiq;
    // Writing the CPSR's mode switches Unicorn's banks, so fill each bank from inside its mode.
    for (int b = 0; b < 6; ++b) {
      write(UC_ARM_REG_CPSR, 0xC0 | static_cast<std::uint32_t>(BANK_MODES[b]));
      const BankedSpLr bank =
          b == current ? BankedSpLr{setup.r[13], setup.r[14]} : setup.banked_sp_lr[b];
      write(UC_ARM_REG_R13, bank.r13);
      write(UC_ARM_REG_R14, bank.r14);
      if (b != USER_BANK) write(UC_ARM_REG_SPSR, Cpu::psr_word(setup.banked_spsr[b]));
      if (b == 0 || b == USER_BANK) {
        const bool is_current_set = (b == 0) == fiq;
        const auto& other = b == 0 ? setup.fiq_r8_r12 : setup.user_r8_r12;
        for (int i = 0; i < 5; ++i) {
          write(UC_ARM_REG_R8 + i, is_current_set ? setup.r[8 + i] : other[i]);
        }
      }
    }
    write(UC_ARM_REG_CPSR, Cpu::psr_word(setup.cpsr));
    for (int i = 0; i < 15; ++i) write(reg_number(i), setup.r[i]);
    write(UC_ARM_REG_PC, CODE_ADDRESS);
    for (int i = 0; i < 32; ++i) write(UC_ARM_REG_S0 + i, setup.s[i]);
    write(UC_ARM_REG_FPEXC, FPEXC_ENABLE);
    write(UC_ARM_REG_FPSCR, setup.fpscr);
  }

  Outcome capture() {
    Outcome o;
    for (int i = 0; i < 16; ++i) o.r[i] = read(reg_number(i));
    o.cpsr = read(UC_ARM_REG_CPSR);
    for (int i = 0; i < 32; ++i) o.s[i] = read(UC_ARM_REG_S0 + i);
    o.fpscr = read(UC_ARM_REG_FPSCR);
    const std::uint32_t cpsr = o.cpsr;
    o.memory.resize(MEMORY_SIZE);
    check(uc_mem_read(uc_, MEMORY_BASE, o.memory.data(), o.memory.size()), "uc_mem_read");
    for (int b = 0; b < 6; ++b) {
      write(UC_ARM_REG_CPSR, 0xC0 | static_cast<std::uint32_t>(BANK_MODES[b]));
      o.sp_lr[b] = {read(UC_ARM_REG_R13), read(UC_ARM_REG_R14)};
      if (b != USER_BANK) o.spsr[b] = read(UC_ARM_REG_SPSR);
      auto& set = b == 0 ? o.fiq_r8_r12 : o.user_r8_r12;
      if (b == 0 || b == USER_BANK) {
        for (int i = 0; i < 5; ++i) set[i] = read(UC_ARM_REG_R8 + i);
      }
    }
    write(UC_ARM_REG_CPSR, cpsr);
    return o;
  }

  static int reg_number(int i) {
    if (i <= 12) return UC_ARM_REG_R0 + i;
    return i == 13 ? UC_ARM_REG_R13 : i == 14 ? UC_ARM_REG_R14 : UC_ARM_REG_R15;
  }

  uc_engine* uc_ = nullptr;
  static constexpr std::uint64_t LANDING_PAGE = 0x1000;
  uc_hook hook_ = 0;
  uc_hook fetch_hook_ = 0;
  uc_hook write_hook_ = 0;
  std::vector<BusAccess> writes_;
  std::vector<std::uint64_t> landing_pages_;
  int interrupt_ = -1;
};

std::string describe_setup(const DiffSetup& s) {
  std::string out =
      fmt::format("instruction 0x{:08x} cpsr 0x{:08x} spsr", s.instruction, Cpu::psr_word(s.cpsr));
  if (s.prelude) out = fmt::format("prelude 0x{:08x} ", *s.prelude) + out;
  for (int b = 0; b < 5; ++b) out += fmt::format(" 0x{:08x}", Cpu::psr_word(s.banked_spsr[b]));
  out += "\n  r:";
  for (std::uint32_t reg : s.r) out += fmt::format(" {:08x}", reg);
  return out;
}

void compare(std::string& diff, std::string_view what, std::uint32_t ours, std::uint32_t theirs) {
  if (ours != theirs)
    diff += fmt::format("\n  {}: ours 0x{:08x}, reference 0x{:08x}", what, ours, theirs);
}

std::string differences(const Outcome& ours, const Outcome& ref) {
  std::string diff;
  if (ours.exit != ref.exit) {
    diff += fmt::format("\n  exit: ours {}, reference {}", ours.exit, ref.exit);
  }
  for (int i = 0; i < 16; ++i) compare(diff, fmt::format("r{}", i), ours.r[i], ref.r[i]);
  compare(diff, "cpsr", ours.cpsr, ref.cpsr);
  for (int b = 0; b < 6; ++b) {
    if (b != USER_BANK) compare(diff, fmt::format("spsr of bank {}", b), ours.spsr[b], ref.spsr[b]);
    compare(diff, fmt::format("r13 of bank {}", b), ours.sp_lr[b].r13, ref.sp_lr[b].r13);
    compare(diff, fmt::format("r14 of bank {}", b), ours.sp_lr[b].r14, ref.sp_lr[b].r14);
  }
  for (int i = 0; i < 5; ++i) {
    compare(diff, fmt::format("user r{}", 8 + i), ours.user_r8_r12[i], ref.user_r8_r12[i]);
    compare(diff, fmt::format("fiq r{}", 8 + i), ours.fiq_r8_r12[i], ref.fiq_r8_r12[i]);
  }
  for (int i = 0; i < 32; ++i) compare(diff, fmt::format("s{}", i), ours.s[i], ref.s[i]);
  compare(diff, "fpscr", ours.fpscr, ref.fpscr);
  const auto write_text = [](const std::vector<BusAccess>& writes) {
    std::string text;
    for (const BusAccess& w : writes) {
      text += fmt::format(" {}@0x{:08x}=0x{:x}", w.size, w.address, w.value);
    }
    return text.empty() ? std::string(" none") : text;
  };
  if (ours.writes != ref.writes) {
    diff += fmt::format("\n  writes: ours{}, reference{}", write_text(ours.writes),
                        write_text(ref.writes));
  }
  int shown = 0;
  for (std::size_t i = 0; i < ours.memory.size() && shown < 8; ++i) {
    if (ours.memory[i] != ref.memory[i]) {
      diff += fmt::format("\n  byte 0x{:08x}: ours 0x{:02x}, reference 0x{:02x}", MEMORY_BASE + i,
                          ours.memory[i], ref.memory[i]);
      ++shown;
    }
  }
  return diff;
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const std::uint64_t value = std::strtoull(text, &end, 0);
  return *end == '\0' ? value : fallback;
}

std::uint64_t case_seed(std::uint64_t seed, std::string_view name, std::uint32_t index) {
  std::uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a over the class name
  for (char ch : name) h = (h ^ static_cast<std::uint8_t>(ch)) * 0x100000001B3ULL;
  Rng mix(seed ^ h ^ (std::uint64_t{index} << 32));
  return mix.u64() | 1;
}

constexpr std::uint32_t MAX_DRAWS = 64;
constexpr std::size_t MAX_REPORTED = 5;

}  // namespace

DiffOptions DiffOptions::from_env(std::uint32_t default_cases) {
  DiffOptions o;
  o.seed = env_number("VELMOR_DIFF_SEED", 1);
  o.cases = static_cast<std::uint32_t>(env_number("VELMOR_DIFF_CASES", default_cases));
  o.only_case = env_number("VELMOR_DIFF_CASE", 0);
  return o;
}

Cpu cpu_from_setup(const DiffSetup& setup) {
  Cpu cpu;
  for (int i = 0; i < 15; ++i) cpu.r[i] = setup.r[i];
  cpu.r[15] = CODE_ADDRESS;
  cpu.cpsr = setup.cpsr;
  cpu.banked_spsr = setup.banked_spsr;
  cpu.banked_sp_lr = setup.banked_sp_lr;
  const int current = mode_bank(setup.cpsr.mode);
  if (current != USER_BANK) cpu.spsr = setup.banked_spsr[current];
  cpu.fiq_r8_r12 = setup.fiq_r8_r12;
  cpu.user_r8_r12 = setup.user_r8_r12;
  cpu.s = setup.s;
  cpu.fpscr = setup.fpscr;
  return cpu;
}

const Exclusion* find_exclusion(std::span<const Exclusion> exclusions, const DiffSetup& setup) {
  for (const Exclusion& e : exclusions) {
    if ((setup.instruction & e.mask) == e.value && (e.also == nullptr || e.also(setup))) return &e;
  }
  return nullptr;
}

DiffReport run_differential(const DiffClass& diff_class, const DiffOptions& options) {
  DiffReport report;
  Reference reference;
  FlatBus bus(MEMORY_BASE, MEMORY_SIZE);
  const std::uint32_t count = options.only_case != 0 ? 1 : options.cases;
  for (std::uint32_t index = 0; index < count; ++index) {
    const std::uint64_t seed = options.only_case != 0
                                   ? options.only_case
                                   : case_seed(options.seed, diff_class.name, index);
    Rng rng(seed);
    DiffSetup setup;
    bool drawn = false;
    for (std::uint32_t draw = 0; draw < MAX_DRAWS && !drawn; ++draw) {
      setup = random_setup(rng);
      diff_class.generate(rng, setup);
      if (find_exclusion(diff_class.exclusions, setup) == nullptr) {
        drawn = true;
      } else {
        ++report.excluded;
      }
    }
    if (!drawn) continue;

    const std::span<std::uint8_t> bytes = bus.bytes();
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      const std::uint64_t random = rng.u64();
      for (std::size_t k = 0; k < 8 && i + k < bytes.size(); ++k) {
        bytes[i + k] = static_cast<std::uint8_t>(random >> (8 * k));
      }
    }
    for (const DiffSetup::Word& word : setup.words) bus.poke_u32(word.address, word.value);
    const std::uint32_t size = setup.cpsr.t != 0 ? 2 : 4;
    std::uint32_t at = CODE_ADDRESS;
    if (setup.prelude) {
      bus.poke(static_cast<std::uint8_t>(size), at, *setup.prelude);
      at += size;
    }
    bus.poke(static_cast<std::uint8_t>(size), at, setup.instruction);
    const Outcome ref = reference.run(setup, bus.bytes());

    Cpu cpu = cpu_from_setup(setup);
    bus.clear_accesses();
    StepOutcome step_outcome = step(cpu, bus);
    if (setup.prelude && step_outcome.is_continue()) step_outcome = step(cpu, bus);
    const Outcome ours = outcome_of(cpu, step_outcome, bus);

    ++report.compared;
    const std::string diff = differences(ours, ref);
    if (!diff.empty()) {
      ++report.failure_count;
      if (report.failures.size() < MAX_REPORTED) {
        report.failures.push_back(fmt::format("{} case seed 0x{:016x}: {}{}", diff_class.name, seed,
                                              describe_setup(setup), diff));
      }
    }
  }
  return report;
}

void expect_matches_reference(const DiffClass& diff_class, std::uint32_t default_cases) {
  const DiffReport report = run_differential(diff_class, DiffOptions::from_env(default_cases));
  EXPECT_GT(report.compared, 0u) << diff_class.name << ": every draw was excluded";
  EXPECT_EQ(report.failure_count, 0u)
      << report.failure_count << " of " << report.compared << " cases differ\n"
      << fmt::format("{}", fmt::join(report.failures, "\n"));
}

}  // namespace velmor::cpu::testing
