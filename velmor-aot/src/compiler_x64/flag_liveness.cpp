#include "velmor-aot/src/compiler_x64/flag_liveness.hpp"

#include <optional>

#include "velmor-aot/src/discover/classify.hpp"
#include "velmor-base/src/bytes.hpp"

namespace velmor::aot::compiler_x64 {

namespace {

constexpr FlagUse READS_ALL{};
constexpr FlagUse NONE{0, 0};
constexpr std::uint8_t NZ = FLAG_N | FLAG_Z;
constexpr std::uint8_t NZCV = FLAGS_ALL;

constexpr std::uint32_t bits(std::uint32_t word, int high, int low) {
  return (word >> low) & ((1u << (high - low + 1)) - 1);
}

// Data processing with a register or immediate operand.
FlagUse arm_data_processing(std::uint32_t word) {
  const std::uint32_t op = bits(word, 24, 21);
  const bool s = bits(word, 20, 20) != 0;
  const bool compare = op >= 8 && op <= 11;
  if (!compare && bits(word, 15, 12) == 15) return READS_ALL;
  if (compare && !s) return READS_ALL;  // the status-register space
  const bool logical = op == 0 || op == 1 || op == 8 || op == 9 || op >= 12;
  FlagUse use = NONE;
  // ADC, SBC, RSC and RRX read C; a logical operation with S may keep it.
  if (op == 5 || op == 6 || op == 7) use.reads |= FLAG_C;
  if (bits(word, 25, 25) == 0 && bits(word, 11, 4) == 0x06) use.reads |= FLAG_C;
  if (s && logical) use.reads |= FLAG_C;
  if (s) use.writes = logical ? NZ : NZCV;
  return use;
}

FlagUse arm_group0_extra(std::uint32_t word) {
  if (bits(word, 27, 24) == 0 && bits(word, 7, 4) == 0x9) {
    // MUL, MLA and the long forms: N and Z with S; UMAAL never; no r15 anywhere.
    const std::uint32_t op = bits(word, 23, 21);
    if (op == 3) return READS_ALL;
    for (const int at : {0, 8, 12, 16}) {
      if (bits(word, at + 3, at) == 15) return READS_ALL;
    }
    return {0, bits(word, 20, 20) != 0 && op != 2 ? NZ : std::uint8_t{0}};
  }
  const std::uint32_t sh = bits(word, 6, 5);
  const bool load = bits(word, 20, 20) != 0;
  // LDRH, STRH, LDRSB and LDRSH off any base but r15.
  if (sh == 0 || (!load && sh != 1)) return READS_ALL;
  if (bits(word, 15, 12) == 15 || bits(word, 19, 16) == 15) return READS_ALL;
  return NONE;
}

FlagUse arm_unconditional(std::uint32_t word) {
  const std::uint32_t rn = bits(word, 19, 16);
  const std::uint32_t rd = bits(word, 15, 12);
  const bool load = bits(word, 20, 20) != 0;
  switch (bits(word, 27, 25)) {
    case 0b000:
      if (bits(word, 4, 4) != 0 && bits(word, 7, 7) != 0) return arm_group0_extra(word);
      return arm_data_processing(word);
    case 0b001:
      return arm_data_processing(word);
    case 0b011:
      if (bits(word, 4, 4) != 0) return READS_ALL;  // media
      [[fallthrough]];
    case 0b010: {
      const bool writeback = bits(word, 24, 24) == 0 || bits(word, 21, 21) != 0;
      if ((load && rd == 15) || (writeback && rn == 15)) return READS_ALL;
      // A register offset shifted by RRX reads C.
      if (bits(word, 25, 25) != 0 && bits(word, 11, 4) == 0x06) return {FLAG_C, 0};
      return NONE;
    }
    case 0b100: {
      const std::uint32_t list = bits(word, 15, 0);
      if (bits(word, 22, 22) != 0 || list == 0 || rn == 15 || (load && (list & 0x8000) != 0)) {
        return READS_ALL;
      }
      return NONE;
    }
    default:
      return READS_ALL;
  }
}

FlagUse thumb_register_op(std::uint16_t half) {
  switch (bits(half, 9, 6)) {
    case 2:  // LSL, LSR, ASR, ROR by a register: C kept for a shift by 0
    case 3:
    case 4:
    case 7:
      return {FLAG_C, NZ | FLAG_C};
    case 5:  // ADC, SBC
    case 6:
      return {FLAG_C, NZCV};
    case 9:  // NEG, CMP, CMN
    case 10:
    case 11:
      return {0, NZCV};
    default:  // AND, EOR, TST, ORR, MUL, BIC, MVN
      return {0, NZ};
  }
}

// Group 1011: SP adjustments, extensions, PUSH and POP without r15, REV.
FlagUse thumb_miscellaneous(std::uint16_t half) {
  const std::uint32_t op = bits(half, 11, 8);
  if (op == 0x0 || op == 0x2) return NONE;
  if (op == 0x4 || op == 0x5) return bits(half, 8, 0) != 0 ? NONE : READS_ALL;
  if (op == 0xC) return bits(half, 7, 0) != 0 ? NONE : READS_ALL;
  if (op == 0xA && bits(half, 7, 6) != 2) return NONE;
  return READS_ALL;
}

}  // namespace

FlagUse arm_flag_use(std::uint32_t word) {
  const std::uint32_t cond = word >> 28;
  if (cond == 14) return arm_unconditional(word);
  // A condition reads flags; what the instruction writes it may not.
  return READS_ALL;
}

FlagUse thumb_flag_use(std::uint16_t half) {
  switch (half >> 12) {
    case 0x0:
    case 0x1:
      if (bits(half, 12, 11) == 3) return {0, NZCV};  // ADD, SUB
      // LSL #0 keeps C.
      return {0,
              bits(half, 12, 11) == 0 && bits(half, 10, 6) == 0 ? NZ : std::uint8_t{NZ | FLAG_C}};
    case 0x2:
    case 0x3:
      return {0, bits(half, 12, 11) == 0 ? NZ : NZCV};  // MOV; CMP, ADD, SUB
    case 0x4:
      if (bits(half, 11, 10) == 0) return thumb_register_op(half);
      if (bits(half, 11, 10) == 1) {
        const std::uint32_t op = bits(half, 9, 8);
        const std::uint32_t rd = bits(half, 2, 0) | (bits(half, 7, 7) << 3);
        if (op == 1) return {0, NZCV};  // CMP
        if (op == 3 || rd == 15) return READS_ALL;
        return NONE;  // ADD, MOV
      }
      return NONE;  // LDR from a literal
    case 0x5:
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9:
    case 0xA:
      return NONE;  // loads, stores and ADD to SP or PC
    case 0xB:
      return thumb_miscellaneous(half);
    case 0xC:
      return bits(half, 7, 0) != 0 ? NONE : READS_ALL;
    default:
      return READS_ALL;
  }
}

std::vector<std::uint8_t> dead_flags_after(const discover::CodeSegment& text,
                                           std::span<const std::uint32_t> owned,
                                           const std::set<std::uint32_t>& labels, bool thumb) {
  const auto read = [&text](std::uint32_t address,
                            std::uint32_t length) -> std::optional<std::uint32_t> {
    if (!text.contains(address, length)) return std::nullopt;
    const std::uint8_t* at = text.bytes.data() + (address - text.base);
    return length == 4 ? base::load_le<std::uint32_t>(at) : base::load_le<std::uint16_t>(at);
  };
  std::vector<std::uint8_t> dead(owned.size(), 0);
  std::uint8_t live = FLAGS_ALL;  // after the instruction at i
  for (std::size_t i = owned.size(); i-- > 0;) {
    const std::uint32_t address = owned[i];
    FlagUse use = READS_ALL;
    std::uint32_t length = 4;
    if (thumb) {
      const std::optional<std::uint32_t> half = read(address, 2);
      const std::optional<std::uint32_t> next = read(address + 2, 2);
      if (half) {
        std::optional<std::uint16_t> second;
        if (next) second = static_cast<std::uint16_t>(*next);
        length = discover::classify_thumb_insn(static_cast<std::uint16_t>(*half), second, address)
                     .length;
        if (length == 2) use = thumb_flag_use(static_cast<std::uint16_t>(*half));
      }
    } else if (const std::optional<std::uint32_t> word = read(address, 4)) {
      use = arm_flag_use(*word);
    }
    const bool block_ends =
        i + 1 == owned.size() || owned[i + 1] != address + length || labels.contains(owned[i + 1]);
    if (block_ends) live = FLAGS_ALL;
    dead[i] = static_cast<std::uint8_t>(~live & FLAGS_ALL);
    live = static_cast<std::uint8_t>((live & ~use.writes) | use.reads);
  }
  return dead;
}

}  // namespace velmor::aot::compiler_x64
