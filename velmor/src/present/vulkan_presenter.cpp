// The stand-in of the Vulkan presenter.
#include "velmor/src/present/vulkan_presenter.hpp"

namespace velmor::present {

base::Result<std::unique_ptr<VulkanPresenter>, gpu::backend::PresentError> VulkanPresenter::create(
    const gpu::backend::NativeWindow& /*window*/, std::uint32_t /*width*/,
    std::uint32_t /*height*/) {
  return std::unexpected(gpu::backend::PresentError::failed("no Vulkan presenter yet"));
}

void VulkanPresenter::set_vsync(bool on) {
  vsync_ = on;
}

}  // namespace velmor::present
