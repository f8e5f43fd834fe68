// The cancel flag and its one error text.
#include "velmor/src/mod_manager/mod_records.hpp"

#include <gtest/gtest.h>

namespace velmor::mod_manager {
namespace {

// Sets a shared flag between two checks, then passes the error that comes back to
// is_cancelled_error, which has to match the whole text with its case.
TEST(ModRecords, OnlyASetFlagCancelsAndOnlyTheExactTextIsACancellation) {
  const CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  EXPECT_TRUE(check_cancelled(cancel));
  // A null flag counts as not cancelled.
  EXPECT_TRUE(check_cancelled(nullptr));
  cancel->store(true);
  const auto stopped = check_cancelled(cancel);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Cancelled");
  EXPECT_TRUE(is_cancelled_error(stopped.error()));
  EXPECT_FALSE(is_cancelled_error("Download Cancelled by the server"));
  EXPECT_FALSE(is_cancelled_error("cancelled"));
}

}  // namespace
}  // namespace velmor::mod_manager
