// What a GPU without a hardware renderer answers.
#include "velmor-gpu/src/gpu_device.hpp"

namespace velmor::gpu {

// Answers for a device that does not override it: the arguments are ignored, no GPU is picked
// through the factory, and the caller gets an ordinary error text to show.
base::Result<std::string, std::string> GpuDevice::create_renderer(std::uint32_t,
                                                                  std::shared_ptr<VulkanContext>,
                                                                  std::optional<std::uint64_t>,
                                                                  RendererFactory&) {
  return std::unexpected(std::string("this GPU has no hardware renderer"));
}

}  // namespace velmor::gpu
