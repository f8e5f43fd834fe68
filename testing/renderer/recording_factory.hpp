// A renderer factory for tests: it makes RecordingRenderers configured as the test says, or
// fails with the test's text, and counts what it was asked.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "testing/renderer/recording_renderer.hpp"

namespace velmor::testing {

class RecordingFactory final : public gpu::RendererFactory {
 public:
  std::optional<std::string> pick_error;    // pick_gpu fails with it
  std::optional<std::string> create_error;  // create fails with it
  bool straight = false;                    // the renderers present straight
  RecordingRenderer* made = nullptr;        // the last renderer made, owned by its taker

  int pick_calls = 0;
  int create_calls = 0;
  bool shared_asked = false;
  std::optional<std::filesystem::path> cache_asked;

  std::optional<std::filesystem::path> pipeline_cache_path(std::uint64_t title_id) override {
    return std::filesystem::path("/cache") / std::to_string(title_id);
  }
  gpu::RendererResult<std::shared_ptr<gpu::VulkanContext>> pick_gpu() override {
    ++pick_calls;
    if (pick_error) return std::unexpected(*pick_error);
    return std::shared_ptr<gpu::VulkanContext>();
  }
  gpu::RendererResult<std::unique_ptr<gpu::HardwareRenderer>> create(
      std::shared_ptr<gpu::VulkanContext>, bool shared_device,
      std::optional<std::filesystem::path> cache_path) override {
    ++create_calls;
    shared_asked = shared_device;
    cache_asked = std::move(cache_path);
    if (create_error) return std::unexpected(*create_error);
    auto renderer = std::make_unique<RecordingRenderer>();
    renderer->straight = straight;
    made = renderer.get();
    return std::unique_ptr<gpu::HardwareRenderer>(std::move(renderer));
  }
};

}  // namespace velmor::testing
