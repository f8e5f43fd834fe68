// The renderer's device on lavapipe for tests, and the hooks that show what a batch went
// through.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "testing/vulkan/validation_listener.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/batches.hpp"
#include "velmor-vulkan/src/renderer/renderer_device.hpp"

namespace velmor::vulkan::renderer {

// A device of its own with the renderer's copy of it and a ring of batches; tests swap
// entries of `device`.
class HardwareTest : public velmor::testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    auto made = device::pick_gpu();
    ASSERT_TRUE(made) << made.error();
    context = *made;
    device = renderer_device(*context);
    auto b = Batches::create(device, context->queue, context->queue_lock, context->queue_family);
    ASSERT_TRUE(b) << b.error();
    batches = std::move(*b);
  }
  void TearDown() override {
    batches.reset();
    context.reset();
  }

  std::shared_ptr<gpu::VulkanContext> context;
  RendererDevice device;
  std::unique_ptr<Batches> batches;
};

}  // namespace velmor::vulkan::renderer
