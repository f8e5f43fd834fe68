// Test fixture for the camera service: the service fixture with a recording host camera
// source installed, and the requests sent to "cam:u".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "velmor-core/src/services/cam/camera.hpp"
#include "velmor-core/testing/services/cam/recording_camera_source.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {

using CamWords = std::vector<std::uint32_t>;

class CameraFixture : public ServiceFixture {
 protected:
  RecordingCameraSource* source = nullptr;  // owned by the System

  void SetUp() override {
    ServiceFixture::SetUp();
    auto recording = std::make_unique<RecordingCameraSource>();
    source = recording.get();
    system->camera_source = std::move(recording);
  }
  Camera& cam() { return system->service_states.camera; }
  CameraPort& port(std::uint32_t index) { return cam().ports[index]; }
  std::uint64_t now() const { return system->cpu.ticks; }

  // The request through the dispatcher; the first `reply` words of the buffer after it.
  CamWords ask(std::initializer_list<std::uint32_t> request, std::uint32_t reply = 2) {
    send("cam:u", request);
    return words(reply);
  }
  // Sends a command whose only answer is success with no words.
  void command(std::uint16_t id, std::initializer_list<std::uint32_t> params) {
    request({std::uint32_t{id} << 16});
    std::uint32_t i = 1;
    for (const std::uint32_t word : params) buffer().write(i++, word);
    dispatch(*system, SessionTarget{"cam:u", 0});
    ASSERT_EQ(words(2), (CamWords{std::uint32_t{id} << 16 | 0x40, 0})) << id;
  }
  // The static buffer 0 of the main thread.
  void static_buffer(std::uint32_t address, std::uint32_t size) {
    system->memory->write_u32(tls() + STATIC_BUFFERS_OFFSET, (size << 14) | 2);
    system->memory->write_u32(tls() + STATIC_BUFFERS_OFFSET + 4, address);
  }
};

}  // namespace velmor::core::services
