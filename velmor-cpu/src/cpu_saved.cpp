// Writing and reading the saved CPU.
#include "velmor-cpu/src/cpu_saved.hpp"

#include <array>

namespace velmor::cpu {

namespace {

// The modes in the order of their saved index.
constexpr std::array<CpuMode, 7> SAVED_MODES = {
    CpuMode::User,  CpuMode::Fiq,       CpuMode::Irq,    CpuMode::Supervisor,
    CpuMode::Abort, CpuMode::Undefined, CpuMode::System,
};

// The index is the mode's place in SAVED_MODES, so the table's order is part of the saved form:
// swapping two entries would make existing states load in the wrong mode. System, the last entry,
// gives 6.
std::uint32_t saved_mode_index(CpuMode mode) {
  for (std::uint32_t i = 0; i < SAVED_MODES.size(); ++i) {
    if (SAVED_MODES[i] == mode) return i;
  }
  // A Psr only ever holds one of the seven modes.
  base::fatal("a status register holds no mode");
}

// take_bool refuses a byte such as 2 with bad_bool, so a loaded flag is exactly 0 or 1.
base::Result<std::uint8_t, base::WireError> take_flag(base::WireReader& r) {
  VELMOR_TRY(const bool flag, r.take_bool());
  return static_cast<std::uint8_t>(flag ? 1 : 0);
}

}  // namespace

// Twelve bytes in all, since an index below 7 takes one varint byte. The flags go out as raw
// bytes, so each must already be 0 or 1: a 2 would be written here and then refused by read_psr.
void write_psr(base::WireWriter& w, const Psr& psr) {
  w.put_u8(psr.n);
  w.put_u8(psr.z);
  w.put_u8(psr.c);
  w.put_u8(psr.v);
  w.put_u8(psr.q);
  w.put_u8(psr.ge);
  w.put_u8(psr.e);
  w.put_u8(psr.a);
  w.put_u8(psr.i);
  w.put_u8(psr.f);
  w.put_u8(psr.t);
  w.put_varint(saved_mode_index(psr.mode));
}

base::Result<Psr, base::WireError> read_psr(base::WireReader& r) {
  Psr psr;
  VELMOR_TRY(psr.n, take_flag(r));
  VELMOR_TRY(psr.z, take_flag(r));
  VELMOR_TRY(psr.c, take_flag(r));
  VELMOR_TRY(psr.v, take_flag(r));
  VELMOR_TRY(psr.q, take_flag(r));
  // Taken raw, since ge is a set of bits and not a flag: a value such as 0xA is valid here and
  // take_flag would refuse it.
  VELMOR_TRY(psr.ge, r.take_u8());
  VELMOR_TRY(psr.e, take_flag(r));
  VELMOR_TRY(psr.a, take_flag(r));
  VELMOR_TRY(psr.i, take_flag(r));
  VELMOR_TRY(psr.f, take_flag(r));
  VELMOR_TRY(psr.t, take_flag(r));
  // The bound is the table's size, so an index of 7 ends in bad_value and the lookup below stays
  // inside SAVED_MODES.
  VELMOR_TRY(const std::uint32_t mode, r.take_variant(SAVED_MODES.size()));
  psr.mode = SAVED_MODES[mode];
  return psr;
}

void write_cp15(base::WireWriter& w, const Cpu& cpu) {
  w.put_varint(cpu.tpidrurw);
  w.put_varint(cpu.tpidruro);
  w.put_varint(cpu.tpidrprw);
  w.put_varint(cpu.control);
  w.put_u8(cpu.icache_flush_all);
  write_u32_pair_list(w, std::span<const IcacheRange>(cpu.icache_ranges));
}

base::Status<base::WireError> read_cp15(base::WireReader& r, Cpu& cpu) {
  VELMOR_TRY(cpu.tpidrurw, r.take_u32());
  VELMOR_TRY(cpu.tpidruro, r.take_u32());
  VELMOR_TRY(cpu.tpidrprw, r.take_u32());
  VELMOR_TRY(cpu.control, r.take_u32());
  VELMOR_TRY(cpu.icache_flush_all, take_flag(r));
  VELMOR_TRY(cpu.icache_ranges, read_u32_pair_list<IcacheRange>(r));
  return {};
}

void write_opt_u32(base::WireWriter& w, const std::optional<std::uint32_t>& value) {
  w.put_u8(value ? 1 : 0);
  if (value) w.put_varint(*value);
}

base::Result<std::optional<std::uint32_t>, base::WireError> read_opt_u32(base::WireReader& r) {
  VELMOR_TRY(const bool present, r.take_option_tag());
  if (!present) return std::optional<std::uint32_t>();
  VELMOR_TRY(const std::uint32_t value, r.take_u32());
  return std::optional(value);
}

void write_opt_u64(base::WireWriter& w, const std::optional<std::uint64_t>& value) {
  w.put_u8(value ? 1 : 0);
  if (value) w.put_varint(*value);
}

base::Result<std::optional<std::uint64_t>, base::WireError> read_opt_u64(base::WireReader& r) {
  VELMOR_TRY(const bool present, r.take_option_tag());
  if (!present) return std::optional<std::uint64_t>();
  // The full varint and not take_u32, as the value may need all 64 bits, which take ten bytes.
  VELMOR_TRY(const std::uint64_t value, r.take_varint());
  return std::optional(value);
}

// No names or lengths mark the fields, so their order is the format and read_cpu_state has to
// follow it step by step.
base::Status<base::WireError> write_cpu_state(base::WireWriter& w, const Cpu& cpu) {
  write_u32_array(w, cpu.r);
  write_psr(w, cpu.cpsr);
  write_psr(w, cpu.spsr);
  for (const BankedSpLr& bank : cpu.banked_sp_lr) {
    w.put_varint(bank.r13);
    w.put_varint(bank.r14);
  }
  for (const Psr& psr : cpu.banked_spsr) write_psr(w, psr);
  // Both sets are written whatever the mode, because r holds just one of them at a time: in Fiq
  // mode the other modes' r8 to r12 are found in user_r8_r12.
  write_u32_array(w, cpu.fiq_r8_r12);
  write_u32_array(w, cpu.user_r8_r12);
  write_u32_array(w, cpu.s);
  w.put_varint(cpu.fpscr);
  w.put_varint(cpu.fpexc);
  write_cp15(w, cpu);
  // The armed flag becomes the option's tag. A disarmed monitor takes the single byte 0 and its
  // leftover address is dropped, so the address loads as 0.
  write_opt_u32(w, cpu.exclusive != 0 ? std::optional(cpu.exclusive_address) : std::nullopt);
  w.put_u8(cpu.pc_written);
  w.put_u8(cpu.halted);
  w.put_varint(cpu.ticks);
  return {};
}

base::Result<Cpu, base::WireError> read_cpu_state(base::WireReader& r) {
  // Filled as a local, so an error part way hands out no half-read Cpu. Bytes left after ticks are
  // not checked here; a caller sees them in the reader's remaining().
  Cpu cpu;
  VELMOR_TRY_STATUS(read_u32_array(r, cpu.r));
  VELMOR_TRY(cpu.cpsr, read_psr(r));
  VELMOR_TRY(cpu.spsr, read_psr(r));
  for (BankedSpLr& bank : cpu.banked_sp_lr) {
    VELMOR_TRY(bank.r13, r.take_u32());
    VELMOR_TRY(bank.r14, r.take_u32());
  }
  for (Psr& psr : cpu.banked_spsr) {
    VELMOR_TRY(psr, read_psr(r));
  }
  VELMOR_TRY_STATUS(read_u32_array(r, cpu.fiq_r8_r12));
  VELMOR_TRY_STATUS(read_u32_array(r, cpu.user_r8_r12));
  VELMOR_TRY_STATUS(read_u32_array(r, cpu.s));
  VELMOR_TRY(cpu.fpscr, r.take_u32());
  VELMOR_TRY(cpu.fpexc, r.take_u32());
  VELMOR_TRY_STATUS(read_cp15(r, cpu));
  VELMOR_TRY(const std::optional<std::uint32_t> exclusive, read_opt_u32(r));
  cpu.exclusive = exclusive ? 1 : 0;
  cpu.exclusive_address = exclusive.value_or(0);
  VELMOR_TRY(cpu.pc_written, take_flag(r));
  VELMOR_TRY(cpu.halted, take_flag(r));
  VELMOR_TRY(cpu.ticks, r.take_varint());
  return cpu;
}

}  // namespace velmor::cpu
