// The observer every GPU job carries: it sees each executed draw, each word uploaded to the
// vertex shader's program or operand descriptors, and each frame end.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmor::gpu {

class GpuHook {
 public:
  virtual ~GpuHook() = default;
  [[nodiscard]] virtual std::string name() const = 0;
  // The register file at the draw and whether the draw is indexed.
  virtual void on_draw(std::span<const std::uint32_t, 768> registers, bool indexed) = 0;
  virtual void on_program_word(std::uint32_t word) = 0;
  virtual void on_descriptor_word(std::uint32_t word) = 0;
  virtual void on_frame_end() = 0;
};

}  // namespace velmor::gpu
