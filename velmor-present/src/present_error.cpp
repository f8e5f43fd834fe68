// Texts of presenter errors.
#include "velmor-present/src/present_error.hpp"

namespace velmor::present {

std::string PresentError::to_string() const {
  if (out_of_date_) return "the swapchain is out of date and was recreated";
  return text_;
}

}  // namespace velmor::present
