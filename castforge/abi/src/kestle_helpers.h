/* kestle.h: the interface between recompiled code and the emulator running it. */
#ifndef KESTLE_H
#define KESTLE_H

#include <math.h>
#include <stdint.h>
#include <string.h>

/* The build writes kestle_abi.h's text in place of this line. */
#include "castforge/abi/src/kestle_abi.h"

/* Every rare path (a callback, an exit, a budget running out, a switch of instruction set) is
 * marked unlikely, so that the compiler lays out the direct paths first. */
#if defined(__GNUC__) || defined(__clang__)
#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)
/* A call per access costs as much as the access itself, and big generated functions otherwise
 * make the compiler give up on inlining. */
#define ALWAYS_INLINE inline __attribute__((always_inline))
#define KESTLE_UNUSED __attribute__((unused))
#else
#define LIKELY(x) (x)
#define UNLIKELY(x) (x)
#define ALWAYS_INLINE inline
#define KESTLE_UNUSED
#endif

/* ---- Guest memory through the page tables ---- */

/* A generated function redefines these to locals holding the tables. */
#define READ_PAGES(c) ((c)->read_pages)
#define WRITE_PAGES(c) ((c)->write_pages)

static ALWAYS_INLINE uint8_t mem_read8_in(Context* ctx, uint8_t* const* pages, uint32_t address) {
  uint8_t* page = pages[address >> 12];
  if (LIKELY(page != 0)) return page[address & 0xFFFu];
  return ctx->host->read8(ctx, address);
}

static ALWAYS_INLINE uint16_t mem_read16_in(Context* ctx, uint8_t* const* pages, uint32_t address) {
  uint8_t* page = pages[address >> 12];
  if (LIKELY(page != 0 && (address & 0xFFFu) <= 0xFFEu)) {
    uint16_t value;
    memcpy(&value, page + (address & 0xFFFu), 2);
    return value;
  }
  return ctx->host->read16(ctx, address);
}

static ALWAYS_INLINE uint32_t mem_read32_in(Context* ctx, uint8_t* const* pages, uint32_t address) {
  uint8_t* page = pages[address >> 12];
  if (LIKELY(page != 0 && (address & 0xFFFu) <= 0xFFCu)) {
    uint32_t value;
    memcpy(&value, page + (address & 0xFFFu), 4);
    return value;
  }
  return ctx->host->read32(ctx, address);
}

static ALWAYS_INLINE void mem_write8_in(Context* ctx, uint8_t* const* pages, uint32_t address,
                                        uint8_t value) {
  uint8_t* page = pages[address >> 12];
  if (LIKELY(page != 0)) {
    page[address & 0xFFFu] = value;
    return;
  }
  ctx->host->write8(ctx, address, value);
}

static ALWAYS_INLINE void mem_write16_in(Context* ctx, uint8_t* const* pages, uint32_t address,
                                         uint16_t value) {
  uint8_t* page = pages[address >> 12];
  if (LIKELY(page != 0 && (address & 0xFFFu) <= 0xFFEu)) {
    memcpy(page + (address & 0xFFFu), &value, 2);
    return;
  }
  ctx->host->write16(ctx, address, value);
}

static ALWAYS_INLINE void mem_write32_in(Context* ctx, uint8_t* const* pages, uint32_t address,
                                         uint32_t value) {
  uint8_t* page = pages[address >> 12];
  if (LIKELY(page != 0 && (address & 0xFFFu) <= 0xFFCu)) {
    memcpy(page + (address & 0xFFFu), &value, 4);
    return;
  }
  ctx->host->write32(ctx, address, value);
}

#define mem_read8(c, a) mem_read8_in((c), READ_PAGES(c), (a))
#define mem_read16(c, a) mem_read16_in((c), READ_PAGES(c), (a))
#define mem_read32(c, a) mem_read32_in((c), READ_PAGES(c), (a))
#define mem_write8(c, a, v) mem_write8_in((c), WRITE_PAGES(c), (a), (v))
#define mem_write16(c, a, v) mem_write16_in((c), WRITE_PAGES(c), (a), (v))
#define mem_write32(c, a, v) mem_write32_in((c), WRITE_PAGES(c), (a), (v))

/* The bytes from address when all of them lie on one directly reachable page, else null. The
 * offset and the page are two tests: one combined test becomes a flag-setting instruction and a
 * further test in big functions. */
static ALWAYS_INLINE uint8_t* mem_span_in(uint8_t* const* pages, uint32_t address, uint32_t count) {
  uint32_t offset = address & 0xFFFu;
  if (offset > 0x1000u - count) return 0;
  uint8_t* page = pages[address >> 12];
  if (page == 0) return 0;
  return page + offset;
}

#define mem_read_span(c, a, n) ((const uint8_t*)mem_span_in(READ_PAGES(c), (a), (n)))
#define mem_write_span(c, a, n) mem_span_in(WRITE_PAGES(c), (a), (n))

static ALWAYS_INLINE uint32_t load32(const uint8_t* p) {
  uint32_t value;
  memcpy(&value, p, 4);
  return value;
}

static ALWAYS_INLINE void store32(uint8_t* p, uint32_t value) {
  memcpy(p, &value, 4);
}

/* ---- Condition codes over the context's flags ---- */

#define C_EQ (ctx->z != 0)
#define C_NE (ctx->z == 0)
#define C_CS (ctx->c != 0)
#define C_CC (ctx->c == 0)
#define C_MI (ctx->n != 0)
#define C_PL (ctx->n == 0)
#define C_VS (ctx->v != 0)
#define C_VC (ctx->v == 0)
#define C_HI (ctx->c != 0 && ctx->z == 0)
#define C_LS (ctx->c == 0 || ctx->z != 0)
#define C_GE ((ctx->n != 0) == (ctx->v != 0))
#define C_LT ((ctx->n != 0) != (ctx->v != 0))
#define C_GT (ctx->z == 0 && (ctx->n != 0) == (ctx->v != 0))
#define C_LE (ctx->z != 0 || (ctx->n != 0) != (ctx->v != 0))

/* ---- Integer helpers ---- */

static inline uint32_t ror32(uint32_t value, uint32_t amount) {
  amount &= 31u;
  return amount == 0 ? value : (value >> amount) | (value << (32u - amount));
}

static inline uint32_t saturate(Context* ctx, int64_t value) {
  if (value > INT64_C(2147483647)) {
    ctx->q = 1;
    return 0x7FFFFFFFu;
  }
  if (value < -INT64_C(2147483648)) {
    ctx->q = 1;
    return 0x80000000u;
  }
  return (uint32_t)value;
}

/* Keeps the low 32 bits of a sum, setting q when that loses some. */
static inline uint32_t accumulate(Context* ctx, int64_t value) {
  if (value > INT64_C(2147483647) || value < -INT64_C(2147483648)) ctx->q = 1;
  return (uint32_t)value;
}

#define HALF(value, top) \
  ((int64_t)(int16_t)(uint16_t)((top) ? ((uint32_t)(value) >> 16) : (uint32_t)(value)))

static inline int64_t saturate_signed(int64_t value, int bits, int* saturated) {
  int64_t high = (INT64_C(1) << (bits - 1)) - 1;
  int64_t low = -(INT64_C(1) << (bits - 1));
  if (value > high) {
    *saturated = 1;
    return high;
  }
  if (value < low) {
    *saturated = 1;
    return low;
  }
  return value;
}

static inline int64_t saturate_unsigned(int64_t value, int bits, int* saturated) {
  int64_t high = bits >= 32 ? INT64_C(0xFFFFFFFF) : (INT64_C(1) << bits) - 1;
  if (value > high) {
    *saturated = 1;
    return high;
  }
  if (value < 0) {
    *saturated = 1;
    return 0;
  }
  return value;
}

static inline uint32_t media_saturate(Context* ctx, int64_t value, int bits, int is_unsigned) {
  int saturated = 0;
  int64_t result = is_unsigned ? saturate_unsigned(value, bits, &saturated)
                               : saturate_signed(value, bits, &saturated);
  if (saturated) ctx->q = 1;
  return (uint32_t)result;
}

static inline uint32_t media_saturate16(Context* ctx, uint32_t value, int bits, int is_unsigned) {
  int saturated = 0;
  int64_t low = (int16_t)(uint16_t)value;
  int64_t high = (int16_t)(uint16_t)(value >> 16);
  low = is_unsigned ? saturate_unsigned(low, bits, &saturated)
                    : saturate_signed(low, bits, &saturated);
  high = is_unsigned ? saturate_unsigned(high, bits, &saturated)
                     : saturate_signed(high, bits, &saturated);
  if (saturated) ctx->q = 1;
  return ((uint32_t)low & 0xFFFFu) | (((uint32_t)high & 0xFFFFu) << 16);
}

/* One lane of 8 or 16 bits of a parallel addition or subtraction. */
static inline uint32_t media_lane(uint32_t a, uint32_t b, int width, int sub, int is_signed,
                                  int saturating, int halving, int* ge) {
  uint32_t mask = width == 16 ? 0xFFFFu : 0xFFu;
  int32_t result;
  if (is_signed) {
    int32_t sa = width == 16 ? (int32_t)(int16_t)(uint16_t)a : (int32_t)(int8_t)(uint8_t)a;
    int32_t sb = width == 16 ? (int32_t)(int16_t)(uint16_t)b : (int32_t)(int8_t)(uint8_t)b;
    result = sub ? sa - sb : sa + sb;
    *ge = result >= 0;
  } else {
    int32_t ua = (int32_t)(a & mask);
    int32_t ub = (int32_t)(b & mask);
    result = sub ? ua - ub : ua + ub;
    *ge = sub ? result >= 0 : result > (int32_t)mask;
  }
  int64_t value = result;
  if (halving) {
    value = result >> 1;
  } else if (saturating) {
    int ignored = 0;
    value = is_signed ? saturate_signed(value, width, &ignored)
                      : saturate_unsigned(value, width, &ignored);
  }
  return (uint32_t)value & mask;
}

/* The parallel additions and subtractions by their two operation fields. */
static inline uint32_t media_parallel(Context* ctx, int op1, int op2, uint32_t a, uint32_t b) {
  int is_signed = (op1 & 4) == 0;
  int saturating = (op1 & 3) == 2;
  int halving = (op1 & 3) == 3;
  uint32_t result = 0;
  uint32_t ge = 0;
  if (op2 <= 3) {
    int low_ge = 0;
    int high_ge = 0;
    uint32_t low_b = (op2 == 1 || op2 == 2) ? b >> 16 : b;
    uint32_t high_b = (op2 == 1 || op2 == 2) ? b : b >> 16;
    int low_sub = op2 == 1 || op2 == 3;
    int high_sub = op2 == 2 || op2 == 3;
    uint32_t low = media_lane(a, low_b, 16, low_sub, is_signed, saturating, halving, &low_ge);
    uint32_t high =
        media_lane(a >> 16, high_b, 16, high_sub, is_signed, saturating, halving, &high_ge);
    result = low | (high << 16);
    ge = (low_ge ? 0x3u : 0u) | (high_ge ? 0xCu : 0u);
  } else {
    int sub = op2 == 7;
    for (int i = 0; i < 4; ++i) {
      int lane_ge = 0;
      uint32_t lane =
          media_lane(a >> (8 * i), b >> (8 * i), 8, sub, is_signed, saturating, halving, &lane_ge);
      result |= lane << (8 * i);
      if (lane_ge) ge |= 1u << i;
    }
  }
  if (!saturating && !halving) ctx->ge = (uint8_t)ge;
  return result;
}

/* SEL: byte i from a where GE bit i is set, from b where it is clear. */
static inline uint32_t media_select(Context* ctx, uint32_t a, uint32_t b) {
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t lane = 0xFFu << (8 * i);
    result |= ((ctx->ge >> i) & 1) ? (a & lane) : (b & lane);
  }
  return result;
}

static inline uint32_t add_halves(uint32_t a, uint32_t b) {
  return ((a + b) & 0xFFFFu) | (((a >> 16) + (b >> 16)) << 16);
}

static inline uint32_t media_usad8(uint32_t a, uint32_t b) {
  uint32_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t x = (a >> (8 * i)) & 0xFFu;
    uint32_t y = (b >> (8 * i)) & 0xFFu;
    sum += x > y ? x - y : y - x;
  }
  return sum;
}

static inline uint32_t reverse_bits(uint32_t value) {
  value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
  value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
  value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

/* ---- Shifts by a register; the amount is its bottom byte, 0 leaves the carry alone ---- */

static inline uint32_t shift_lsl(uint32_t value, uint32_t amount, uint8_t* carry) {
  amount &= 0xFFu;
  if (amount == 0) return value;
  if (amount < 32) {
    *carry = (uint8_t)((value >> (32 - amount)) & 1u);
    return value << amount;
  }
  *carry = amount == 32 ? (uint8_t)(value & 1u) : 0;
  return 0;
}

static inline uint32_t shift_lsr(uint32_t value, uint32_t amount, uint8_t* carry) {
  amount &= 0xFFu;
  if (amount == 0) return value;
  if (amount < 32) {
    *carry = (uint8_t)((value >> (amount - 1)) & 1u);
    return value >> amount;
  }
  *carry = amount == 32 ? (uint8_t)(value >> 31) : 0;
  return 0;
}

static inline uint32_t shift_asr(uint32_t value, uint32_t amount, uint8_t* carry) {
  amount &= 0xFFu;
  if (amount == 0) return value;
  if (amount < 32) {
    *carry = (uint8_t)((value >> (amount - 1)) & 1u);
    return (uint32_t)((int32_t)value >> amount);
  }
  *carry = (uint8_t)(value >> 31);
  return (uint32_t)((int32_t)value >> 31);
}

static inline uint32_t shift_ror(uint32_t value, uint32_t amount, uint8_t* carry) {
  amount &= 0xFFu;
  if (amount == 0) return value;
  amount &= 31u;
  if (amount == 0) {
    *carry = (uint8_t)(value >> 31);
    return value;
  }
  *carry = (uint8_t)((value >> (amount - 1)) & 1u);
  return (value >> amount) | (value << (32 - amount));
}

/* ---- VFP registers, flush to zero, comparisons and conversions ---- */

#define FPSCR_FZ (1u << 24)
/* The short vector length, zero when an instruction works on one register. */
#define FPSCR_LEN (7u << 16)
/* A generated function redefines this to a local, along with the VFP registers it uses. */
#define FPSCR(c) (*(c)->fpscr)

static ALWAYS_INLINE float vfp_from_s(uint32_t bits) {
  float value;
  memcpy(&value, &bits, 4);
  return value;
}

static ALWAYS_INLINE double vfp_from_d(uint32_t low, uint32_t high) {
  uint64_t bits = ((uint64_t)high << 32) | low;
  double value;
  memcpy(&value, &bits, 8);
  return value;
}

#if defined(__GNUC__) && !defined(__clang__)
/* gcc turns a flush written inline into conditional moves on an integer copy of every result;
 * out of line it stays a branch, taken only for a zero or a subnormal. */
__attribute__((noinline, cold)) KESTLE_UNUSED static uint32_t vfp_flush_s(uint32_t bits) {
  return bits & 0x80000000u;
}
__attribute__((noinline, cold)) KESTLE_UNUSED static uint64_t vfp_flush_d(uint64_t bits) {
  return bits & UINT64_C(0x8000000000000000);
}
#define KESTLE_FLUSH_S(bits) vfp_flush_s(bits)
#define KESTLE_FLUSH_D(bits) vfp_flush_d(bits)
#else
#define KESTLE_FLUSH_S(bits) ((bits) & 0x80000000u)
#define KESTLE_FLUSH_D(bits) ((bits) & UINT64_C(0x8000000000000000))
#endif

/* A zero keeps its sign either way, so the exponent alone decides. */
static ALWAYS_INLINE uint32_t vfp_to_s_in(uint32_t fpscr, float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  if (UNLIKELY((fpscr & FPSCR_FZ) != 0 && (bits & 0x7F800000u) == 0)) bits = KESTLE_FLUSH_S(bits);
  return bits;
}

static ALWAYS_INLINE uint64_t vfp_to_d_in(uint32_t fpscr, double value) {
  uint64_t bits;
  memcpy(&bits, &value, 8);
  if (UNLIKELY((fpscr & FPSCR_FZ) != 0 && (bits & UINT64_C(0x7FF0000000000000)) == 0)) {
    bits = KESTLE_FLUSH_D(bits);
  }
  return bits;
}

#define vfp_to_s(c, value) vfp_to_s_in(FPSCR(c), (value))
#define vfp_to_d(c, value) vfp_to_d_in(FPSCR(c), (value))

#define VFP_SET_D(low, high, value)                 \
  do {                                              \
    uint64_t kestle_bits_ = vfp_to_d(ctx, (value)); \
    (low) = (uint32_t)kestle_bits_;                 \
    (high) = (uint32_t)(kestle_bits_ >> 32);        \
  } while (0)

/* For code written by hand. */
static ALWAYS_INLINE float vfp_s(Context* ctx, int reg) {
  return vfp_from_s(ctx->vfp[reg]);
}

static ALWAYS_INLINE double vfp_d(Context* ctx, int reg) {
  return vfp_from_d(ctx->vfp[2 * reg], ctx->vfp[2 * reg + 1]);
}

static ALWAYS_INLINE void vfp_set_s(Context* ctx, int reg, float value) {
  ctx->vfp[reg] = vfp_to_s_in(*ctx->fpscr, value);
}

static ALWAYS_INLINE void vfp_set_d(Context* ctx, int reg, double value) {
  uint64_t bits = vfp_to_d_in(*ctx->fpscr, value);
  ctx->vfp[2 * reg] = (uint32_t)bits;
  ctx->vfp[2 * reg + 1] = (uint32_t)(bits >> 32);
}

/* fpscr with N Z C V of the comparison; singles are compared as doubles. */
static inline uint32_t vfp_compared(uint32_t fpscr, double a, double b) {
  uint32_t nzcv;
  if (isnan(a) || isnan(b)) {
    nzcv = 0x3u;
  } else if (a == b) {
    nzcv = 0x6u;
  } else if (a < b) {
    nzcv = 0x8u;
  } else {
    nzcv = 0x2u;
  }
  return (fpscr & 0x0FFFFFFFu) | (nzcv << 28);
}

#define vfp_compare(c, a, b) (FPSCR(c) = vfp_compared(FPSCR(c), (a), (b)))

static inline uint32_t vfp_to_s32(double value) {
  if (isnan(value)) return 0;
  if (value >= 2147483647.0) return 0x7FFFFFFFu;
  if (value <= -2147483648.0) return 0x80000000u;
  return (uint32_t)(int32_t)value;
}

static inline uint32_t vfp_to_u32(double value) {
  if (isnan(value)) return 0;
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  if (value <= 0.0) return 0;
  return (uint32_t)value;
}

/* Arithmetic numbered the way the code generator passes it; acc is the destination's old
 * value. Singles' ops 9 to 11 never get here: any other number is the square root. */
static inline float vfp_apply_s(int op, float a, float b, float acc) {
  switch (op) {
    case 0:
      return acc + a * b;
    case 1:
      return acc - a * b;
    case 2:
      return -acc + a * b;
    case 3:
      return -acc - a * b;
    case 4:
      return a * b;
    case 5:
      return -(a * b);
    case 6:
      return a + b;
    case 7:
      return a - b;
    case 8:
      return a / b;
    default:
      return sqrtf(b);
  }
}

static inline double vfp_apply_d(int op, double a, double b, double acc) {
  switch (op) {
    case 0:
      return acc + a * b;
    case 1:
      return acc - a * b;
    case 2:
      return -acc + a * b;
    case 3:
      return -acc - a * b;
    case 4:
      return a * b;
    case 5:
      return -(a * b);
    case 6:
      return a + b;
    case 7:
      return a - b;
    case 8:
      return a / b;
    case 9:
      return b;
    case 10:
      return fabs(b);
    case 11:
      return -b;
    default:
      return sqrt(b);
  }
}

/* ---- Short vectors ---- */

/* The register reg stands for on step i, going around its bank. */
static inline int vfp_step(int reg, int bank, int i, int stride) {
  return (reg & ~(bank - 1)) + (reg + i * stride) % bank;
}

/* One VFP data operation over a short vector as fpscr shapes it, on the context's registers. */
KESTLE_UNUSED static void vfp_vector(Context* ctx, int op, int wide, int d, int n, int m) {
  uint32_t fpscr = *ctx->fpscr;
  int length = (int)((fpscr >> 16) & 7u) + 1;
  int stride = ((fpscr >> 20) & 3u) == 3u ? 2 : 1;
  int bank = wide ? 4 : 8;
  for (int i = 0; i < length; ++i) {
    int dd = vfp_step(d, bank, i, stride);
    int nn = vfp_step(n, bank, i, stride);
    int mm = m < bank ? m : vfp_step(m, bank, i, stride);
    if (wide) {
      dd &= 15;
      nn &= 15;
      mm &= 15;
      if (op >= 9 && op <= 11) {
        /* The words may be two singles that read as a subnormal double: moved, never
         * flushed. */
        uint32_t high = ctx->vfp[2 * mm + 1];
        if (op == 10) high &= 0x7FFFFFFFu;
        if (op == 11) high ^= 0x80000000u;
        ctx->vfp[2 * dd] = ctx->vfp[2 * mm];
        ctx->vfp[2 * dd + 1] = high;
      } else {
        vfp_set_d(ctx, dd, vfp_apply_d(op, vfp_d(ctx, nn), vfp_d(ctx, mm), vfp_d(ctx, dd)));
      }
    } else if (op >= 9 && op <= 11) {
      uint32_t bits = ctx->vfp[mm];
      if (op == 10) bits &= 0x7FFFFFFFu;
      if (op == 11) bits ^= 0x80000000u;
      ctx->vfp[dd] = bits;
    } else {
      vfp_set_s(ctx, dd, vfp_apply_s(op, vfp_s(ctx, nn), vfp_s(ctx, mm), vfp_s(ctx, dd)));
    }
  }
}

/* ---- Control: returns, calls, jumps, the budget, supervisor calls, the interpreter ---- */

/* A generated function that keeps registers in locals redefines both. */
#define SYNC_OUT() \
  do {             \
  } while (0)
#define SYNC_IN() \
  do {            \
  } while (0)

#define RETURN() \
  do {           \
    SYNC_OUT();  \
    return;      \
  } while (0)

/* A short vector works on the registers in the context. */
#define VFP_VECTOR(c, ...)        \
  do {                            \
    SYNC_OUT();                   \
    vfp_vector((c), __VA_ARGS__); \
    SYNC_IN();                    \
  } while (0)

/* The caller has put the callee's address into r15, where the host carries on after an
 * unwind. */
#define CALL(code)                                     \
  do {                                                 \
    SYNC_OUT();                                        \
    if (UNLIKELY(++ctx->depth > KESTLE_DEPTH_LIMIT)) { \
      --ctx->depth;                                    \
      ctx->exit = EXIT_UNWIND;                         \
      return;                                          \
    }                                                  \
    (code)(ctx);                                       \
    --ctx->depth;                                      \
    if (UNLIKELY(ctx->exit != EXIT_NONE)) return;      \
    SYNC_IN();                                         \
  } while (0)

/* Runs whatever code the host has for r15. */
static inline void kestle_call(Context* ctx) {
  Code code = ctx->host->lookup(ctx, ctx->r[15] | (ctx->thumb ? 1u : 0u));
  if (UNLIKELY(code == 0)) {
    ctx->exit = EXIT_UNWIND;
    return;
  }
  code(ctx);
}

/* Anything but a plain return to the next instruction goes through dispatch. */
#define RETURNED(address)                                       \
  do {                                                          \
    if (UNLIKELY(ctx->r[15] != (address) || ctx->thumb != 0)) { \
      target = ctx->r[15];                                      \
      goto dispatch;                                            \
    }                                                           \
  } while (0)

#define RETURNED_T(address)                                     \
  do {                                                          \
    if (UNLIKELY(ctx->r[15] != (address) || ctx->thumb == 0)) { \
      target = ctx->r[15];                                      \
      goto dispatch;                                            \
    }                                                           \
  } while (0)

#define RETURN_TO(value)                                       \
  do {                                                         \
    uint32_t kestle_to_ = (value);                             \
    SYNC_OUT();                                                \
    ctx->thumb = (uint8_t)(kestle_to_ & 1u);                   \
    ctx->r[15] = kestle_to_ & ((kestle_to_ & 1u) ? ~1u : ~3u); \
    return;                                                    \
  } while (0)

#define RETURN_TO_A(value)           \
  do {                               \
    uint32_t kestle_to_ = (value);   \
    SYNC_OUT();                      \
    if (UNLIKELY(kestle_to_ & 1u)) { \
      ctx->thumb = 1;                \
      ctx->r[15] = kestle_to_ & ~1u; \
    } else {                         \
      ctx->r[15] = kestle_to_ & ~3u; \
    }                                \
    return;                          \
  } while (0)

#define RETURN_TO_T(value)              \
  do {                                  \
    uint32_t kestle_to_ = (value);      \
    SYNC_OUT();                         \
    if (UNLIKELY(!(kestle_to_ & 1u))) { \
      ctx->thumb = 0;                   \
      ctx->r[15] = kestle_to_ & ~3u;    \
    } else {                            \
      ctx->r[15] = kestle_to_ & ~1u;    \
    }                                   \
    return;                             \
  } while (0)

/* Dispatch can lead anywhere, so the context is made complete first. */
#define JUMP_TO(value)                                     \
  do {                                                     \
    uint32_t kestle_to_ = (value);                         \
    SYNC_OUT();                                            \
    ctx->thumb = (uint8_t)(kestle_to_ & 1u);               \
    target = kestle_to_ & ((kestle_to_ & 1u) ? ~1u : ~3u); \
    goto dispatch;                                         \
  } while (0)

/* A generated function redefines this to a local kept with the registers. */
#define BUDGET_LEFT ctx->budget

/* The budget never goes below zero: a charge that does not fit is taken back, and svc names
   the block's size, so the host can give a budget that runs it. */
#define BUDGET(address, count)       \
  do {                               \
    BUDGET_LEFT -= (count);          \
    if (UNLIKELY(BUDGET_LEFT < 0)) { \
      BUDGET_LEFT += (count);        \
      SYNC_OUT();                    \
      ctx->r[15] = (address);        \
      ctx->svc = (uint32_t)(count);  \
      ctx->exit = EXIT_BUDGET;       \
      return;                        \
    }                                \
  } while (0)

/* Each way out stores what its blocks need. */
#define BLOCK_TO(address, count, way) \
  do {                                \
    BUDGET_LEFT -= (count);           \
    if (UNLIKELY(BUDGET_LEFT < 0)) {  \
      BUDGET_LEFT += (count);         \
      ctx->svc = (uint32_t)(count);   \
      resume = (address);             \
      goto way;                       \
    }                                 \
  } while (0)

/* The way out that stores everything. */
#define BLOCK(address, count) BLOCK_TO(address, count, out_of_budget)

#define OUT_OF_BUDGET_AT(way) \
  way:                        \
  do {                        \
    SYNC_OUT();               \
    ctx->r[15] = resume;      \
    ctx->exit = EXIT_BUDGET;  \
    return;                   \
  } while (0)

#define OUT_OF_BUDGET() OUT_OF_BUDGET_AT(out_of_budget)

#define SVC(next, number) \
  do {                    \
    SYNC_OUT();           \
    ctx->r[15] = (next);  \
    ctx->svc = (number);  \
    ctx->exit = EXIT_SVC; \
    return;               \
  } while (0)

#define INTERPRET(address, opcode)                  \
  do {                                              \
    SYNC_OUT();                                     \
    ctx->host->interpret(ctx, (address), (opcode)); \
    if (UNLIKELY(ctx->exit != EXIT_NONE)) return;   \
    SYNC_IN();                                      \
  } while (0)

/* Entered at another address than its start: a stale function leaves before any guest
 * instruction runs. Its registers only went into locals, so nothing is put back. */
#define STALE_CHECK(flag)    \
  if (UNLIKELY(flag)) {      \
    ctx->exit = EXIT_UNWIND; \
    return;                  \
  }

/* ---- Overrides: hand-written functions run instead of generated ones ---- */

#define KESTLE_OVERRIDE(address) void override_##address(Context* ctx)
#define KESTLE_OVERRIDE_IN(module, offset) void override_##module##_##offset(Context* ctx)
/* The generated function an override replaces, to run with CALL. */
#define KESTLE_ORIGINAL(address) original_##address
#define KESTLE_ORIGINAL_IN(module, offset) original_##module##_##offset

#endif
