// Stored programs made into modules at start: equal texts share one, geometry pairs the host
// cannot draw are left, and a second lifetime finds what the first one translated, on the real
// device.
#include "velmor-vulkan/src/renderer/program_read_back.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/glsl/compile.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-vulkan/src/renderer/pipeline_creation.hpp"
#include "velmor-vulkan/src/renderer/program_folder.hpp"
#include "velmor-vulkan/src/renderer/program_modules.hpp"
#include "velmor-vulkan/src/renderer/translated_programs.hpp"
#include "velmor-vulkan/testing/renderer/hardware_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace sa = velmor::testing::shader_asm;

// Checks the read-back with a fake maker that hands out counted handles, through the captured log
// line, and on a real device over two lifetimes that share nothing but a folder. The fake maker
// makes sharing, skipping and refusal visible in the handle numbers. The device test translates a
// small vertex program first, then expects fresh maps to find it without asking for a translation.
constexpr std::string_view READ_BACK_SHADER =
    "#version 450\nvoid main() {\n  gl_Position = vec4(1.0);\n}\n";

std::vector<std::uint32_t> read_back_words() {
  auto made = gpu::shader::glsl::compile(READ_BACK_SHADER);
  EXPECT_TRUE(made) << made.error();
  // EXPECT_TRUE does not end the function, so a failed compile needs a value to return: empty
  // words.
  return made.value_or(std::vector<std::uint32_t>{});
}

ProgramKey stored_key(std::uint64_t hash) {
  return {.reach_hash = hash, .entry_point = 0, .semantics = {}};
}

std::filesystem::path read_back_scratch() {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string;
  // afterwards it holds the folder's real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "read_back.XXXXXX").string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return pattern;
}

TEST(ProgramReadBack, EqualTextsShareAModuleAndUndrawablePairsAreLeft) {
  const std::filesystem::path folder = read_back_scratch();
  const std::vector<std::uint32_t> words = read_back_words();
  const std::string plain(READ_BACK_SHADER);
  // The markers can sit in GLSL comments because the filter searches the raw text. They also make
  // the text differ from the plain one, so it gets a module of its own.
  const std::string pair = plain + "// void run_geometry()\n";
  const std::string fixed_pair = pair + "// vec4 slot_position[3];\n";
  save_program(folder, stored_key(1), plain, words);
  save_program(folder, stored_key(2), plain, words);
  save_program(folder, stored_key(3), pair, words);
  save_program(folder, stored_key(4), fixed_pair, words);
  // Its own text forces a new module instead of sharing the one of keys 1 and 2, which gives the
  // fake maker something to refuse.
  save_program(folder, stored_key(5), plain + "// refused\n", words);

  // Both passes read the same files but start with empty maps and a fresh handle counter.
  for (const bool gpu_geometry : {true, false}) {
    std::uintptr_t next = 0x10;
    ProgramModules modules(
        [&](std::span<const std::uint32_t> w) -> base::Result<VkShaderModule, VkResult> {
          EXPECT_EQ(std::vector<std::uint32_t>(w.begin(), w.end()), words);
          // With gpu_geometry the plain text gets 0x10, the pair gets 0x11, and the third make,
          // for key 5, is refused. Without it the pair is never made, so key 5 gets 0x11 and
          // nothing fails. This counts on key 5 being read after keys 1 and 3.
          if (next == 0x12) {
            ++next;
            return std::unexpected(VK_ERROR_OUT_OF_DEVICE_MEMORY);
          }
          // The number is only compared, never passed to Vulkan; starting at 0x10 keeps it apart
          // from a null handle.
          return reinterpret_cast<VkShaderModule>(next++);
        });
    TranslatedPrograms programs(folder);
    const ProgramReadBack read = read_back_programs(folder, gpu_geometry, modules, programs);
    // Skipped and refused programs count as listed too.
    EXPECT_EQ(read.listed, 5U);
    const auto one = programs.translated_module(stored_key(1));
    ASSERT_TRUE(one);
    EXPECT_EQ(programs.translated_module(stored_key(2)), one);
    // Keys 1 and 2 share this module, and the one read first stays its program.
    EXPECT_EQ(modules.program_of(*one), stored_key(1));
    EXPECT_EQ(programs.translated_module(stored_key(4)), std::nullopt);
    // The third module made fails: that program is left out, silently.
    if (gpu_geometry) {
      EXPECT_TRUE(programs.translated_module(stored_key(3)));
      EXPECT_EQ(programs.translated_module(stored_key(5)), std::nullopt);
    } else {
      EXPECT_EQ(programs.translated_module(stored_key(3)), std::nullopt);
      EXPECT_TRUE(programs.translated_module(stored_key(5)));
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(ProgramReadBack, TheLogLine) {
  velmor::testing::keep_log_lines("velmor_gpu::pipelines");
  // log_read_back writes at info level, which this filter lets through for the one target while
  // the rest stay at warn.
  log::set_filter("warn,velmor_gpu::pipelines=info");
  (void)velmor::testing::take_log_lines("velmor_gpu::pipelines");
  // The clock starts at the call, so the elapsed time should be far below half a millisecond and
  // print as 0.
  log_read_back({.began = std::chrono::steady_clock::now(), .listed = 4}, 9);
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::pipelines"),
            std::vector<std::string>{"read back 4 translated programs and 9 pipelines made with "
                                     "them in 0 ms"});
  log::set_filter("warn");
}

class ProgramLifetimes : public HardwareTest {};

TEST_F(ProgramLifetimes, ASecondLifetimeFindsTheTranslations) {
  const std::filesystem::path cache = read_back_scratch() / "00040000000F7E00.bin";
  const std::filesystem::path folder = programs_folder(cache, 0xFEED);
  gpu::shader::ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die("mov o0, v0\nmov o1, v1\nend\n"), 0);
  unit.prepare();
  ProgramSemantics semantics{};
  // Identity mapping: each entry holds its own index.
  for (std::uint32_t i = 0; i < semantics.size(); ++i) semantics[i] = i;

  // Declared outside the block because the second lifetime looks the program up by the key the
  // first one produced.
  ProgramKey key;
  {
    ProgramModules modules(device_module_maker(device));
    TranslatedPrograms programs(folder);
    // The callback only collects the request; the translation then runs here, on the test's own
    // thread.
    std::vector<TranslationRequest> requests;
    (void)programs.vertex_program(unit, semantics,
                                  [&](TranslationRequest r) { requests.push_back(std::move(r)); });
    ASSERT_EQ(requests.size(), 1U);
    const TranslationResult result = run_translation(requests[0]);
    ASSERT_TRUE(result.code) << result.code.error();
    key = result.key;
    // By the end of this block the translation has to be in the folder, since the second lifetime
    // has no other source for it.
    programs.apply(result, modules);
    // The callback fails the test if called: once the result is applied, the same unit and
    // semantics must be answered from the map.
    EXPECT_EQ(
        programs.vertex_program(unit, semantics, [](TranslationRequest) { FAIL(); }).stage.kind,
        VertexKind::Translated);
    // ProgramModules never destroys its handles, so they are taken out and destroyed while the
    // device still exists.
    for (VkShaderModule m : modules.take_modules()) {
      device.v10.vkDestroyShaderModule(device.device, m, nullptr);
    }
  }

  ProgramModules modules(device_module_maker(device));
  TranslatedPrograms programs(folder);
  EXPECT_EQ(read_back_programs(folder, true, modules, programs).listed, 1U);
  const auto module = programs.translated_module(key);
  ASSERT_TRUE(module);
  EXPECT_NE(*module, VK_NULL_HANDLE);
  // The choice must carry the very module made during the read-back, again without a translation
  // request.
  EXPECT_EQ(programs.vertex_program(unit, semantics, [](TranslationRequest) { FAIL(); }),
            (ProgramChoice{.stage = VertexStage::translated(module_handle(*module))}));
  for (VkShaderModule m : modules.take_modules()) {
    device.v10.vkDestroyShaderModule(device.device, m, nullptr);
  }
  std::filesystem::remove_all(cache.parent_path());
}

}  // namespace
}  // namespace velmor::vulkan::renderer
