// Graphics pipelines of the draws: fixed state from the key, everything else dynamic, dynamic
// rendering into RGBA8 and the depth format; and pipelines linked from shared library parts.
#include "velmor-vulkan/src/renderer/pipeline_creation.hpp"

#include <array>
#include <chrono>
#include <mutex>
#include <vector>

#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Turns a pipeline key into a Vulkan pipeline, either whole or linked from library parts shared
// between keys. create_pipeline picks the way: without a part cache it makes one full pipeline,
// otherwise it gets each kind of part from part_for and links them. create_graphics_pipeline fills
// the same state for both, leaving out what a part must not carry. Threads share the part cache
// under its mutex, which is released while a part is compiled; the `making` set keeps two threads
// from building the same part.
constexpr std::uint32_t HOST_VERTEX_STRIDE = 96;
constexpr std::uint32_t HOST_VERTEX_ATTRIBUTES = 6;
constexpr std::int64_t SLOW_PART_MS = 250;

// Indexed by the console's code. Only the first four agree with Vulkan's numbering, so a cast
// would not do: code 4 is SET here but AND_INVERTED in Vulkan.
constexpr std::array<VkLogicOp, 16> CONSOLE_LOGIC_OPS = {
    VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_AND,          VK_LOGIC_OP_AND_REVERSE,
    VK_LOGIC_OP_COPY,        VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY_INVERTED,
    VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_NAND,
    VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,
    VK_LOGIC_OP_EQUIVALENT,  VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE,
    VK_LOGIC_OP_OR_INVERTED,
};

// Without a blend word only the write mask counts. Otherwise the word's fields are unpacked from
// the low bits up: 0x76760000 gives ADD for both operations, factor 6 (source alpha) for both
// sources and 7 (one minus source alpha) for both destinations.
VkPipelineColorBlendAttachmentState blend_attachment(const PipelineKey& key) {
  VkPipelineColorBlendAttachmentState a{};
  a.colorWriteMask = key.write_mask;
  if (!key.blend) return a;
  const std::uint32_t w = *key.blend;
  a.blendEnable = VK_TRUE;
  a.colorBlendOp = vulkan_blend_op(w & 7);
  a.alphaBlendOp = vulkan_blend_op((w >> 8) & 7);
  a.srcColorBlendFactor = vulkan_blend_factor((w >> 16) & 0xF);
  a.dstColorBlendFactor = vulkan_blend_factor((w >> 20) & 0xF);
  a.srcAlphaBlendFactor = vulkan_blend_factor((w >> 24) & 0xF);
  a.dstAlphaBlendFactor = vulkan_blend_factor((w >> 28) & 0xF);
  return a;
}

// The result points at `attachment`, which must outlive the create call.
VkPipelineColorBlendStateCreateInfo color_blend_state(
    const PipelineKey& key, const VkPipelineColorBlendAttachmentState& attachment) {
  auto blend = device::vk_struct<VkPipelineColorBlendStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  if (key.logic_op) {
    blend.logicOpEnable = VK_TRUE;
    blend.logicOp = vulkan_logic_op(*key.logic_op);
  }
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;
  return blend;
}

// Vulkan ignores the create info's values for any state listed here, so draws must set each one on
// the command buffer first. The two optional groups depend on the device flags; without them
// blending, write mask and logic op come from the key.
std::vector<VkDynamicState> dynamic_states(std::uint32_t dynamic_flags) {
  std::vector<VkDynamicState> states = {
      VK_DYNAMIC_STATE_VIEWPORT,           VK_DYNAMIC_STATE_SCISSOR,
      VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,  VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
      VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,   VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,
      VK_DYNAMIC_STATE_STENCIL_OP,         VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
      VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, VK_DYNAMIC_STATE_STENCIL_REFERENCE,
      VK_DYNAMIC_STATE_BLEND_CONSTANTS,    VK_DYNAMIC_STATE_CULL_MODE,
  };
  if ((dynamic_flags & DYNAMIC_BLEND) != 0) {
    states.insert(states.end(), {VK_DYNAMIC_STATE_COLOR_BLEND_ENABLE_EXT,
                                 VK_DYNAMIC_STATE_COLOR_BLEND_EQUATION_EXT,
                                 VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT});
  }
  if ((dynamic_flags & DYNAMIC_LOGIC_OP) != 0) {
    states.insert(states.end(),
                  {VK_DYNAMIC_STATE_LOGIC_OP_ENABLE_EXT, VK_DYNAMIC_STATE_LOGIC_OP_EXT});
  }
  return states;
}

// Takes a part out of `making` on every way out of its build, throws included, entering it in
// `made` when it was built, and wakes every thread waiting for some part.
class PartBuild {
 public:
  // Keeps a reference to the key, so the key must be declared before this object and outlive it.
  PartBuild(PartCache& cache, const PartKey& key) : cache_(cache), key_(key) {}
  PartBuild(const PartBuild&) = delete;
  PartBuild& operator=(const PartBuild&) = delete;
  ~PartBuild() {
    {
      std::lock_guard lock(cache_.mutex);
      cache_.making.erase(key_);
      if (built_ != VK_NULL_HANDLE) cache_.made.emplace(key_, built_);
      // Changed under the mutex together with the two containers, so a waiter that sees a new
      // count also sees the finished part.
      ++cache_.wake;
    }
    cache_.woken.notify_all();
  }
  void built(VkPipeline part) { built_ = part; }

 private:
  PartCache& cache_;
  const PartKey& key_;
  VkPipeline built_ = VK_NULL_HANDLE;
};

// Returns the cached part, waits for another thread's build of it, or builds it here. The part
// then serves every key with an equal part key, so whatever state create_graphics_pipeline bakes
// into a kind must be told apart by part_key. The cache keeps the handle; callers only borrow it.
HardwareResult<VkPipeline> part_for(const PipelineDevice& device, VkShaderModule vertex,
                                    VkShaderModule fragment, const PipelineKey& key,
                                    std::uint32_t create_flags, PartCache& parts, PartKind kind) {
  const PartKey part =
      part_key(kind, key, module_handle(vertex), module_handle(fragment), device.dynamic_flags);
  {
    std::unique_lock lock(parts.mutex);
    for (;;) {
      if (const auto at = parts.made.find(part); at != parts.made.end()) return at->second;
      // Flags above the low byte include Vulkan's fail-on-compile bit, 0x100. Such a caller gets a
      // cached part or this error at once, and the check stands before the wait so that it never
      // blocks on another thread's compile.
      if (create_flags > 0xFF) return std::unexpected(std::string(PART_NOT_MADE));
      if (!parts.making.contains(part)) break;
      // The count moves for any part, so the loop looks again after each wake. If the other build
      // failed, the part is in neither container and this thread takes it over.
      const std::uint32_t seen = parts.wake;
      parts.woken.wait(lock, [&] { return parts.wake != seen; });
    }
    parts.making.insert(part);
  }
  PartBuild build(parts, part);
  const VkSpecializationInfo* kept = nullptr;
  // Only the fragment part uses specialization constants. They are put in the cache so that they
  // outlive this call; the pointer is used after the lock is released, so entries must not move
  // when others are added.
  if (part_library_flag(kind) == VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT) {
    std::lock_guard lock(parts.mutex);
    kept = &parts.specializations.emplace_back(key.fragment).info;
  }
  const auto start = std::chrono::steady_clock::now();
  auto made = create_graphics_pipeline(
      device, vertex, fragment, key,
      create_flags | static_cast<std::uint32_t>(VK_PIPELINE_CREATE_LIBRARY_BIT_KHR), true,
      part_library_flag(kind), kept);
  // `build` has not been told of a part, so its destructor only clears the `making` entry and
  // wakes the waiters, one of which may try again.
  if (!made) return made;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  if (ms > SLOW_PART_MS)
    pipelines_log().info("slow library: {} ms for the {}", ms, part_name(kind));
  // Only recorded here; the destructor enters it in `made` on return.
  build.built(*made);
  return made;
}

}  // namespace

// Codes 0 to 14 match Vulkan's numbering. 15 would be cast to SRC1_COLOR, a dual-source factor, so
// it becomes ONE.
VkBlendFactor vulkan_blend_factor(std::uint32_t code) {
  return code == 15 ? VK_BLEND_FACTOR_ONE : static_cast<VkBlendFactor>(code);
}

// 0 to 4 are add, subtract, reverse subtract, min and max in Vulkan's order; 5 to 7 fall back to
// add.
VkBlendOp vulkan_blend_op(std::uint32_t code) {
  return code > 4 ? VK_BLEND_OP_ADD : static_cast<VkBlendOp>(code);
}

VkLogicOp vulkan_logic_op(std::uint8_t console) {
  return CONSOLE_LOGIC_OPS[console & 0xF];
}

// With `as_part` false it makes a whole pipeline and `library_flag` plays no role; otherwise the
// flag names the one part to build. The create infos point at locals of this function, so these
// must all stay alive until the Vulkan call.
HardwareResult<VkPipeline> create_graphics_pipeline(const PipelineDevice& device,
                                                    VkShaderModule vertex, VkShaderModule fragment,
                                                    const PipelineKey& key,
                                                    std::uint32_t create_flags, bool as_part,
                                                    std::uint32_t library_flag,
                                                    const VkSpecializationInfo* kept) {
  using device::vk_struct;
  std::array<VkSpecializationMapEntry, FRAGMENT_WORDS> entries{};
  // Constant i reads the four bytes at 4 * i, so constant 3 takes bytes 12 to 15 of the key's
  // fragment words.
  for (std::uint32_t i = 0; i < FRAGMENT_WORDS; ++i) entries[i] = {i, 4 * i, 4};
  VkSpecializationInfo specialization{};
  specialization.mapEntryCount = FRAGMENT_WORDS;
  specialization.pMapEntries = entries.data();
  specialization.dataSize = sizeof key.fragment;
  specialization.pData = key.fragment.data();

  std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
  std::uint32_t stage_count = 0;
  const bool vertex_stage =
      !as_part || library_flag == VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT;
  const bool fragment_stage =
      !as_part || library_flag == VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT;
  if (vertex_stage) {
    auto& s = stages[stage_count++];
    s = vk_struct<VkPipelineShaderStageCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    s.stage = VK_SHADER_STAGE_VERTEX_BIT;
    s.module = vertex;
    s.pName = "main";
  }
  if (fragment_stage) {
    auto& s = stages[stage_count++];
    s = vk_struct<VkPipelineShaderStageCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    s.stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    s.module = fragment;
    s.pName = "main";
    s.pSpecializationInfo = kept != nullptr ? kept : &specialization;
  }

  // The host vertex: clip position and five attributes of four floats.
  const bool placed = key.vertex.kind == VertexKind::Placed;
  const VkVertexInputBindingDescription binding{0, HOST_VERTEX_STRIDE, VK_VERTEX_INPUT_RATE_VERTEX};
  std::array<VkVertexInputAttributeDescription, HOST_VERTEX_ATTRIBUTES> attributes{};
  // Six attributes of 16 bytes fill the 96-byte stride; the last covers bytes 80 to 95.
  for (std::uint32_t i = 0; i < HOST_VERTEX_ATTRIBUTES; ++i) {
    attributes[i] = {i, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * i};
  }
  auto input = vk_struct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  // Other vertex kinds bind no vertex buffer, so their shader must get its vertices another way.
  if (placed) {
    input.vertexBindingDescriptionCount = 1;
    input.pVertexBindingDescriptions = &binding;
    input.vertexAttributeDescriptionCount = HOST_VERTEX_ATTRIBUTES;
    input.pVertexAttributeDescriptions = attributes.data();
  }
  auto assembly = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  auto viewport = vk_struct<VkPipelineViewportStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  auto raster = vk_struct<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  // Placed vertices keep the console's depth past the clip volume.
  raster.depthClampEnable = placed ? VK_TRUE : VK_FALSE;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
  raster.lineWidth = 1.0F;
  auto multisample = vk_struct<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // Every depth and stencil setting is dynamic.
  const auto depth_stencil = vk_struct<VkPipelineDepthStencilStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  const VkPipelineColorBlendAttachmentState attachment = blend_attachment(key);
  const VkPipelineColorBlendStateCreateInfo blend = color_blend_state(key, attachment);
  const std::vector<VkDynamicState> states = dynamic_states(device.dynamic_flags);
  auto dynamic = vk_struct<VkPipelineDynamicStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = static_cast<std::uint32_t>(states.size());
  dynamic.pDynamicStates = states.data();

  const VkFormat color_format = VK_FORMAT_R8G8B8A8_UNORM;
  // UNDEFINED means no depth attachment. The same format is used for stencil below, so the
  // device's format must hold both.
  const VkFormat depth_format = key.depth ? device.depth_format : VK_FORMAT_UNDEFINED;
  auto rendering =
      vk_struct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  // The vertex stage part takes only the view mask from it, and is shared by keys with and
  // without depth: it names no attachments (validation layers would check them against depth
  // and blend state the part does not have).
  if (!as_part || library_flag != VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT) {
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &color_format;
    rendering.depthAttachmentFormat = depth_format;
    rendering.stencilAttachmentFormat = depth_format;
  }
  auto library = vk_struct<VkGraphicsPipelineLibraryCreateInfoEXT>(
      VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT);
  library.flags = library_flag;
  // The chain runs from the create info to the rendering info to the library info; a whole
  // pipeline must not carry the last.
  if (as_part) rendering.pNext = &library;

  auto info =
      vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.pNext = &rendering;
  info.flags = create_flags;
  if (as_part) info.flags |= VK_PIPELINE_CREATE_LIBRARY_BIT_KHR;
  info.stageCount = stage_count;
  info.pStages = stages.data();
  info.pVertexInputState = &input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth_stencil;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = device.layout;
  info.basePipelineIndex = -1;
  VkPipeline pipeline = VK_NULL_HANDLE;
  const VkResult r = device.functions.vkCreateGraphicsPipelines(device.device, device.cache, 1,
                                                                &info, nullptr, &pipeline);
  if (r != VK_SUCCESS) return std::unexpected(device::vk_failure("create a pipeline", r));
  return pipeline;
}

// The caller owns the returned pipeline, while the parts stay in the cache. Parts finished before
// a later one fails are kept as well, so another attempt reuses them.
HardwareResult<VkPipeline> create_pipeline(const PipelineDevice& device, VkShaderModule vertex,
                                           VkShaderModule fragment, const PipelineKey& key,
                                           std::uint32_t create_flags, PartCache* parts) {
  if (parts == nullptr) {
    return create_graphics_pipeline(device, vertex, fragment, key, create_flags, false, 0);
  }
  std::array<VkPipeline, PART_KINDS.size()> libraries{};
  for (std::size_t i = 0; i < PART_KINDS.size(); ++i) {
    VELMOR_TRY(libraries[i],
               part_for(device, vertex, fragment, key, create_flags, *parts, PART_KINDS[i]));
  }
  using device::vk_struct;
  auto linked =
      vk_struct<VkPipelineLibraryCreateInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR);
  linked.libraryCount = static_cast<std::uint32_t>(libraries.size());
  linked.pLibraries = libraries.data();
  auto info =
      vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  // No stages or fixed state are given: everything but the layout comes from the linked parts.
  info.pNext = &linked;
  // The fail-on-compile bit asks of the parts only: a link never compiles.
  info.flags = create_flags & 0xFF;
  info.layout = device.layout;
  info.basePipelineIndex = -1;
  VkPipeline pipeline = VK_NULL_HANDLE;
  const VkResult r = device.functions.vkCreateGraphicsPipelines(device.device, device.cache, 1,
                                                                &info, nullptr, &pipeline);
  if (r != VK_SUCCESS) return std::unexpected(device::vk_failure("link a pipeline", r));
  return pipeline;
}

}  // namespace velmor::vulkan::renderer
