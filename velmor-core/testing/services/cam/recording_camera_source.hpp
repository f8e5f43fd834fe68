// A host camera source for the tests: it records what it is told and hands out the picture
// it is given.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "velmor-core/src/services/cam/host_camera_source.hpp"

namespace velmor::core::services {

class RecordingCameraSource : public HostCameraSource {
 public:
  std::vector<bool> active_calls;             // each set_active, oldest first
  std::shared_ptr<const HostPicture> next{};  // what picture() answers
  std::size_t picture_calls = 0;

  void set_active(bool on) override { active_calls.push_back(on); }
  [[nodiscard]] std::shared_ptr<const HostPicture> picture() override {
    ++picture_calls;
    return next;
  }
};

}  // namespace velmor::core::services
