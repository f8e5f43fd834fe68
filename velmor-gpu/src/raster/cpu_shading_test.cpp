// CPU vertex shading: the split rule, inline and split results alike, the output map, the
// draw-order gathering, the slow-shading text and the shading scope's failures.
#include "velmor-gpu/src/raster/cpu_shading.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <stdexcept>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/shade_scope.hpp"
#include "velmor-gpu/src/raster/shading_registers.hpp"
#include "velmor-gpu/src/raster/slow_shading.hpp"
#include "velmor-gpu/src/raster/vertex_stage.hpp"
#include "velmor-gpu/src/shader/interpreter.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/src/thread_pool.hpp"

namespace velmor::gpu::raster {
namespace {

namespace sa = velmor::testing::shader_asm;
using shader::OutputVertex;
using shader::Registers;
using shader::ShaderUnit;

// Checks CPU vertex shading mostly by running the same input down two paths and comparing the
// results. The helpers build a loaded shader unit, reproducible inputs and a register file, which
// the tests pass to shade_vertices with different pools and thresholds. NEVER as the threshold
// gives the inline result that split runs are measured against. Several tests change the
// process-wide log filter and capture stderr, so each sets the filter back to info before its
// checks. The last tests drive run_pieces directly, without a shader.
constexpr std::size_t NEVER = std::numeric_limits<std::size_t>::max();

// Branches per vertex and loops, so lanes part within a batch.
constexpr const char* VERTEX_PROGRAM = R"(
    cmp c0, v0, lt, lt
    ifc x, other, done
    mul o0, v0, v1
    loop i0, last
    add r0, c1, r0
  last:
    add r1, r0, v1
    mul o1, c1, r1
  other:
    add o2, c1, v1
  done:
    mov o3, v0.wzyx
    end
)";

ShaderUnit cpu_unit(std::string_view source) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  unit.float_uniforms[0] = {0.5F, 0, 0, 0};
  unit.float_uniforms[1] = {1, 2, 3, 4};
  unit.int_uniforms[0] = {3, 0, 1, 0};
  unit.prepare();
  return unit;
}

// Fills v0 to v3 only. The generator's sequence is fixed by the standard, so a given size and seed
// bring the same inputs back and a failure can be repeated.
std::vector<Registers> seeded_inputs(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Registers> in(n);
  for (auto& v : in) {
    for (std::size_t r = 0; r < 4; ++r) v[r] = sa::random_vec4(rng);
  }
  return in;
}

// Builds the register file that the output map is read from. 0x4F holds the number of mapped
// slots, and each following word maps one slot, its lowest byte naming where component x goes. The
// mask 0x000F enables o0 to o3, so slot k reads register k here.
std::vector<std::uint32_t> plain_regs() {
  std::vector<std::uint32_t> regs(0x300);
  regs[0x4F] = 4;
  regs[0x50] = 0x03020100;  // position
  regs[0x51] = 0x0B0A0908;  // colour
  regs[0x52] = 0x07060504;  // quaternion
  regs[0x53] = 0x12100D0C;  // u0 v0, texcoord 0 w, view x
  regs[REG_VS_OUTPUT_MASK] = 0x000F;
  return regs;
}

// Compares memory instead of values: two NaNs with equal bits match, while 0.0 and -0.0 differ.
// The empty case is decided before memcmp, since an empty vector's data pointer may be null.
bool same_bits(const std::vector<OutputVertex>& a, const std::vector<OutputVertex>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(OutputVertex)) == 0);
}

TEST(CpuShading, SplitRule) {
  struct Case {
    std::size_t inputs, workers;
    VertexSplit split;
  };
  // The expected pairs are run length and run count. They fit the inputs shared among the workers
  // plus the caller, rounded up to a multiple of 8 and at least 16. For 81 on 4 workers, 81 / 5
  // rounds up to 17, then to 24, which takes 4 runs; for 10000 on 3, 2500 becomes 2504 and the
  // fourth run is shorter.
  const Case cases[] = {
      {0, 4, {0, 0}},    {1, 4, {16, 1}},       {32, 4, {16, 2}},
      {33, 4, {16, 3}},  {81, 4, {24, 4}},      {1000, 4, {200, 5}},
      {100, 1, {56, 2}}, {10000, 4, {2000, 5}}, {10000, 3, {2504, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vertex_split(c.inputs, c.workers), c.split) << c.inputs << " on " << c.workers;
  }
  // The fixed run length divides by workers plus one as well, but without the rounding to 8 or the
  // minimum of 16: 40 / 5 is 8, and 9 / 5 rounds up to 2.
  EXPECT_EQ(fixed_run_length(40, 4), 8U);
  EXPECT_EQ(fixed_run_length(9, 4), 2U);
}

TEST(CpuShading, InlineBelowTheThresholdAndInsideAShadeJob) {
  struct Case {
    std::size_t inputs, below;
    bool in_job, inline_;
  };
  // The threshold itself already splits: 31 below 32 stays inline, 32 does not. A threshold of 0
  // splits even an empty list, because 0 is not below 0. Being inside a shade job overrides both
  // the size and the threshold.
  const Case cases[] = {
      {31, 32, false, true}, {32, 32, false, false},  {0, 0, false, false},
      {1, 0, false, false},  {10000, 32, true, true}, {1, 0, true, true},
  };
  for (const Case& c : cases) {
    // The scope is built in place inside the optional and ends with each loop pass, so a case
    // without a job never inherits the one before it.
    const std::optional<ShadeJobScope> job =
        c.in_job ? std::make_optional<ShadeJobScope>() : std::nullopt;
    EXPECT_EQ(shades_inline(c.inputs, {.parallel_below = c.below}), c.inline_) << c.inputs;
  }
  // Shows that the scopes put the flag back when they ended; a leftover flag would force later
  // shading on this thread inline.
  EXPECT_FALSE(IN_SHADE_JOB);
}

// Every size on four workers gives what inline shading gives, which is the scalar interpreter's
// outputs through the output map.
TEST(CpuShading, SplitEqualsInlineEqualsScalar) {
  ThreadPool pool({.threads = 4, .name = shader_worker_thread_name});
  const ShaderUnit unit = cpu_unit(VERTEX_PROGRAM);
  const ShaderUnit geometry;
  const auto regs = plain_regs();
  // Built from the same registers and the same 0x000F mask that shade_vertices sees, so the scalar
  // outputs below pass through an equal mapping.
  const auto map = shader::OutputMap::build(shader::OutputMap::from_regs(regs), 0x000F);
  struct Case {
    std::size_t inputs, below;
    bool in_job;
  };
  // The sizes sit on both sides of the threshold. 1000 gives five runs of 200 on four workers, 5
  // with threshold 0 gives a single short run, and 10000 inside a job must stay inline although a
  // pool is passed.
  const Case cases[] = {
      {31, 32, false}, {32, 32, false}, {1000, 32, false}, {5, 0, false}, {10000, 32, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs);
    // The size doubles as the seed, so each case has its own repeatable inputs.
    const auto in = seeded_inputs(c.inputs, c.inputs);
    std::optional<ShadeJobScope> job;
    if (c.in_job) job.emplace();
    const auto split = shade_vertices(regs, unit, geometry, in, std::nullopt,
                                      {.shader_pool = &pool, .parallel_below = c.below});
    // The job ends before the reference run, so that run is inline because of its threshold alone.
    job.reset();
    const auto alone =
        shade_vertices(regs, unit, geometry, in, std::nullopt, {.parallel_below = NEVER});
    ASSERT_EQ(split.vertices.size(), c.inputs);
    EXPECT_TRUE(same_bits(split.vertices, alone.vertices));
    EXPECT_FALSE(split.indices);
    std::vector<OutputVertex> scalar;
    // At most 64 vertices are run again on the scalar interpreter. The comparison of split and
    // alone above covers the full list, so this part only has to tie the inline result to the
    // interpreter.
    for (const Registers& v : std::span(in).first(std::min<std::size_t>(in.size(), 64))) {
      // Each vertex gets a new state. VERTEX_PROGRAM adds to r0 without setting it first, so a
      // value left over from the previous vertex would change o1.
      shader::ShaderState state;
      state.input = v;
      shader::execute(unit, *unit.decoded, state);
      scalar.push_back(map.apply(state.output));
    }
    EXPECT_TRUE(
        same_bits(std::vector(alone.vertices.begin(),
                              alone.vertices.begin() + static_cast<std::ptrdiff_t>(scalar.size())),
                  scalar));
  }
}

TEST(CpuShading, EmptyListIsCountedAndLogsNothing) {
  const ShaderUnit unit = cpu_unit(VERTEX_PROGRAM);
  ThreadPool pool({.threads = 2, .name = shader_worker_thread_name});
  (void)base::PerfStats::take();
  // Trace level is switched on so that a log line for the empty list would show up in the capture;
  // at info the check for silence would prove little.
  log::set_filter("velmor_gpu::raster=trace");
  ::testing::internal::CaptureStderr();
  const auto shaded = shade_vertices(plain_regs(), unit, unit, {}, std::nullopt,
                                     {.shader_pool = &pool, .parallel_below = 0});
  const std::string logged = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  EXPECT_TRUE(shaded.vertices.empty());
  EXPECT_EQ(logged, "");
  // One count is expected although no vertex exists: the call is recorded even when its list is
  // empty.
  EXPECT_EQ(base::PerfStats::take().count_of(base::PerfCount::VerticesShaded), 1U);
}

TEST(CpuShading, TraceLogsTheFirstVertex) {
  const ShaderUnit unit = cpu_unit(VERTEX_PROGRAM);
  std::vector<Registers> in(2);
  // Only v0 of the first vertex is set. The expected text therefore shows these four numbers
  // followed by registers of zeros.
  in[0][0] = {1, 2.5F, -3, 0};
  log::set_filter("velmor_gpu::raster=trace");
  ::testing::internal::CaptureStderr();
  (void)shade_vertices(plain_regs(), unit, unit, in, std::nullopt);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  // The two non-zero uniforms are c0 and c1 from cpu_unit, and 0xF is the mask from plain_regs.
  // The searched text stops after the second register, so the rest of the line is left open.
  EXPECT_NE(logged.find("vertex shader: entry 0, 2 non-zero uniforms, output mask 0xF, first "
                        "vertex inputs [[1.0, 2.5, -3.0, 0.0], [0.0, 0.0, 0.0, 0.0], "),
            std::string::npos)
      << logged;
}

TEST(CpuShading, NanTracingShadesEveryVertexOnTheScalarInterpreter) {
  ThreadPool pool({.threads = 4, .name = shader_worker_thread_name});
  const ShaderUnit unit = cpu_unit("lg2 o0, v1\nmov o1, v0\nend");
  auto in = seeded_inputs(40, 7);
  // Ones make lg2 give 0 for the whole list, so the single -1 set below is the only source of a
  // NaN. Random values could be negative and add others.
  for (auto& v : in) v[1] = {1, 1, 1, 1};
  in[37][1][0] = -1;  // in the last chunk, on a worker or the caller
  // 40 inputs pass the threshold of 32 and split into runs of 16, 16 and 8, so vertex 37 lies in
  // the third run.
  const auto untraced = shade_vertices(plain_regs(), unit, unit, in, std::nullopt,
                                       {.shader_pool = &pool, .parallel_below = 32});
  log::set_filter("velmor_gpu::shader::nan=trace");
  ::testing::internal::CaptureStderr();
  const auto traced = shade_vertices(plain_regs(), unit, unit, in, std::nullopt,
                                     {.shader_pool = &pool, .parallel_below = 32});
  const std::string logged = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  // The lg2 is the program's first instruction, hence pc 0. Its result goes to o0, which the
  // output map turns into the position checked next.
  EXPECT_NE(logged.find("first NaN at pc 0"), std::string::npos) << logged;
  EXPECT_TRUE(std::isnan(traced.vertices[37].position[0]));
  // A value comparison would fail here, since NaN is unequal to itself. The bit comparison also
  // requires that tracing leaves the NaN's bits unchanged.
  EXPECT_TRUE(same_bits(traced.vertices, untraced.vertices));
}

// Each output register r holds (4r, 4r + 1, 4r + 2, 4r + 3).
constexpr const char* NUMBERED_OUTPUTS = R"(
    mov o0, c0
    mov o1, c1
    mov o2, c2
    mov o3, c3
    mov o4, c4
    end
)";

// Makes each output component a distinct number, so an expected value tells which register and
// component it came from: 14 is o3.z and 17 is o4.y.
TEST(CpuShading, OutputMapByMask) {
  ShaderUnit unit = cpu_unit(NUMBERED_OUTPUTS);
  for (std::size_t r = 0; r < 5; ++r) {
    const auto f = static_cast<float>(4 * r);
    unit.float_uniforms[r] = {f, f + 1, f + 2, f + 3};
  }
  unit.prepare();
  using F4 = std::array<float, 4>;
  struct Case {
    const char* name;
    std::uint32_t count, mask;
    F4 position, colour, quaternion;
    float u0, texcoord0_w, view_x;
  };
  // A slot that is mapped but has no enabled register reads 0, while an attribute without a slot
  // gets its default. So texcoord 0 w is 0 under mask 0x0013 but 1 when only two slots are mapped.
  const Case cases[] = {
      // Slot k is register k; slots 0-3 mapped.
      {"mask 0", 4, 0, {0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, 12, 14, 15},
      // Slots 0, 1, 2 are registers 0, 1, 4; slot 3 (the u0 slot) is past the enabled ones.
      {"mask 0x0013", 4, 0x0013, {0, 1, 2, 3}, {4, 5, 6, 7}, {16, 17, 18, 19}, 0, 0, 0},
      // Only position and colour mapped: quaternion 0, texcoord 0 w 1.0.
      {"absent", 2, 0, {0, 1, 2, 3}, {4, 5, 6, 7}, {0, 0, 0, 0}, 0, 1, 0},
      // Only position: colour (1, 1, 1, 1).
      {"no colour", 1, 0, {0, 1, 2, 3}, {1, 1, 1, 1}, {0, 0, 0, 0}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto regs = plain_regs();
    regs[0x4F] = c.count;
    regs[REG_VS_OUTPUT_MASK] = c.mask;
    // One zeroed vertex is enough, as the program reads uniforms and no inputs.
    const std::vector<Registers> in(1);
    const OutputVertex v = shade_vertices(regs, unit, unit, in, std::nullopt).vertices.at(0);
    EXPECT_EQ(v.position, c.position);
    EXPECT_EQ(v.color, c.colour);
    EXPECT_EQ(v.quaternion, c.quaternion);
    EXPECT_EQ(v.texcoords[0], c.u0);
    EXPECT_EQ(v.texcoord0_w, c.texcoord0_w);
    EXPECT_EQ(v.view[0], c.view_x);
  }
}

TEST(CpuShading, DrawOrderGathersThroughTheIndexList) {
  const ShaderUnit unit = cpu_unit("mov o0, v0\nend");
  std::vector<Registers> in(3);
  // Position x carries the input's index, so the order of the results can be read directly from
  // it.
  for (std::size_t i = 0; i < 3; ++i) in[i][0] = {static_cast<float>(i), 0, 0, 1};
  // Index 2 comes twice and index 1 not at all, which tells gathering through the list apart from
  // plain copying.
  const std::vector<std::uint64_t> order{2, 0, 2};
  const auto regs = plain_regs();
  const auto shaded = shade_vertices(regs, unit, unit, in, order);
  ASSERT_TRUE(shaded.indices);
  EXPECT_EQ(shaded.indices->data(), order.data());  // passed through, not copied
  // One output for each input: the repeated index causes no second shading and the unused input is
  // still shaded.
  EXPECT_EQ(shaded.vertices.size(), 3U);

  const auto drawn = shaded_draw_vertices(regs, unit, unit, in, order);
  ASSERT_EQ(drawn.size(), 3U);
  EXPECT_EQ(drawn[0].position[0], 2);
  EXPECT_EQ(drawn[1].position[0], 0);
  EXPECT_EQ(drawn[2].position[0], 2);
  // The overloads must agree: gathering vertices that are already shaded gives the same list as
  // shading and gathering in one call. Without an index list the vertices stay in input order.
  EXPECT_EQ(shaded_draw_vertices(shaded.vertices, order), drawn);
  EXPECT_EQ(shaded_draw_vertices(shaded.vertices, std::nullopt), shaded.vertices);
  EXPECT_EQ(shaded_draw_vertices(regs, unit, unit, in, std::nullopt), shaded.vertices);
}

// Every source kind of a draw: inputs shaded (their index list kept for assembly), shaded lists
// taken as they are, raw arrays refused; in draw order all gather through their lists.
TEST(CpuShading, EverySourceKindOfADraw) {
  const ShaderUnit unit = cpu_unit("mov o0, v0\nend");
  std::vector<Registers> in(3);
  for (std::size_t i = 0; i < 3; ++i) in[i][0] = {static_cast<float>(i), 0, 0, 1};
  const std::vector<std::uint64_t> order{2, 0, 2};
  const auto regs = plain_regs();
  const std::vector<OutputVertex> shaded =
      shade_vertices(regs, unit, unit, in, std::nullopt).vertices;
  const std::vector<OutputVertex> drawn = shaded_draw_vertices(shaded, order);
  const std::vector<std::uint32_t> gpu_indices{0, 1, 2};

  // The index list is handed back beside the vertices and not applied, so the vertices equal the
  // input-order result even though an order was given.
  const std::optional<CpuVertices> inputs =
      cpu_vertices(regs, DrawVertices{DrawVertices::Inputs{order, &unit, &unit, in}});
  ASSERT_TRUE(inputs);
  EXPECT_EQ(std::vector<OutputVertex>(inputs->vertices.begin(), inputs->vertices.end()), shaded);
  ASSERT_TRUE(inputs->indices);
  // The same address shows that the returned list views the caller's array, so order has to
  // outlive the result.
  EXPECT_EQ(inputs->indices->data(), order.data());
  const std::optional<CpuVertices> plain =
      cpu_vertices(regs, DrawVertices{DrawVertices::Shaded{shaded}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->vertices.data(), shaded.data());  // used in place
  EXPECT_FALSE(plain->indices);
  // A source holding GPU inputs yields no value, which a caller must tell apart from an empty
  // vertex list.
  EXPECT_FALSE(
      cpu_vertices(regs, DrawVertices{DrawVertices::GpuInputs{&unit, nullptr, gpu_indices}}));

  struct Case {
    const char* name;
    DrawVertices source;
    std::vector<OutputVertex> expected;
  };
  // Sources with an index list expect drawn, with positions 2, 0, 2, and those without one expect
  // shaded, with 0, 1, 2.
  const Case cases[] = {
      {"inputs", DrawVertices{DrawVertices::Inputs{order, &unit, &unit, in}}, drawn},
      {"inputs in order", DrawVertices{DrawVertices::Inputs{std::nullopt, &unit, &unit, in}},
       shaded},
      {"shaded", DrawVertices{DrawVertices::Shaded{shaded}}, shaded},
      {"shaded indexed", DrawVertices{DrawVertices::ShadedIndexed{order, shaded}}, drawn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shaded_draw_vertices(regs, c.source), c.expected);
  }
  EXPECT_FALSE(shaded_draw_vertices(
      regs, DrawVertices{DrawVertices::GpuInputs{&unit, nullptr, gpu_indices}}));
}

TEST(CpuShading, SlowShadingText) {
  const SlowShading call{.kind = "geometry",
                         .vertex_shader = std::chrono::microseconds(1250),
                         .inputs = 300,
                         .in_order = 600,
                         .out = 90,
                         .vs_entry = 3,
                         .gs_entry = 17,
                         .gs_config = 0x20102,
                         .gs_input_config = 0x8000000B};
  using std::chrono::nanoseconds;
  // One nanosecond below a millisecond gives no message and exactly one millisecond gives one, so
  // the limit is inclusive.
  EXPECT_FALSE(slow_shading_message(call, nanoseconds(999'999)));
  EXPECT_EQ(slow_shading_message(call, nanoseconds(1'000'000)).value_or(""),
            "slow CPU shading: 1.00 ms (geometry, vertex shader 1.25 ms), 300 inputs, 600 in "
            "order, 90 out, vs entry 3, gs entry 17, gs config 0x20102, gs input config "
            "0x8000000B");
  const SlowShading vertex{.kind = "vertex"};
  // 12,345,678 ns is rounded to 12.35 ms, not cut to 12.34. The 56 characters end inside the last
  // unit, so only the kind and the two times are compared.
  EXPECT_EQ(slow_shading_message(vertex, nanoseconds(12'345'678)).value_or("").substr(0, 56),
            "slow CPU shading: 12.35 ms (vertex, vertex shader 0.00 m");
}

// A pool whose threads could not start shades on the calling thread and says so once.
TEST(CpuShading, PoolWithoutThreadsShadesInline) {
  // A stack of 2^50 bytes is more than a thread can be given, and with fatal off the constructor
  // returns with a pool of zero threads.
  ThreadPool broken({.threads = 2, .name = {}, .stack_size = std::size_t{1} << 50, .fatal = false});
  ASSERT_EQ(broken.thread_count(), 0U);
  const ShaderUnit unit = cpu_unit(VERTEX_PROGRAM);
  const auto in = seeded_inputs(100, 3);
  ::testing::internal::CaptureStderr();
  const auto first = shade_vertices(plain_regs(), unit, unit, in, std::nullopt,
                                    {.shader_pool = &broken, .parallel_below = 0});
  const auto second = shade_vertices(plain_regs(), unit, unit, in, std::nullopt,
                                     {.shader_pool = &broken, .parallel_below = 0});
  const std::string logged = ::testing::internal::GetCapturedStderr();
  const std::string warning = "the shader pool could not start its threads";
  // This has to stop the test when the warning is absent: npos + 1 wraps to 0, and the search for
  // a second warning would then start at the beginning and pass.
  ASSERT_NE(logged.find(warning), std::string::npos) << logged;
  EXPECT_EQ(logged.find(warning, logged.find(warning) + 1), std::string::npos) << logged;
  EXPECT_TRUE(same_bits(first.vertices, second.vertices));
  EXPECT_EQ(first.vertices.size(), 100U);
}

// Runs under CTest with VELMOR_PARALLEL_VERTICES=0 and two shader workers.
TEST(CpuShadingCell, ParallelVerticesZero) {
  const char* raw = std::getenv("VELMOR_PARALLEL_VERTICES");
  // The null check comes first, because building a string_view from a null pointer is undefined.
  if (raw == nullptr || std::string_view(raw) != "0") {
    GTEST_SKIP() << "runs under CTest with its variables set";
  }
  // Empty options take the threshold from the environment. With 0 nothing is below it, so even an
  // empty list is not inline, while the shade job below still forces inline.
  EXPECT_FALSE(shades_inline(1, {}));
  EXPECT_FALSE(shades_inline(0, {}));
  {
    const ShadeJobScope job;
    EXPECT_TRUE(shades_inline(1, {}));
  }
  const ShaderUnit unit = cpu_unit(VERTEX_PROGRAM);
  const auto in = seeded_inputs(5, 11);
  const auto split = shade_vertices(plain_regs(), unit, unit, in, std::nullopt);
  const auto alone =
      shade_vertices(plain_regs(), unit, unit, in, std::nullopt, {.parallel_below = NEVER});
  EXPECT_TRUE(same_bits(split.vertices, alone.vertices));
  EXPECT_TRUE(shade_vertices(plain_regs(), unit, unit, {}, std::nullopt).vertices.empty());
  // No pool was passed to the calls above; the shared pool must have the two workers that the
  // run's variables ask for.
  EXPECT_EQ(shader_pool().thread_count(), 2U);
}

TEST(ShadeScope, AFailureReachesTheCallerAfterEveryPieceEnded) {
  ThreadPool pool({.threads = 3, .name = shader_worker_thread_name});
  // Atomic because pieces on several threads raise it. Failing pieces count themselves before they
  // throw, so 8 means that each piece ran, including those numbered after a failure. The pieces
  // refer to this local, so run_pieces may not return or throw while one is still running.
  std::atomic<int> ended{0};
  try {
    run_pieces(pool, 8, [&](std::size_t i) {
      if (i == 5) {
        ++ended;
        throw std::runtime_error("piece 5");
      }
      if (i == 6) {
        ++ended;
        throw std::runtime_error("piece 6");
      }
      std::this_thread::yield();
      ++ended;
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "piece 5");  // the lowest-numbered failure
    EXPECT_EQ(ended.load(), 8);
  }
}

TEST(ShadeScope, TheCallerTakesWhatNoWorkerCan) {
  // A worker of a one-thread pool splitting on its own pool, and a stopped pool.
  ThreadPool pool({.threads = 1, .name = shader_worker_thread_name});
  std::promise<std::size_t> done;
  // The pool's only thread is busy with this task, so queued pieces would never be picked up. The
  // task has to run all six itself, or the wait on the future would not end.
  pool.spawn([&] {
    std::atomic<std::size_t> ran{0};
    run_pieces(pool, 6, [&](std::size_t) { ++ran; });
    done.set_value(ran.load());
  });
  EXPECT_EQ(done.get_future().get(), 6U);
  ThreadPool stopped({.threads = 2, .name = shader_worker_thread_name});
  stopped.stop();
  // A plain counter is enough: the stopped pool has no worker left to run a piece, so all four run
  // on this thread.
  std::size_t ran = 0;
  run_pieces(stopped, 4, [&](std::size_t) { ++ran; });
  EXPECT_EQ(ran, 4U);
}

}  // namespace
}  // namespace velmor::gpu::raster
