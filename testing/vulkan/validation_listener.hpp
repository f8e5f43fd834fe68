// The validation layer's reports in Vulkan tests: each test process gets a log pipe of its own,
// and a GoogleTest listener fails a test during which "Validation Error" lines arrived.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::testing::vulkan {

// The "Validation Error" lines that arrived since the test started or since the last call;
// lines taken here no longer fail the test.
[[nodiscard]] std::vector<std::string> take_validation_errors();

// Whether this process runs with the harness's environment (CTest sets it).
[[nodiscard]] bool harness_active();

// What a test on lavapipe does first: outside the harness's environment it fails; the driver
// stays mapped to the end. For fixtures that cannot derive from VulkanTest.
void prepare_vulkan_test();

// The fixture of tests on lavapipe: outside the harness's environment they fail.
class VulkanTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace velmor::testing::vulkan
