// kestle.h's helpers compiled and run as C by gcc and by clang-19, warnings as errors: the
// page-table accesses and spans, shifts by a register, saturation and the parallel lanes, VFP
// flushing, comparisons, conversions and short vectors, the budget and the call depth.
#include <gtest/gtest.h>

#include <string>

#include "castforge/testing/codegen/c_build_test_support.hpp"

namespace castforge::codegen {
namespace {

// Compiles C programs around kestle.h with two compilers and checks them from outside. This text
// is a whole program: main sets up a Context with two mapped pages and a Host of counting
// callbacks, then calls the helpers with values at their limits. CHECK prints a failed expression
// and carries on, and main returns 1 if there was one, so a single run can report several faults.
// The checks share ctx, vfp, fpscr and the callback count, so their order matters and a new check
// must set the state it depends on. The second test looks at the symbols of an object file instead
// of running it.
const char* const HARNESS = R"harness(
#include <stdio.h>
#include "kestle.h"

static int failures;
#define CHECK(x) do { if (!(x)) { printf("failed: line %d: %s\n", __LINE__, #x); ++failures; } } while (0)

static uint8_t page_a[4096];
static uint8_t page_b[4096];
static uint8_t *pages[1u << 20];
static int callbacks;

static uint8_t cb_read8(Context *c, uint32_t a) { (void)c; (void)a; ++callbacks; return 0xAB; }
static uint16_t cb_read16(Context *c, uint32_t a) { (void)c; (void)a; ++callbacks; return 0xABCD; }
static uint32_t cb_read32(Context *c, uint32_t a) { (void)c; (void)a; ++callbacks; return 0xCAFEF00Du; }
static void cb_write8(Context *c, uint32_t a, uint8_t v) { (void)c; (void)a; (void)v; ++callbacks; }
static void cb_write16(Context *c, uint32_t a, uint16_t v) { (void)c; (void)a; (void)v; ++callbacks; }
static void cb_write32(Context *c, uint32_t a, uint32_t v) { (void)c; (void)a; (void)v; ++callbacks; }
static void cb_interpret(Context *c, uint32_t a, uint32_t o) { (void)a; (void)o; c->r[0] += 1; }
static int callee_runs;
static uint32_t callee_depth;
static void callee(Context *c) { ++callee_runs; callee_depth = c->depth; }
static Code cb_lookup(Context *c, uint32_t a) { (void)c; return a == 0x1000u ? callee : 0; }
static const Host host = {cb_read8, cb_read16, cb_read32, cb_write8, cb_write16, cb_write32,
                          cb_interpret, cb_lookup};

static void call_once(Context *ctx) { CALL(callee); ctx->r[1] = 1; }
static void call_nowhere(Context *ctx) { CALL(kestle_call); ctx->r[1] = 1; }

/* One block of three instructions charged up front, then a return. */
static void charged(Context *ctx) {
  uint32_t target = ctx->r[15], resume = 0;
  (void)target;
  BLOCK(0x00100000u, 3);
  ctx->r[2] = 7;
  RETURN();
  OUT_OF_BUDGET();
}

static uint32_t f_bits(float f) { uint32_t b; memcpy(&b, &f, 4); return b; }
static float bits_f(uint32_t b) { float f; memcpy(&f, &b, 4); return f; }

int main(void) {
  Context ctx;
  memset(&ctx, 0, sizeof ctx);
  uint32_t vfp[32] = {0};
  uint32_t fpscr = 0;
  ctx.read_pages = pages;
  ctx.write_pages = pages;
  ctx.vfp = vfp;
  ctx.fpscr = &fpscr;
  ctx.host = &host;
  pages[0x100] = page_a;
  pages[0x101] = page_b;
  page_a[0xFFC] = 0x11; page_a[0xFFD] = 0x22; page_a[0xFFE] = 0x33; page_a[0xFFF] = 0x44;

  /* Accesses that cross a page go to the host even when both pages are mapped. */
  callbacks = 0;
  CHECK(mem_read32(&ctx, 0x00100FFCu) == 0x44332211u && callbacks == 0);
  CHECK(mem_read32(&ctx, 0x00100FFDu) == 0xCAFEF00Du && callbacks == 1);
  CHECK(mem_read16(&ctx, 0x00100FFEu) == 0x4433u && callbacks == 1);
  CHECK(mem_read16(&ctx, 0x00100FFFu) == 0xABCDu && callbacks == 2);
  CHECK(mem_read8(&ctx, 0x00100FFFu) == 0x44u && callbacks == 2);
  CHECK(mem_read8(&ctx, 0x00200000u) == 0xABu && callbacks == 3);
  mem_write32(&ctx, 0x00101000u, 0x01020304u);
  CHECK(page_b[0] == 0x04 && page_b[3] == 0x01 && callbacks == 3);
  mem_write32(&ctx, 0x00100FFEu, 0);
  mem_write16(&ctx, 0x00100FFFu, 0);
  CHECK(callbacks == 5 && page_a[0xFFF] == 0x44);

  CHECK(mem_span_in(pages, 0x00100FF8u, 8) == page_a + 0xFF8);
  CHECK(mem_span_in(pages, 0x00100FF9u, 8) == 0);
  CHECK(mem_span_in(pages, 0x00200000u, 8) == 0);
  store32(page_b + 1, 0xDEADBEEFu);
  CHECK(load32(page_b + 1) == 0xDEADBEEFu);

  /* Shifts by a register. */
  uint8_t c = 0;
  CHECK(shift_lsl(0x80000001u, 32, &c) == 0 && c == 1);
  CHECK(shift_lsl(0x80000001u, 33, &c) == 0 && c == 0);
  c = 1;
  CHECK(shift_lsl(0x80000001u, 0, &c) == 0x80000001u && c == 1);
  c = 0;
  CHECK(shift_lsl(0x40000000u, 1, &c) == 0x80000000u && c == 0);
  CHECK(shift_lsr(0x80000000u, 32, &c) == 0 && c == 1);
  CHECK(shift_lsr(0x00000003u, 2, &c) == 0 && c == 1);
  CHECK(shift_asr(0x80000000u, 40, &c) == 0xFFFFFFFFu && c == 1);
  CHECK(shift_ror(0x80000001u, 32, &c) == 0x80000001u && c == 1);
  c = 0;
  CHECK(shift_ror(0x80000001u, 256, &c) == 0x80000001u && c == 0);
  CHECK(shift_ror(0x00000001u, 0x101, &c) == 0x80000000u && c == 1);

  /* Saturation and the parallel lanes. */
  int saturated = 0;
  CHECK(saturate_unsigned(INT64_C(0x1FFFFFFFF), 32, &saturated) == INT64_C(0xFFFFFFFF) && saturated);
  ctx.q = 0;
  CHECK(media_saturate16(&ctx, 0x7FFF0001u, 8, 0) == 0x007F0001u && ctx.q == 1);
  ctx.q = 0;
  CHECK(saturate(&ctx, INT64_C(-3000000000)) == 0x80000000u && ctx.q == 1);
  ctx.ge = 0x5;
  CHECK(media_parallel(&ctx, 6, 4, 0xFF00FF00u, 0x01000100u) == 0xFF00FF00u && ctx.ge == 0x5);
  CHECK(media_parallel(&ctx, 3, 0, 0x00040002u, 0x00020002u) == 0x00030002u && ctx.ge == 0x5);
  CHECK(media_parallel(&ctx, 5, 4, 0x000000FFu, 0x00000001u) == 0 && ctx.ge == 0x1);
  CHECK(media_parallel(&ctx, 1, 3, 0x00010005u, 0x00020003u) == 0xFFFF0002u && ctx.ge == 0x3);
  ctx.ge = 0x6;
  CHECK(media_select(&ctx, 0x11223344u, 0xAABBCCDDu) == 0xAA2233DDu);
  CHECK(add_halves(0x0001FFFFu, 0x00010001u) == 0x00020000u);
  CHECK(media_usad8(0x01020304u, 0x04030201u) == 8);
  CHECK(reverse_bits(0x00000001u) == 0x80000000u && reverse_bits(0x12345678u) == 0x1E6A2C48u);
  CHECK(ror32(0x12345678u, 36) == 0x81234567u && ror32(5, 0) == 5);

  /* VFP: comparisons, conversions, flush to zero. */
  CHECK(vfp_compared(0x0000ABCDu, NAN, 1.0) == 0x3000ABCDu);
  CHECK(vfp_compared(0xF0000000u, -0.0, 0.0) == 0x60000000u);
  CHECK(vfp_compared(0, 1.0, 2.0) == 0x80000000u && vfp_compared(0, 2.0, 1.0) == 0x20000000u);
  CHECK(vfp_to_s32(-0.9) == 0 && vfp_to_s32(3e9) == 0x7FFFFFFFu && vfp_to_s32(-3e9) == 0x80000000u);
  CHECK(vfp_to_s32(NAN) == 0 && vfp_to_u32(-1.0) == 0 && vfp_to_u32(5e9) == 0xFFFFFFFFu);
  fpscr = FPSCR_FZ;
  CHECK(vfp_to_s(&ctx, 1e-40f) == 0 && vfp_to_s(&ctx, -1e-40f) == 0x80000000u);
  CHECK(vfp_to_d(&ctx, 1e-310) == 0 && vfp_to_d(&ctx, -0.0) == UINT64_C(0x8000000000000000));
  fpscr = 0;
  CHECK(vfp_to_s(&ctx, 1e-40f) == f_bits(1e-40f));
  /* A VABS of a double whose bits are a subnormal keeps its low word, FZ or not. */
  fpscr = FPSCR_FZ;
  vfp[2] = 0x00000001u; vfp[3] = 0x80000000u;
  vfp_vector(&ctx, 10, 1, 0, 0, 1);
  CHECK(vfp[0] == 0x00000001u && vfp[1] == 0);
  /* Length 2, stride 1: s7 then s0; s15 then s8; m in s0 to s7 stays. */
  fpscr = 1u << 16;
  for (int i = 0; i < 32; ++i) vfp[i] = f_bits((float)i);
  vfp_vector(&ctx, 6, 0, 7, 9, 1);
  CHECK(bits_f(vfp[7]) == 10.0f && bits_f(vfp[0]) == 11.0f && bits_f(vfp[1]) == 1.0f);
  for (int i = 0; i < 32; ++i) vfp[i] = f_bits((float)i);
  vfp_vector(&ctx, 6, 0, 15, 9, 17);
  CHECK(bits_f(vfp[15]) == 26.0f && bits_f(vfp[8]) == 28.0f);
  CHECK(vfp_step(7, 8, 1, 1) == 0 && vfp_step(15, 8, 1, 1) == 8 && vfp_step(9, 8, 3, 2) == 15);
  CHECK(vfp_apply_d(12, 0, 16.0, 0) == 4.0 && vfp_apply_s(2, 2.0f, 3.0f, 1.0f) == 5.0f);

  /* The budget: a charge that does not fit is taken back and leaves at the block. */
  ctx.budget = 3;
  ctx.exit = EXIT_NONE;
  charged(&ctx);
  CHECK(ctx.budget == 0 && ctx.exit == EXIT_NONE && ctx.r[2] == 7);
  ctx.budget = 2;
  ctx.r[2] = 0;
  charged(&ctx);
  CHECK(ctx.budget == 2 && ctx.exit == EXIT_BUDGET && ctx.r[15] == 0x00100000u && ctx.r[2] == 0);
  CHECK(ctx.svc == 3); /* the block's size, for a budget that runs it */

  /* Calls: depth 2047 runs the callee at 2048; depth 2048 unwinds and stays. */
  ctx.exit = EXIT_NONE;
  ctx.depth = 2047;
  call_once(&ctx);
  CHECK(callee_runs == 1 && callee_depth == 2048 && ctx.depth == 2047 && ctx.exit == EXIT_NONE);
  ctx.depth = 2048;
  ctx.r[1] = 0;
  call_once(&ctx);
  CHECK(callee_runs == 1 && ctx.depth == 2048 && ctx.exit == EXIT_UNWIND && ctx.r[1] == 0);
  ctx.exit = EXIT_NONE;
  ctx.depth = 0;
  ctx.r[15] = 0x2000u;
  call_nowhere(&ctx);
  CHECK(ctx.exit == EXIT_UNWIND && ctx.r[1] == 0 && ctx.depth == 0);
  ctx.exit = EXIT_NONE;
  ctx.r[15] = 0x1000u;
  call_nowhere(&ctx);
  CHECK(callee_runs == 2 && callee_depth == 1 && ctx.exit == EXIT_NONE && ctx.r[1] == 1);

  return failures == 0 ? 0 : 1;
}
)harness";

// The parameter is the compiler's command, passed as it stands to CScratch::compile, so each test
// in the suite runs once for each compiler.
class KestleHeader : public ::testing::TestWithParam<const char*> {};

// The page checks show the style of the limits. A 32-bit read at 0x00100FFC takes the last four
// bytes of page 0x100 directly. One at 0x00100FFD would need a byte of page 0x101, so it goes to
// cb_read32 and returns 0xCAFEF00D, although both pages are mapped. The call checks do the same
// for depth: from 2047 the callee runs at 2048, while from 2048 it does not run and the exit
// becomes EXIT_UNWIND.
TEST_P(KestleHeader, HelpersBehaveAsCompiled) {
  const testing::CScratch scratch;
  const auto source = scratch.write("helpers.c", HARNESS);
  // -Werror makes a warning raised by the header fail the test, as generated code includes the
  // same header. -ffp-contract=off stops the compiler from fusing a multiplication and an addition
  // into one operation, which would round once instead of twice and could change the VFP results.
  const auto program = scratch.compile(
      GetParam(), {"-std=c11", "-O2", "-Wall", "-Wextra", "-Werror", "-ffp-contract=off"}, {source},
      "helpers");
  // Stops here on failure, because the next step dereferences program to get its path.
  ASSERT_TRUE(program) << program.error();
  // The budget checks are worth tracing when this run fails. The function charged asks for 3: a
  // budget of 3 drops to 0 and r[2] becomes 7. A budget of 2 is left at 2, with EXIT_BUDGET, the
  // block's address in r[15], the block's size 3 in svc, and r[2] untouched because the body never
  // ran.
  const auto ran = scratch.run({program->string()});
  EXPECT_TRUE(ran) << ran.error();
}

// Under gcc the flush is an out-of-line cold function, under clang the plain test.
TEST_P(KestleHeader, OnlyGccGetsTheColdFlushCall) {
  const testing::CScratch scratch;
  // The wrapper has external linkage, so the compiler must emit it, and with it whatever
  // out-of-line code the header's helper needs. fpscr and v are parameters, so the flush test
  // cannot be decided at compile time.
  const auto source = scratch.write("flush.c",
                                    "#include \"kestle.h\"\n"
                                    "uint32_t flush(uint32_t fpscr, float v) {\n"
                                    "  return vfp_to_s_in(fpscr, v);\n}\n");
  // -c stops before linking, since the source has no main. The optimisation level matters: without
  // inlining, helper functions could show up as symbols under either compiler.
  const auto object = scratch.compile(GetParam(), {"-std=c11", "-O2", "-c", "-Wall", "-Werror"},
                                      {source}, "flush.o");
  ASSERT_TRUE(object) << object.error();
  const auto symbols = scratch.run({"nm", object->string()});
  ASSERT_TRUE(symbols) << symbols.error();
  // The conversion to std::string compares the characters; == on two const char pointers would
  // compare addresses.
  const bool gcc = std::string(GetParam()) == "gcc";
  // Comparing the search result with gcc checks both directions at once: the symbol must be
  // present under gcc and absent under clang-19. The full symbol list is printed on a mismatch.
  EXPECT_EQ(symbols->find("vfp_flush_s") != std::string::npos, gcc) << *symbols;
}

// GoogleTest allows only letters, digits and underscores in these names, so clang-19 cannot serve
// as its own suffix.
INSTANTIATE_TEST_SUITE_P(Compilers, KestleHeader, ::testing::Values("gcc", "clang-19"),
                         [](const auto& param_info) {
                           // Each parameter other than gcc gets the name Clang. A third compiler
                           // needs a name of its own here, because GoogleTest rejects duplicates.
                           return std::string(param_info.param) == "gcc" ? "Gcc" : "Clang";
                         });

}  // namespace
}  // namespace castforge::codegen
