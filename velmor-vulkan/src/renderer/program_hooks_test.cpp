// Translated programs and a draw's pipelines together, over the made-up driver: two programs of
// equal text share one pipeline and one record, and a failed pipeline interprets both.
#include "velmor-vulkan/src/renderer/program_hooks.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-vulkan/src/renderer/key_record.hpp"
#include "velmor-vulkan/src/renderer/program_modules.hpp"
#include "velmor-vulkan/src/renderer/translated_programs.hpp"
#include "velmor-vulkan/testing/renderer/fake_pipeline_driver.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace sa = velmor::testing::shader_asm;

// Runs real DrawPipelines, TranslatedPrograms and ProgramModules against a fake driver, joined by
// connect_program_hooks. Translation requests are only collected, so the test decides when a
// result arrives by calling apply itself. The flow goes from request to result, shared module,
// shared pipeline and key record, and ends with a failure that returns both programs to
// interpretation.
class ProgramPipelines : public ::testing::Test {
 protected:
  void SetUp() override {
    test::fake_pipeline_driver().reset();
    for (auto* u : {&first, &second}) {
      // The two sources read different inputs, so the units get different keys and ask for
      // separate translations.
      sa::load(*u, sa::assemble_or_die(u == &first ? "mov o0, v0\nend\n" : "mov o0, v1\nend\n"), 0);
      u->prepare();
    }
    for (std::uint32_t i = 0; i < semantics.size(); ++i) semantics[i] = i;
    DrawPipelineSetup s;
    s.handles.device = test::fake_pipeline_device(0);
    s.handles.fragment_module = test::FAKE_FRAGMENT;
    s.handles.fragment_depth_module = test::FAKE_FRAGMENT_DEPTH;
    s.vertex_module = test::FAKE_PLACED_VERTEX;
    s.generic_vertex_module = test::FAKE_GENERIC_VERTEX;
    s.cache_path = std::make_shared<const std::filesystem::path>("/cache/title.bin");
    pipelines = std::make_unique<DrawPipelines>(std::move(s));
    connect_program_hooks(pipelines->hooks, programs, modules);
    // Replaces file output with a list in memory; calls without translated bytes are dropped, so
    // the list counts only translated key records.
    pipelines->hooks.append_records = [this](const std::filesystem::path&,
                                             std::vector<std::uint8_t>,
                                             std::vector<std::uint8_t> translated) {
      if (!translated.empty()) translated_records.push_back(std::move(translated));
    };
  }
  // The driver is reached through a free function and not owned by the fixture, so it is reset on
  // both sides of a test.
  void TearDown() override { test::fake_pipeline_driver().reset(); }

  // Only the vertex stage comes from the choice, so two choices with the same stage give equal
  // pipeline keys.
  PipelineKey key_for(const ProgramChoice& choice) const {
    PipelineKey k;
    k.write_mask = 15;
    k.vertex = choice.stage;
    return k;
  }

  gpu::shader::ShaderUnit first;
  gpu::shader::ShaderUnit second;
  ProgramSemantics semantics{};
  // Answers each creation with handle 0x500 whatever the words, which lets the test name the
  // module in its expectations and in the driver's answer.
  ProgramModules modules{
      [](std::span<const std::uint32_t>) -> base::Result<VkShaderModule, VkResult> {
        return test::fake_module(0x500);
      }};
  TranslatedPrograms programs{std::nullopt};
  // Declared after the programs and modules and therefore destroyed before them, as the hooks it
  // holds refer to both.
  std::unique_ptr<DrawPipelines> pipelines;
  std::vector<TranslationRequest> requests;
  std::vector<std::vector<std::uint8_t>> translated_records;
};

TEST_F(ProgramPipelines, EqualTextsShareAPipelineAndFailTogether) {
  const TranslationSink sink = [this](TranslationRequest r) { requests.push_back(std::move(r)); };
  (void)programs.vertex_program(first, semantics, sink);
  (void)programs.vertex_program(second, semantics, sink);
  // One request for each unit: nothing is shared yet, because the texts are not known to be equal
  // until the results arrive.
  ASSERT_EQ(requests.size(), 2U);
  const ProgramKey first_key = std::get<TranslateVertex>(requests[0]).key;
  for (const auto& r : requests) {
    // Both results carry the same words and text under their own keys, which is what makes the two
    // programs meet in one module.
    programs.apply({.key = std::get<TranslateVertex>(r).key,
                    .code = TranslatedCode{.words = {1}, .glsl = "same text"}},
                   modules);
  }

  const PipelineKey a = key_for(programs.vertex_program(first, semantics, sink));
  const PipelineKey b = key_for(programs.vertex_program(second, semantics, sink));
  EXPECT_EQ(a.vertex, VertexStage::translated(0x500));
  EXPECT_EQ(a, b);
  const auto drawn_a = pipelines->pipeline_for(a, false);
  const auto drawn_b = pipelines->pipeline_for(b, false);
  ASSERT_TRUE(drawn_a && drawn_b);
  EXPECT_EQ(*drawn_a, *drawn_b);
  EXPECT_EQ(pipelines->pipelines().size(), 1U);
  // Recorded once, by the first program made with the module.
  ASSERT_EQ(translated_records.size(), 1U);
  std::vector<std::uint8_t> expected;
  // The expected record pairs the shared pipeline key with the first program's key, the one
  // applied first.
  append_translated_key_record(expected, a, first_key);
  EXPECT_EQ(translated_records[0], expected);

  // A failed translated pipeline sends both programs back to the interpreter.
  {
    auto& d = test::fake_pipeline_driver();
    std::lock_guard lock(d.mutex);
    d.answer = [](const test::FakeCreate& c) {
      // Creations that forbid compiling are told that a compile is required, so only one allowed
      // to compile reaches the check below and gets the real error for module 0x500.
      if ((c.flags & FAIL_ON_COMPILE) != 0) return VK_PIPELINE_COMPILE_REQUIRED;
      return c.vertex == test::fake_module(0x500) ? VK_ERROR_UNKNOWN : VK_SUCCESS;
    };
  }
  PipelineKey other = a;
  // The write mask changes from 15 to 7 to make a new key; the pipeline already made for `a` would
  // otherwise answer without asking the driver.
  other.write_mask = 7;
  // A pipeline still comes back although those with the translated module fail.
  ASSERT_TRUE(pipelines->pipeline_for(other, false));
  for (const auto* u : {&first, &second}) {
    EXPECT_EQ(programs.vertex_program(*u, semantics, sink),
              (ProgramChoice{.stage = VertexStage::interpreted()}));
  }
  // Still the two requests from the start: a program sent back to the interpreter is not queued
  // for translation again.
  EXPECT_EQ(requests.size(), 2U);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
