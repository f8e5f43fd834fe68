// The runners over stand-in compiled functions whose answer each group chooses: the grouping,
// the moved registers, the counters, the give-up rule and the fallbacks.
#include "velmor-gpu/src/shader/jit/runners.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"
#include "velmor-gpu/src/shader/jit/context.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::jit {
namespace {

// Output register 0 of lane l is input 0 plus one; register 1.x tells whether lane l's input 0
// equals lane 0's; register 2 is written too, outside the programs' masks. The answer is lane
// 0's input register 15.x.
std::int32_t stand_in_vertices(JitContext* c) {
  // Fills all lanes whatever the size of the group, as the function has no count to go by; the
  // runner has to leave the surplus out.
  for (std::size_t l = 0; l < JIT_LANES; ++l) {
    bool same = true;
    for (std::size_t k = 0; k < 4; ++k) {
      c->outputs[0][k][l] = c->inputs[0][k][l] + 1;
      same = same && c->inputs[0][k][l] == c->inputs[0][k][0];
      // The programs' mask leaves register 2 out, so a -1 in any result means the runner copied
      // more than the mask allows.
      c->outputs[2][k][l] = -1;
    }
    c->outputs[1][0][l] = same ? 1.0F : 0.0F;
  }
  // 0 is the answer for done and 1 for parted; 2 is a give-back for another reason.
  return static_cast<std::int32_t>(c->inputs[15][0][0]);
}

// One triangle per live lane with input 0 in slot 0; the answer as above.
std::int32_t stand_in_geometry(JitContext* c) {
  // Emits in all four lanes, even those past `lanes`, so a group of two only yields two lists if
  // the runner ignores lanes 2 and 3.
  JitEmitters& e = *c->emitters;
  for (std::size_t l = 0; l < JIT_LANES; ++l) {
    Triangle t;
    for (std::size_t k = 0; k < 4; ++k) t.vertices[0][0][k] = c->inputs[0][k][l];
    e.triangles[l].push_back(t);
  }
  return static_cast<std::int32_t>(c->inputs[15][0][0]);
}

// Fixed-primitive mode: emits one triangle whose slot 0 x is uniform 90.x; answers uniform
// 90.y. The slots must start empty.
std::int32_t stand_in_fixed(JitContext* c) {
  JitEmitters& e = *c->emitters;
  // Any answer but done is a give-back, so a slot left over from the primitive before turns the
  // runner's result into false.
  if (e.slot[0] != 0 || e.slots[0][0][0][0] != 0) return 9;
  Triangle t;
  t.vertices[0][0][0] = c->uniforms[90][0];
  e.triangles[0].push_back(t);
  // Dirties the slot on purpose: the next call finds the 5 and answers 9 unless the runner cleared
  // it.
  e.slots[0][0][0][0] = 5;
  return static_cast<std::int32_t>(c->uniforms[90][1]);
}

// The function pointer is passed directly with an empty module pointer, so no code is generated.
// The uniforms are sized in full so that tests can index register 90.
struct Fixture {
  explicit Fixture(ShaderFunction f) : compiled(CodeModulePtr{}, f) {
    unit.float_uniforms.assign(FLOAT_UNIFORMS, Vec4{});
    program.inputs = 0x8001;  // v0, v15
    program.outputs = 0x0003;
  }
  ShaderUnit unit;
  Program program;
  Compiled compiled;
};

// The fallback writes output 0 = input 0 * 10 and counts its calls.
struct Fallback {
  std::size_t calls = 0;
  // Sums the group sizes, which shows whether a short last group was passed at its true length: 6
  // vertices must add up as 4 + 2.
  std::size_t vertices = 0;
  static void run(void* self, std::span<const Registers> in, std::span<Registers> out) {
    auto& f = *static_cast<Fallback*>(self);
    ++f.calls;
    f.vertices += in.size();
    for (std::size_t i = 0; i < in.size(); ++i) {
      for (std::size_t k = 0; k < 4; ++k) out[i][0][k] = in[i][0][k] * 10;
    }
  }
  static void run_geometry(void* self, std::span<const Registers> in,
                           std::vector<std::vector<Triangle>>& lists) {
    auto& f = *static_cast<Fallback*>(self);
    ++f.calls;
    for (std::size_t i = 0; i < in.size(); ++i) lists.emplace_back();
  }
};

std::vector<Registers> vertices(std::size_t n, float answer = 0) {
  std::vector<Registers> in(n);
  for (std::size_t i = 0; i < n; ++i) {
    in[i][0] = Vec4{static_cast<float>(i), 0, 0, 0};
    in[i][15] = Vec4{answer, 0, 0, 0};
  }
  return in;
}

constexpr float KEEP = 42;

// Vertices 0 to 3 fill the first group and vertex 4 is alone in the second. Register 1.x of vertex
// 4 proves little by itself, being lane 0; the register 2 values show that the mask is respected.
TEST(RunVertices, FiveVerticesMakeTwoGroupsAndTheLastRepeats) {
  Fixture f(stand_in_vertices);
  const auto in = vertices(5);
  std::vector<Registers> out(5);
  for (auto& o : out) o[2] = Vec4{KEEP, KEEP, KEEP, KEEP};
  Fallback fb;
  run_vertices(f.compiled, f.unit, f.program, in, out, {&Fallback::run, &fb});
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(out[i][0][0], static_cast<float>(i) + 1) << i;
    EXPECT_EQ(out[i][2][0], KEEP) << "outside the outputs mask, vertex " << i;
  }
  EXPECT_EQ(out[4][1][0], 1.0F) << "lanes past vertex 4 repeat it";
  EXPECT_EQ(f.compiled.runs, 2U);
  EXPECT_EQ(f.compiled.given_back, 0U);
  EXPECT_EQ(fb.calls, 0U);
}

TEST(RunVertices, NoVerticesRunNothing) {
  Fixture f(stand_in_vertices);
  Fallback fb;
  run_vertices(f.compiled, f.unit, f.program, {}, {}, {&Fallback::run, &fb});
  EXPECT_EQ(f.compiled.runs, 0U);
  EXPECT_EQ(fb.calls, 0U);
}

// Six vertices make groups of 4 and 2, both given back. Answer 1 is counted in `parted` twice and
// answer 2 not at all, while `given_back` is 2 either way.
TEST(RunVertices, AGiveBackGoesToTheFallbackAndOnlyPartedCountsAsParted) {
  struct Answer {
    float answer;
    std::uint32_t parted;
  };
  for (const Answer c : {Answer{1, 2}, Answer{2, 0}}) {
    Fixture f(stand_in_vertices);
    const auto in = vertices(6, c.answer);
    std::vector<Registers> out(6);
    Fallback fb;
    run_vertices(f.compiled, f.unit, f.program, in, out, {&Fallback::run, &fb});
    EXPECT_EQ(fb.calls, 2U) << c.answer;
    EXPECT_EQ(fb.vertices, 6U) << c.answer;
    EXPECT_EQ(out[5][0][0], 50.0F) << c.answer;
    EXPECT_EQ(f.compiled.runs, 2U) << c.answer;
    EXPECT_EQ(f.compiled.given_back, 2U) << c.answer;
    EXPECT_EQ(f.compiled.parted, c.parted) << c.answer;
  }
}

// A sink that keeps each group's first index and blocks.
struct GroupRecord {
  std::vector<std::size_t> firsts;
  std::vector<Registers> blocks;
  static void take(void* self, std::size_t first, std::span<const Registers> outputs) {
    auto& r = *static_cast<GroupRecord*>(self);
    r.firsts.push_back(first);
    // Copied here because the runner overwrites the same blocks for the next group.
    r.blocks.insert(r.blocks.end(), outputs.begin(), outputs.end());
  }
};

// The group blocks are reused: what a compiled group wrote (inside and outside the mask) must
// not show in a group given back after it, nor the fallback's in a compiled group after that.
TEST(RunVerticesTo, GroupsInOrderWithNothingLeftFromTheGroupBefore) {
  Fixture f(stand_in_vertices);
  auto in = vertices(9);
  // Vertex 4 is lane 0 of the second group, so this one value sends vertices 4 to 7 to the
  // fallback.
  in[4][15] = Vec4{JIT_NAN, 0, 0, 0};  // the second group gives back
  GroupRecord record;
  Fallback fb;
  run_vertices_to(f.compiled, f.unit, f.program, in, {&GroupRecord::take, &record},
                  {&Fallback::run, &fb});
  EXPECT_EQ(record.firsts, (std::vector<std::size_t>{0, 4, 8}));
  ASSERT_EQ(record.blocks.size(), 9U);
  for (std::size_t i = 0; i < 9; ++i) {
    const bool compiled = i < 4 || i == 8;
    // Whole register files are compared, so a stray -1 in register 2 or a leftover from the group
    // before fails the test even where no single value is checked.
    Registers expected{};
    // The compiled path adds one to every component, hence the ones in y, z and w; the fallback
    // multiplies the zeros there and leaves them zero.
    expected[0] = compiled ? Vec4{static_cast<float>(i) + 1, 1, 1, 1}
                           : Vec4{static_cast<float>(i) * 10, 0, 0, 0};
    // Lane 0's input, and those that repeat it.
    if (i == 0 || i == 8) expected[1] = Vec4{1, 0, 0, 0};
    EXPECT_EQ(record.blocks[i], expected) << "vertex " << i;
  }
  EXPECT_EQ(fb.calls, 1U);
  EXPECT_EQ(f.compiled.runs, 3U);
  EXPECT_EQ(f.compiled.given_back, 1U);
}

// What the log shows while it lives.
class RunnerLogCapture {
 public:
  RunnerLogCapture() {
    // Set before the test logs anything, so that the info-level message gets through whatever
    // filter the environment asked for; the destructor puts that filter back.
    log::set_filter("info");
    ::testing::internal::CaptureStderr();
  }
  ~RunnerLogCapture() {
    const char* env = std::getenv("VELMOR_LOG");
    log::set_filter(env != nullptr ? env : "info");
  }
  RunnerLogCapture(const RunnerLogCapture&) = delete;
  RunnerLogCapture& operator=(const RunnerLogCapture&) = delete;
  // Ends the capture as well as returning its text. GoogleTest allows one stderr capture at a
  // time, so each capture has to be taken before the next one is made.
  std::string take() { return ::testing::internal::GetCapturedStderr(); }
};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RunVertices, GivesUpPastAQuarterOfAtLeast64Runs) {
  struct Totals {
    std::size_t groups;
    std::size_t given_back;
    bool given_up;
  };
  // 63 of 63 is below the minimum number of runs, 16 of 64 is exactly a quarter and still allowed,
  // and 17 of 64 is the first count past it.
  const Totals cases[] = {{63, 63, false}, {64, 16, false}, {64, 17, true}};
  for (const Totals& c : cases) {
    Fixture f(stand_in_vertices);
    auto in = vertices(c.groups * 4);
    // Marks lane 0 of the first `given_back` groups; the others keep answer 0 and finish.
    for (std::size_t g = 0; g < c.given_back; ++g) in[g * 4][15][0] = 2;
    std::vector<Registers> out(in.size());
    Fallback fb;
    RunnerLogCapture log;
    run_vertices(f.compiled, f.unit, f.program, in, out, {&Fallback::run, &fb});
    if (c.given_up) {
      // A second call past the rule logs nothing more.
      run_vertices(f.compiled, f.unit, f.program, std::span(in).first(4), std::span(out).first(4),
                   {&Fallback::run, &fb});
    }
    const std::string text = log.take();
    EXPECT_EQ(f.compiled.given_up, c.given_up) << c.groups << "/" << c.given_back;
    const std::string line = fmt::format(
        "a program whose vertices part ways {} times in {} goes back to the interpreter",
        c.given_back, c.groups);
    EXPECT_EQ(occurrences(text, "goes back to the interpreter"), c.given_up ? 1U : 0U) << text;
    if (c.given_up) {
      EXPECT_EQ(occurrences(text, line), 1U) << text;
    }
  }
}

TEST(RunGeometry, TwoInvocationsAppendTwoLists) {
  Fixture f(stand_in_geometry);
  const auto in = vertices(2);
  // Starts with one list so that the size of 3 afterwards shows appending rather than replacing.
  std::vector<std::vector<Triangle>> lists(1);
  Fallback fb;
  run_geometry(f.compiled, f.unit, f.program, in, lists, {&Fallback::run_geometry, &fb});
  ASSERT_EQ(lists.size(), 3U);
  EXPECT_EQ(lists[2].size(), 1U);
  EXPECT_EQ(lists[2][0].vertices[0][0][0], 1.0F);
  EXPECT_EQ(f.compiled.runs, 1U);

  // Groups of 4 and 1 both give back, so the fallback runs twice and the 3 lists grow to 8.
  const auto back = vertices(5, 2);
  run_geometry(f.compiled, f.unit, f.program, back, lists, {&Fallback::run_geometry, &fb});
  EXPECT_EQ(lists.size(), 8U);
  EXPECT_EQ(fb.calls, 2U);
  EXPECT_TRUE(lists[7].empty()) << "the fallback's lists, not the dropped ones";
}

TEST(RunGeometryFixed, NoPrimitivesAndAGiveBackThatLeavesTheList) {
  Fixture f(stand_in_fixed);
  std::vector<Triangle> list(1);
  // With no primitives nothing is run, and the list comes back from the emitters with its one
  // triangle.
  EXPECT_TRUE(run_geometry_fixed(f.compiled, f.unit, f.program, 90, {}, list));
  EXPECT_EQ(list.size(), 1U);
  EXPECT_EQ(f.compiled.runs, 0U);

  // Each y is 0, so both primitives finish, and x shows up in the triangle it produced.
  const std::vector<std::vector<Vec4>> fine{{Vec4{7, 0, 0, 0}}, {Vec4{8, 0, 0, 0}}};
  EXPECT_TRUE(run_geometry_fixed(f.compiled, f.unit, f.program, 90, fine, list));
  ASSERT_EQ(list.size(), 3U) << "a slot left by the first primitive would answer 9";
  EXPECT_EQ(list[1].vertices[0][0][0], 7.0F);
  EXPECT_EQ(list[2].vertices[0][0][0], 8.0F);
  EXPECT_EQ(f.compiled.runs, 2U);

  // The first primitive finishes, the second answers 1 and the third never runs, so `runs` goes
  // from 2 to 4. The triangles of the first two must be gone again, leaving the list at 3.
  const std::vector<std::vector<Vec4>> back{{Vec4{1, 0, 0, 0}}, {Vec4{2, 1, 0, 0}}, {}};
  EXPECT_FALSE(run_geometry_fixed(f.compiled, f.unit, f.program, 90, back, list));
  EXPECT_EQ(list.size(), 3U);
  EXPECT_EQ(f.compiled.runs, 4U);
  EXPECT_EQ(f.compiled.given_back, 1U);
  EXPECT_EQ(f.compiled.parted, 1U);
  EXPECT_EQ(f.unit.float_uniforms[90][0], 0.0F) << "the unit's uniforms are not written";
}

}  // namespace
}  // namespace velmor::gpu::shader::jit
