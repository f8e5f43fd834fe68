// Draw recording through a counting function table: the state a draw emits against what the
// last draw left, the stencil, blend and logic-op words as Vulkan gets them, and the pushed
// descriptors and buffers of host-vertex and GPU-shaded draws.
#include "velmor-vulkan/src/renderer/draw_recorder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velmor::vulkan::renderer {
namespace {

// The recorder runs against a device whose function tables hold small fakes, and these write what
// they receive into a CallLog. The log's address travels as the command buffer handle, which is
// how fakes without captures find it. The fixture's make() has to come before record(), which
// records one draw and returns the calls it made by name. Tests compare those counts with the
// expected groups of state, or read the last values left in the log.
struct PushedWrite {
  std::uint32_t binding = 0;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize range = 0;
  VkDescriptorImageInfo image{};
};

// What the fake functions saw; the command buffer handle points at it.
struct CallLog {
  // Only this map is emptied by take(). The values below stay until a later call overwrites them,
  // so tests can read them after record() has returned.
  std::map<std::string, int> calls;
  std::uint32_t write_mask = 0;
  std::uint32_t compare_mask = 0;
  std::uint32_t reference = 0;
  std::array<VkStencilOp, 3> stencil_ops{};  // fail, pass, depth fail
  // Starts at a value no draw emits, so a call that was never made cannot pass for a correct one.
  VkCompareOp stencil_compare = VK_COMPARE_OP_MAX_ENUM;
  VkBool32 blend_enable = VK_FALSE;
  VkColorBlendEquationEXT equation{};
  VkColorComponentFlags color_mask = 0;
  VkBool32 logic_op_enable = VK_FALSE;
  VkLogicOp logic_op = VK_LOGIC_OP_MAX_ENUM;
  std::vector<PushedWrite> writes;
  VkBuffer vertex_buffer = VK_NULL_HANDLE;
  VkDeviceSize vertex_offset = 0;
  VkBuffer index_buffer = VK_NULL_HANDLE;
  VkDeviceSize index_offset = 0;
  std::uint32_t index_count = 0;

  // VkCommandBuffer is a pointer type, so the address survives the round trip through log_of().
  // The log must stay where it is while the handle is in use.
  [[nodiscard]] VkCommandBuffer handle() { return reinterpret_cast<VkCommandBuffer>(this); }
  // The calls since the last look, and none kept.
  std::map<std::string, int> take() { return std::exchange(calls, {}); }
};

CallLog& log_of(VkCommandBuffer cb) {
  return *reinterpret_cast<CallLog*>(cb);
}
void called(VkCommandBuffer cb, const char* name) {
  ++log_of(cb).calls[name];
}

// The table entries are plain function pointers, which only lambdas without captures convert to;
// whatever a fake keeps has to go through the command buffer. The names given to called() are the
// keys used by the expected maps below, so the two must be changed together.
RendererDevice counting_device() {
  RendererDevice d;
  d.v10.vkCmdBindPipeline = [](VkCommandBuffer cb, VkPipelineBindPoint, VkPipeline) {
    called(cb, "pipeline");
  };
  d.v10.vkCmdSetViewport = [](VkCommandBuffer cb, std::uint32_t, std::uint32_t, const VkViewport*) {
    called(cb, "viewport");
  };
  d.v13.vkCmdSetCullMode = [](VkCommandBuffer cb, VkCullModeFlags) { called(cb, "cull"); };
  d.v10.vkCmdSetScissor = [](VkCommandBuffer cb, std::uint32_t, std::uint32_t, const VkRect2D*) {
    called(cb, "scissor");
  };
  d.v13.vkCmdSetDepthTestEnable = [](VkCommandBuffer cb, VkBool32) { called(cb, "depth test"); };
  d.v13.vkCmdSetDepthCompareOp = [](VkCommandBuffer cb, VkCompareOp) {
    called(cb, "depth compare");
  };
  d.v13.vkCmdSetDepthWriteEnable = [](VkCommandBuffer cb, VkBool32) { called(cb, "depth write"); };
  d.v13.vkCmdSetStencilTestEnable = [](VkCommandBuffer cb, VkBool32) {
    called(cb, "stencil test");
  };
  d.v13.vkCmdSetStencilOp = [](VkCommandBuffer cb, VkStencilFaceFlags faces, VkStencilOp fail,
                               VkStencilOp pass, VkStencilOp depth_fail, VkCompareOp compare) {
    called(cb, "stencil op");
    EXPECT_EQ(faces, VK_STENCIL_FACE_FRONT_AND_BACK);
    // Kept in Vulkan's argument order, not in the bit order of the register word.
    log_of(cb).stencil_ops = {fail, pass, depth_fail};
    log_of(cb).stencil_compare = compare;
  };
  d.v10.vkCmdSetStencilCompareMask = [](VkCommandBuffer cb, VkStencilFaceFlags, std::uint32_t m) {
    called(cb, "compare mask");
    log_of(cb).compare_mask = m;
  };
  d.v10.vkCmdSetStencilWriteMask = [](VkCommandBuffer cb, VkStencilFaceFlags, std::uint32_t m) {
    called(cb, "write mask");
    log_of(cb).write_mask = m;
  };
  d.v10.vkCmdSetStencilReference = [](VkCommandBuffer cb, VkStencilFaceFlags, std::uint32_t r) {
    called(cb, "reference");
    log_of(cb).reference = r;
  };
  d.v10.vkCmdSetBlendConstants = [](VkCommandBuffer cb, const float*) {
    called(cb, "blend constants");
  };
  d.extensions.vkCmdSetColorBlendEnableEXT = [](VkCommandBuffer cb, std::uint32_t first,
                                                std::uint32_t n, const VkBool32* enable) {
    called(cb, "blend enable");
    // Blend state is expected for a single colour attachment, the first one.
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(n, 1u);
    log_of(cb).blend_enable = *enable;
  };
  d.extensions.vkCmdSetColorBlendEquationEXT = [](VkCommandBuffer cb, std::uint32_t, std::uint32_t,
                                                  const VkColorBlendEquationEXT* equation) {
    called(cb, "blend equation");
    // Copied by value, since the pointer leads to a local of record_state.
    log_of(cb).equation = *equation;
  };
  d.extensions.vkCmdSetColorWriteMaskEXT = [](VkCommandBuffer cb, std::uint32_t, std::uint32_t,
                                              const VkColorComponentFlags* mask) {
    called(cb, "color mask");
    log_of(cb).color_mask = *mask;
  };
  d.extensions.vkCmdSetLogicOpEnableEXT = [](VkCommandBuffer cb, VkBool32 on) {
    called(cb, "logic op enable");
    log_of(cb).logic_op_enable = on;
  };
  d.extensions.vkCmdSetLogicOpEXT = [](VkCommandBuffer cb, VkLogicOp op) {
    called(cb, "logic op");
    log_of(cb).logic_op = op;
  };
  d.extensions.vkCmdPushDescriptorSetKHR = [](VkCommandBuffer cb, VkPipelineBindPoint point,
                                              VkPipelineLayout, std::uint32_t set, std::uint32_t n,
                                              const VkWriteDescriptorSet* w) {
    called(cb, "push");
    EXPECT_EQ(point, VK_PIPELINE_BIND_POINT_GRAPHICS);
    EXPECT_EQ(set, 0u);
    auto& writes = log_of(cb).writes;
    // Each push replaces the list, so it describes the last draw alone and its size is that draw's
    // write count.
    writes.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
      PushedWrite p{.binding = w[i].dstBinding, .type = w[i].descriptorType};
      EXPECT_EQ(w[i].descriptorCount, 1u);
      // The infos are copied now because they live in a local of record_draw and are gone once it
      // returns. A write carries either a buffer or an image info, and the other part of
      // PushedWrite keeps its defaults.
      if (w[i].pBufferInfo != nullptr) {
        p.buffer = w[i].pBufferInfo->buffer;
        p.offset = w[i].pBufferInfo->offset;
        p.range = w[i].pBufferInfo->range;
      }
      if (w[i].pImageInfo != nullptr) p.image = *w[i].pImageInfo;
      writes.push_back(p);
    }
  };
  d.v10.vkCmdBindVertexBuffers = [](VkCommandBuffer cb, std::uint32_t first, std::uint32_t n,
                                    const VkBuffer* buffers, const VkDeviceSize* offsets) {
    called(cb, "vertex buffer");
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(n, 1u);
    log_of(cb).vertex_buffer = buffers[0];
    log_of(cb).vertex_offset = offsets[0];
  };
  d.v10.vkCmdBindIndexBuffer = [](VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset,
                                  VkIndexType type) {
    called(cb, "index buffer");
    EXPECT_EQ(type, VK_INDEX_TYPE_UINT32);
    log_of(cb).index_buffer = buffer;
    log_of(cb).index_offset = offset;
  };
  d.v10.vkCmdDrawIndexed = [](VkCommandBuffer cb, std::uint32_t count, std::uint32_t instances,
                              std::uint32_t, std::int32_t, std::uint32_t) {
    called(cb, "draw");
    EXPECT_EQ(instances, 1u);
    log_of(cb).index_count = count;
  };
  return d;
}

// Two made-up handles that are never dereferenced. They differ so that a range bound from the
// wrong buffer shows up.
const VkBuffer FIRST = handle_from_bits<VkBuffer>(0x1000);
const VkBuffer SECOND = handle_from_bits<VkBuffer>(0x2000);

// Handles and offsets all differ from one another, so that mixed-up fields fail the checks. The
// vertex source is left at its default, which draws from host vertices.
DrawCall plain_draw() {
  DrawCall d;
  d.pipeline = 0x77;
  d.viewport = {0, 8, 64, 64, 0, 1};
  d.scissor = {0, 8, 64, 64};
  d.depth_compare = VK_COMPARE_OP_ALWAYS;
  d.color_mask = 0xF;
  d.count = 3;
  d.blend_constant = {0.25F, 0.5F, 0.75F, 1};
  d.views = {0x11, 0x12, 0x13};
  d.samplers = {0x21, 0x22, 0x23};
  d.fragment_uniforms = 0x100;
  d.luts = 0x800;
  d.vertex_offset = 0x40;
  d.index_offset = 0x20;
  return d;
}

// The eighteen state calls of a draw with nothing to compare against, when both dynamic blend and
// dynamic logic op are on.
const std::map<std::string, int> EVERY_STATE = {
    {"pipeline", 1},        {"viewport", 1},      {"cull", 1},           {"scissor", 1},
    {"depth test", 1},      {"depth compare", 1}, {"depth write", 1},    {"stencil test", 1},
    {"stencil op", 1},      {"compare mask", 1},  {"write mask", 1},     {"reference", 1},
    {"blend constants", 1}, {"blend enable", 1},  {"blend equation", 1}, {"color mask", 1},
    {"logic op enable", 1}, {"logic op", 1},
};
// Made by every host-vertex draw, whatever state it shares with the last one.
const std::map<std::string, int> DRAW_ONLY = {
    {"push", 1}, {"vertex buffer", 1}, {"index buffer", 1}, {"draw", 1}};

std::map<std::string, int> with_draw(std::map<std::string, int> calls) {
  // insert() would keep an existing entry, but the state names and the draw's own names do not
  // overlap, so this is a plain union.
  calls.insert(DRAW_ONLY.begin(), DRAW_ONLY.end());
  return calls;
}

class DrawRecording : public ::testing::Test {
 protected:
  void make(bool dynamic_blend, bool dynamic_logic_op) {
    // The new recorder has no recorded state, so its first draw emits everything. The log and the
    // counters carry on from before.
    recorder.emplace(device, DrawRecorderSetup{.layout = VK_NULL_HANDLE,
                                               .dynamic_blend = dynamic_blend,
                                               .dynamic_logic_op = dynamic_logic_op});
  }
  // The calls one draw made.
  std::map<std::string, int> record(const DrawCall& draw) {
    recorder->record_draw(log.handle(), draw, FIRST, SECOND, counters);
    return log.take();
  }

  // Declared before the recorder, which keeps a reference to it, so the device is destroyed after
  // the recorder.
  RendererDevice device = counting_device();
  std::optional<DrawRecorder> recorder;
  CallLog log;
  BatchCounters counters;
};

TEST_F(DrawRecording, StateFollowsWhatTheLastDrawLeft) {
  struct Case {
    const char* what;
    // Changes one field of a copy of the first draw, so the calls in `again` can be put down to
    // that field.
    void (*change)(DrawCall&);
    std::map<std::string, int> again;  // besides the draw's own calls
  };
  // State goes out in groups, so one changed field can expect several calls: a new depth compare
  // also repeats depth test and depth write, and either stencil change repeats all five stencil
  // calls.
  const Case cases[] = {
      {"the same draw", [](DrawCall&) {}, {}},
      {"another pipeline", [](DrawCall& d) { d.pipeline = 0x78; }, {{"pipeline", 1}}},
      {"another viewport depth",
       [](DrawCall& d) { d.viewport.max_depth = 0.5F; },
       {{"viewport", 1}}},
      {"culling", [](DrawCall& d) { d.cull_mode = 2; }, {{"cull", 1}}},
      {"another scissor", [](DrawCall& d) { d.scissor.height = 32; }, {{"scissor", 1}}},
      {"depth compare",
       [](DrawCall& d) { d.depth_compare = VK_COMPARE_OP_LESS; },
       {{"depth test", 1}, {"depth compare", 1}, {"depth write", 1}}},
      {"stencil op word",
       [](DrawCall& d) { d.stencil_op = 0x100; },
       {{"stencil test", 1},
        {"stencil op", 1},
        {"compare mask", 1},
        {"write mask", 1},
        {"reference", 1}}},
      {"depth buffer writable",
       [](DrawCall& d) { d.depth_buffer_writable = 1; },
       {{"stencil test", 1},
        {"stencil op", 1},
        {"compare mask", 1},
        {"write mask", 1},
        {"reference", 1}}},
      {"blend constants",
       [](DrawCall& d) { d.blend_constant[3] = 0.5F; },
       {{"blend constants", 1}}},
      {"colour mask",
       [](DrawCall& d) { d.color_mask = 0x7; },
       {{"blend enable", 1}, {"blend equation", 1}, {"color mask", 1}}},
      {"blending on",
       [](DrawCall& d) { d.blend_enable = 1; },
       {{"blend enable", 1}, {"blend equation", 1}, {"color mask", 1}}},
      {"blend word while blending is off", [](DrawCall& d) { d.blend_word = 0x76540301; }, {}},
      {"logic op", [](DrawCall& d) { d.logic_op = 3; }, {{"logic op enable", 1}, {"logic op", 1}}},
      // Vertex and buffer offsets are no recorded state.
      {"vertex offset", [](DrawCall& d) { d.vertex_offset = 0x4000; }, {}},
  };
  for (const Case& c : cases) {
    // A fresh recorder for each case keeps the change made by one case from being compared with
    // the next.
    make(true, true);
    const DrawCall first = plain_draw();
    EXPECT_EQ(record(first), with_draw(EVERY_STATE)) << c.what;
    DrawCall second = first;
    c.change(second);
    // Whole maps are compared, so an unneeded call fails the case just as a missing one does.
    EXPECT_EQ(record(second), with_draw(c.again)) << c.what;
  }
  // Two draws for each of the fourteen cases make 28; the counters belong to the fixture and
  // outlive the recorders made in the loop.
  EXPECT_EQ(counters.draws, 2 * std::size(cases));
}

TEST_F(DrawRecording, BlendWordMattersOnlyWhileBothDrawsBlend) {
  make(true, false);
  DrawCall d = plain_draw();
  d.blend_enable = 1;
  // Source factors 1, destination factors 0 and both operations 0, for colour and alpha alike.
  d.blend_word = 0x01010000;
  EXPECT_EQ(record(d).count("blend equation"), 1u);
  d.blend_word = 0x76540301;
  // Blending stays on and only the word differs, yet enable and colour mask are repeated because
  // the three are emitted as one group.
  EXPECT_EQ(record(d), with_draw({{"blend enable", 1}, {"blend equation", 1}, {"color mask", 1}}));
  d.blend_enable = 0;
  d.blend_word = 0;
  // Here blend_enable itself changes, which emits the group whatever the word is.
  EXPECT_EQ(record(d).count("blend equation"), 1u);
  // Off, it draws with the zero word.
  EXPECT_EQ(log.blend_enable, VK_FALSE);
  EXPECT_EQ(log.equation.srcColorBlendFactor, VK_BLEND_FACTOR_ZERO);
}

TEST_F(DrawRecording, ForgottenStateIsEmittedWhole) {
  make(true, true);
  const DrawCall d = plain_draw();
  (void)record(d);
  // Without this the second, identical draw would make only the four calls in DRAW_ONLY.
  recorder->forget_state();
  EXPECT_FALSE(recorder->recorded());
  EXPECT_EQ(record(d), with_draw(EVERY_STATE));
}

TEST_F(DrawRecording, WithoutDynamicBlendNoBlendOrLogicCalls) {
  // The second case asks for a dynamic logic op without dynamic blend and still expects no
  // logic-op call, since the recorder returns before reaching it.
  struct Case {
    bool blend;
    bool logic;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {false,
       false,
       {"blend enable", "blend equation", "color mask", "logic op enable", "logic op"}},
      {false,
       true,
       {"blend enable", "blend equation", "color mask", "logic op enable", "logic op"}},
      {true, false, {"logic op enable", "logic op"}},
  };
  for (const Case& c : cases) {
    make(c.blend, c.logic);
    const auto calls = record(plain_draw());
    for (const std::string& name : c.absent) {
      EXPECT_EQ(calls.count(name), 0u) << name << " blend " << c.blend << " logic " << c.logic;
    }
    // Blend constants are set before that return, so they appear in all three cases.
    EXPECT_EQ(calls.count("blend constants"), 1u);
  }
}

TEST_F(DrawRecording, StencilWordsAsVulkanTakesThem) {
  struct Case {
    std::uint32_t test;
    std::uint32_t op;
    std::uint8_t writable;
    // An empty list in a case gives three zeros, and zero is VK_STENCIL_OP_KEEP, which is what an
    // operation word of 0 means.
    std::array<VkStencilOp, 3> ops;  // fail, pass, depth fail
    VkCompareOp compare;
    std::uint32_t compare_mask;
    std::uint32_t write_mask;
    std::uint32_t reference;
  };
  // In the first word, 0xA1B2C311, the bytes from the top are compare mask, reference and write
  // mask, and bits 4-6 of the low byte 0x11 give code 1, ALWAYS. In the second case 0x0721 splits
  // into fail 1, depth fail 2 and pass 7. The rows after it step through the remaining compare
  // codes.
  const Case cases[] = {
      {0xA1B2C311,
       0x0000,
       1,
       {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP},
       VK_COMPARE_OP_ALWAYS,
       0xA1,
       0xC3,
       0xB2},
      // Fail from bits 0-2, depth fail from 4-6, pass from 8-10.
      {0xFF00FF41,
       0x0721,
       1,
       {VK_STENCIL_OP_ZERO, VK_STENCIL_OP_DECREMENT_AND_WRAP, VK_STENCIL_OP_REPLACE},
       VK_COMPARE_OP_LESS,
       0xFF,
       0xFF,
       0x00},
      {0x00005521, 0x0000, 1, {}, VK_COMPARE_OP_EQUAL, 0, 0x55, 0},
      {0x00005531, 0x0000, 1, {}, VK_COMPARE_OP_NOT_EQUAL, 0, 0x55, 0},
      {0x00000051, 0x0000, 1, {}, VK_COMPARE_OP_LESS_OR_EQUAL, 0, 0, 0},
      {0x00000061, 0x0000, 1, {}, VK_COMPARE_OP_GREATER, 0, 0, 0},
      {0x00000071, 0x0000, 1, {}, VK_COMPARE_OP_GREATER_OR_EQUAL, 0, 0, 0},
      // Without a writable depth buffer the stencil is never written.
      {0xFFFFFF01, 0x0000, 0, {}, VK_COMPARE_OP_NEVER, 0xFF, 0, 0xFF},
  };
  for (const Case& c : cases) {
    // Starting without recorded state makes the stencil calls certain for every case; otherwise
    // the log could still hold values from the previous one.
    make(false, false);
    DrawCall d = plain_draw();
    d.stencil_test_on = 1;
    d.stencil_test = c.test;
    d.stencil_op = c.op;
    // The last case turns this off with a write mask of 0xFF in its word and expects 0, while
    // compare mask and reference come through unchanged.
    d.depth_buffer_writable = c.writable;
    (void)record(d);
    EXPECT_EQ(log.stencil_ops, c.ops) << std::hex << c.test << " " << c.op;
    EXPECT_EQ(log.stencil_compare, c.compare) << std::hex << c.test;
    EXPECT_EQ(log.compare_mask, c.compare_mask) << std::hex << c.test;
    EXPECT_EQ(log.write_mask, c.write_mask) << std::hex << c.test;
    EXPECT_EQ(log.reference, c.reference) << std::hex << c.test;
  }
}

TEST_F(DrawRecording, BlendEquationAndLogicOp) {
  make(true, true);
  DrawCall d = plain_draw();
  d.blend_enable = 1;
  // Colour: op 1, source 6, destination 15; alpha: op 7, source 10, destination 1.
  d.blend_word = 0x1AF60701;
  // Red and blue only. The mask is handed on as it is, with no translation.
  d.color_mask = 0x5;
  d.logic_op = NO_LOGIC_OP;
  (void)record(d);
  EXPECT_EQ(log.blend_enable, VK_TRUE);
  // Codes are translated, not cast: operation 7 is expected as ADD and factor 15 as ONE.
  EXPECT_EQ(log.equation.colorBlendOp, VK_BLEND_OP_SUBTRACT);
  EXPECT_EQ(log.equation.srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
  EXPECT_EQ(log.equation.dstColorBlendFactor, VK_BLEND_FACTOR_ONE);
  EXPECT_EQ(log.equation.alphaBlendOp, VK_BLEND_OP_ADD);
  EXPECT_EQ(log.equation.srcAlphaBlendFactor, VK_BLEND_FACTOR_CONSTANT_COLOR);
  EXPECT_EQ(log.equation.dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
  EXPECT_EQ(log.color_mask, 0x5u);
  EXPECT_EQ(log.logic_op_enable, VK_FALSE);
  // The op is set even while disabled, and COPY writes the source colour as it is.
  EXPECT_EQ(log.logic_op, VK_LOGIC_OP_COPY);
  // Only the logic op differs from the previous draw. Code 11 becomes XOR, whose Vulkan value is
  // 6, so a cast would fail here.
  d.logic_op = 11;
  (void)record(d);
  EXPECT_EQ(log.logic_op_enable, VK_TRUE);
  EXPECT_EQ(log.logic_op, VK_LOGIC_OP_XOR);
}

TEST_F(DrawRecording, DescriptorsAndBuffersOfEachVertexSource) {
  make(false, false);
  const DrawCall host = plain_draw();
  (void)record(host);
  // Three textures, the fragment uniforms and the lookup tables.
  ASSERT_EQ(log.writes.size(), 5u);
  for (std::uint32_t unit = 0; unit < 3; ++unit) {
    const PushedWrite& w = log.writes[unit];
    EXPECT_EQ(w.binding, unit);
    EXPECT_EQ(w.type, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
    EXPECT_EQ(handle_bits(w.image.imageView), host.views[unit]);
    EXPECT_EQ(handle_bits(w.image.sampler), host.samplers[unit]);
    EXPECT_EQ(w.image.imageLayout, VK_IMAGE_LAYOUT_GENERAL);
  }
  const auto expect_buffer = [&](std::size_t i, std::uint32_t binding, VkDescriptorType type,
                                 VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range) {
    // A failed ASSERT leaves only this lambda, so the checks after the call still run. It also
    // keeps a short list from being read past its end.
    ASSERT_LT(i, log.writes.size());
    const PushedWrite& w = log.writes[i];
    EXPECT_EQ(w.binding, binding) << i;
    EXPECT_EQ(w.type, type) << i;
    EXPECT_EQ(w.buffer, buffer) << i;
    EXPECT_EQ(w.offset, offset) << i;
    EXPECT_EQ(w.range, range) << i;
  };
  // The first argument is the place in the push and the second the binding. They are equal because
  // the recorder adds its writes in binding order.
  expect_buffer(3, 3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, FIRST, 0x100, 1632);
  expect_buffer(4, 4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, FIRST, 0x800, 61440);
  EXPECT_EQ(log.vertex_buffer, SECOND);
  EXPECT_EQ(log.vertex_offset, 0x40u);
  EXPECT_EQ(log.index_buffer, FIRST);
  EXPECT_EQ(log.index_offset, 0x20u);
  EXPECT_EQ(log.index_count, 3u);

  DrawCall shaded = host;
  shaded.vertex_source = VERTEX_SOURCE_GPU;
  // Program, block, inputs and indices, each as offset and size. The last one's 12 bytes hold the
  // three 32-bit indices of this draw.
  shaded.shading = {{{0x1000, 0x4200}, {0x6000, 2256}, {0x7000, 64}, {0x8000, 12}}};
  shaded.count = 3;
  const auto calls = record(shaded);
  // The absence is checked through the calls, as log.vertex_buffer still holds the handle left by
  // the host draw.
  EXPECT_EQ(calls.count("vertex buffer"), 0u);
  ASSERT_EQ(log.writes.size(), 9u);
  expect_buffer(5, 5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, FIRST, 0x1000, 0x4200);
  expect_buffer(6, 6, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, SECOND, 0x6000, 2256);
  expect_buffer(7, 7, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, FIRST, 0x7000, 64);
  // Binding 8 repeats the range of binding 6 as a uniform buffer; both come from the second
  // buffer, unlike the program and the inputs.
  expect_buffer(8, 8, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, SECOND, 0x6000, 2256);
  EXPECT_EQ(log.index_buffer, FIRST);
  // Taken from the shading ranges. The copied index_offset of 0x20 is still set in this draw and
  // must be ignored.
  EXPECT_EQ(log.index_offset, 0x8000u);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
