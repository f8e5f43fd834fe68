// Registers, flags, the monitor, VFP, FPSCR, the exit, the bytes and mailbox words the shadow
// wrote: compared in the report's order.
#include "velmor-core/src/lockstep/lockstep_compare.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <map>

#include "velmor-base/src/result.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::lockstep {

namespace {

// NaN is an all-ones exponent with a nonzero fraction, whatever the sign: 0x7FC00000 and
// 0xFF800001 pass, while 0x7F800000 is infinity and does not.
bool is_nan_single(std::uint32_t bits) {
  return (bits & 0x7F800000) == 0x7F800000 && (bits & 0x007FFFFF) != 0;
}

bool is_nan_double(std::uint64_t bits) {
  return (bits & 0x7FF0000000000000) == 0x7FF0000000000000 && (bits & 0x000FFFFFFFFFFFFF) != 0;
}

std::string optional_hex(std::optional<std::uint32_t> value) {
  return value ? fmt::format("Some({:X})", *value) : std::string("None");
}

std::string optional_exit(const std::optional<cpu::CpuExit>& exit) {
  return exit ? fmt::format("Some({})", cpu::debug_string(*exit)) : std::string("None");
}

// Two missing exits match; one missing exit against a present one does not. The kind then decides
// which payload words count: word0 for a supervisor exit, both words for undefined and breakpoint,
// none for the rest.
bool same_exit(const std::optional<cpu::CpuExit>& a, const std::optional<cpu::CpuExit>& b) {
  if (!a || !b) return !a && !b;
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case cpu::CpuExitKind::Supervisor:
      return a->word0 == b->word0;
    case cpu::CpuExitKind::Undefined:
    case cpu::CpuExitKind::Breakpoint:
      return a->word0 == b->word0 && a->word1 == b->word1;
    default:
      return true;
  }
}

void compare_registers(const ShadowRegisters& shadow, const castforge::abi::Context& ctx,
                       std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < 16; ++i) {
    // Core registers get the NaN rule too, because a float's bits may sit in one: 0x7FC00000
    // against 0xFFC00000 in r0 is no difference.
    if (!same_word(shadow.r[i], ctx.r[i])) {
      lines.push_back(fmt::format("r{}: shadow=0x{:08X} aot=0x{:08X}", i, shadow.r[i], ctx.r[i]));
    }
  }
  const struct {
    const char* name;
    std::uint8_t shadow;
    std::uint8_t aot;
  } flags[] = {
      {"n", shadow.cpsr.n, ctx.n}, {"z", shadow.cpsr.z, ctx.z}, {"c", shadow.cpsr.c, ctx.c},
      {"v", shadow.cpsr.v, ctx.v}, {"q", shadow.cpsr.q, ctx.q}, {"thumb", shadow.cpsr.t, ctx.thumb},
  };
  for (const auto& flag : flags) {
    if (flag.shadow != flag.aot) {
      lines.push_back(fmt::format("{}: shadow={} aot={}", flag.name, flag.shadow, flag.aot));
    }
  }
  if (shadow.cpsr.ge != ctx.ge) {
    lines.push_back(fmt::format("ge: shadow=0x{:X} aot=0x{:X}", shadow.cpsr.ge, ctx.ge));
  }
  // The address counts only while the monitor is held. A leftover address with exclusive at 0
  // becomes nullopt, so two open monitors match whatever addresses they keep, and held against
  // open differs.
  const std::optional<std::uint32_t> shadow_excl =
      shadow.exclusive != 0 ? std::optional(shadow.exclusive_address) : std::nullopt;
  const std::optional<std::uint32_t> aot_excl =
      ctx.exclusive != 0 ? std::optional(ctx.exclusive_address) : std::nullopt;
  if (shadow_excl != aot_excl) {
    lines.push_back(
        fmt::format("excl: shadow={} aot={}", optional_hex(shadow_excl), optional_hex(aot_excl)));
  }
}

void compare_vfp(const ShadowRegisters& shadow, const castforge::abi::Context& ctx,
                 std::vector<std::string>& lines) {
  // Walks the singles in pairs because a double NaN must be judged whole. With 0x7FF8000000000000
  // against 0x7FF8000000000001 the low words 0 and 1 differ as singles, yet both pairs are NaN and
  // the pair is skipped.
  for (std::size_t d = 0; d < 16; ++d) {
    const std::uint32_t s_low = shadow.s[2 * d];
    const std::uint32_t s_high = shadow.s[2 * d + 1];
    const std::uint32_t a_low = ctx.vfp[2 * d];
    const std::uint32_t a_high = ctx.vfp[2 * d + 1];
    if (is_nan_double(std::uint64_t{s_high} << 32 | s_low) &&
        is_nan_double(std::uint64_t{a_high} << 32 | a_low)) {
      continue;
    }
    if (!same_word(s_low, a_low)) {
      lines.push_back(fmt::format("s{}: shadow=0x{:08X} aot=0x{:08X}", 2 * d, s_low, a_low));
    }
    if (!same_word(s_high, a_high)) {
      lines.push_back(fmt::format("s{}: shadow=0x{:08X} aot=0x{:08X}", 2 * d + 1, s_high, a_high));
    }
  }
  // FPSCR gets no NaN allowance: it is compared bit for bit, so one differing status bit gives a
  // line.
  if (shadow.fpscr != *ctx.fpscr) {
    lines.push_back(fmt::format("fpscr: shadow=0x{:08X} aot=0x{:08X}", shadow.fpscr, *ctx.fpscr));
  }
}

// Whether the `size` bytes from group were all written by the shadow and hold a NaN on both
// sides.
bool excused_group(const std::map<std::uint8_t*, std::uint8_t>& written, std::uint8_t* group,
                   std::size_t size) {
  std::uint64_t shadow_bits = 0;
  std::uint64_t memory_bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto it = written.find(group + i);
    // A group with a byte the shadow did not write has no complete shadow value to test, so its
    // differences stay reportable.
    if (it == written.end()) return false;
    shadow_bits |= std::uint64_t{it->second} << (8 * i);
    memory_bits |= std::uint64_t{group[i]} << (8 * i);
  }
  if (size == 8) return is_nan_double(shadow_bits) && is_nan_double(memory_bits);
  return is_nan_single(static_cast<std::uint32_t>(shadow_bits)) &&
         is_nan_single(static_cast<std::uint32_t>(memory_bits));
}

// Needs a power of two for size, as size - 1 serves as the mask: an address ending in 0xD loses 5
// for size 8 and 1 for size 4, giving 0x8 and 0xC.
std::uint8_t* aligned_down(std::uint8_t* host, std::uintptr_t size) {
  const auto address = reinterpret_cast<std::uintptr_t>(host);
  return host - (address & (size - 1));
}

void compare_memory(const ShadowSide& shadow, memory::GuestMemory& memory,
                    std::vector<std::string>& lines) {
  std::map<std::uint8_t*, std::uint8_t> bytes;  // ascending by host address
  std::map<std::uint8_t, std::uint32_t> words;
  // write_count may cut the list short, which leaves out writes recorded after the compared point;
  // min keeps the loop inside the list.
  const std::size_t count = std::min(shadow.write_count, shadow.writes.list.size());
  for (std::size_t i = 0; i < count; ++i) {
    const ShadowWrite& w = shadow.writes.list[i];
    if (w.kind == ShadowWrite::Kind::Ram) {
      bytes[w.host] = w.value;
      continue;
    }
    if (w.index >= memory::HOST_MAILBOX_WORDS) base::fatal("a shadow mailbox write past word 7");
    auto [it, fresh] = words.try_emplace(w.index, 0);
    // The first write to a word seeds it with the recorded old value, so lanes the shadow leaves
    // alone keep their former bytes in the whole-word comparison.
    if (fresh) {
      const auto old = shadow.writes.old_mailbox.find(w.index);
      it->second = old != shadow.writes.old_mailbox.end() ? old->second : 0;
    }
    // Replaces one byte lane: 0xAA in lane 2 has shift 16 and turns 0x11223344 into 0x11AA3344.
    const std::uint32_t shift = 8 * w.lane;
    it->second = (it->second & ~(std::uint32_t{0xFF} << shift)) | std::uint32_t{w.value} << shift;
  }
  std::uint8_t* skip_until = nullptr;
  for (const auto& [host, value] : bytes) {
    // The map ascends by address, so one bound is enough to pass over the rest of an excused
    // group. *host is read now and stands for the compiled side.
    if (host < skip_until || *host == value) continue;
    // Eight bytes are tried before four: the low half of a NaN double need not be a NaN single,
    // and would be reported if judged alone.
    if (std::uint8_t* group = aligned_down(host, 8); excused_group(bytes, group, 8)) {
      skip_until = group + 8;
      continue;
    }
    if (std::uint8_t* group = aligned_down(host, 4); excused_group(bytes, group, 4)) {
      skip_until = group + 4;
      continue;
    }
    const auto old = shadow.writes.old_bytes.find(host);
    const std::uint8_t before = old != shadow.writes.old_bytes.end() ? old->second : 0;
    lines.push_back(fmt::format("ram@0x{:X}: before=0x{:02X} shadow=0x{:02X} aot=0x{:02X}",
                                reinterpret_cast<std::uintptr_t>(host), before, value, *host));
  }
  for (const auto& [index, word] : words) {
    const std::uint32_t now = memory.mailbox()[index];
    if (same_word(word, now)) continue;
    lines.push_back(fmt::format("mailbox[{}]: before=0x{:08X} shadow=0x{:08X} aot=0x{:08X}", index,
                                shadow.writes.old_mailbox.at(index), word, now));
  }
}

}  // namespace

// Zeros of opposite sign stay different, 0x00000000 against 0x80000000, since only NaNs are freed
// from bit equality.
bool same_word(std::uint32_t a, std::uint32_t b) {
  return a == b || (is_nan_single(a) && is_nan_single(b));
}

bool same_dword(std::uint64_t a, std::uint64_t b) {
  return a == b || (is_nan_double(a) && is_nan_double(b));
}

// An empty vector means agreement. The checks do not stop at the first difference, so one call
// gathers the lines of all four comparisons.
std::vector<std::string> lockstep_differences(const ShadowSide& shadow,
                                              const castforge::abi::Context& ctx,
                                              std::optional<cpu::CpuExit> aot_exit,
                                              memory::GuestMemory& memory) {
  std::vector<std::string> lines;
  compare_registers(shadow.registers, ctx, lines);
  compare_vfp(shadow.registers, ctx, lines);
  if (!same_exit(shadow.exit, aot_exit)) {
    lines.push_back(
        fmt::format("exit: shadow={} aot={}", optional_exit(shadow.exit), optional_exit(aot_exit)));
  }
  compare_memory(shadow, memory, lines);
  return lines;
}

std::string lockstep_report(std::uint32_t start_pc, bool thumb, std::int64_t block_c,
                            std::uint64_t step_k, const std::vector<std::string>& lines) {
  return fmt::format("LOCKSTEP MISMATCH at start_pc=0x{:08X} (thumb={}, block_c={}, step_k={}): {}",
                     start_pc, thumb, block_c, step_k, fmt::join(lines, "; "));
}

}  // namespace velmor::core::lockstep
