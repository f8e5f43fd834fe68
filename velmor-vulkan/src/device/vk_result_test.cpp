// Result names come from our own table, with the decimal value for unknown codes.
#include "velmor-vulkan/src/device/vk_result.hpp"

#include <gtest/gtest.h>

namespace velmor::vulkan::device {
namespace {

TEST(VkResult, NamesWithoutThePrefix) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "SUCCESS"},
      {2, "TIMEOUT"},
      {-3, "ERROR_INITIALIZATION_FAILED"},
      {-9, "ERROR_INCOMPATIBLE_DRIVER"},
      {-1000001004, "ERROR_OUT_OF_DATE_KHR"},
      {1000001003, "SUBOPTIMAL_KHR"},
      {-14, "-14"},
      {12345, "12345"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(vk_result_name(code), name) << code;
  EXPECT_EQ(vk_failure("create a device", -4), "could not create a device, ERROR_DEVICE_LOST");
}

}  // namespace
}  // namespace velmor::vulkan::device
