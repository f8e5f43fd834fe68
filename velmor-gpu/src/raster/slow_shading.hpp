// The report of CPU shading calls that took a millisecond or more (VELMOR_CPU_SHADE_LOG).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::gpu::raster {

struct SlowShading {
  std::string_view kind;  // "vertex" or "geometry"
  std::chrono::steady_clock::time_point began{};
  std::chrono::nanoseconds vertex_shader{0};  // the geometry stage's vertex program
  std::size_t inputs = 0;
  std::size_t in_order = 0;  // the index list's length
  std::size_t out = 0;
  std::uint32_t vs_entry = 0;
  std::uint32_t gs_entry = 0;
  std::uint32_t gs_config = 0;
  std::uint32_t gs_input_config = 0;
};

// The report's text after `elapsed`, or nothing below 1000 whole microseconds.
[[nodiscard]] std::optional<std::string> slow_shading_message(const SlowShading& call,
                                                              std::chrono::nanoseconds elapsed);

// Logs the report under velmor_gpu::diag when VELMOR_CPU_SHADE_LOG is set.
void log_slow_shading(const SlowShading& call);

}  // namespace velmor::gpu::raster
