// A draw's depth state from its registers: the console's compare functions as Vulkan's, and
// where the depth range comes from for host and GPU-shaded vertices.
#include "velmor-vulkan/src/renderer/draw_state.hpp"

#include <gtest/gtest.h>
#include <vulkan/vulkan_core.h>

#include <array>

namespace velmor::vulkan::renderer {
namespace {

using Regs = std::array<std::uint32_t, REGISTER_WORDS>;

// Checks the depth half of the draw state by building register arrays by hand and comparing the
// derived fields. The helpers fill in the inputs, switches and registers, so that each case names
// just what it varies; the depth buffer they describe has 4 bytes per pixel. One test walks the
// compare functions with and without writes, the other the sources of the depth range. No Vulkan
// device is needed, as the derivation works on plain values.
DepthInputs inputs(bool has_depth, gpu::DepthMap map, bool gpu_shaded = false,
                   bool unrestricted = false) {
  DepthInputs in;
  in.has_depth = has_depth;
  in.depth_bytes = 4;
  in.depth_map = map;
  in.gpu_shaded = gpu_shaded;
  in.depth_range_unrestricted = unrestricted;
  return in;
}

DrawSwitches switches(bool nowrite, bool hw_wbuffer) {
  DrawSwitches s;
  s.depth_test_nowrite = nowrite;
  s.hw_wbuffer = hw_wbuffer;
  return s;
}

Regs depth_regs(std::uint32_t function, bool writes) {
  Regs r{};
  // Bit 0 turns the test on, bits 4 to 6 hold the function, bits 8 to 11 the colour mask and bit
  // 12 the depth write. Function 4 with writes gives 0x1F41.
  r[0x107] = 0xF00 | 1 | function << 4 | (writes ? 1u << 12 : 0u);
  // Non-zero makes the buffer writable; with zero the write bit above would have no effect.
  r[0x115] = 1;
  return r;
}

TEST(DrawDepthState, CompareFunctionsAsVulkanOps) {
  constexpr std::array<VkCompareOp, 8> EXPECTED = {
      VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_ALWAYS,
      VK_COMPARE_OP_EQUAL,   VK_COMPARE_OP_NOT_EQUAL,
      VK_COMPARE_OP_LESS,    VK_COMPARE_OP_LESS_OR_EQUAL,
      VK_COMPARE_OP_GREATER, VK_COMPARE_OP_GREATER_OR_EQUAL,
  };
  const DepthInputs in = inputs(true, {1, 0, false});
  for (std::uint32_t f = 0; f < 8; ++f) {
    SCOPED_TRACE(f);
    for (const bool writes : {true, false}) {
      // The default switches keep the compare op of a test without writes, so both values of
      // writes expect the same op.
      const DepthState kept = depth_state(depth_regs(f, writes), in, {});
      EXPECT_EQ(kept.compare, static_cast<std::uint32_t>(EXPECTED[f]));
      EXPECT_TRUE(kept.depth_test);
      EXPECT_EQ(kept.depth_write, writes);
    }
    // With the switch off, a test without writes falls back to ALWAYS whatever the function, and a
    // draw that passes everything and stores nothing does not matter.
    const DepthState always = depth_state(depth_regs(f, false), in, {.depth_test_nowrite = false});
    EXPECT_EQ(always.compare, static_cast<std::uint32_t>(VK_COMPARE_OP_ALWAYS));
    EXPECT_FALSE(always.matters);
  }
  // Writes through a read-only buffer are no writes; without a depth buffer nothing is tested.
  Regs read_only = depth_regs(4, true);
  read_only[0x115] = 0;
  EXPECT_FALSE(depth_state(read_only, in, {}).depth_write);
  EXPECT_FALSE(depth_state(depth_regs(4, true), inputs(false, {1, 0, false}), {}).depth_test);
}

TEST(DrawDepthState, RangeAndDepthInTheShader) {
  struct Case {
    const char* name;
    gpu::DepthMap map;
    bool gpu_shaded;
    bool unrestricted;
    bool hw_wbuffer;
    float min_depth, max_depth;
    bool in_shader;
    std::uint32_t mode;
  };
  // For shaded vertices the range runs from offset to offset minus scale: {-2, 0.5} gives 0.5 to
  // 2.5, which leaves 0..1 and moves the depth to the shader unless the range is unrestricted.
  // Host vertices and w-buffers keep the default 0 to 1. The mode adds 1 for a w-buffer and 2 for
  // GPU shading.
  const Case cases[] = {
      {"host vertices", {-1, 0.5F, false}, false, false, true, 0, 1, false, 0},
      {"shaded, inside 0..1", {-0.5F, 0.25F, false}, true, false, true, 0.25F, 0.75F, false, 2},
      {"shaded, past 0..1", {-2, 0.5F, false}, true, false, true, 0, 1, true, 2},
      {"shaded, past 0..1, unrestricted",
       {-2, 0.5F, false},
       true,
       true,
       true,
       0.5F,
       2.5F,
       false,
       2},
      {"w-buffer", {-1, 0, true}, false, false, true, 0, 1, false, 1},
      {"w-buffer in the shader", {-1, 0, true}, true, false, false, 0, 1, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Function 4 with writes makes the depth matter in every case, so in_shader depends on the map
    // and the switches alone.
    const DepthState d =
        depth_state(depth_regs(4, true), inputs(true, c.map, c.gpu_shaded, c.unrestricted),
                    switches(true, c.hw_wbuffer));
    // Exact comparison works because these scales and offsets are binary fractions and subtract
    // without rounding.
    EXPECT_EQ(d.min_depth, c.min_depth);
    EXPECT_EQ(d.max_depth, c.max_depth);
    EXPECT_EQ(d.in_shader, c.in_shader);
    EXPECT_EQ(d.depth_mode, c.mode);
  }
  // Depth that changes nothing is never written by the shader.
  Regs untested{};
  // Colour mask only: test and write bits are clear, so the shader is left out although the range
  // reaches 2.5.
  untested[0x107] = 0xF00;
  EXPECT_FALSE(depth_state(untested, inputs(true, {-2, 0.5F, false}, true), {}).in_shader);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
