// Test fixture for the services: a System whose main thread runs, its command buffer, and
// the log of the service targets captured on request.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/dispatch.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

// What the services log while it lives, with the service targets at debug level.
class ServiceLogCapture {
 public:
  ServiceLogCapture() {
    log::set_filter("info,velmor_core::services=debug");
    ::testing::internal::CaptureStderr();
  }
  ~ServiceLogCapture() {
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
    // Back to what the process started with.
    const char* env = std::getenv("VELMOR_LOG");
    log::set_filter(env != nullptr ? env : "info");
  }
  ServiceLogCapture(const ServiceLogCapture&) = delete;
  ServiceLogCapture& operator=(const ServiceLogCapture&) = delete;
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// How many times the text occurs in the log.
inline std::size_t occurrences(const std::string& log_text, const std::string& text) {
  std::size_t n = 0;
  for (auto at = log_text.find(text); at != std::string::npos; at = log_text.find(text, at + 1)) {
    ++n;
  }
  return n;
}

// What a word that no reply writes keeps.
inline constexpr std::uint32_t FILL = 0xAAAAAAAA;

class ServiceFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t WORDS = 64;

  std::unique_ptr<System> system = System::create(SystemConfig{});
  std::uint32_t main_thread = 0;

  void SetUp() override {
    main_thread = system->kernel->create_thread("main", 0x00100000, 0x10000000, 0, 0x30, 0);
    system->prepare_tls(main_thread);
    system->kernel->tick(system->cpu, 0);
    system->kernel->reschedule = false;
  }

  std::uint32_t tls() const { return system->kernel->thread(main_thread).tls_address; }
  CommandBuffer buffer() const { return command_buffer_of(*system->memory, tls()); }

  // Fills the whole buffer, then writes the request from word 0.
  void request(std::initializer_list<std::uint32_t> words) const {
    for (std::uint32_t i = 0; i < WORDS; ++i) buffer().write(i, FILL);
    std::uint32_t i = 0;
    for (const std::uint32_t word : words) buffer().write(i++, word);
  }
  // Sends the request to the port as a session request.
  void send(const std::string& port, std::initializer_list<std::uint32_t> words) {
    request(words);
    dispatch(*system, SessionTarget{port, 0});
  }
  // Maps size bytes of application memory at address, every byte set to fill.
  void map_scratch(std::uint32_t address, std::uint32_t size, std::uint8_t fill = 0xEE) const {
    const auto block = system->memory->physical().alloc(memory::MemoryRegion::Application, size);
    ASSERT_TRUE(block.has_value());
    system->memory->map(address, block->phys, size, 3, memory::MemoryKind::Private);
    const std::vector<std::uint8_t> bytes(size, fill);
    system->memory->write_bytes(address, bytes);
  }
  [[nodiscard]] std::vector<std::uint8_t> guest_bytes(std::uint32_t address,
                                                      std::uint32_t size) const {
    std::vector<std::uint8_t> out(size);
    system->memory->read_bytes(address, out);
    return out;
  }
  [[nodiscard]] std::uint32_t word(std::uint32_t index) const { return buffer().read(index); }
  [[nodiscard]] std::vector<std::uint32_t> words(std::uint32_t count) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(word(i));
    return out;
  }
};

}  // namespace velmor::core::services
