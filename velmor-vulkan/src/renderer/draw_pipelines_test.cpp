// A draw's pipeline over a made-up driver, without threads: requests, fallbacks, the stand-in,
// results, key records, and what the create calls were asked.
#include "velmor-vulkan/src/renderer/draw_pipelines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-vulkan/src/renderer/key_record.hpp"
#include "velmor-vulkan/testing/renderer/fake_pipeline_driver.hpp"

namespace velmor::vulkan::renderer {
namespace {

using test::fake_pipeline_driver;
using test::FakeCreate;

// Must be the name pipelines_log() writes under, or the tests would find no lines.
constexpr const char* DRAW_PIPELINES_LOG = "velmor_gpu::pipelines";
// Just a number to tell handles apart; the fake driver compares it and nothing is loaded from it.
constexpr std::uint64_t DRAW_TRANSLATED_MODULE = 0x77;

PipelineKey draw_key(VertexStage vertex = VertexStage::placed()) {
  PipelineKey k;
  k.write_mask = 15;
  k.depth = true;
  k.vertex = vertex;
  k.fragment[0] = 0x00F000F0;  // a combiner source
  k.fragment[WORD_TEXTURE_UNITS] = 0x401;
  return k;
}

// 0x2A is 101010 in binary: bits 1 to 4 read as 5 lights and bit 5 is the lowest table bit. Both
// lighting words are non-zero, so the fallback with cleared lighting words applies.
PipelineKey lit_key() {
  PipelineKey k = draw_key();
  k.fragment[WORD_LIGHTING] = 1;
  k.fragment[WORD_LIGHTING_KEY] = 0x2A;
  k.fragment[WORD_LIGHTING_KEY + 1] = 0123;  // octal, as the message shows it
  return k;
}

// Which creates were whole builds of the key's fragment words.
std::size_t whole_builds_of(const std::vector<FakeCreate>& creates, const PipelineKey& key) {
  return static_cast<std::size_t>(std::count_if(creates.begin(), creates.end(), [&](const auto& c) {
    return c.whole() && c.flags == 0 && c.words == key.fragment;
  }));
}

bool any_line_starts(const std::vector<std::string>& lines, std::string_view start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.starts_with(start); });
}

std::size_t lines_starting(const std::vector<std::string>& lines, std::string_view start) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

// The clock of the stand-in messages.
std::chrono::steady_clock::time_point draw_test_clock;
// The set-up takes a plain function pointer, which cannot carry a captured clock, so the time
// lives in a variable outside the fixture.
std::chrono::steady_clock::time_point draw_test_now() {
  return draw_test_clock;
}

// Runs DrawPipelines with no compiler attached, so each request is built inside the draw call that
// makes it and its result is handled before the call returns.
class DrawPipelinesFake : public ::testing::Test {
 protected:
  // The driver, the log lines and the counters are shared by the whole process. Taking the lines
  // and counts here throws away what earlier tests left behind.
  void SetUp() override {
    fake_pipeline_driver().reset();
    velmor::testing::keep_log_lines(DRAW_PIPELINES_LOG);
    log::set_filter("info");
    (void)velmor::testing::take_log_lines(DRAW_PIPELINES_LOG);
    (void)base::PerfStats::take();
  }
  void TearDown() override { fake_pipeline_driver().reset(); }

  // Leaves out the part cache and the cache path, so the driver's cache is asked once per key and
  // no key lists are written. Tests that need more change the returned set-up before handing it
  // over.
  static DrawPipelineSetup setup(std::uint32_t dynamic_flags = 0) {
    DrawPipelineSetup s;
    s.handles.device = test::fake_pipeline_device(dynamic_flags);
    s.handles.fragment_module = test::FAKE_FRAGMENT;
    s.handles.fragment_depth_module = test::FAKE_FRAGMENT_DEPTH;
    s.vertex_module = test::FAKE_PLACED_VERTEX;
    s.generic_vertex_module = test::FAKE_GENERIC_VERTEX;
    return s;
  }

  // Whole builds of keys with these fragment words fail.
  static void fail_builds_of(const PipelineKey& key) {
    auto& d = fake_pipeline_driver();
    std::lock_guard lock(d.mutex);
    // The words are copied into the answer, because it is called long after this function has
    // returned.
    d.answer = [words = key.fragment](const FakeCreate& c) {
      // Whole pipelines are always missing from the driver's cache, so a draw has to go on to a
      // request.
      if ((c.flags & FAIL_ON_COMPILE) != 0 && c.whole()) return VK_PIPELINE_COMPILE_REQUIRED;
      return c.words == words ? VK_ERROR_OUT_OF_DEVICE_MEMORY : VK_SUCCESS;
    };
  }
};

// Follows a key from the first miss through the cache question, the request and the map to the
// remembered key.
TEST_F(DrawPipelinesFake, AMissingKeyIsBuiltOnceAndRemembered) {
  DrawPipelines p(setup());
  const PipelineKey k = draw_key();
  auto first = p.pipeline_for(k, false);
  ASSERT_TRUE(first) << first.error();
  auto creates = fake_pipeline_driver().taken();
  // The driver's cache was asked first, then the request was built at once.
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].flags, FAIL_ON_COMPILE);
  EXPECT_EQ(creates[1].flags, 0u);
  EXPECT_EQ(creates[1].made, *first);
  EXPECT_TRUE(p.asked().contains(k));
  EXPECT_EQ(p.pipelines().at(k), *first);
  ASSERT_TRUE(p.last_key());
  EXPECT_EQ(*p.last_key(), k);
  EXPECT_TRUE(p.stand_ins().empty());
  // Made without a pipeline cache file: counts as new.
  EXPECT_TRUE(p.cache_dirty());

  auto again = p.pipeline_for(k, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  // `taken` lists the creates since the last reset, so a count still at 2 means the second draw
  // asked nothing of the driver.
  EXPECT_EQ(fake_pipeline_driver().taken().size(), 2u);
}

// The twin is made first and stays mapped, so the failed translated key has something to fall back
// to without a build.
TEST_F(DrawPipelinesFake, ATranslatedKeyThatFailsFallsBackToItsInterpretedTwin) {
  DrawPipelines p(setup());
  std::vector<std::uint64_t> interpreted_modules;
  int forgotten = 0;
  p.hooks.interpret_module = [&](std::uint64_t m) { interpreted_modules.push_back(m); };
  p.hooks.forget_programs = [&] { ++forgotten; };
  const PipelineKey twin = draw_key(VertexStage::interpreted());
  auto made = p.pipeline_for(twin, false);
  ASSERT_TRUE(made);
  // One request gave one result, and each result forgets the programs once.
  EXPECT_EQ(forgotten, 1);

  // Builds with the translated module fail.
  {
    auto& d = fake_pipeline_driver();
    std::lock_guard lock(d.mutex);
    // Cache questions are refused whatever the key; of the full builds only those using the
    // translated module fail.
    d.answer = [](const FakeCreate& c) {
      if ((c.flags & FAIL_ON_COMPILE) != 0) return VK_PIPELINE_COMPILE_REQUIRED;
      return c.vertex == shader_module(DRAW_TRANSLATED_MODULE) ? VK_ERROR_UNKNOWN : VK_SUCCESS;
    };
  }
  (void)velmor::testing::take_log_lines(DRAW_PIPELINES_LOG);
  // This draw misses the map and the cache, its build fails, the hook is told the module, and then
  // the fallback finds the twin in the map.
  const PipelineKey k = draw_key(VertexStage::translated(DRAW_TRANSLATED_MODULE));
  auto drawn = p.pipeline_for(k, false);
  ASSERT_TRUE(drawn);
  // The very same pipeline, so the fallback made nothing new.
  EXPECT_EQ(*drawn, *made);
  EXPECT_EQ(interpreted_modules, std::vector<std::uint64_t>{DRAW_TRANSLATED_MODULE});
  // The failed result forgets the programs too, one more than before.
  EXPECT_EQ(forgotten, 2);
  EXPECT_TRUE(p.stand_ins().empty());
  // A fallback is not remembered.
  EXPECT_EQ(*p.last_key(), twin);
  const auto lines = velmor::testing::take_log_lines(DRAW_PIPELINES_LOG);
  EXPECT_TRUE(any_line_starts(lines,
                              "a translated vertex shader could not be used, could not create a "
                              "pipeline, ERROR_UNKNOWN, interpreting it"));
}

// The variant with both lighting words cleared is drawn first, under its own key, and is therefore
// in the map when the full key's build fails.
TEST_F(DrawPipelinesFake, ALitKeyMissingDrawsThroughItsRunTimeLightingVariant) {
  DrawPipelines p(setup());
  PipelineKey runtime = lit_key();
  runtime.fragment[WORD_LIGHTING_KEY] = 0;
  runtime.fragment[WORD_LIGHTING_KEY + 1] = 0;
  auto variant = p.pipeline_for(runtime, false);
  ASSERT_TRUE(variant);

  const PipelineKey k = lit_key();
  // Fails the words of the lit key; the variant has other words and was made already.
  fail_builds_of(k);
  (void)velmor::testing::take_log_lines(DRAW_PIPELINES_LOG);
  (void)base::PerfStats::take();
  auto drawn = p.pipeline_for(k, false);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(*drawn, *variant);
  const auto stats = base::PerfStats::take();
  EXPECT_EQ(stats.count_of(base::PerfCount::LightingPipelineDraws), 1u);
  EXPECT_EQ(stats.count_of(base::PerfCount::GenericPipelineDraws), 0u);
  EXPECT_TRUE(p.stand_ins().empty());
  const auto lines = velmor::testing::take_log_lines(DRAW_PIPELINES_LOG);
  // From the key's words: 0x2A >> 1 & 15 is 5, 0x2A >> 5 is 1, octal 0123 prints as 123, and 0x401
  // & 7 is 001. The higher bits of 0x2A are clear, so the other fields are 0.
  EXPECT_TRUE(any_line_starts(lines,
                              "lit pipeline: 5 lights, tables 0000001 inputs 123 abs 0000000, "
                              "config 0, half 0 view 0 bump 0 shadow 0 fresnel 00 clamp 0, units "
                              "001"));
}

TEST_F(DrawPipelinesFake, GenericShadersCompileTheStandInOnTheDraw) {
  DrawPipelineSetup s = setup();
  s.generic_shaders = true;
  DrawPipelines p(std::move(s));
  const PipelineKey k = draw_key();
  auto drawn = p.pipeline_for(k, false);
  ASSERT_TRUE(drawn);
  const auto creates = fake_pipeline_driver().taken();
  // A single create with no flags: the driver's cache was not asked before compiling.
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].flags, 0u);
  EXPECT_EQ(creates[0].words, stand_in_key(k).fragment);
  EXPECT_EQ(p.pipelines().size(), 1u);
  EXPECT_TRUE(p.pipelines().contains(stand_in_key(k)));
  // Nothing asked, recorded or stood in for.
  EXPECT_TRUE(p.asked().empty());
  EXPECT_TRUE(p.recorded_keys().empty());
  EXPECT_TRUE(p.stand_ins().empty());
}

TEST_F(DrawPipelinesFake, AFailingBuildDrawsTheStandInAndIsNotAskedAgain) {
  DrawPipelines p(setup());
  const PipelineKey k = draw_key();
  fail_builds_of(k);
  auto drawn = p.pipeline_for(k, false);
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_EQ(*drawn, p.pipelines().at(stand_in_key(k)));
  EXPECT_FALSE(p.pipelines().contains(k));
  EXPECT_TRUE(p.stand_ins().contains(k));
  EXPECT_FALSE(p.last_key());
  auto again = p.pipeline_for(k, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *drawn);
  // One full build over two draws: the failed key stayed asked.
  EXPECT_EQ(whole_builds_of(fake_pipeline_driver().taken(), k), 1u);
  // Counts draws, not builds, so the second draw adds one although it reuses the pipeline.
  EXPECT_EQ(base::PerfStats::take().count_of(base::PerfCount::GenericPipelineDraws), 2u);
  const auto lines = velmor::testing::take_log_lines(DRAW_PIPELINES_LOG);
  EXPECT_EQ(lines_starting(lines,
                           "could not compile a pipeline, could not create a pipeline, "
                           "ERROR_OUT_OF_DEVICE_MEMORY, drawing through the generic one"),
            1u);
  EXPECT_EQ(lines_starting(lines,
                           "generic stand-in begins: placed vertex stage, asked true, "
                           "translating false, 0 jobs outstanding, lit false"),
            1u);
}

// Moves the test clock by hand, as the messages depend on the time between draws of the same key.
TEST_F(DrawPipelinesFake, AStandInStillOnIsToldOnceAndItsEndWhenThePipelineComes) {
  DrawPipelineSetup s = setup();
  s.now = &draw_test_now;
  DrawPipelines p(std::move(s));
  const PipelineKey k = draw_key();
  fail_builds_of(k);
  draw_test_clock = {};
  for (const int ms : {0, 1000, 2500, 3000}) {
    draw_test_clock = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms);
    ASSERT_TRUE(p.pipeline_for(k, false));
  }
  auto lines = velmor::testing::take_log_lines(DRAW_PIPELINES_LOG);
  EXPECT_EQ(lines_starting(lines, "generic stand-in begins"), 1u);
  EXPECT_EQ(lines_starting(lines,
                           "generic stand-in still on after 2.5 s: placed vertex stage, "
                           "asked true, translating false, 0 jobs outstanding"),
            1u);
  EXPECT_EQ(lines_starting(lines, "generic stand-in still on"), 1u);

  // Its pipeline comes after all, made some other way.
  draw_test_clock += std::chrono::milliseconds(500);
  // A made-up handle, good enough here because it is only stored and compared.
  const auto late = reinterpret_cast<VkPipeline>(std::uintptr_t{0xCAFE});
  // Handed in directly, as the key stays asked after its failure and no draw would request it
  // again.
  p.handle_compile_result(PipelineResult{.key = k, .pipeline = late, .counts_as_new = true});
  EXPECT_TRUE(p.stand_ins().empty());
  lines = velmor::testing::take_log_lines(DRAW_PIPELINES_LOG);
  // The start was at 0 and the clock stands at 3000 + 500. Comparing the whole list also shows
  // that nothing else was logged.
  EXPECT_EQ(lines,
            std::vector<std::string>{"generic stand-in ends: its pipeline came after 3500 ms"});
  // The key's own pipeline is now in the map, so the draw returns it and remembers the key.
  auto drawn = p.pipeline_for(k, false);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(*drawn, late);
  EXPECT_EQ(*p.last_key(), k);
}

TEST_F(DrawPipelinesFake, ATranslatingDrawIsNeverAskedFor) {
  DrawPipelines p(setup());
  const PipelineKey k = draw_key(VertexStage::interpreted());
  auto drawn = p.pipeline_for(k, true);
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(p.asked().empty());
  EXPECT_EQ(whole_builds_of(fake_pipeline_driver().taken(), k), 0u);
  EXPECT_TRUE(p.stand_ins().contains(k));
  // The stand-in's pipeline is neither recorded nor a stand-in's end.
  EXPECT_TRUE(p.recorded_keys().empty());
}

// The first pipeline may already be in use by draws, so a second result for the same key must not
// replace it.
TEST_F(DrawPipelinesFake, ADuplicateResultIsDestroyedAndTheFirstKept) {
  DrawPipelines p(setup());
  const PipelineKey k = draw_key();
  auto first = p.pipeline_for(k, false);
  ASSERT_TRUE(first);
  const auto late = reinterpret_cast<VkPipeline>(std::uintptr_t{0xBEEF});
  p.handle_compile_result(PipelineResult{.key = k, .pipeline = late, .counts_as_new = true});
  EXPECT_EQ(p.pipelines().at(k), *first);
  // The exact list shows that the late handle was destroyed once and the mapped one was left
  // alone.
  EXPECT_EQ(fake_pipeline_driver().destroyed, std::vector<VkPipeline>{late});
}

TEST_F(DrawPipelinesFake, AGeometryDrawWaitsForItsOwnPipeline) {
  DrawPipelines p(setup());
  const PipelineKey k = draw_key(VertexStage::translated(DRAW_TRANSLATED_MODULE));
  fail_builds_of(k);
  auto drawn = p.geometry_pipeline_for(k);
  ASSERT_FALSE(drawn);
  EXPECT_EQ(drawn.error(), GEOMETRY_NOT_READY);
  EXPECT_TRUE(p.stand_ins().empty());
  // The key is already asked, so this call ends in the same error without another build, which the
  // count below confirms.
  ASSERT_FALSE(p.geometry_pipeline_for(k));
  EXPECT_EQ(whole_builds_of(fake_pipeline_driver().taken(), k), 1u);
}

TEST_F(DrawPipelinesFake, StandInsAreSharedAcrossCombinerAndLightingWords) {
  const PipelineKey base_key = draw_key();
  struct Case {
    const char* what;
    void (*edit)(PipelineKey&);
    bool shared;
  };
  // Shared parts are those stand_in_key drops. In the texture units word it keeps bit 10: 0x401
  // and 0x403 both become 0x400, but 0x1 becomes 0. In word 28 bit 0 is dropped and bit 2 kept.
  // The translated case differs because it stands in as interpreted, while the base key is placed.
  const Case cases[] = {
      {"combiner source", [](PipelineKey& k) { k.fragment[3] = 0x123; }, true},
      {"combiner scale", [](PipelineKey& k) { k.fragment[20] = 0x10001; }, true},
      {"alpha test", [](PipelineKey& k) { k.fragment[27] = 0x51; }, true},
      {"lighting key",
       [](PipelineKey& k) {
         k.fragment[30] = 0x2A;
         k.fragment[31] = 7;
       },
       true},
      {"texture units used", [](PipelineKey& k) { k.fragment[25] = 0x403; }, true},
      {"w-buffer", [](PipelineKey& k) { k.fragment[28] |= 1; }, true},
      {"translated", [](PipelineKey& k) { k.vertex = VertexStage::translated(9); }, false},
      {"blend", [](PipelineKey& k) { k.blend = 0x01010000; }, false},
      {"logic op", [](PipelineKey& k) { k.logic_op = 3; }, false},
      {"write mask", [](PipelineKey& k) { k.write_mask = 7; }, false},
      {"depth attachment", [](PipelineKey& k) { k.depth = false; }, false},
      {"lit", [](PipelineKey& k) { k.fragment[26] = 1; }, false},
      {"shader writes depth", [](PipelineKey& k) { k.fragment[28] |= 4; }, false},
      {"texture unit 3", [](PipelineKey& k) { k.fragment[25] = 0x1; }, false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that edits do not add up.
    PipelineKey k = base_key;
    c.edit(k);
    EXPECT_EQ(stand_in_key(k) == stand_in_key(base_key), c.shared) << c.what;
  }
  // Translated keys stand in as interpreted ones.
  EXPECT_EQ(stand_in_key(draw_key(VertexStage::translated(9))),
            stand_in_key(draw_key(VertexStage::interpreted())));
  const PipelineKey s = stand_in_key(base_key);
  EXPECT_EQ(s.fragment[WORD_STAND_IN], 1u);
  EXPECT_EQ(s.fragment[WORD_TEXTURE_UNITS], 0x400u);
}

// The maps and sets need equal keys to have equal hashes, so a field that equality ignores must be
// left out of the hash as well.
TEST_F(DrawPipelinesFake, KeysCompareWhatTheirStageAndBlendHold) {
  PipelineKeyHash hash;
  PipelineKey a = draw_key(VertexStage::interpreted());
  PipelineKey b = a;
  b.vertex.module = 42;  // no module outside translated keys
  EXPECT_EQ(a, b);
  EXPECT_EQ(hash(a), hash(b));
  // For translated keys the module does count: two modules are two pipelines.
  a.vertex = VertexStage::translated(1);
  b.vertex = VertexStage::translated(2);
  EXPECT_NE(a, b);
  PipelineKey c = draw_key();
  PipelineKey d = c;
  d.blend = 0;
  EXPECT_NE(c, d);  // a blend word of 0 is not no blending
}

// Calls record_key directly, without any pipeline, and checks the bytes that reach the hook.
TEST_F(DrawPipelinesFake, RecordsOfMadeKeys) {
  DrawPipelineSetup s = setup();
  // The path is only passed on to the hook and compared there; the hook collects the records in
  // memory.
  s.cache_path = std::make_shared<const std::filesystem::path>("/cache/00040000000F7E00.bin");
  DrawPipelines p(std::move(s));
  std::vector<std::vector<std::uint8_t>> records_32;
  std::vector<std::vector<std::uint8_t>> records_str;
  p.hooks.append_records = [&](const std::filesystem::path& path, std::vector<std::uint8_t> r32,
                               std::vector<std::uint8_t> rstr) {
    EXPECT_EQ(path, "/cache/00040000000F7E00.bin");
    if (!r32.empty()) records_32.push_back(std::move(r32));
    if (!rstr.empty()) records_str.push_back(std::move(rstr));
  };
  // Values with distinct bytes, so that the byte order shows in the record.
  const ProgramKey program{.reach_hash = 0x0102030405060708, .entry_point = 0x44, .semantics = {9}};
  p.hooks.program_key_of = [&](std::uint64_t m) -> std::optional<ProgramKey> {
    if (m == DRAW_TRANSLATED_MODULE) return program;
    return std::nullopt;
  };

  PipelineKey plain = draw_key(VertexStage::interpreted());
  PipelineKey logic = draw_key();
  // Logic op 0 is set on purpose: it must be told apart from a key without a logic op.
  logic.logic_op = 0;
  logic.blend = 0x76540302;
  const PipelineKey translated = draw_key(VertexStage::translated(DRAW_TRANSLATED_MODULE));
  const PipelineKey unknown = draw_key(VertexStage::translated(DRAW_TRANSLATED_MODULE + 1));
  // Five calls give three records: `plain` comes twice and is written once, and `unknown` has no
  // program and is left out.
  for (const PipelineKey& k : {plain, logic, translated, unknown, plain}) p.record_key(k);

  ASSERT_EQ(records_32.size(), 2u);
  ASSERT_EQ(records_str.size(), 1u);
  const auto& r = records_32[0];
  ASSERT_EQ(r.size(), KEY_RECORD_BYTES);
  // Without blending the first four bytes are 0. Byte 7 is the vertex stage, 1 for interpreted,
  // and byte 8 is the write mask 15.
  EXPECT_EQ((std::vector<std::uint8_t>{r.begin(), r.begin() + 12}),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 1, 1, 15, 0, 0, 0}));
  // The fragment words start at byte 12, lowest byte first: 0x00F000F0 becomes F0 00 F0 00.
  EXPECT_EQ((std::vector<std::uint8_t>{r.begin() + 12, r.begin() + 16}),
            (std::vector<std::uint8_t>{0xF0, 0, 0xF0, 0}));
  // Word n sits at 12 + 4 * n, so 0x401 is stored as 01 and then 04.
  EXPECT_EQ(r[12 + 4 * WORD_TEXTURE_UNITS], 0x01);
  EXPECT_EQ(r[12 + 4 * WORD_TEXTURE_UNITS + 1], 0x04);
  const auto& l = records_32[1];
  // The blend word 0x76540302, lowest byte first. Byte 5 is 1 here and 0 in the record above,
  // which is how logic op 0 differs from none. Byte 7 is 0 for a placed key.
  EXPECT_EQ((std::vector<std::uint8_t>{l.begin(), l.begin() + 8}),
            (std::vector<std::uint8_t>{0x02, 0x03, 0x54, 0x76, 1, 1, 1, 0}));
  const auto& t = records_str[0];
  ASSERT_EQ(t.size(), TRANSLATED_KEY_RECORD_BYTES);
  // The vertex stage byte of a translated key.
  EXPECT_EQ(t[7], 2);
  // The program follows the key's 12 + 32 * 4 = 140 bytes: eight bytes of hash, four of entry
  // point, and the first semantic at byte 152.
  EXPECT_EQ((std::vector<std::uint8_t>{t.begin() + 140, t.begin() + 153}),
            (std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1, 0x44, 0, 0, 0, 9}));
  // The translated key without a known program is not recorded at all.
  EXPECT_EQ(p.recorded_keys().size(), 3u);
  // It was not marked as recorded either, so it can still be written once its program is known.
  EXPECT_FALSE(p.recorded_keys().contains(unknown));
}

// The set of recorded keys fills before the path is checked, so the key is in it although the hook
// is not called.
TEST_F(DrawPipelinesFake, WithoutACachePathKeysAreRecordedButNotWritten) {
  DrawPipelines p(setup());
  int appends = 0;
  p.hooks.append_records = [&](const std::filesystem::path&, std::vector<std::uint8_t>,
                               std::vector<std::uint8_t>) { ++appends; };
  ASSERT_TRUE(p.pipeline_for(draw_key(), false));
  EXPECT_TRUE(p.recorded_keys().contains(draw_key()));
  EXPECT_EQ(appends, 0);
}

// What the create calls ask of the driver, for placed and interpreted keys.
TEST_F(DrawPipelinesFake, CreateInfoOfAKey) {
  const PipelineDevice device = test::fake_pipeline_device(0);
  PipelineKey placed = draw_key();
  // By half-byte from the top: F and 0 are the alpha destination and source, E and 1 the colour
  // destination and source; the low two bytes are the alpha equation 0 and the colour equation 5.
  placed.blend = 0xF0E10005;  // colour factors 1 and 14, alpha 0 and 15; equations 5 and 0
  placed.logic_op = 4;        // set
  // 1011 in binary: red, green and alpha are written and blue is not.
  placed.write_mask = 0xB;
  ASSERT_TRUE(
      create_pipeline(device, test::FAKE_PLACED_VERTEX, test::FAKE_FRAGMENT, placed, 0, nullptr));
  // The opposite choices of the first key: no fixed vertex input, no blending, no logic op and no
  // depth attachment.
  PipelineKey interpreted = draw_key(VertexStage::interpreted());
  interpreted.depth = false;
  ASSERT_TRUE(create_pipeline(device, test::FAKE_GENERIC_VERTEX, test::FAKE_FRAGMENT, interpreted,
                              0, nullptr));
  const auto creates = fake_pipeline_driver().taken();
  ASSERT_EQ(creates.size(), 2u);

  const FakeCreate& c = creates[0];
  ASSERT_EQ(c.bindings.size(), 1u);
  EXPECT_EQ(c.bindings[0].binding, 0u);
  // Six attributes of four 32-bit floats: 6 * 16 = 96 bytes a vertex.
  EXPECT_EQ(c.bindings[0].stride, 96u);
  EXPECT_EQ(c.bindings[0].inputRate, VK_VERTEX_INPUT_RATE_VERTEX);
  ASSERT_EQ(c.attributes.size(), 6u);
  for (std::uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(c.attributes[i].location, i);
    EXPECT_EQ(c.attributes[i].offset, 16 * i);
    EXPECT_EQ(c.attributes[i].format, VK_FORMAT_R32G32B32A32_SFLOAT);
  }
  EXPECT_TRUE(c.depth_clamp);
  EXPECT_EQ(c.front_face, VK_FRONT_FACE_CLOCKWISE);
  EXPECT_EQ(c.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
  EXPECT_EQ(c.vertex, test::FAKE_PLACED_VERTEX);
  EXPECT_EQ(c.fragment, test::FAKE_FRAGMENT);
  // Each of the key's 32 fragment words is passed as a specialization constant, with its index as
  // the id and 4 * index as the offset; a shift in either would feed the shader the wrong word.
  ASSERT_EQ(c.entries.size(), 32u);
  for (std::uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(c.entries[i].constantID, i);
    EXPECT_EQ(c.entries[i].offset, 4 * i);
    EXPECT_EQ(c.entries[i].size, 4u);
  }
  EXPECT_EQ(c.words, placed.fragment);
  EXPECT_TRUE(c.blend.blendEnable);
  // Equation 5 comes out as an add, the same as equation 0 does for alpha.
  EXPECT_EQ(c.blend.colorBlendOp, VK_BLEND_OP_ADD);  // equation 5
  EXPECT_EQ(c.blend.alphaBlendOp, VK_BLEND_OP_ADD);
  EXPECT_EQ(c.blend.srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
  EXPECT_EQ(c.blend.dstColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE);
  EXPECT_EQ(c.blend.srcAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
  EXPECT_EQ(c.blend.dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE);  // 15
  EXPECT_EQ(c.blend.colorWriteMask, 0xBu);
  EXPECT_TRUE(c.logic_op_enable);
  EXPECT_EQ(c.logic_op, VK_LOGIC_OP_SET);
  // The count for a device without the extra dynamic state flags; the next test checks how the
  // flags raise it.
  EXPECT_EQ(c.dynamic.size(), 12u);
  EXPECT_EQ(c.colors, std::vector<VkFormat>{VK_FORMAT_R8G8B8A8_UNORM});
  EXPECT_EQ(c.depth, test::FAKE_DEPTH_FORMAT);
  EXPECT_EQ(c.stencil, test::FAKE_DEPTH_FORMAT);

  const FakeCreate& i = creates[1];
  // The interpreted stage gets no vertex bindings or attributes from the pipeline, unlike the
  // placed one.
  EXPECT_TRUE(i.bindings.empty());
  EXPECT_TRUE(i.attributes.empty());
  EXPECT_FALSE(i.depth_clamp);
  EXPECT_FALSE(i.blend.blendEnable);
  EXPECT_FALSE(i.logic_op_enable);
  // Without a depth attachment the stencil format must be undefined too, as both come from the
  // same image format.
  EXPECT_EQ(i.depth, VK_FORMAT_UNDEFINED);
  EXPECT_EQ(i.stencil, VK_FORMAT_UNDEFINED);
}

// Checks the whole logic op table, then which states become dynamic with the device's flags.
TEST_F(DrawPipelinesFake, LogicOpsAndDynamicStates) {
  // The console's order against Vulkan's: only the first four coincide.
  const VkLogicOp expected[16] = {
      VK_LOGIC_OP_CLEAR,      VK_LOGIC_OP_AND,          VK_LOGIC_OP_AND_REVERSE,
      VK_LOGIC_OP_COPY,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY_INVERTED,
      VK_LOGIC_OP_NO_OP,      VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_NAND,
      VK_LOGIC_OP_OR,         VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,
      VK_LOGIC_OP_EQUIVALENT, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE,
      VK_LOGIC_OP_OR_INVERTED};
  // For example, op 4 must give SET, while the value 4 in Vulkan's own enum is AND_INVERTED, so a
  // plain cast would be wrong. The plus sign prints the op as a number instead of a character.
  for (std::uint8_t op = 0; op < 16; ++op) EXPECT_EQ(vulkan_logic_op(op), expected[op]) << +op;

  // Compared with the 12 states of a device without flags, dynamic blending adds three and the
  // dynamic logic op two more: 12 + 3 + 2 = 17.
  for (const auto& [flags, count] :
       {std::pair{DYNAMIC_BLEND, 15u}, std::pair{DYNAMIC_BLEND | DYNAMIC_LOGIC_OP, 17u}}) {
    // Clears the creates of the round before, so that exactly one is expected below.
    fake_pipeline_driver().reset();
    ASSERT_TRUE(create_pipeline(test::fake_pipeline_device(flags), test::FAKE_PLACED_VERTEX,
                                test::FAKE_FRAGMENT, draw_key(), 0, nullptr));
    const auto creates = fake_pipeline_driver().taken();
    ASSERT_EQ(creates.size(), 1u);
    const auto& d = creates[0].dynamic;
    EXPECT_EQ(d.size(), count);
    EXPECT_NE(std::find(d.begin(), d.end(), VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT), d.end());
    // The logic op may be dynamic only when its own flag is set; dynamic blending alone must not
    // bring it in.
    EXPECT_EQ(std::find(d.begin(), d.end(), VK_DYNAMIC_STATE_LOGIC_OP_EXT) != d.end(),
              (flags & DYNAMIC_LOGIC_OP) != 0);
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
