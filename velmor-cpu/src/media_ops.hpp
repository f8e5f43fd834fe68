// The ARMv6 media operations as pure functions over register values: parallel add and subtract
// with their GE bits, saturation, packing, extension, reversal, select, sum of absolute
// differences and the dual and most-significant-word multiplies. The executors decode; these
// compute.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>

namespace velmor::cpu::media {

// ---- Parallel add and subtract ---------------------------------------------------------------

// op2 of the parallel class; 5 and 6 are not operations.
enum class LaneOp : std::uint32_t { Add16 = 0, Asx = 1, Sax = 2, Sub16 = 3, Add8 = 4, Sub8 = 7 };

// op1 bits 1-0 of the parallel class; 0 is not a kind.
enum class LaneKind : std::uint32_t { Plain = 1, Saturating = 2, Halving = 3 };

struct ParallelResult {
  std::uint32_t value = 0;
  std::uint8_t ge = 0;  // GE[3:0]; only the plain kind writes it
  friend bool operator==(const ParallelResult&, const ParallelResult&) = default;
};

namespace detail {

struct Lane {
  std::uint32_t bits;  // the lane's result in its low `width` bits
  bool ge;
};

// One lane at full precision (width + 1 bits, here in an i32), then narrowed by kind.
constexpr Lane lane(std::uint32_t a_field, std::uint32_t b_field, bool subtract, int width,
                    bool is_unsigned, LaneKind kind) {
  const std::uint32_t mask = (1u << width) - 1;
  const std::int32_t sign = 1 << (width - 1);
  const auto value_of = [&](std::uint32_t field) {
    const auto v = static_cast<std::int32_t>(field & mask);
    return is_unsigned ? v : (v ^ sign) - sign;
  };
  const std::int32_t a = value_of(a_field);
  const std::int32_t b = value_of(b_field);
  const std::int32_t full = subtract ? a - b : a + b;
  switch (kind) {
    case LaneKind::Saturating: {
      const std::int32_t lo = is_unsigned ? 0 : -sign;
      const std::int32_t hi = is_unsigned ? static_cast<std::int32_t>(mask) : sign - 1;
      const std::int32_t clamped = full < lo ? lo : (full > hi ? hi : full);
      return {static_cast<std::uint32_t>(clamped) & mask, false};
    }
    case LaneKind::Halving:
      // Arithmetic shift: signed lanes and unsigned differences can be negative.
      return {static_cast<std::uint32_t>(full >> 1) & mask, false};
    default: {
      // Signed lanes and unsigned differences: GE when the result is >= 0; unsigned sums: GE on
      // a carry out of the lane.
      const bool ge =
          (is_unsigned && !subtract) ? full > static_cast<std::int32_t>(mask) : full >= 0;
      return {static_cast<std::uint32_t>(full) & mask, ge};
    }
  }
}

}  // namespace detail

// Rd of S/Q/SH/U/UQ/UH ADD16, ASX, SAX, SUB16, ADD8, SUB8 over Rn and Rm.
constexpr ParallelResult parallel_add_sub(std::uint32_t rn, std::uint32_t rm, bool is_unsigned,
                                          LaneKind kind, LaneOp op) {
  ParallelResult out;
  if (op == LaneOp::Add8 || op == LaneOp::Sub8) {
    for (int i = 0; i < 4; ++i) {
      const detail::Lane l =
          detail::lane(rn >> (8 * i), rm >> (8 * i), op == LaneOp::Sub8, 8, is_unsigned, kind);
      out.value |= l.bits << (8 * i);
      if (l.ge) out.ge |= static_cast<std::uint8_t>(1u << i);
    }
    return out;
  }
  // Halfword lanes: the top lane pairs Rn.hi with Rm.hi, or with Rm.lo for the exchanging forms.
  const bool exchange = op == LaneOp::Asx || op == LaneOp::Sax;
  const std::uint32_t rm_for_top = exchange ? rm : rm >> 16;
  const std::uint32_t rm_for_bottom = exchange ? rm >> 16 : rm;
  const bool top_subtracts = op == LaneOp::Sax || op == LaneOp::Sub16;
  const bool bottom_subtracts = op == LaneOp::Asx || op == LaneOp::Sub16;
  const detail::Lane top = detail::lane(rn >> 16, rm_for_top, top_subtracts, 16, is_unsigned, kind);
  const detail::Lane bottom =
      detail::lane(rn, rm_for_bottom, bottom_subtracts, 16, is_unsigned, kind);
  out.value = top.bits << 16 | bottom.bits;
  out.ge = static_cast<std::uint8_t>((top.ge ? 0xC : 0) | (bottom.ge ? 0x3 : 0));
  return out;
}

// ---- Saturation ------------------------------------------------------------------------------

struct Saturated {
  std::uint32_t value = 0;
  bool saturated = false;  // the value was clamped: the instruction sets Q
  friend bool operator==(const Saturated&, const Saturated&) = default;
};

// Clamp to the signed range of `width` bits, 1 to 32.
constexpr Saturated signed_saturate(std::int64_t value, std::uint32_t width) {
  const std::int64_t hi = (std::int64_t{1} << (width - 1)) - 1;
  const std::int64_t lo = -hi - 1;
  if (value > hi) return {static_cast<std::uint32_t>(hi), true};
  if (value < lo) return {static_cast<std::uint32_t>(lo), true};
  return {static_cast<std::uint32_t>(value), false};
}

// Clamp to [0, 2^width - 1], width 0 to 31.
constexpr Saturated unsigned_saturate(std::int64_t value, std::uint32_t width) {
  const std::int64_t hi = (std::int64_t{1} << width) - 1;
  if (value > hi) return {static_cast<std::uint32_t>(hi), true};
  if (value < 0) return {0, true};
  return {static_cast<std::uint32_t>(value), false};
}

// SSAT16 (signed to `width` bits, 1 to 16) and USAT16 (unsigned to `width` bits, 0 to 15) on
// both signed halfwords of a value.
constexpr Saturated saturate_halves(std::uint32_t value, std::uint32_t width, bool is_unsigned) {
  Saturated out;
  for (int shift : {0, 16}) {
    const std::int64_t half = static_cast<std::int16_t>(static_cast<std::uint16_t>(value >> shift));
    const Saturated s = is_unsigned ? unsigned_saturate(half, width) : signed_saturate(half, width);
    out.value |= (s.value & 0xFFFF) << shift;
    out.saturated = out.saturated || s.saturated;
  }
  return out;
}

// ---- Packing, extension, reversal, select ----------------------------------------------------

// PKHBT: the bottom half of Rn under the top half of Rm << shift.
constexpr std::uint32_t pack_bottom_top(std::uint32_t rn, std::uint32_t rm, std::uint32_t shift) {
  return ((rm << shift) & 0xFFFF0000u) | (rn & 0xFFFF);
}

// PKHTB: the top half of Rn over the bottom half of Rm >> shift (arithmetic; a shift field of 0
// means 32, whose low half equals that of a shift by 31).
constexpr std::uint32_t pack_top_bottom(std::uint32_t rn, std::uint32_t rm, std::uint32_t shift) {
  const int amount = shift == 0 ? 31 : static_cast<int>(shift);
  const auto shifted = static_cast<std::uint32_t>(static_cast<std::int32_t>(rm) >> amount);
  return (rn & 0xFFFF0000u) | (shifted & 0xFFFF);
}

constexpr std::uint32_t sign_extend_byte(std::uint32_t value) {
  return static_cast<std::uint32_t>(static_cast<std::int8_t>(static_cast<std::uint8_t>(value)));
}

constexpr std::uint32_t sign_extend_halfword(std::uint32_t value) {
  return static_cast<std::uint32_t>(static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
}

// The bytes at bits 7-0 and 23-16, each extended into its halfword (XTB16).
constexpr std::uint32_t extend_bytes_to_halves(std::uint32_t value, bool is_signed) {
  if (!is_signed) return value & 0x00FF00FFu;
  return (sign_extend_byte(value >> 16) & 0xFFFF) << 16 | (sign_extend_byte(value) & 0xFFFF);
}

// Two halfword additions with no carry between them.
constexpr std::uint32_t add_halves(std::uint32_t a, std::uint32_t b) {
  return ((a & 0xFFFF0000u) + (b & 0xFFFF0000u)) | ((a + b) & 0xFFFF);
}

constexpr std::uint32_t reverse_bytes(std::uint32_t value) {
  return std::byteswap(value);
}

// REV16: the bytes of each halfword swapped.
constexpr std::uint32_t reverse_bytes_in_halves(std::uint32_t value) {
  return (value & 0xFF00FF00u) >> 8 | (value & 0x00FF00FFu) << 8;
}

// REVSH: the low halfword's bytes swapped, then sign-extended.
constexpr std::uint32_t reverse_signed_halfword(std::uint32_t value) {
  return sign_extend_halfword((value & 0xFF) << 8 | (value >> 8 & 0xFF));
}

constexpr std::uint32_t reverse_bits(std::uint32_t value) {
  value = (value & 0x55555555u) << 1 | (value >> 1 & 0x55555555u);
  value = (value & 0x33333333u) << 2 | (value >> 2 & 0x33333333u);
  value = (value & 0x0F0F0F0Fu) << 4 | (value >> 4 & 0x0F0F0F0Fu);
  return std::byteswap(value);
}

// SEL: byte i from Rn when GE[i] is set, else from Rm.
constexpr std::uint32_t select_bytes(std::uint32_t rn, std::uint32_t rm, std::uint8_t ge) {
  std::uint32_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    if ((ge >> i & 1) != 0) mask |= 0xFFu << (8 * i);
  }
  return (rn & mask) | (rm & ~mask);
}

// USAD8: the sum of the absolute differences of the four unsigned byte pairs.
constexpr std::uint32_t sum_absolute_differences(std::uint32_t rn, std::uint32_t rm) {
  std::uint32_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t a = rn >> (8 * i) & 0xFF;
    const std::uint32_t b = rm >> (8 * i) & 0xFF;
    sum += a > b ? a - b : b - a;
  }
  return sum;
}

// ---- Multiplies ------------------------------------------------------------------------------

// Rn.lo x Rm'.lo +/- Rn.hi x Rm'.hi over signed halves, where Rm' is Rm with its halves swapped
// when `swap` is set.
constexpr std::int64_t dual_product(std::uint32_t rn, std::uint32_t rm, bool swap, bool subtract) {
  const std::uint32_t m = swap ? std::rotr(rm, 16) : rm;
  const std::int64_t low =
      std::int64_t{static_cast<std::int16_t>(rn & 0xFFFF)} * static_cast<std::int16_t>(m & 0xFFFF);
  const std::int64_t high =
      std::int64_t{static_cast<std::int16_t>(rn >> 16)} * static_cast<std::int16_t>(m >> 16);
  return subtract ? low - high : low + high;
}

// SMMLA, SMMLS, SMMUL: the top word of (accumulator << 32) +/- Rn x Rm, rounded when asked.
constexpr std::uint32_t most_significant_multiply(std::uint32_t accumulator, std::uint32_t rn,
                                                  std::uint32_t rm, bool subtract, bool round) {
  const auto product = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(rn)} *
                                                  static_cast<std::int32_t>(rm));
  // Wrapping 64-bit arithmetic: only the top word is kept.
  std::uint64_t value = std::uint64_t{accumulator} << 32;
  value = subtract ? value - product : value + product;
  if (round) value += 0x80000000u;
  return static_cast<std::uint32_t>(value >> 32);
}

}  // namespace velmor::cpu::media
