// The hook a System gives every GPU job: it counts the draws that were executed.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "velmor-gpu/src/gpu_hook.hpp"

namespace velmor::core::gpu_thread {

class SoftwareHook final : public gpu::GpuHook {
 public:
  [[nodiscard]] std::string name() const override { return "software"; }
  void on_draw(std::span<const std::uint32_t, 768>, bool) override {
    draws_.fetch_add(1, std::memory_order_relaxed);
  }
  void on_program_word(std::uint32_t) override {}
  void on_descriptor_word(std::uint32_t) override {}
  void on_frame_end() override {}
  // Counted on whichever thread runs the jobs; read from any.
  [[nodiscard]] std::uint64_t draws() const { return draws_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> draws_{0};
};

}  // namespace velmor::core::gpu_thread
