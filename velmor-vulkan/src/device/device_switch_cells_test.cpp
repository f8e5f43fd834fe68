// The device's switch cells, in a process of their own that CTest starts with the variables set:
// a cell keeps its first value for the process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "velmor-vulkan/src/device/device_switches.hpp"

namespace velmor::vulkan::device {
namespace {

TEST(DeviceSwitchCells, ValuesOfOneProcess) {
  if (std::getenv("VELMOR_DEVICE_SWITCHES_CASE") == nullptr) {
    GTEST_SKIP() << "runs under CTest with its variables set";
  }
  EXPECT_EQ(twin_scale(), (TwinScale{TwinScale::Kind::Cap, 16}));
  EXPECT_FALSE(direct_textures());  // "1", but VELMOR_COPY_ALPHA1 is present
  EXPECT_TRUE(copy_alpha1());
}

}  // namespace
}  // namespace velmor::vulkan::device
