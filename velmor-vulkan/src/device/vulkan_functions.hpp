// The Vulkan function tables: the loader's global functions, the instance-level functions of
// Vulkan 1.0 and 1.1, the device-level functions of Vulkan 1.0 to 1.3 and the few extension
// functions of the extensions a device may be made with. Lists of names, each a table.
#pragma once

#include <vulkan/vulkan_core.h>

// clang-format off
#define VELMOR_VK_GLOBAL(X) \
  X(vkCreateInstance) \
  X(vkEnumerateInstanceExtensionProperties) \
  X(vkEnumerateInstanceLayerProperties) \
  X(vkEnumerateInstanceVersion)

// Each list applies the macro X to its names. The structs below pass VELMOR_VK_MEMBER to declare
// the pointers, and the loader passes its own macro to fetch them, so a name added here is both
// declared and loaded. It must be spelled exactly as in Vulkan, since it is pasted into the PFN_
// type and turned into the lookup string. vkGetDeviceProcAddr belongs here because
// load_device_functions takes it from the instance table to fill the device tables.
#define VELMOR_VK_INSTANCE_10(X) \
  X(vkDestroyInstance) \
  X(vkEnumeratePhysicalDevices) \
  X(vkGetPhysicalDeviceFeatures) \
  X(vkGetPhysicalDeviceFormatProperties) \
  X(vkGetPhysicalDeviceImageFormatProperties) \
  X(vkGetPhysicalDeviceProperties) \
  X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties) \
  X(vkCreateDevice) \
  X(vkEnumerateDeviceExtensionProperties) \
  X(vkEnumerateDeviceLayerProperties) \
  X(vkGetPhysicalDeviceSparseImageFormatProperties) \
  X(vkGetDeviceProcAddr)

// These are looked up the same way as the 1.0 list, and the result is stored unchecked: where the
// implementation doesn't offer a name, its pointer stays null.
#define VELMOR_VK_INSTANCE_11(X) \
  X(vkEnumeratePhysicalDeviceGroups) \
  X(vkGetPhysicalDeviceFeatures2) \
  X(vkGetPhysicalDeviceProperties2) \
  X(vkGetPhysicalDeviceFormatProperties2) \
  X(vkGetPhysicalDeviceImageFormatProperties2) \
  X(vkGetPhysicalDeviceQueueFamilyProperties2) \
  X(vkGetPhysicalDeviceMemoryProperties2) \
  X(vkGetPhysicalDeviceSparseImageFormatProperties2) \
  X(vkGetPhysicalDeviceExternalBufferProperties) \
  X(vkGetPhysicalDeviceExternalFenceProperties) \
  X(vkGetPhysicalDeviceExternalSemaphoreProperties)

// Functions that act on a device, a queue or a command buffer. They are fetched with
// vkGetDeviceProcAddr, which can skip the loader's dispatch, and the pointers are valid only for
// the device they were fetched with. vkDeviceWaitIdle and vkDestroyDevice are among them, so the
// context's teardown depends on this table being filled.
#define VELMOR_VK_DEVICE_10(X) \
  X(vkDestroyDevice) \
  X(vkGetDeviceQueue) \
  X(vkQueueSubmit) \
  X(vkQueueWaitIdle) \
  X(vkDeviceWaitIdle) \
  X(vkAllocateMemory) \
  X(vkFreeMemory) \
  X(vkMapMemory) \
  X(vkUnmapMemory) \
  X(vkFlushMappedMemoryRanges) \
  X(vkInvalidateMappedMemoryRanges) \
  X(vkGetDeviceMemoryCommitment) \
  X(vkBindBufferMemory) \
  X(vkBindImageMemory) \
  X(vkGetBufferMemoryRequirements) \
  X(vkGetImageMemoryRequirements) \
  X(vkGetImageSparseMemoryRequirements) \
  X(vkQueueBindSparse) \
  X(vkCreateFence) \
  X(vkDestroyFence) \
  X(vkResetFences) \
  X(vkGetFenceStatus) \
  X(vkWaitForFences) \
  X(vkCreateSemaphore) \
  X(vkDestroySemaphore) \
  X(vkCreateEvent) \
  X(vkDestroyEvent) \
  X(vkGetEventStatus) \
  X(vkSetEvent) \
  X(vkResetEvent) \
  X(vkCreateQueryPool) \
  X(vkDestroyQueryPool) \
  X(vkGetQueryPoolResults) \
  X(vkCreateBuffer) \
  X(vkDestroyBuffer) \
  X(vkCreateBufferView) \
  X(vkDestroyBufferView) \
  X(vkCreateImage) \
  X(vkDestroyImage) \
  X(vkGetImageSubresourceLayout) \
  X(vkCreateImageView) \
  X(vkDestroyImageView) \
  X(vkCreateShaderModule) \
  X(vkDestroyShaderModule) \
  X(vkCreatePipelineCache) \
  X(vkDestroyPipelineCache) \
  X(vkGetPipelineCacheData) \
  X(vkMergePipelineCaches) \
  X(vkCreateGraphicsPipelines) \
  X(vkCreateComputePipelines) \
  X(vkDestroyPipeline) \
  X(vkCreatePipelineLayout) \
  X(vkDestroyPipelineLayout) \
  X(vkCreateSampler) \
  X(vkDestroySampler) \
  X(vkCreateDescriptorSetLayout) \
  X(vkDestroyDescriptorSetLayout) \
  X(vkCreateDescriptorPool) \
  X(vkDestroyDescriptorPool) \
  X(vkResetDescriptorPool) \
  X(vkAllocateDescriptorSets) \
  X(vkFreeDescriptorSets) \
  X(vkUpdateDescriptorSets) \
  X(vkCreateFramebuffer) \
  X(vkDestroyFramebuffer) \
  X(vkCreateRenderPass) \
  X(vkDestroyRenderPass) \
  X(vkGetRenderAreaGranularity) \
  X(vkCreateCommandPool) \
  X(vkDestroyCommandPool) \
  X(vkResetCommandPool) \
  X(vkAllocateCommandBuffers) \
  X(vkFreeCommandBuffers) \
  X(vkBeginCommandBuffer) \
  X(vkEndCommandBuffer) \
  X(vkResetCommandBuffer) \
  X(vkCmdBindPipeline) \
  X(vkCmdSetViewport) \
  X(vkCmdSetScissor) \
  X(vkCmdSetLineWidth) \
  X(vkCmdSetDepthBias) \
  X(vkCmdSetBlendConstants) \
  X(vkCmdSetDepthBounds) \
  X(vkCmdSetStencilCompareMask) \
  X(vkCmdSetStencilWriteMask) \
  X(vkCmdSetStencilReference) \
  X(vkCmdBindDescriptorSets) \
  X(vkCmdBindIndexBuffer) \
  X(vkCmdBindVertexBuffers) \
  X(vkCmdDraw) \
  X(vkCmdDrawIndexed) \
  X(vkCmdDrawIndirect) \
  X(vkCmdDrawIndexedIndirect) \
  X(vkCmdDispatch) \
  X(vkCmdDispatchIndirect) \
  X(vkCmdCopyBuffer) \
  X(vkCmdCopyImage) \
  X(vkCmdBlitImage) \
  X(vkCmdCopyBufferToImage) \
  X(vkCmdCopyImageToBuffer) \
  X(vkCmdUpdateBuffer) \
  X(vkCmdFillBuffer) \
  X(vkCmdClearColorImage) \
  X(vkCmdClearDepthStencilImage) \
  X(vkCmdClearAttachments) \
  X(vkCmdResolveImage) \
  X(vkCmdSetEvent) \
  X(vkCmdResetEvent) \
  X(vkCmdWaitEvents) \
  X(vkCmdPipelineBarrier) \
  X(vkCmdBeginQuery) \
  X(vkCmdEndQuery) \
  X(vkCmdResetQueryPool) \
  X(vkCmdWriteTimestamp) \
  X(vkCmdCopyQueryPoolResults) \
  X(vkCmdPushConstants) \
  X(vkCmdBeginRenderPass) \
  X(vkCmdNextSubpass) \
  X(vkCmdEndRenderPass) \
  X(vkCmdExecuteCommands)

// The device half of Vulkan 1.1. Queries that take a VkPhysicalDevice belong in
// VELMOR_VK_INSTANCE_11 instead, because vkGetDeviceProcAddr returns null for them.
#define VELMOR_VK_DEVICE_11(X) \
  X(vkBindBufferMemory2) \
  X(vkBindImageMemory2) \
  X(vkGetDeviceGroupPeerMemoryFeatures) \
  X(vkCmdSetDeviceMask) \
  X(vkCmdDispatchBase) \
  X(vkGetImageMemoryRequirements2) \
  X(vkGetBufferMemoryRequirements2) \
  X(vkGetImageSparseMemoryRequirements2) \
  X(vkTrimCommandPool) \
  X(vkGetDeviceQueue2) \
  X(vkCreateSamplerYcbcrConversion) \
  X(vkDestroySamplerYcbcrConversion) \
  X(vkCreateDescriptorUpdateTemplate) \
  X(vkDestroyDescriptorUpdateTemplate) \
  X(vkUpdateDescriptorSetWithTemplate) \
  X(vkGetDescriptorSetLayoutSupport)

// A pointer being set doesn't mean the call is allowed: vkGetBufferDeviceAddress and
// vkResetQueryPool, for example, also need their feature enabled when the device is made.
#define VELMOR_VK_DEVICE_12(X) \
  X(vkCmdDrawIndirectCount) \
  X(vkCmdDrawIndexedIndirectCount) \
  X(vkCreateRenderPass2) \
  X(vkCmdBeginRenderPass2) \
  X(vkCmdNextSubpass2) \
  X(vkCmdEndRenderPass2) \
  X(vkResetQueryPool) \
  X(vkGetSemaphoreCounterValue) \
  X(vkWaitSemaphores) \
  X(vkSignalSemaphore) \
  X(vkGetBufferDeviceAddress) \
  X(vkGetBufferOpaqueCaptureAddress) \
  X(vkGetDeviceMemoryOpaqueCaptureAddress)

// These are the core names without a KHR or EXT suffix; a suffixed spelling is a separate lookup.
// The vkCmdSet calls for cull mode, depth, stencil and the like take effect only for pipelines
// that declare that state dynamic, and vkCmdBeginRendering and vkQueueSubmit2 need their features
// enabled.
#define VELMOR_VK_DEVICE_13(X) \
  X(vkCreatePrivateDataSlot) \
  X(vkDestroyPrivateDataSlot) \
  X(vkSetPrivateData) \
  X(vkGetPrivateData) \
  X(vkCmdSetEvent2) \
  X(vkCmdResetEvent2) \
  X(vkCmdWaitEvents2) \
  X(vkCmdPipelineBarrier2) \
  X(vkCmdWriteTimestamp2) \
  X(vkQueueSubmit2) \
  X(vkCmdCopyBuffer2) \
  X(vkCmdCopyImage2) \
  X(vkCmdCopyBufferToImage2) \
  X(vkCmdCopyImageToBuffer2) \
  X(vkCmdBlitImage2) \
  X(vkCmdResolveImage2) \
  X(vkCmdBeginRendering) \
  X(vkCmdEndRendering) \
  X(vkCmdSetCullMode) \
  X(vkCmdSetFrontFace) \
  X(vkCmdSetPrimitiveTopology) \
  X(vkCmdSetViewportWithCount) \
  X(vkCmdSetScissorWithCount) \
  X(vkCmdBindVertexBuffers2) \
  X(vkCmdSetDepthTestEnable) \
  X(vkCmdSetDepthWriteEnable) \
  X(vkCmdSetDepthCompareOp) \
  X(vkCmdSetDepthBoundsTestEnable) \
  X(vkCmdSetStencilTestEnable) \
  X(vkCmdSetStencilOp) \
  X(vkCmdSetRasterizerDiscardEnable) \
  X(vkCmdSetDepthBiasEnable) \
  X(vkCmdSetPrimitiveRestartEnable) \
  X(vkGetDeviceBufferMemoryRequirements) \
  X(vkGetDeviceImageMemoryRequirements) \
  X(vkGetDeviceImageSparseMemoryRequirements)
// The names keep their suffix, as the lookup string must. They stem from several extensions, so
// one pointer being set says nothing of the others: vkCmdSetLogicOpEnableEXT and
// vkCmdSetLogicOpEXT, for instance, were introduced by different extended dynamic state
// extensions.
#define VELMOR_VK_DEVICE_EXTENSIONS(X) \
  X(vkCmdPushDescriptorSetKHR) \
  X(vkCmdSetColorBlendEnableEXT) \
  X(vkCmdSetColorBlendEquationEXT) \
  X(vkCmdSetColorWriteMaskEXT) \
  X(vkCmdSetLogicOpEnableEXT) \
  X(vkCmdSetLogicOpEXT) \
  X(vkCreateSwapchainKHR) \
  X(vkDestroySwapchainKHR) \
  X(vkGetSwapchainImagesKHR) \
  X(vkAcquireNextImageKHR) \
  X(vkQueuePresentKHR)
// clang-format on

#define VELMOR_VK_MEMBER(name) PFN_##name name = nullptr;

namespace velmor::vulkan::device {

// vkGetInstanceProcAddr comes from the library itself; the rest through it with no instance.
struct GlobalFunctions {
  // Kept out of the list because it is the entry point through which the listed functions are
  // found, so it must be set before them.
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  // Expands to one pointer for each name, such as PFN_vkCreateInstance vkCreateInstance = nullptr;
  // so a table that was never loaded holds only nulls.
  VELMOR_VK_GLOBAL(VELMOR_VK_MEMBER)
};

// The pointers belong to the instance they were looked up with and must not be used after it is
// destroyed.
struct InstanceFunctions10 {
  VELMOR_VK_INSTANCE_10(VELMOR_VK_MEMBER)
};
struct InstanceFunctions11 {
  VELMOR_VK_INSTANCE_11(VELMOR_VK_MEMBER)
};

// Members carry the Vulkan names, so a call through a table reads like the C API:
// f.vkCreateBuffer(device, ...).
struct DeviceFunctions10 {
  VELMOR_VK_DEVICE_10(VELMOR_VK_MEMBER)
};
struct DeviceFunctions11 {
  VELMOR_VK_DEVICE_11(VELMOR_VK_MEMBER)
};
// The loader fills this table without looking at the device's version, so check that version, or
// the pointer, before a call.
struct DeviceFunctions12 {
  VELMOR_VK_DEVICE_12(VELMOR_VK_MEMBER)
};
struct DeviceFunctions13 {
  VELMOR_VK_DEVICE_13(VELMOR_VK_MEMBER)
};
// Null where the device was made without the extension.
struct DeviceExtensionFunctions {
  // Unlike the core tables, this one depends on which extensions were enabled, not on the Vulkan
  // version.
  VELMOR_VK_DEVICE_EXTENSIONS(VELMOR_VK_MEMBER)
};

// A Vulkan structure with its type set and every other member zero.
template <class T>
T vk_struct(VkStructureType type) {
  // Value-initialisation leaves pNext and other pointers null, and counts and flags zero, so
  // callers set only what differs. Fields for which zero is not valid, such as a sample count,
  // must be set by the caller.
  T s{};
  // Nothing ties the enumerator to T, so the caller has to pass the matching pair.
  s.sType = type;
  return s;
}

}  // namespace velmor::vulkan::device
