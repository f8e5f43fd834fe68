// Texts of presenter errors.
#include "velmor-gpu/src/backend/present_error.hpp"

namespace velmor::gpu::backend {

std::string PresentError::to_string() const {
  if (out_of_date_) return "the swapchain is out of date and was recreated";
  return text_;
}

}  // namespace velmor::gpu::backend
