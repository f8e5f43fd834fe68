// SPIR-V read as words: the reader's refusals, and the renderer's fixed programs read whole.
#include "velmor-vulkan/src/renderer/shader_modules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor-vulkan/src/renderer/fixed_shaders.hpp"

namespace velmor::vulkan::renderer {
namespace {

TEST(SpirvWords, RefusedInputs) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"odd length", {0x03, 0x02, 0x23, 0x07, 0x00}, SPIRV_NOT_WHOLE_WORDS},
      {"one byte short of a word", {0x03, 0x02, 0x23}, SPIRV_NOT_WHOLE_WORDS},
      {"nothing", {}, SPIRV_NO_MAGIC},
      {"another first word", {0x01, 0x00, 0x00, 0x00, 0x03, 0x02, 0x23, 0x07}, SPIRV_NO_MAGIC},
      {"the magic big-endian", {0x07, 0x23, 0x02, 0x03}, SPIRV_NO_MAGIC},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_spirv_words(c.bytes), std::unexpected(std::string(c.error))) << c.name;
  }
  // Nothing is asked of Vulkan for refused bytes: the table's functions are all null here.
  EXPECT_EQ(create_shader_module(RendererDevice{}, std::vector<std::uint8_t>{1, 2, 3}),
            std::unexpected(std::string(SPIRV_NOT_WHOLE_WORDS)));
}

TEST(SpirvWords, LittleEndianWords) {
  const std::vector<std::uint8_t> bytes = {0x03, 0x02, 0x23, 0x07, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(read_spirv_words(bytes), (std::vector<std::uint32_t>{SPIRV_MAGIC, 0x12345678}));
}

TEST(SpirvWords, FixedProgramsReadWhole) {
  for (const auto& program : {shaders::placed_vert(), shaders::fragment_frag(),
                              shaders::fragment_depth_frag(), shaders::shade_vert()}) {
    const auto words = read_spirv_words(program);
    ASSERT_TRUE(words) << words.error();
    // SPIR-V 1.0, as Vulkan 1.0 takes it.
    EXPECT_EQ((*words)[1], 0x00010000U);
  }
  EXPECT_NE(shaders::fragment_frag().size(), shaders::fragment_depth_frag().size());
}

}  // namespace
}  // namespace velmor::vulkan::renderer
