// Texts of presenter errors.
#include "velmor-present/src/present_error.hpp"

#include <gtest/gtest.h>

namespace velmor::present {
namespace {

// The out-of-date error stores no text, so to_string() must supply the fixed sentence from the
// flag alone; a failure's text has to come back unchanged.
TEST(PresentError, OutOfDateHasItsOwnTextAndOthersKeepTheirs) {
  EXPECT_EQ(PresentError::out_of_date().to_string(),
            "the swapchain is out of date and was recreated");
  EXPECT_TRUE(PresentError::out_of_date().is_out_of_date());
  const PresentError failed = PresentError::failed("could not create a swapchain, ERROR_UNKNOWN");
  EXPECT_EQ(failed.to_string(), "could not create a swapchain, ERROR_UNKNOWN");
  EXPECT_FALSE(failed.is_out_of_date());
}

}  // namespace
}  // namespace velmor::present
