// One unit of GPU work as the core hands it over: the command, the memory it works on, and the
// observer every job carries.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace velmor::core::memory {
class GuestMemory;
}

namespace velmor::gpu {

enum class GpuCommandKind : std::uint32_t {
  CommandList = 0,
  MemoryFill = 1,
  DisplayTransfer = 2,
  TextureCopy = 3,
  DmaCopy = 4,
  SetFramebuffer = 5,
  WriteExternalRegister = 6,
  FrameEnd = 7,
};

struct GpuCommand {
  std::uint32_t kind = 0;
  std::array<std::uint32_t, 6> words{};
  friend bool operator==(const GpuCommand&, const GpuCommand&) = default;
};

// What the command processor reports to whoever watches it. Slot order: name, count (each
// draw that is executed), then three notifications.
class GpuObserver {
 public:
  virtual ~GpuObserver() = default;
  [[nodiscard]] virtual std::string name() const = 0;
  // The register file (768 words) at the draw and whether the draw is indexed.
  virtual void count(std::span<const std::uint32_t> registers, bool indexed) = 0;
  // Each word uploaded to the vertex shader's program or operand descriptors.
  virtual void on_program_word(std::uint32_t word) = 0;
  virtual void on_descriptor_word(std::uint32_t word) = 0;
  virtual void on_frame_end() = 0;
};

// The observer a System starts with: it counts draws.
class DefaultGpuObserver final : public GpuObserver {
 public:
  [[nodiscard]] std::string name() const override { return "software"; }
  void count(std::span<const std::uint32_t>, bool) override { ++draws_; }
  void on_program_word(std::uint32_t) override {}
  void on_descriptor_word(std::uint32_t) override {}
  void on_frame_end() override {}
  [[nodiscard]] std::uint64_t draws() const { return draws_; }

 private:
  std::uint64_t draws_ = 0;
};

inline constexpr std::uint8_t NO_INTERRUPT = 0xFF;

struct GpuJob {
  GpuObserver* observer = nullptr;  // not owned
  core::memory::GuestMemory* memory = nullptr;
  GpuCommand command;
  std::uint32_t linear_heap_base = 0;
  std::uint8_t interrupt = NO_INTERRUPT;  // raised when the job is done
};

}  // namespace velmor::gpu
