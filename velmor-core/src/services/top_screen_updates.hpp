// How many times the top screen's framebuffer was set up in this process: the GSP service and
// the shell's test-pattern screen advance it, the shell's frame pacing reads it.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmor::core::services {

[[nodiscard]] std::atomic<std::uint64_t>& top_screen_updates();

}  // namespace velmor::core::services
