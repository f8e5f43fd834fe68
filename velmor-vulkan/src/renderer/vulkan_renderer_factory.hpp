// How the Gpu makes Vulkan renderers: a device of the renderer's own, or the presenter's.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "velmor-gpu/src/renderer.hpp"

namespace velmor::vulkan::renderer {

class VulkanRendererFactory final : public gpu::RendererFactory {
 public:
  // The title's cache file (see renderer::pipeline_cache_path).
  [[nodiscard]] std::optional<std::filesystem::path> pipeline_cache_path(
      std::uint64_t title_id) override;
  gpu::RendererResult<std::shared_ptr<gpu::VulkanContext>> pick_gpu() override;
  gpu::RendererResult<std::unique_ptr<gpu::HardwareRenderer>> create(
      std::shared_ptr<gpu::VulkanContext> context, bool shared_device,
      std::optional<std::filesystem::path> cache_path) override;
};

}  // namespace velmor::vulkan::renderer
