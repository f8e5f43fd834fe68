// The per-draw program choice: one request per new program, the pending and interpreted stages,
// results taken in through modules shared by equal texts, geometry pairs refused until ready,
// and the counters' report every 3000 draws.
#include "velmor-vulkan/src/renderer/translated_programs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/glsl/geometry_layout.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-vulkan/src/renderer/pipeline_creation.hpp"
#include "velmor-vulkan/src/renderer/program_modules.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace sa = velmor::testing::shader_asm;

// Plays the draw thread and the translator by hand against one TranslatedPrograms. Draws go in
// through the fixture's helpers, requests pile up in a vector, and a test answers one by passing a
// result to apply when it wants the state to change. Modules come from a lambda that numbers them
// from 0x100, so no device is needed and the expected handles are known. The tests then check the
// chosen stage, the number of requests, the modules made, the counters and the log lines.
constexpr std::string_view CHOICE_PROGRAM = "mov o0, v0\nmov o1, v1\nend\n";
constexpr std::string_view CHOICE_OTHER = "mov o0, v1\nmov o1, v0\nend\n";
constexpr std::string_view CHOICE_GEOMETRY = "setemit 0, prim\nmov o0, v0\nemit\nend\n";

// Slot i holds i, so a test gets a different key by changing a single slot.
ProgramSemantics choice_semantics() {
  ProgramSemantics s{};
  for (std::uint32_t i = 0; i < s.size(); ++i) s[i] = i;
  return s;
}

VkShaderModule choice_module(std::uintptr_t n) {
  return reinterpret_cast<VkShaderModule>(n);
}

// The result always has three words, which is the size that made records. The text decides whether
// two results share a module.
TranslationResult translation_done(const ProgramKey& key, std::string glsl) {
  return {.key = key, .code = TranslatedCode{.words = {0x07230203, 1, 2}, .glsl = std::move(glsl)}};
}

class ProgramChoices : public ::testing::Test {
 protected:
  void SetUp() override {
    sa::load(unit, sa::assemble_or_die(CHOICE_PROGRAM), 0);
    // Preparing sets decoded, without which a draw would send no request.
    unit.prepare();
    sa::load(geometry, sa::assemble_or_die(CHOICE_GEOMETRY), 0);
    geometry.prepare();
    for (const auto target :
         {"velmor_gpu::programs", "velmor_gpu::raster::hardware", "velmor_gpu::diag"}) {
      // Lines left by earlier tests are taken and dropped, so each test compares only its own.
      velmor::testing::keep_log_lines(target);
      (void)velmor::testing::take_log_lines(target);
    }
    // The line about an unprepared program is logged at debug and the draw report at info, so both
    // targets need a lower level than warn.
    log::set_filter("warn,velmor_gpu::programs=debug,velmor_gpu::diag=info");
  }
  void TearDown() override { log::set_filter("warn"); }

  ProgramChoice draw(const gpu::shader::ShaderUnit& u,
                     const ProgramSemantics& s = choice_semantics()) {
    return programs.vertex_program(u, s, sink);
  }
  Translation geometry_draw() {
    return programs.geometry_program(unit, geometry, layout, choice_semantics(), sink);
  }

  gpu::shader::ShaderUnit unit;
  gpu::shader::ShaderUnit geometry;
  gpu::shader::glsl::GeometryLayout layout{.slots = 3};
  // Own counters rather than the shared default, so counts start from nothing in each test.
  // Declared before programs, which keeps a reference to them.
  ShadedDrawCounters counters;
  TranslatedPrograms programs{std::filesystem::path("/cache/title.programs/01"), counters};
  std::vector<TranslationRequest> requests;
  // Only stores the request; a program stays pending until the test calls apply.
  TranslationSink sink = [this](TranslationRequest r) { requests.push_back(std::move(r)); };
  std::vector<std::size_t> made;  // words of each module made
  std::uintptr_t next_module = 0x100;
  bool refuse = false;
  ProgramModules modules{
      [this](std::span<const std::uint32_t> words) -> base::Result<VkShaderModule, VkResult> {
        // A refused call returns before it records a size or uses up a handle number.
        if (refuse) return std::unexpected(VK_ERROR_OUT_OF_HOST_MEMORY);
        made.push_back(words.size());
        return choice_module(next_module++);
      }};
};

TEST_F(ProgramChoices, ANewProgramIsInterpretedUntilItsTranslationIsTakenIn) {
  const ProgramChoice pending{.stage = VertexStage::interpreted(), .pending = true};
  EXPECT_EQ(draw(unit), pending);
  ASSERT_EQ(requests.size(), 1U);
  const TranslateVertex request = std::get<TranslateVertex>(requests[0]);
  EXPECT_EQ(request.program, unit.decoded);
  EXPECT_EQ(request.key, vertex_program_key(unit, choice_semantics()));
  EXPECT_EQ(request.folder, std::filesystem::path("/cache/title.programs/01"));
  // Repeats with the same key are answered by the entry already there, so the request count stays
  // at one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(draw(unit), pending);
  EXPECT_EQ(requests.size(), 1U);

  // Other semantics are another translation.
  ProgramSemantics other = choice_semantics();
  other[4] = 0xFFFFFFFF;
  EXPECT_EQ(draw(unit, other), pending);
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(std::get<TranslateVertex>(requests[1]).key.semantics, other);

  // The taken-in result empties the cache: the next draw runs the translation.
  programs.apply(translation_done(request.key, "text"), modules);
  EXPECT_EQ(draw(unit), (ProgramChoice{.stage = VertexStage::translated(0x100), .pending = false}));
  // Only the entry of the applied key changed; the program with other semantics still waits.
  EXPECT_EQ(draw(unit, other), pending);
  EXPECT_EQ(modules.program_of(choice_module(0x100)), request.key);
  // One first draw, three repeats and two with the other semantics make 6; the translated draw is
  // not among them.
  EXPECT_EQ(counters.drawn_while_pending.load(), 6U);
  EXPECT_EQ(requests.size(), 2U);

  // A failed pipeline of the module interprets its programs from now on.
  programs.interpret_module(choice_module(0x100));
  EXPECT_EQ(draw(unit), (ProgramChoice{.stage = VertexStage::interpreted(), .pending = false}));
  // The entry remains as Interpreted, so the failed program is not sent for translation again.
  EXPECT_EQ(requests.size(), 2U);
}

TEST_F(ProgramChoices, UnreachedWordsShareOneTranslation) {
  gpu::shader::ShaderUnit twin;
  // The added words follow the first end and are never reached. Were they part of the program key,
  // the twin would send a second request.
  sa::load(twin, sa::assemble_or_die(std::string(CHOICE_PROGRAM) + "end\nnop\nend\n"), 0);
  twin.prepare();
  (void)draw(unit);
  EXPECT_EQ(draw(twin).pending, true);
  EXPECT_EQ(requests.size(), 1U);
}

TEST_F(ProgramChoices, AProgramNotPreparedStaysInterpretedAndSaysSoOnce) {
  gpu::shader::ShaderUnit raw;
  // Loaded but not prepared, so it has no decoded program to send.
  sa::load(raw, sa::assemble_or_die(CHOICE_PROGRAM), 0);
  gpu::shader::ShaderUnit other;
  sa::load(other, sa::assemble_or_die(CHOICE_OTHER), 0);
  other.prepare();
  const ProgramChoice interpreted{.stage = VertexStage::interpreted(), .pending = false};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(draw(raw), interpreted);
    (void)draw(other);  // another program between, so the cache does not answer
  }
  // The one request belongs to the prepared program. The log line also comes once, because it is
  // written only when the entry is created, not when the map finds it again.
  EXPECT_EQ(requests.size(), 1U);
  // For a program that was not prepared, the hash in its key is the fingerprint of the unit.
  EXPECT_EQ(
      velmor::testing::take_log_lines("velmor_gpu::programs"),
      std::vector<std::string>{fmt::format(
          "program {:016X} from 0 stays interpreted, it was not prepared", raw.fingerprint())});
}

TEST_F(ProgramChoices, EqualTextsShareAModuleAndFailuresInterpret) {
  gpu::shader::ShaderUnit other;
  sa::load(other, sa::assemble_or_die(CHOICE_OTHER), 0);
  other.prepare();
  (void)draw(unit);
  (void)draw(other);
  ASSERT_EQ(requests.size(), 2U);
  const ProgramKey first = std::get<TranslateVertex>(requests[0]).key;
  const ProgramKey second = std::get<TranslateVertex>(requests[1]).key;
  programs.apply(translation_done(first, "same"), modules);
  programs.apply(translation_done(second, "same"), modules);
  // One module of three words was made for two results, as the second found the first by its text.
  EXPECT_EQ(made, std::vector<std::size_t>{3});
  EXPECT_EQ(draw(unit).stage, VertexStage::translated(0x100));
  EXPECT_EQ(draw(other).stage, VertexStage::translated(0x100));
  // Both keys were noted for the module, and the first one is kept.
  EXPECT_EQ(modules.program_of(choice_module(0x100)), first);
  EXPECT_EQ(modules.modules_by_source().size(), 1U);

  // A failed translation, and a module the device refuses: interpreted for good, the refusal
  // said once.
  ProgramSemantics s = choice_semantics();
  s[0] = 3;
  (void)draw(unit, s);
  s[0] = 4;
  (void)draw(unit, s);
  ASSERT_EQ(requests.size(), 4U);
  programs.apply({.key = std::get<TranslateVertex>(requests[2]).key,
                  .code = std::unexpected(std::string("too long"))},
                 modules);
  // The text has to be new as well, since a known one would be answered with the existing module
  // and never reach the refusal.
  refuse = true;
  programs.apply(translation_done(std::get<TranslateVertex>(requests[3]).key, "new text"), modules);
  // Switching between the two keys makes the cache miss on every draw, so the answers come from
  // the map and show that both failures are kept there.
  for (int i = 0; i < 2; ++i) {
    s[0] = 3;
    EXPECT_EQ(draw(unit, s), (ProgramChoice{.stage = VertexStage::interpreted()}));
    s[0] = 4;
    EXPECT_EQ(draw(unit, s), (ProgramChoice{.stage = VertexStage::interpreted()}));
  }
  EXPECT_EQ(requests.size(), 4U);
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::raster::hardware"),
            std::vector<std::string>{"could not create a translated program's module, "
                                     "ERROR_OUT_OF_HOST_MEMORY, interpreting it"});
  // The two programs sharing a module count as two translated entries, beside the failed
  // translation and the refused module.
  EXPECT_EQ(programs.program_counts(),
            (StateCounts{.pending = 0, .interpreted = 2, .translated = 2}));
}

TEST_F(ProgramChoices, AGeometryPairIsRefusedUntilItsTranslationIsReady) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(geometry_draw().state, TranslationState::Pending);
  ASSERT_EQ(requests.size(), 1U);
  const TranslateGeometry request = std::get<TranslateGeometry>(requests[0]);
  EXPECT_EQ(request.vertex, unit.decoded);
  EXPECT_EQ(request.geometry, geometry.decoded);
  EXPECT_EQ(request.layout, layout);
  EXPECT_EQ(request.key, geometry_program_key(unit, geometry, layout, choice_semantics()));
  programs.apply(translation_done(request.key, "pair"), modules);
  // Taking in the result emptied the geometry cache; otherwise this draw would still get the
  // cached Pending copy.
  const Translation ready = geometry_draw();
  EXPECT_EQ(ready.state, TranslationState::Translated);
  ASSERT_NE(ready.program, nullptr);
  EXPECT_EQ(ready.program->key, module_handle(choice_module(0x100)));
  // Geometry draws are not counted.
  EXPECT_EQ(counters.pending.load() + counters.translated.load(), 0U);

  // Another layout is another pair; an undecoded geometry program stays on the CPU.
  layout.slots = 6;
  EXPECT_EQ(geometry_draw().state, TranslationState::Pending);
  gpu::shader::ShaderUnit raw;
  // The extra nop gives it other words than the prepared geometry program, so the pending entry
  // for this layout does not answer for it.
  sa::load(raw, sa::assemble_or_die(std::string(CHOICE_GEOMETRY) + "nop\n"), 0);
  EXPECT_EQ(programs.geometry_program(unit, raw, layout, choice_semantics(), sink).state,
            TranslationState::Interpreted);
  // One request for 3 slots and one for 6; the undecoded pair added none.
  EXPECT_EQ(requests.size(), 2U);
}

TEST_F(ProgramChoices, DrawsAreReportedEvery3000) {
  // 1999 pending and 1000 translated draws make 2999, one short of a report. The next draw is
  // translated too, giving 1001.
  for (int i = 0; i < 1999; ++i) (void)draw(unit);
  programs.apply(translation_done(std::get<TranslateVertex>(requests[0]).key, "text"), modules);
  for (int i = 0; i < 1000; ++i) (void)draw(unit);
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::diag"), std::vector<std::string>{});
  (void)draw(unit);
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::diag"),
            std::vector<std::string>{"3000 GPU-shaded draws: 1999 pending, 0 interpreted for good, "
                                     "1001 translated; programs now 0 pending, 0 failed, 1 done"});
  // Counted again from nothing.
  gpu::shader::ShaderUnit raw;
  sa::load(raw, sa::assemble_or_die(CHOICE_OTHER), 0);
  // Even turns draw unit, 1500 times, and odd turns draw raw, 1499 times. The final draw of unit
  // brings the translated count to 1501 and the total to 3000.
  for (int i = 0; i < 2999; ++i) (void)draw(i % 2 == 0 ? unit : raw);
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::diag"), std::vector<std::string>{});
  (void)draw(unit);
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::diag"),
            std::vector<std::string>{"3000 GPU-shaded draws: 0 pending, 1499 interpreted for good, "
                                     "1501 translated; programs now 0 pending, 1 failed, 1 done"});
  // Unlike the counts in the report, this one is not set back when a report is made.
  EXPECT_EQ(counters.drawn_while_pending.load(), 1999U);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
