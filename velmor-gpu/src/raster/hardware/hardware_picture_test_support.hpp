// For tests that draw a scene on the CPU and again through the Vulkan renderer on lavapipe,
// from the same registers and VRAM, and compare the colour buffers written back; both PNGs go
// out on a failure.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "testing/pictures/pictures.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-gpu/src/device/create_device.hpp"
#include "velmor-gpu/src/raster/draw_test_support.hpp"
#include "velmor-gpu/src/raster/hardware/recorded_work_test_support.hpp"
#include "velmor-gpu/src/raster/hardware/vulkan_renderer.hpp"

namespace velmor::gpu::raster::test {

// Of the pixels, those allowed past the tolerance: where crossing surfaces meet.
inline constexpr double PICTURE_STRAYS = 0.001;

class HardwareDrawPicture : public DrawFixture {
 protected:
  void SetUp() override { velmor::testing::vulkan::prepare_vulkan_test(); }
  void TearDown() override { gpu.renderer.reset(); }

  // The scene drawn on the CPU, then, from the same registers and VRAM, through a renderer
  // made now at each of the scales the device can change to; each picture of the colour buffer
  // written back compared with the CPU's, every channel within `tolerance` on all but
  // PICTURE_STRAYS of the pixels. At a scale s above 1 the write-back's nearest-filter blit to
  // guest size keeps sample (s/2, s/2) of each s x s block, whose centre lies (s/2 + 0.5)/s - 0.5
  // of a pixel (1/4 at 2, 1/8 at 4) past the guest pixel's on both axes: the CPU's picture to
  // compare with is drawn with every corner moved back by that much, which matters wherever
  // the colour changes within a pixel (texel edges, bilinear blends, fog steps).
  void compare(const std::function<void()>& scene, const std::string& name, int tolerance = 1,
               std::initializer_list<std::uint32_t> scales = {1}) {
    const std::vector<std::uint8_t> vram_before(vram().begin(), vram().end());
    const std::array<std::uint32_t, PICA_REGS> regs_before = regs();
    const auto draw_on_cpu = [&](std::uint32_t scale) {
      std::copy(vram_before.begin(), vram_before.end(), vram().begin());
      regs() = regs_before;
      const float past = (static_cast<float>(scale / 2) + 0.5F) / static_cast<float>(scale) - 0.5F;
      corner_shift = {-past, -past};
      scene();
      corner_shift = {};
      return picture();
    };

    if (!device_) {
      auto picked = device::pick_gpu();
      ASSERT_TRUE(picked) << picked.error();
      device_ = *picked;
    }
    for (const std::uint32_t scale : scales) {
      SCOPED_TRACE(scale);
      const velmor::testing::Picture software = draw_on_cpu(scale);
      std::copy(vram_before.begin(), vram_before.end(), vram().begin());
      regs() = regs_before;
      auto made = hardware::VulkanRenderer::create(device_, false, std::nullopt);
      ASSERT_TRUE(made) << made.error();
      gpu.renderer = std::move(*made);
      if (gpu.renderer->reset_surfaces(scale) != scale) break;
      scene();
      // Drawn by the renderer, not handed back to the CPU.
      EXPECT_FALSE(gpu.renderer->dirty_surfaces().empty());
      ASSERT_TRUE(hardware::finish_recorded_work(*gpu.renderer));
      gpu.sync_memory(context, GUEST_VRAM, mem::VRAM_SIZE);
      const std::string named = scale == 1 ? name : name + "_x" + std::to_string(scale);
      EXPECT_TRUE(
          velmor::testing::pictures_within(picture(), software, tolerance, named, PICTURE_STRAYS));
      gpu.renderer.reset();
    }
  }

 private:
  // One device for the test's renderers, as a run keeps its device when it makes a renderer anew.
  std::shared_ptr<VulkanContext> device_;
};

// Each scene once with the specialised pipelines, built on the draw, and once with the generic
// stand-in, which reads the same configuration from the uniform block.
class HardwareDrawPictureKinds : public HardwareDrawPicture,
                                 public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HardwareDrawPicture::SetUp();
    setenv(GetParam() ? "VELMOR_GENERIC_SHADERS" : "VELMOR_WAIT_FOR_SHADERS", "1", 1);
  }
  void TearDown() override {
    unsetenv("VELMOR_GENERIC_SHADERS");
    unsetenv("VELMOR_WAIT_FOR_SHADERS");
    HardwareDrawPicture::TearDown();
  }
  [[nodiscard]] std::string named(const char* scene) const {
    return std::string(scene) + (GetParam() ? "_stand_in" : "_specialised");
  }
};

}  // namespace velmor::gpu::raster::test
