// Compiled straight programs against the scalar and the batch interpreter, the helpers, the
// dump and the driver's log lines and statistics.
#include "velmor-gpu/src/shader/jit/compiled.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/shader/jit/generate.hpp"
#include "velmor-gpu/src/shader/jit/helpers.hpp"
#include "velmor-gpu/testing/shader/batch/batch_test_support.hpp"
#include "velmor-gpu/testing/shader/jit/jit_test_support.hpp"

namespace velmor::gpu::shader::jit {
namespace {

namespace sa = velmor::testing::shader_asm;
using batch::test::first_difference;

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float TINY = std::numeric_limits<float>::denorm_min();
constexpr float LIMIT = std::bit_cast<float>(0x42FFFE01U);  // lit's clamp of y
// The next float after LIMIT, one step past the clamp.
constexpr float ABOVE = std::bit_cast<float>(0x42FFFE02U);

// What the log shows while it lives.
class JitLogCapture {
 public:
  // The filter is set to info because compile logs both its success and its refusal at that level.
  // GoogleTest allows one stderr capture at a time, so two of these must not overlap.
  JitLogCapture() {
    log::set_filter("info");
    ::testing::internal::CaptureStderr();
  }
  ~JitLogCapture() {
    // A capture left open would break the next one, so when take was not reached, as after a
    // failed ASSERT, it is ended here and its text dropped.
    if (!taken_) static_cast<void>(::testing::internal::GetCapturedStderr());
    const char* env = std::getenv("VELMOR_LOG");
    log::set_filter(env != nullptr ? env : "info");
  }
  JitLogCapture(const JitLogCapture&) = delete;
  JitLogCapture& operator=(const JitLogCapture&) = delete;
  // Ends the capture, so call it at most once; the destructor then leaves the capture alone.
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// A unit with the program, its uniforms c0-c95 = (n, n + 0.25, n + 0.5, n + 0.75).
ShaderUnit unit_of(std::string_view source, bool empty_masks = false) {
  sa::Assembled assembled = sa::assemble_or_die(source);
  // Clears only the write mask in the low four bits; swizzles and negations stay as assembled.
  if (empty_masks) {
    for (auto& d : assembled.descriptors) d &= ~0xFU;
  }
  ShaderUnit unit;
  sa::load(unit, assembled);
  // No two components share a value, so a read of the wrong register or component shows: 10.5 can
  // only be c10.z. Quarters are exact in a float, which keeps the comparison free of rounding.
  for (std::size_t n = 0; n < FLOAT_UNIFORMS; ++n) {
    const auto f = static_cast<float>(n);
    unit.float_uniforms[n] = {f, f + 0.25F, f + 0.5F, f + 0.75F};
  }
  // Comes last, when code, descriptors and uniforms are in place; the tests take unit.decoded only
  // after it.
  unit.prepare();
  return unit;
}

// Vertex i takes lane i of each column: v0 from `v0`, v1 from `v1`, v2 from `v2`.
std::vector<Registers> lanes_of(const std::array<Vec4, 4>& v0, const std::array<Vec4, 4>& v1 = {},
                                const std::array<Vec4, 4>& v2 = {}) {
  // Four vertices fill exactly one compiled group, so such a run has a single result. Columns and
  // lanes left out are zero vectors.
  std::vector<Registers> in(4);
  for (std::size_t i = 0; i < 4; ++i) {
    in[i][0] = v0[i];
    in[i][1] = v1[i];
    in[i][2] = v2[i];
  }
  return in;
}

// One row of the table below. The result is the answer expected from the compiled function for the
// whole group, and an entry other than 0 replaces the unit's entry point. The two defaulted fields
// stand last so that most rows can omit them.
struct Case {
  const char* name;
  const char* source;
  std::vector<Registers> inputs;
  std::int32_t result;
  bool empty_masks = false;
  std::uint32_t entry = 0;
};

// Compiled code answers `expected`; when it is 0 its outputs are the scalar ones; the batch
// interpreter, which shades a group given back, always gives the scalar ones.
void expect_engines_agree(const ShaderUnit& unit, const Program& program,
                          std::span<const Registers> in, std::int32_t expected,
                          const std::string& what) {
  // The compiler takes unit.decoded while the scalar run takes the program argument, so callers
  // must pass the same program both ways.
  const auto compiled = compile(unit.decoded, unit.entry_point);
  // A failed ASSERT leaves only this helper; the caller's loop goes on with its next case.
  ASSERT_NE(compiled, nullptr) << what;
  const auto run = test::run_compiled(*compiled, unit, program, in);
  batch::test::Scratch scratch;
  const auto batch = batch::test::shade_batch(unit, in, scratch);
  std::vector<Registers> scalar;
  for (const Registers& v : in) {
    // A new state for each vertex, so that no register value carries over from one vertex to the
    // next.
    ShaderState s;
    s.input = v;
    execute(unit, program, s);
    scalar.push_back(s.output);
  }
  // Only the first group's result is checked, so the input must not exceed four vertices. A wrong
  // answer stops here, before outputs are compared under the wrong assumption.
  ASSERT_EQ(run.results[0], expected) << what;
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(first_difference(program.outputs, batch[i], scalar[i]), "") << what << ", lane " << i;
    // After any other answer the compiled outputs do not count, and only the batch interpreter has
    // to match.
    if (expected == JIT_DONE) {
      EXPECT_EQ(first_difference(program.outputs, run.outputs[i], scalar[i]), "")
          << what << ", lane " << i;
    }
  }
}

// Each row runs one small program on one group of four vertices through the compiled code and both
// interpreters. The function answers once for the group, so a NaN in a single lane is enough to
// give back all four. That is why many rows put the interesting values in one lane and leave the
// others at zero.
TEST(CompiledArithmetic, CasesAgreeWithTheInterpreters) {
  const Vec4 z{};
  // Zero times infinity is NaN: the first row writes it to x and expects 2, while the second masks
  // x out and expects 0. For the relative reads, c10[a0.x] with -11, 86, 0 and 85 reaches c-1,
  // c96, c10 and c95, and the first two read zeros. Likewise c95[a0.y] with 0, 1, -96 and -95
  // reaches c95, c96, c-1 and c0. The word 0x44012345 has the opcode value 0x11, a hole in the
  // opcode table, so the instructions after it must run as if it were not there.
  const std::vector<Case> cases = {
      {"a written zero times infinity gives back", "mul o0, v0, v1\nend",
       lanes_of({Vec4{0, 1, 2, 3}, z, z, z}, {Vec4{INF, 1, 1, 1}, z, z, z}), JIT_NAN},
      {"a masked-out zero times infinity does not", "mul o0.yzw, v0, v1\nend",
       lanes_of({Vec4{0, 1, 2, 3}, z, z, z}, {Vec4{INF, 1, 1, 1}, z, z, z}), JIT_DONE},
      {"a dp4 sum of NaN gives back under an empty mask", "dp4 o0, v0, v1\nend",
       lanes_of({Vec4{NaN, 1, 1, 1}, z, z, z}, {Vec4{1, 1, 1, 1}, z, z, z}), JIT_NAN, true},
      {"dst with NaN in a.z gives back", "dst o0.z, v0, v1\nend",
       lanes_of({z, Vec4{1, 1, NaN, 1}, z, z}, {z, z, z, z}), JIT_NAN},
      {"a0.x out of range reads zeros in its lane",
       "mova a0.x, v2\nmov o0, c10[a0.x]\nmov o1, c0[a0.y]\nend",
       lanes_of({z, z, z, z}, {z, z, z, z},
                {Vec4{-11, 0, 0, 0}, Vec4{86, 0, 0, 0}, Vec4{0, 0, 0, 0}, Vec4{85, 0, 0, 0}}),
       JIT_DONE},
      {"mova of NaN and of +-3e9", "mova a0.xy, v2\nmov o0, c5[a0.x]\nmov o1, c1[a0.y]\nend",
       lanes_of({z, z, z, z}, {z, z, z, z},
                {Vec4{NaN, 3e9F, 0, 0}, Vec4{3e9F, -3e9F, 0, 0}, Vec4{-3e9F, NaN, 0, 0},
                 Vec4{2.9F, -0.5F, 0, 0}}),
       JIT_DONE},
      {"rcp of signed zeros", "rcp o0, v0\nrsq o1, v1\nend",
       lanes_of({Vec4{0.0F, 0, 0, 0}, Vec4{-0.0F, 0, 0, 0}, Vec4{4, 0, 0, 0}, Vec4{-2, 0, 0, 0}},
                {Vec4{0.0F, 0, 0, 0}, Vec4{-0.0F, 0, 0, 0}, Vec4{4, 0, 0, 0}, Vec4{-2, 0, 0, 0}}),
       JIT_DONE},
      {"max, min, sge and slt with NaN sides",
       "max o0, v0, v1\nmin o1, v0, v1\nsge o2, v0, v1\nslt o3, v0, v1\nend",
       lanes_of({Vec4{0, NaN, -0.0F, 0.0F}, Vec4{NaN, NaN, 1, -1}, z, z},
                {Vec4{NaN, 0, 0.0F, -0.0F}, Vec4{NaN, 1, NaN, -1}, z, z}),
       JIT_DONE},
      {"a negated xxxx swizzle", "mov o0, -v0.xxxx\nmov o1, -r3\nend",
       lanes_of({Vec4{1, 2, 3, 4}, Vec4{NaN, 2, 3, 4}, Vec4{0.0F, 1, 1, 1}, Vec4{-0.0F, 1, 1, 1}}),
       JIT_DONE},
      {"dp3 of negative zeros stays negative", "dp3 o0, v0, v1\ndph o1, v0, v1\nend",
       lanes_of({Vec4{-0.0F, -0.0F, -0.0F, 1}, Vec4{1, 2, 3, 4}, z, z},
                {Vec4{1, 1, 1, -0.0F}, Vec4{1, 1, 1, 1}, z, z}),
       JIT_DONE},
      {"an unassigned opcode changes nothing", ".word 0x44012345\nmov o0, r0\nmov o1, v0\nend",
       lanes_of({Vec4{1, 2, 3, 4}, z, z, z}), JIT_DONE},
      {"lit, floor, exp2 and log2 through the helpers",
       "litp o0, v0\nflr o1, v1\nex2 o2, v1\nlg2 o3, v0\nend",
       lanes_of({Vec4{NaN, 200, 0, -0.0F}, Vec4{-3, -200, 1, 5}, Vec4{5, NaN, 2, 3},
                 Vec4{-0.0F, 1, 1, NaN}},
                {Vec4{-1.5F, 2.5F, 0, 0}, Vec4{0.5F, -0.5F, 0, 0}, Vec4{NaN, INF, 0, 0},
                 Vec4{-INF, 1e30F, 0, 0}}),
       JIT_DONE},
      {"mad multiplies and adds apart", "mad o0, v0, v1, v2\nmad r1, v0, c3, v2\nmov o1, r1\nend",
       lanes_of({Vec4{1, 2, 3, 4}, Vec4{0.1F, 0.2F, 0.3F, 0.4F}, z, z},
                {Vec4{3, 3, 3, 3}, Vec4{0.7F, 0.9F, 1.1F, 1.3F}, z, z},
                {Vec4{0.5F, 0.5F, 0.5F, 0.5F}, Vec4{1e-8F, 1e8F, 1, 1}, z, z}),
       JIT_DONE},
      {"an entry past the program gives zeros", "mov o0, c1\nend", lanes_of({z, z, z, z}),
       JIT_DONE},
      // Floor and lit are inline: exact floors, lit's zeros and limits.
      {"floor of signed zeros, denormals and halves", "flr o0, v0\nflr o1.yw, v1\nmov o2, v1\nend",
       lanes_of({Vec4{-0.0F, TINY, -TINY, -0.5F}, Vec4{0.5F, -1e30F, 8388607.5F, -8388607.5F},
                 Vec4{INF, -INF, NaN, 2.0F}, Vec4{-2.0F, -2.5F, 1e-30F, -1e-30F}},
                {Vec4{-TINY, -1.5F, TINY, 1.5F}, z, z, z}),
       JIT_DONE},
      {"lit at its limits, signed zeros and denormals under masks",
       "litp o0, v0\nlitp o1.yw, v1\nlitp o2.xz, v0.wzyx\nend",
       lanes_of({Vec4{-0.0F, LIMIT, 0, TINY}, Vec4{TINY, -LIMIT, 0, -TINY},
                 Vec4{-TINY, ABOVE, 0, -0.0F}, Vec4{1, -ABOVE, 0, INF}},
                {Vec4{2, -INF, 0, NaN}, Vec4{3, INF, 0, -INF}, Vec4{4, NaN, 0, 0.0F},
                 Vec4{5, -0.0F, 0, 7}}),
       JIT_DONE},
      {"a temporary moved onto itself with another swizzle",
       "mov r0, v0\nmov r0, r0.yxwz\nmov r1, v0\nmov r1.xy, -r1.yx\nadd r1.zw, r1.xxxy, r1\n"
       "mov o0, r0\nmov o1, r1\nend",
       lanes_of({Vec4{1, 2, 3, 4}, Vec4{-0.0F, 0.0F, 5, 6}, z, z}), JIT_DONE},
      // Start values are left out only for components written before anything reads them on
      // the straight run from the entry.
      {"start values read in the writing instruction, by a swizzle, after a partial write and "
       "past the first branch",
       "add r0.x, r0.x, v0\nmov r1.xy, r1.wzyx\nmov r2.x, v0\nmov o0, r0\nmov o1, r1\n"
       "mov o2, r2\nmov o3.xy, v0\nmov r3, v0\njmpu b0, skip\nmov r4, v0\nskip:\n"
       "add o4, r4, r3\nend",
       lanes_of({Vec4{1, 2, 3, 4}, Vec4{-0.0F, 5, 6, 7}, z, z}), JIT_DONE},
      {"a start value read from an entry past the instruction that writes it",
       "mov r1, v0\nmov o0, r1\nend", lanes_of({Vec4{1, 2, 3, 4}, z, z, z}), JIT_DONE, false, 1},
      // NaN tests go two values to a compare: a NaN in the second of a pair or in the last of
      // an odd count still gives back.
      {"a NaN in the second of two written components gives back", "mad o0.xy, v0, v1, v2\nend",
       lanes_of({Vec4{1, 1, 1, 1}, z, z, z}, {Vec4{1, NaN, 1, 1}, z, z, z}), JIT_NAN},
      {"a NaN in the last of three written components gives back", "mul o0.xyw, v0, v1\nend",
       lanes_of({z, Vec4{1, 1, 1, 0}, z, z}, {z, Vec4{1, 1, 1, INF}, z, z}), JIT_NAN},
      // Components the mask leaves out are not read: their NaNs neither show nor give back,
      // whatever the swizzle brings to the written ones.
      {"a masked-out NaN in a mad does not give back", "mad o0.xz, v0.wzyx, v1, v2.yyxx\nend",
       lanes_of({Vec4{NaN, 2, NaN, 4}, z, z, z}, {Vec4{5, NaN, 7, NaN}, z, z, z},
                {Vec4{0.5F, 1.5F, NaN, NaN}, z, z, z}),
       JIT_DONE},
      {"dst writing x and w reads neither a.y nor a.z", "dst o0.xw, v0, v1\nend",
       lanes_of({Vec4{1, NaN, NaN, 1}, z, z, z}, {Vec4{1, NaN, 1, -0.0F}, z, z, z}), JIT_DONE},
      {"swizzled uniforms and gathers under masks",
       "mova a0.x, v2\nmul o0.yw, c7.wxzy, v0.zzxy\nadd o1.z, c3[a0.x].xywz, -v1\n"
       "mov o2.xw, -c90[a0.x].zyxw\nmov o3.y, c1[aL].w\nend",
       lanes_of({Vec4{1, 2, 3, 4}, Vec4{-1, 0.5F, 2, 8}, z, z},
                {Vec4{1, 1, 1, 1}, Vec4{2, 2, -0.0F, 2}, z, z},
                {Vec4{0, 0, 0, 0}, Vec4{5, 0, 0, 0}, Vec4{6, 0, 0, 0}, Vec4{-4, 0, 0, 0}}),
       JIT_DONE},
      // Gathers of three and four components take whole uniforms per lane; lanes out of range,
      // below 0 or past 95, read zeros that a negation turns to -0.0.
      {"gathers of three and four components, negated, in and out of range",
       "mova a0.xy, v2\nmov o0.xyz, -c95[a0.y].wzyx\nadd o1, c0[a0.x], v0\nmov o2, -c50[a0.y]\nend",
       lanes_of({z, z, z, z}, {z, z, z, z},
                {Vec4{0, 0, 0, 0}, Vec4{95, 1, 0, 0}, Vec4{-1, -96, 0, 0}, Vec4{96, -95, 0, 0}}),
       JIT_DONE},
      // Registers the straight run from the entry never set read their start values there as
      // constants, and past the run's end from their variables.
      {"address registers, flags and temporaries unset before and after the first branch",
       "mov o4, c3[a0.y].wzyx\nmov o5, r6.wzyx\njmpu b0, skip\nmov o3, v0\nskip:\n"
       "mov o0, c2[a0.x]\nmov o1, c3[a0.y].wzyx\nifc x, other, after\nmov o2, v0\nother:\n"
       "mov o2, r5\nafter:\nend",
       lanes_of({Vec4{1, 2, 3, 4}, z, z, z}), JIT_DONE},
      // On the straight run a moved register and a dot product's components share one value;
      // past the run, a write to one component changes no other register or component.
      {"registers that shared values on the straight run are written apart after it",
       "mov r0, v0\nmov r1, r0\ndp4 r2, v0, v0\nmov r3.yw, r1.x\njmpu b0, skip\nskip:\n"
       "mov r0.x, v1\nadd r2.y, r2.x, v1\nmov r3.w, -v1\nmov o0, r1\nmov o1, r2\nmov o2, r0\n"
       "mov o3, r3\nend",
       lanes_of({Vec4{1, 2, 3, 4}, Vec4{-0.0F, 5, 6, 7}, z, z}, {Vec4{9, 8, 7, 6}, z, z, z}),
       JIT_DONE},
  };
  for (const Case& c : cases) {
    ShaderUnit unit = unit_of(c.source, c.empty_masks);
    // Entry 0 keeps the entry point that came with the assembled program.
    if (c.entry != 0) unit.entry_point = c.entry;
    // This row is recognized by the start of its name; under another name it would run from its
    // usual entry instead.
    if (std::string_view(c.name).starts_with("an entry past")) unit.entry_point = 4096;
    expect_engines_agree(unit, *unit.decoded, c.inputs, c.result, c.name);
  }
}

// Sets destinations in the decoded operations directly and expects the writes to vanish without
// disturbing any other register.
TEST(CompiledArithmetic, ADestinationPastTheTemporariesWritesNothing) {
  ShaderUnit unit = unit_of("mov o0, v0\nmov r1, v0\nadd r1, r1, v0\nmov o1, r1\nend");
  // A copy is edited and then put back into the unit, so that the compiler and both interpreters
  // see the same changed destinations.
  auto program = std::make_shared<Program>(*unit.decoded);
  // The first two instructions lose their targets: o0 is never written, and r1 still has its start
  // value when the add reads it.
  program->ops[0].destination = 0x20;
  program->ops[1].destination = 0x25;
  unit.decoded = program;
  const Vec4 z{};
  expect_engines_agree(unit, *program, lanes_of({Vec4{1, 2, 3, 4}, z, z, z}), JIT_DONE,
                       "destination 0x20");
  const auto compiled = compile(program, 0);
  const auto run = test::run_compiled(*compiled, unit, *program, lanes_of({Vec4{1, 2, 3, 4}}));
  // Agreement alone would pass if the engines were wrong in the same way, so the values are fixed
  // too. o0 stays zero, and o1 is r1's start value (0, 0, 0, 1) plus v0 (1, 2, 3, 4), which gives
  // (1, 2, 3, 5). Had the second mov landed in r1, o1 would be (2, 4, 6, 8).
  EXPECT_EQ(run.outputs[0][0], (Vec4{0, 0, 0, 0}));
  EXPECT_EQ(run.outputs[0][1], (Vec4{1, 2, 3, 5}));
}

// The call targets its own first instruction, so following it never reaches an end. The compile
// must give null and log the reason instead of recursing.
TEST(CompiledArithmetic, ASelfCallIsRefusedWithItsReason) {
  const ShaderUnit unit = unit_of("top:\ncall top, after\nafter:\nend");
  JitLogCapture log;
  // Taken before the compile so that the work of earlier tests stays out of the count checked
  // below.
  const auto before = base::PerfStats::take();
  EXPECT_EQ(compile(unit.decoded, 0), nullptr);
  const auto after = base::PerfStats::take();
  const std::string text = log.take();
  // Matches the form that compile logs: the fingerprint as 16 upper-case hex digits, the entry in
  // decimal, then the generator's reason.
  EXPECT_NE(text.find(fmt::format("the program {:016X} at 0 is not compiled, it goes too many "
                                  "ways or too deep",
                                  unit.decoded->fingerprint)),
            std::string::npos)
      << text;
  // A refused compile is counted just like a successful one.
  EXPECT_EQ(after.count_of(base::PerfCount::JitCompiles), 1U);
  static_cast<void>(before);
}

TEST(CompiledArithmetic, ASuccessIsLoggedWithTheInstructionCount) {
  // Three instructions before End and two words past it that the entry never reaches; Nop and
  // zero words are not counted.
  const ShaderUnit unit = unit_of("mov o0, v0\nnop\nadd o1, v0, v0\nend\nmov o2, v1\n.word 0\n");
  JitLogCapture log;
  // Drops what earlier tests counted, so that the 1 expected at the end is this compile alone.
  static_cast<void>(base::PerfStats::take());
  const auto compiled = compile(unit.decoded, 0);
  const auto stats = base::PerfStats::take();
  const std::string text = log.take();
  ASSERT_NE(compiled, nullptr);
  const std::string head =
      fmt::format("the program {:016X} at 0 compiled in ", unit.decoded->fingerprint);
  // The position is kept so that the second search starts here and finds the end of this same
  // line, not text logged before it.
  const auto at = text.find(head);
  ASSERT_NE(at, std::string::npos) << text;
  // The duration between the two parts varies, so only its closing s is matched. The 4 stands for
  // mov, add, end and the mov after end; nop and the zero word are left out.
  EXPECT_NE(text.find("s, 4 instructions", at), std::string::npos) << text;
  EXPECT_EQ(stats.count_of(base::PerfCount::JitCompiles), 1U);
}

TEST(CompiledCode, NoMappingIsWritableAndExecutable) {
  const ShaderUnit unit = unit_of("mov o0, v0\nend");
  // Held until the test ends, so the generated code is still mapped while the list is read.
  const auto compiled = compile(unit.decoded, 0);
  ASSERT_NE(compiled, nullptr);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // A line begins with the address range, then a space and permissions such as r-xp, so the
    // three characters after the first space tell read, write and execute.
    const auto fields = line.find(' ');
    ASSERT_NE(fields, std::string::npos);
    EXPECT_NE(line.substr(fields + 1, 3), "rwx") << line;
  }
}

// Calls the helper directly, without generated code around it, on four groups of four values that
// follow different rules.
TEST(JitHelpers, LitClampsEachSlot) {
  JitContext context;
  // The first and third groups are raised to at least 0, and there NaN and -0.0 become +0. The
  // second is clamped to plus or minus the limit and keeps its NaN: 200 becomes the limit and -200
  // its negative. The fourth passes through unchanged, -8 and NaN included.
  context.scratch = {NaN, -0.0F, -3, 5, 200, -200, NaN, 1, -1, 0.5F, NaN, -0.0F, 7, NaN, -8, 9};
  velmor_lit(&context);
  const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  const float limit = std::bit_cast<float>(0x42FFFE01U);
  const std::array<float, 16> expected{0, 0,    0, 5, limit, -limit, NaN, 1,
                                       0, 0.5F, 0, 0, 7,     NaN,    -8,  9};
  for (std::size_t i = 0; i < 16; ++i) {
    // NaN differs from itself and its payload bits are not fixed, so it is tested apart. The other
    // values are compared as bits, which tells the expected +0 from a -0.0 left in place.
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(context.scratch[i])) << i;
    } else {
      EXPECT_EQ(bits(context.scratch[i]), bits(expected[i])) << i;
    }
  }
}

TEST(JitHelpers, EmitCountsOnlyItsLanesAndCopiesOnlyTheMask) {
  auto context = std::make_unique<JitContext>();
  auto emitters = std::make_unique<JitEmitters>();
  // Lane 0 is the only one that counts; lanes 1 to 3 have outputs too but must get no triangle.
  emitters->lanes = 1;
  emitters->mask = 0b101;                   // o0 and o2
  emitters->slots[0][1][1] = {9, 9, 9, 9};  // o1 of slot 1, lane 0: kept
  // The context has only a plain pointer, so the emitters must outlive its use.
  context->emitters = emitters.get();
  for (std::size_t l = 0; l < 4; ++l) {
    for (std::size_t c = 0; c < 4; ++c) {
      // Outputs are indexed by register, component and lane, so lane 0 has o0 = (0, 1, 2, 3) and
      // lane 1 has (10, 11, 12, 13). A mix-up of lane and component would show in the triangle.
      context->outputs[0][c][l] = static_cast<float>(10 * l + c);
      context->outputs[1][c][l] = -1;
      context->outputs[2][c][l] = static_cast<float>(100 + l);
    }
  }
  for (std::int32_t slot = 0; slot < 3; ++slot) {
    // Each emit needs its slot set first. Slots 0 and 1 only store a vertex; slot 2 also asks for
    // completion, so three emits make one triangle.
    velmor_set_emit(context.get(), slot, slot == 2 ? 1 : 0);
    velmor_emit(context.get());
  }
  ASSERT_EQ(emitters->triangles[0].size(), 1U);
  for (std::size_t l = 1; l < 4; ++l) EXPECT_TRUE(emitters->triangles[l].empty()) << l;
  const Triangle& t = emitters->triangles[0][0];
  for (std::size_t v = 0; v < 3; ++v) {
    EXPECT_EQ(t.vertices[v][0], (Vec4{0, 1, 2, 3})) << v;
    EXPECT_EQ(t.vertices[v][2], (Vec4{100, 100, 100, 100})) << v;
    // o1 is outside the mask, so its -1 must not appear: slot 1 shows the nines stored beforehand
    // and the other slots their initial zeros.
    EXPECT_EQ(t.vertices[v][1], (v == 1 ? Vec4{9, 9, 9, 9} : Vec4{})) << v;
  }
  // Without emitters nothing happens.
  context->emitters = nullptr;
  velmor_set_emit(context.get(), 1, 1);
  velmor_emit(context.get());
}

// Registered once more with VELMOR_SHADER_JIT_DUMP=0: set (whatever its value) dumps every
// compile, unset dumps nothing. No dump holds a fused, approximate or dot-product instruction.
TEST(JitDump, FollowsTheSwitchAndHoldsOnlyExactArithmetic) {
  const bool on = std::getenv("VELMOR_SHADER_JIT_DUMP") != nullptr;
  // A fixed seed, so each run compiles the same forty programs.
  std::mt19937_64 rng(0xD0);
  std::string dumped;
  for (int n = 0; n < 40; ++n) {
    const std::string source = sa::random_program(rng, {.flow = false});
    ShaderUnit unit;
    sa::load(unit, sa::assemble_or_die(source));
    unit.prepare();
    // Logging is turned off so that stderr holds the dump alone; the line compile logs on success
    // would otherwise make the text non-empty with the switch unset.
    log::set_filter("off");
    ::testing::internal::CaptureStderr();
    const auto compiled = compile(unit.decoded, 0);
    dumped += ::testing::internal::GetCapturedStderr();
    const char* env = std::getenv("VELMOR_LOG");
    log::set_filter(env != nullptr ? env : "info");
    // Checked only after the capture has ended and the filter is back, because a failure leaves
    // the test at once.
    ASSERT_NE(compiled, nullptr) << source;
  }
  if (!on) {
    EXPECT_EQ(dumped, "");
    return;
  }
  // Shows that the text really holds disassembled arithmetic; without this the searches below
  // would also succeed on an empty dump.
  EXPECT_NE(dumped.find("mulps"), std::string::npos);
  // Searched as parts of words, so rcpps also finds vrcpps, and vfmadd finds each of its operand
  // orders. Such instructions round differently from a separate multiply and add or are only
  // approximate, and the results would no longer match the interpreters bit for bit.
  for (const char* banned : {"vfmadd", "vfnmadd", "rcpps", "rsqrtps", "dpps"}) {
    EXPECT_EQ(dumped.find(banned), std::string::npos) << banned;
  }
}

struct DiffSettings {
  std::uint64_t seed;
  std::uint64_t count;
};

// Either value can be set alone, and a count from the environment replaces the default of both
// differential tests.
DiffSettings diff_settings(std::uint64_t default_count) {
  return DiffSettings{base::env_unsigned("VELMOR_SHADER_DIFF_SEED").value_or(0x5EED5EED),
                      base::env_unsigned("VELMOR_SHADER_DIFF_COUNT").value_or(default_count)};
}

// Seeded straight programs: compiled = scalar = batch lane by lane; groups given back with 2
// are shaded again on the batch interpreter and still equal the scalar one. Returns the groups
// done, parted and given back for a NaN.
std::array<std::uint64_t, 3> expect_straight_programs_agree(const DiffSettings& settings,
                                                            Encoding encoding) {
  // Indexed by the function's answer: 0 done, 1 parted, 2 given back for a NaN.
  std::array<std::uint64_t, 3> split{};
  batch::test::Scratch scratch;
  log::set_filter("warn");
  for (std::uint64_t n = 0; n < settings.count; ++n) {
    // A generator of its own for each program, so that the number of values one program draws does
    // not shift the programs after it.
    std::mt19937_64 rng(settings.seed + n);
    const std::string source = sa::random_program(rng, {.flow = false});
    ShaderUnit unit;
    sa::load(unit, sa::assemble_or_die(source));
    sa::randomize_uniforms(unit, rng);
    // Every other program sees finite values only, so that most of its groups run to the end.
    const bool tame = n % 2 == 1;
    if (tame) sa::randomize_finite_uniforms(unit, rng);
    unit.prepare();
    // Gives 1 to 12 vertices, so one to three groups, with the last one often partly filled: five
    // vertices make a group of four and a group of one.
    std::vector<Registers> in(1 + rng() % 12);
    for (auto& v : in) {
      for (auto& r : v) r = tame ? sa::random_finite_vec4(rng) : sa::random_vec4(rng);
    }
    const std::string what =
        fmt::format("seed {} (VELMOR_SHADER_DIFF_SEED={} VELMOR_SHADER_DIFF_COUNT=1)\n{}",
                    settings.seed + n, settings.seed + n, source);
    // compile offers no choice of encoding, so the generator is called here directly and its
    // result wrapped in the same way compile does it.
    auto generated = generate(*unit.decoded, 0, false, encoding);
    // The function returns a value, which rules out ASSERT; the break after the check also makes
    // sure that the log filter below is restored.
    EXPECT_TRUE(generated.has_value()) << what;
    if (!generated) break;
    const Compiled compiled(std::move(generated->module), generated->function);
    const Program& program = *unit.decoded;
    const auto run = test::run_compiled(compiled, unit, program, in);
    const auto scalar = batch::test::shade_scalar(unit, in);
    const auto batch = batch::test::shade_batch(unit, in, scratch);
    bool agree = true;
    for (std::size_t i = 0; i < in.size() && agree; ++i) {
      // There is one answer per group of four lanes, so vertices 4 to 7 all look at results[1].
      const std::int32_t result = run.results[i / JIT_LANES];
      // These programs have no flow instructions, so lanes have nowhere to part and an answer of 1
      // is a failure.
      EXPECT_TRUE(result == JIT_DONE || result == JIT_NAN) << what;
      const auto& got = result == JIT_DONE ? run.outputs[i] : batch[i];
      EXPECT_EQ(first_difference(program.outputs, got, scalar[i]), "")
          << what << "\nvertex " << i << ", compiled answered " << result;
      // The batch result is checked in every group, also where the compiled outputs were the ones
      // compared above.
      EXPECT_EQ(first_difference(program.outputs, batch[i], scalar[i]), "") << what;
      // Stops at the first vertex that differs, and the break below stops the programs too, so
      // that the report shows one failing source and not hundreds.
      agree = !::testing::Test::HasFailure();
    }
    if (!agree) break;
    // Reached only when the whole program agreed, so the answers are 0 or 2 and stay inside the
    // array.
    for (const std::int32_t r : run.results) ++split[static_cast<std::size_t>(r)];
  }
  const char* env = std::getenv("VELMOR_LOG");
  log::set_filter(env != nullptr ? env : "info");
  return split;
}

TEST(CompiledDifferential, StraightProgramsEqualTheInterpreters) {
  const auto split = expect_straight_programs_agree(diff_settings(300), host_encoding());
  fmt::print("groups: {} done, {} parted, {} given back for a NaN\n", split[0], split[1], split[2]);
  // If every group were given back, the comparison would have tested the batch interpreter alone,
  // so at least one has to finish in compiled code.
  EXPECT_GT(split[0], 0U);
}

// Hosts without AVX get two-operand forms and uniforms splat by a load and a shuffle: the same
// programs agree that way.
TEST(CompiledDifferential, SseFormsEqualTheInterpreters) {
  const DiffSettings settings = diff_settings(100);
  // The encoding is named outright instead of taken from the host, so a machine with AVX also
  // exercises these forms.
  const auto split = expect_straight_programs_agree(settings, Encoding::Sse);
  EXPECT_GT(split[0], 0U);
}

}  // namespace
}  // namespace velmor::gpu::shader::jit
