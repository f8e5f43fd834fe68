// The reference-CPU harness: a Unicorn ARM1176 next to our executor, one instruction at a time.
#include "velmor-cpu/testing/reference_cpu.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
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
  // Every read and write in order; a read's value is not compared (memory is the same).
  std::vector<BusAccess> accesses;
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
  o.accesses = bus.accesses();
  for (BusAccess& access : o.accesses) {
    if (access.kind == BusAccess::Kind::Read) access.value = 0;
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
    check(uc_hook_add(uc_, &write_hook_, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_access),
                      this, 1, 0),
          "uc_hook_add");
    check(uc_hook_add(uc_, &read_hook_, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&on_access), this,
                      1, 0),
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
    raw_.clear();
    const bool thumb = setup.cpsr.t != 0;
    const std::uint32_t size = thumb ? 2 : 4;
    const std::uint32_t address = CODE_ADDRESS + (setup.prelude ? size : 0);
    // `until` stops the fall-through; the count stops a branch.
    const uc_err err =
        uc_emu_start(uc_, CODE_ADDRESS | (thumb ? 1 : 0), address + size, 0, setup.prelude ? 2 : 1);

    Outcome o = capture();
    o.accesses = bus_accesses(setup);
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

  static void on_access(uc_engine* /*uc*/, uc_mem_type type, std::uint64_t address, int size,
                        std::int64_t value, void* self) {
    const bool is_write = type == UC_MEM_WRITE;
    static_cast<Reference*>(self)->raw_.push_back(
        {is_write, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(address),
         is_write ? static_cast<std::uint64_t>(value) : 0});
  }

  // The accesses as our bus makes them, from what the reference reported.
  //  - An access that crosses one of the reference's 1 KiB translation pages is reported, then
  //    reported again as the two aligned accesses it is carried out with: those two are dropped.
  //  - A store-exclusive that succeeds first reads its location (a compare-and-swap with the
  //    value the load-exclusive saw): that read is dropped.
  //  - A doubleword access is two word accesses, low word first; read values are left 0.
  std::vector<BusAccess> bus_accesses(const DiffSetup& setup) const {
    std::vector<RawAccess> raw;
    for (std::size_t i = 0; i < raw_.size(); ++i) {
      const RawAccess& a = raw_[i];
      raw.push_back(a);
      const std::uint32_t aligned = a.address & ~(a.size - 1);
      const bool crosses = (a.address & 0x3FF) + a.size > 0x400;
      if (crosses && i + 2 < raw_.size() && raw_[i + 1].same_place(a, aligned) &&
          raw_[i + 2].same_place(a, aligned + a.size)) {
        i += 2;
      }
    }
    const std::uint32_t w = setup.instruction;
    const bool store_exclusive = setup.cpsr.t == 0 && (w & 0x0F900FF0) == 0x01800F90;
    if (store_exclusive && !raw.empty() && raw.back().is_write && raw.size() >= 2) {
      const RawAccess& store = raw.back();
      const RawAccess& before = raw[raw.size() - 2];
      if (!before.is_write && before.size == store.size && before.address == store.address) {
        raw.erase(raw.end() - 2);
      }
    }
    std::vector<BusAccess> out;
    for (const RawAccess& a : raw) {
      const auto kind = a.is_write ? BusAccess::Kind::Write : BusAccess::Kind::Read;
      const auto word = static_cast<std::uint32_t>(a.value);
      if (a.size == 8) {
        out.push_back({kind, 4, a.address, word});
        out.push_back({kind, 4, a.address + 4, static_cast<std::uint32_t>(a.value >> 32)});
      } else {
        const std::uint32_t mask = a.size == 4 ? 0xFFFFFFFF : (1u << (8 * a.size)) - 1;
        out.push_back({kind, static_cast<std::uint8_t>(a.size), a.address, word & mask});
      }
    }
    return out;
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
  uc_hook read_hook_ = 0;
  struct RawAccess {
    bool is_write = false;
    std::uint32_t size = 0;  // 1, 2, 4 or 8
    std::uint32_t address = 0;
    std::uint64_t value = 0;
    [[nodiscard]] bool same_place(const RawAccess& other, std::uint32_t at) const {
      return is_write == other.is_write && size == other.size && address == at;
    }
  };
  std::vector<RawAccess> raw_;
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

// The same with a numbered name, formatted only for a difference: most cases have none.
void compare(std::string& diff, std::uint32_t ours, std::uint32_t theirs,
             fmt::format_string<int> what, int number) {
  // A prvalue, so that fmt takes the arguments as format_string<int> names them.
  if (ours != theirs) compare(diff, fmt::format(what, int{number}), ours, theirs);
}

bool is_single_nan(std::uint32_t v) {
  return (v & 0x7FFFFFFF) > 0x7F800000;
}
bool is_double_nan(std::uint32_t low, std::uint32_t high) {
  return ((std::uint64_t{high & 0x7FFFFFFF} << 32) | low) > 0x7FF0000000000000ULL;
}

// Whether VFP register s[i] agrees: equal, or, where the class leaves NaN payloads free, a NaN
// on both sides in the precision the instruction writes.
bool same_s(const Outcome& ours, const Outcome& ref, std::size_t i, const NanPayloads& nans,
            const DiffSetup& setup) {
  if (ours.s[i] == ref.s[i]) return true;
  if (!nans.free) return false;
  if (nans.doubles != nullptr && nans.doubles(setup)) {
    const std::size_t low = i & ~std::size_t{1};
    return is_double_nan(ours.s[low], ours.s[low + 1]) && is_double_nan(ref.s[low], ref.s[low + 1]);
  }
  return is_single_nan(ours.s[i]) && is_single_nan(ref.s[i]);
}

std::string differences(const Outcome& ours, const Outcome& ref, const NanPayloads& nans,
                        const DiffSetup& setup) {
  std::string diff;
  if (ours.exit != ref.exit) {
    diff += fmt::format("\n  exit: ours {}, reference {}", ours.exit, ref.exit);
  }
  for (int i = 0; i < 16; ++i) compare(diff, ours.r[i], ref.r[i], "r{}", i);
  compare(diff, "cpsr", ours.cpsr, ref.cpsr);
  for (int b = 0; b < 6; ++b) {
    if (b != USER_BANK) compare(diff, ours.spsr[b], ref.spsr[b], "spsr of bank {}", b);
    compare(diff, ours.sp_lr[b].r13, ref.sp_lr[b].r13, "r13 of bank {}", b);
    compare(diff, ours.sp_lr[b].r14, ref.sp_lr[b].r14, "r14 of bank {}", b);
  }
  for (int i = 0; i < 5; ++i) {
    compare(diff, ours.user_r8_r12[i], ref.user_r8_r12[i], "user r{}", 8 + i);
    compare(diff, ours.fiq_r8_r12[i], ref.fiq_r8_r12[i], "fiq r{}", 8 + i);
  }
  for (std::size_t i = 0; i < 32; ++i) {
    if (!same_s(ours, ref, i, nans, setup)) {
      compare(diff, ours.s[i], ref.s[i], "s{}", static_cast<int>(i));
    }
  }
  compare(diff, "fpscr", ours.fpscr, ref.fpscr);
  const auto access_text = [](const std::vector<BusAccess>& accesses) {
    std::string text;
    for (const BusAccess& a : accesses) {
      if (a.kind == BusAccess::Kind::Read) {
        text += fmt::format(" read{}@0x{:08x}", a.size * 8, a.address);
      } else {
        text += fmt::format(" write{}@0x{:08x}=0x{:x}", a.size * 8, a.address, a.value);
      }
    }
    return text.empty() ? std::string(" none") : text;
  };
  if (ours.accesses != ref.accesses) {
    diff += fmt::format("\n  accesses: ours{}, reference{}", access_text(ours.accesses),
                        access_text(ref.accesses));
  }
  if (ours.memory == ref.memory) return diff;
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
constexpr std::uint32_t REFERENCE_RENEWAL = 1000;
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
  report.exclusion_hits.assign(diff_class.exclusions.size(), 0);
  auto reference = std::make_unique<Reference>();
  FlatBus bus(MEMORY_BASE, MEMORY_SIZE);
  const std::uint32_t count = options.only_case != 0 ? 1 : options.cases;
  for (std::uint32_t index = 0; index < count; ++index) {
    // The reference keeps a little memory per case that unmapping does not give back (its
    // translations of landing pages among it): a fresh one now and then bounds long runs.
    if (index != 0 && index % REFERENCE_RENEWAL == 0) reference = std::make_unique<Reference>();
    const std::uint64_t seed = options.only_case != 0
                                   ? options.only_case
                                   : case_seed(options.seed, diff_class.name, index);
    Rng rng(seed);
    DiffSetup setup;
    bool drawn = false;
    for (std::uint32_t draw = 0; draw < MAX_DRAWS && !drawn; ++draw) {
      setup = random_setup(rng);
      diff_class.generate(rng, setup);
      const Exclusion* hit = find_exclusion(diff_class.exclusions, setup);
      if (hit == nullptr) {
        drawn = true;
      } else {
        ++report.excluded;
        ++report.exclusion_hits[static_cast<std::size_t>(hit - diff_class.exclusions.data())];
      }
    }
    if (!drawn) continue;

    // Each draw gives eight bytes, the lowest first (a word at a time on this little-endian
    // host).
    static_assert(std::endian::native == std::endian::little);
    const std::span<std::uint8_t> bytes = bus.bytes();
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      const std::uint64_t random = rng.u64();
      std::memcpy(bytes.data() + i, &random, std::min<std::size_t>(8, bytes.size() - i));
    }
    for (const DiffSetup::Word& word : setup.words) bus.poke_u32(word.address, word.value);
    const std::uint32_t size = setup.cpsr.t != 0 ? 2 : 4;
    std::uint32_t at = CODE_ADDRESS;
    if (setup.prelude) {
      bus.poke(static_cast<std::uint8_t>(size), at, *setup.prelude);
      at += size;
    }
    bus.poke(static_cast<std::uint8_t>(size), at, setup.instruction);
    const Outcome ref = reference->run(setup, bus.bytes());

    // The instructions are run as fetched: the reference reports no fetches among its accesses.
    Cpu cpu = cpu_from_setup(setup);
    bus.clear_accesses();
    StepOutcome step_outcome =
        step_instruction(cpu, bus, setup.prelude.value_or(setup.instruction));
    if (setup.prelude && step_outcome.is_continue()) {
      step_outcome = step_instruction(cpu, bus, setup.instruction);
    }
    const Outcome ours = outcome_of(cpu, step_outcome, bus);

    ++report.compared;
    const std::string diff = differences(ours, ref, diff_class.nan_payloads, setup);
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
  if (env_number("VELMOR_DIFF_HITS", 0) != 0) {
    for (std::size_t i = 0; i < diff_class.exclusions.size(); ++i) {
      fmt::print("{}: exclusion \"{}\" drawn {} times\n", diff_class.name,
                 diff_class.exclusions[i].why, report.exclusion_hits[i]);
    }
  }
  EXPECT_GT(report.compared, 0u) << diff_class.name << ": every draw was excluded";
  EXPECT_EQ(report.failure_count, 0u)
      << report.failure_count << " of " << report.compared << " cases differ\n"
      << fmt::format("{}", fmt::join(report.failures, "\n"));
}

}  // namespace velmor::cpu::testing
