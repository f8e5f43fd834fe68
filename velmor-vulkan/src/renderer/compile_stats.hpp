// Process-wide times of the pipeline builds, in two groups: translated keys and all others.
// Every 25th build of a group logs the group's numbers and starts it again.
#pragma once

#include <cstdint>

namespace velmor::vulkan::renderer {

enum class CompileGroup : std::uint8_t { Translated = 0, Other = 1 };

struct CompileTimes {
  std::uint64_t count = 0;
  std::uint64_t total_us = 0;
  std::uint64_t slowest_us = 0;
  std::uint64_t over_100_ms = 0;  // builds of 100,001 us or more
};

// Adds one build of `micros`; at each 25th of the group logs "compile times, ..." and resets.
void add_compile_time(CompileGroup group, std::uint64_t micros);

// The group's numbers since the last reset, reset now.
CompileTimes take_compile_times(CompileGroup group);

}  // namespace velmor::vulkan::renderer
