// Lavapipe compiles a shader at its first draw: on a cold shader cache and a busy machine that
// outlasts the renderer's bounded wait for the GPU. Tests that compare what a first draw made
// finish the recorded work first, waiting again after each timed-out wait.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "velmor-gpu/src/renderer.hpp"

namespace velmor::vulkan::renderer {

inline ::testing::AssertionResult finish_recorded_work(gpu::HardwareRenderer& renderer) {
  if (auto submitted = renderer.submit_batch(); !submitted) {
    return ::testing::AssertionFailure() << submitted.error();
  }
  std::string last;
  for (int tries = 0; tries < 30; ++tries) {
    auto waited = renderer.wait_for_batch();
    if (waited) return ::testing::AssertionSuccess();
    last = waited.error();
  }
  return ::testing::AssertionFailure() << last;
}

}  // namespace velmor::vulkan::renderer
