// For tests and benchmarks: a GPU-job observer that looks at nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "velmor-gpu/src/gpu_hook.hpp"

namespace velmor::testing {

class QuietHook final : public gpu::GpuHook {
 public:
  [[nodiscard]] std::string name() const override { return "none"; }
  void on_draw(std::span<const std::uint32_t, 768>, bool) override {}
  void on_program_word(std::uint32_t) override {}
  void on_descriptor_word(std::uint32_t) override {}
  void on_frame_end() override {}
};

}  // namespace velmor::testing
