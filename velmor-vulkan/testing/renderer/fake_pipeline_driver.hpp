// A made-up driver's pipeline creation for tests: it keeps what each call asked for, answers
// with handles of its own, and lets a test fail, slow down or throw in chosen calls. Its cache
// lacks every whole pipeline.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "velmor-vulkan/src/renderer/pipeline_creation.hpp"

namespace velmor::vulkan::renderer::test {

// What one create call asked for.
struct FakeCreate {
  // A field keeps its default when the call brought no such state, as a part may do, so a default
  // value alone does not show that the call asked for it.
  VkPipelineCreateFlags flags = 0;
  std::uint32_t library_flags = 0;  // a part's; 0 for a whole pipeline or a link
  std::vector<VkPipeline> linked;   // the parts of a link
  VkPipelineCache cache = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkShaderModule vertex = VK_NULL_HANDLE;
  VkShaderModule fragment = VK_NULL_HANDLE;
  std::vector<VkSpecializationMapEntry> entries;
  // Indexed by constant ID, not by the order of `entries`; a constant the call did not supply
  // stays 0.
  std::array<std::uint32_t, FRAGMENT_WORDS> words{};
  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  bool depth_clamp = false;
  VkFrontFace front_face = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
  VkPipelineColorBlendAttachmentState blend{};
  bool logic_op_enable = false;
  VkLogicOp logic_op = VK_LOGIC_OP_CLEAR;
  std::vector<VkDynamicState> dynamic;
  std::vector<VkFormat> colors;
  VkFormat depth = VK_FORMAT_UNDEFINED;
  VkFormat stencil = VK_FORMAT_UNDEFINED;
  VkPipeline made = VK_NULL_HANDLE;

  // A part has library flags and a link has parts, so a call with neither asks for a whole
  // pipeline.
  [[nodiscard]] bool whole() const { return library_flags == 0 && linked.empty(); }
};

// The mutex guards every other field, as create calls may come from several threads. A test that
// changes `during` or `answer` while such calls can run must hold it.
struct FakePipelineDriver {
  std::mutex mutex;
  std::vector<FakeCreate> creates;
  std::vector<VkPipeline> destroyed;
  // Counts up for each success and is not rewound by `reset`, so a handle from an earlier test
  // never comes back for another pipeline.
  std::uint64_t next = 0x1000;
  // Runs outside the lock before the answer; may sleep or throw.
  std::function<void(const FakeCreate&)> during;
  // The result of a call; by default a whole pipeline asked with FAIL_ON_COMPILE needs
  // compiling and everything else succeeds.
  std::function<VkResult(const FakeCreate&)> answer;

  void reset() {
    std::lock_guard lock(mutex);
    creates.clear();
    destroyed.clear();
    during = nullptr;
    answer = nullptr;
  }
  // Copies the list under the lock and leaves it in place: a second call returns the same entries
  // again, with any added since.
  [[nodiscard]] std::vector<FakeCreate> taken() {
    std::lock_guard lock(mutex);
    return creates;
  }
};

// Vulkan's entry points have no parameter for a test's own data, so the fake ones find their state
// through this single instance.
inline FakePipelineDriver& fake_pipeline_driver() {
  static FakePipelineDriver driver;
  return driver;
}

// Copies arrays out rather than keeping pointers, because the caller's structures need not outlive
// the create call.
inline FakeCreate fake_create_of(const VkGraphicsPipelineCreateInfo& info) {
  FakeCreate c;
  c.flags = info.flags;
  c.layout = info.layout;
  // Each structure in the chain starts with its type and the next pointer, so the walk can step
  // over types it does not know.
  for (const auto* next = static_cast<const VkBaseInStructure*>(info.pNext); next != nullptr;
       next = next->pNext) {
    if (next->sType == VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO) {
      const auto* r = reinterpret_cast<const VkPipelineRenderingCreateInfo*>(next);
      c.colors.assign(r->pColorAttachmentFormats,
                      r->pColorAttachmentFormats + r->colorAttachmentCount);
      c.depth = r->depthAttachmentFormat;
      c.stencil = r->stencilAttachmentFormat;
    } else if (next->sType == VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT) {
      c.library_flags =
          reinterpret_cast<const VkGraphicsPipelineLibraryCreateInfoEXT*>(next)->flags;
    } else if (next->sType == VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR) {
      const auto* l = reinterpret_cast<const VkPipelineLibraryCreateInfoKHR*>(next);
      c.linked.assign(l->pLibraries, l->pLibraries + l->libraryCount);
    }
  }
  for (std::uint32_t i = 0; i < info.stageCount; ++i) {
    const VkPipelineShaderStageCreateInfo& s = info.pStages[i];
    if (s.stage == VK_SHADER_STAGE_VERTEX_BIT) c.vertex = s.module;
    if (s.stage != VK_SHADER_STAGE_FRAGMENT_BIT) continue;
    c.fragment = s.module;
    if (const VkSpecializationInfo* sp = s.pSpecializationInfo) {
      c.entries.assign(sp->pMapEntries, sp->pMapEntries + sp->mapEntryCount);
      const auto* data = static_cast<const std::uint8_t*>(sp->pData);
      for (const VkSpecializationMapEntry& e : c.entries) {
        // A word is copied only if its ID has a slot and its four bytes lie within the data: at
        // offset 8 the data must hold at least 12 bytes.
        if (e.constantID < FRAGMENT_WORDS && e.offset + 4 <= sp->dataSize) {
          std::memcpy(&c.words[e.constantID], data + e.offset, 4);
        }
      }
    }
  }
  // This and the state pointers below may be null, for instance in a part, and then the defaults
  // stay.
  if (const auto* v = info.pVertexInputState) {
    c.bindings.assign(v->pVertexBindingDescriptions,
                      v->pVertexBindingDescriptions + v->vertexBindingDescriptionCount);
    c.attributes.assign(v->pVertexAttributeDescriptions,
                        v->pVertexAttributeDescriptions + v->vertexAttributeDescriptionCount);
  }
  if (const auto* a = info.pInputAssemblyState) c.topology = a->topology;
  if (const auto* r = info.pRasterizationState) {
    c.depth_clamp = r->depthClampEnable == VK_TRUE;
    c.front_face = r->frontFace;
  }
  if (const auto* b = info.pColorBlendState) {
    c.logic_op_enable = b->logicOpEnable == VK_TRUE;
    c.logic_op = b->logicOp;
    // Blending is kept for exactly one attachment; with none or several, `blend` stays zeroed.
    if (b->attachmentCount == 1) c.blend = b->pAttachments[0];
  }
  if (const auto* d = info.pDynamicState) {
    c.dynamic.assign(d->pDynamicStates, d->pDynamicStates + d->dynamicStateCount);
  }
  return c;
}

inline VKAPI_ATTR VkResult VKAPI_CALL
fake_create_graphics_pipelines(VkDevice /*device*/, VkPipelineCache cache, std::uint32_t count,
                               const VkGraphicsPipelineCreateInfo* infos,
                               const VkAllocationCallbacks* /*allocator*/, VkPipeline* out) {
  FakePipelineDriver& d = fake_pipeline_driver();
  for (std::uint32_t i = 0; i < count; ++i) {
    FakeCreate c = fake_create_of(infos[i]);
    c.cache = cache;
    std::function<void(const FakeCreate&)> during;
    std::function<VkResult(const FakeCreate&)> answer;
    {
      // The hooks are copied under the lock and run outside it. A sleeping hook then does not hold
      // up other threads' calls, and one that calls `taken` does not deadlock on the mutex.
      std::lock_guard lock(d.mutex);
      during = d.during;
      answer = d.answer;
    }
    // If this throws, the call leaves no entry in `creates` and uses up no handle.
    if (during) during(c);
    VkResult r = VK_SUCCESS;
    if (answer) {
      // A test's answer replaces the default rule entirely, so it must deal with FAIL_ON_COMPILE
      // itself if the test relies on it.
      r = answer(c);
    } else if (c.whole() && (c.flags & FAIL_ON_COMPILE) != 0) {
      r = VK_PIPELINE_COMPILE_REQUIRED;
    }
    // Entries are added when a call is answered, not when it begins: a call slowed by `during`
    // comes after a quicker one that started later on another thread.
    std::lock_guard lock(d.mutex);
    if (r == VK_SUCCESS) {
      c.made = reinterpret_cast<VkPipeline>(d.next++);
      out[i] = c.made;
    } else {
      out[i] = VK_NULL_HANDLE;
    }
    // Failed calls are kept too, with `made` still null, so tests can count attempts as well as
    // successes.
    d.creates.push_back(std::move(c));
    if (r != VK_SUCCESS) return r;
  }
  return VK_SUCCESS;
}

inline VKAPI_ATTR void VKAPI_CALL fake_destroy_pipeline(
    VkDevice /*device*/, VkPipeline pipeline, const VkAllocationCallbacks* /*allocator*/) {
  FakePipelineDriver& d = fake_pipeline_driver();
  std::lock_guard lock(d.mutex);
  // Only noted, never checked against `creates`, so a handle destroyed twice appears twice.
  d.destroyed.push_back(pipeline);
}

// Made-up handles of the fixed objects.
inline VkShaderModule fake_module(std::uintptr_t n) {
  return reinterpret_cast<VkShaderModule>(n);
}
// The numbers differ from one another so that a test can tell from a recorded call which module
// was chosen. They are `const` and not `constexpr` because a reinterpret_cast is no constant
// expression.
inline const VkShaderModule FAKE_PLACED_VERTEX = fake_module(0x11);
inline const VkShaderModule FAKE_GENERIC_VERTEX = fake_module(0x12);
inline const VkShaderModule FAKE_FRAGMENT = fake_module(0x21);
inline const VkShaderModule FAKE_FRAGMENT_DEPTH = fake_module(0x22);
inline constexpr VkFormat FAKE_DEPTH_FORMAT = VK_FORMAT_D24_UNORM_S8_UINT;

// The device and layout are arbitrary non-null numbers that the two fake functions never
// dereference; passing them to a real driver would be invalid.
inline PipelineDevice fake_pipeline_device(std::uint32_t dynamic_flags) {
  PipelineDevice d;
  d.functions.vkCreateGraphicsPipelines = &fake_create_graphics_pipelines;
  d.functions.vkDestroyPipeline = &fake_destroy_pipeline;
  d.device = reinterpret_cast<VkDevice>(std::uintptr_t{0x5});
  d.layout = reinterpret_cast<VkPipelineLayout>(std::uintptr_t{0x6});
  d.dynamic_flags = dynamic_flags;
  d.depth_format = FAKE_DEPTH_FORMAT;
  return d;
}

}  // namespace velmor::vulkan::renderer::test
