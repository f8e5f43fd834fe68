// A renderer on the test device over guest memory with VRAM and a heap in the FCRAM linear
// window mapped, for tests of surfaces loaded from and written back to guest memory; its
// teardown fails the test on any validation message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testing/vulkan/validation_listener.hpp"
#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {

class GuestSurfaceTest : public velmor::testing::vulkan::VulkanTest {
 public:
  static constexpr std::uint32_t VRAM_AT = 0x1F000000;
  static constexpr std::uint32_t HEAP_AT = 0x14000000;
  static constexpr std::uint32_t HEAP_SIZE = 0x1000000;

 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    memory.map(VRAM_AT, velmor::memory::VRAM_BASE, velmor::memory::VRAM_SIZE,
               velmor::memory::PERM_READ | velmor::memory::PERM_WRITE,
               velmor::memory::MemoryKind::Io);
    memory.map(HEAP_AT, velmor::memory::FCRAM_BASE, HEAP_SIZE,
               velmor::memory::PERM_READ | velmor::memory::PERM_WRITE,
               velmor::memory::MemoryKind::Continuous);
    make_renderer();
  }
  void TearDown() override {
    renderer.reset();
    for (const std::string& e : velmor::testing::vulkan::take_validation_errors()) {
      ADD_FAILURE() << e;
    }
  }
  // A fresh renderer, for cases that read environment switches when it is made.
  void make_renderer() {
    renderer.reset();
    auto device_context = device::pick_gpu();
    ASSERT_TRUE(device_context) << device_context.error();
    auto made = VulkanRenderer::create(*device_context, false, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    renderer = std::move(*made);
  }
  // Seeded random bytes written at the address, and returned.
  std::vector<std::uint8_t> random_bytes(std::uint32_t address, std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    memory.write_bytes(address, bytes);
    return bytes;
  }
  [[nodiscard]] std::vector<std::uint8_t> read(std::uint32_t address, std::size_t n) const {
    std::vector<std::uint8_t> out(n);
    memory.read_bytes(address, out);
    return out;
  }

  velmor::memory::GuestMemory memory{0, 0x4000000};
  gpu::MemoryContext context{memory, HEAP_AT};
  std::unique_ptr<VulkanRenderer> renderer;
};

}  // namespace velmor::vulkan::renderer
