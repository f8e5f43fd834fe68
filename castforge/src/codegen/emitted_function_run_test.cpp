// An emitted Thumb function compiled by gcc and by clang-19 and entered by hand: at its start in
// ARM state it passes the entry check and runs as Thumb; at a later block in ARM state it skips the
// switch and hands the address to the host; marked stale it leaves before any instruction runs.
#include <gtest/gtest.h>

#include <string>

#include "castforge/src/codegen/function_emit.hpp"
#include "castforge/testing/codegen/c_build_test_support.hpp"

namespace castforge::codegen {
namespace {

const char* const DRIVER = R"driver(
#include <stdio.h>

static uint32_t interpreted[8];
static int interpret_count;
static uint32_t looked_up = 0xFFFFFFFFu;

static void on_interpret(Context *c, uint32_t a, uint32_t o) {
  (void)c; (void)o;
  if (interpret_count < 8) interpreted[interpret_count] = a;
  ++interpret_count;
}
static Code on_lookup(Context *c, uint32_t a) { (void)c; looked_up = a; return 0; }
static const Host host = {0, 0, 0, 0, 0, 0, on_interpret, on_lookup};

static void enter(uint32_t r15, uint8_t thumb) {
  Context ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.host = &host;
  ctx.budget = 100;
  ctx.r[15] = r15;
  ctx.thumb = thumb;
  interpret_count = 0;
  looked_up = 0xFFFFFFFFu;
  t_00100000(&ctx);
  printf("%u %d %08X %08X %d\n", ctx.exit, interpret_count,
         interpret_count > 0 ? interpreted[0] : 0, looked_up, ctx.budget);
}

int main(void) {
  enter(0x00100000u, 0);
  enter(0x00100004u, 0);
  enter(0x00100004u, 1);
  kestle_stale[0] = 1;
  kestle_starts[0] = NO_START;
  enter(0x00100000u, 1);
  return 0;
}
)driver";

class EmittedFunctionRun : public ::testing::TestWithParam<const char*> {};

TEST_P(EmittedFunctionRun, ThumbFunctionEntriesInEitherStateAndWhenStale) {
  // Three halfwords of the 0xB1 hole, left to the interpreter, with a block at 0x00100004.
  const std::vector<std::uint8_t> code = {0x01, 0xB1, 0x02, 0xB1, 0x03, 0xB1};
  discover::DiscoveredFunction f{
      {0x00100000, 0x00100002, 0x00100004}, {0x00100000, 0x00100004}, 1, 0};
  const CallNames names;
  std::vector<std::uint32_t> interpreted;
  FunctionEmitContext ctx{f.blocks, names, "", interpreted, false};
  std::string source =
      "#include \"kestle.h\"\n"
      "KESTLE_HIDDEN uint32_t kestle_starts[1] = {0x00100000u};\n"
      "KESTLE_HIDDEN uint8_t kestle_stale[1];\n";
  emit_function(source, code, 0x00100000, ctx, 0x00100000, f, 0);
  source += DRIVER;

  const testing::CScratch scratch;
  const auto program =
      scratch.compile(GetParam(), {"-std=c11", "-O2"}, {scratch.write("thumb.c", source)}, "thumb");
  ASSERT_TRUE(program) << program.error();
  const auto ran = scratch.run({program->string()});
  ASSERT_TRUE(ran) << ran.error();
  // exit, interpreted instructions, the first of them, the address looked up, budget left.
  EXPECT_EQ(*ran,
            "3 3 00100000 00100006 97\n"     // ran as Thumb, then dispatched past its end
            "3 0 00000000 00100004 100\n"    // ARM state at a later block: straight to the host
            "3 1 00100004 00100007 99\n"     // Thumb state: its block's label, Thumb past the end
            "3 0 00000000 FFFFFFFF 100\n");  // stale: nothing runs, nothing is asked
}

INSTANTIATE_TEST_SUITE_P(Compilers, EmittedFunctionRun, ::testing::Values("gcc", "clang-19"),
                         [](const auto& param_info) {
                           return std::string(param_info.param) == "gcc" ? "Gcc" : "Clang";
                         });

}  // namespace
}  // namespace castforge::codegen
