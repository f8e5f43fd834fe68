// How the Gpu makes Vulkan renderers: a device of the renderer's own, or the presenter's.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "velmor-gpu/src/renderer.hpp"

namespace velmor::gpu::raster::hardware {

class VulkanRendererFactory final : public RendererFactory {
 public:
  // The title's cache file (see hardware::pipeline_cache_path).
  [[nodiscard]] std::optional<std::filesystem::path> pipeline_cache_path(
      std::uint64_t title_id) override;
  RendererResult<std::shared_ptr<VulkanContext>> pick_gpu() override;
  RendererResult<std::unique_ptr<HardwareRenderer>> create(
      std::shared_ptr<VulkanContext> context, bool shared_device,
      std::optional<std::filesystem::path> cache_path) override;
};

}  // namespace velmor::gpu::raster::hardware
