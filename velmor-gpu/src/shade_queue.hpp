// The shade queue: jobs that shade a draw's vertices ahead, run by "shade helper" threads and by
// threads that would otherwise sleep while they wait for the GPU thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace velmor::gpu::shade_queue {

// A one-shot job that owns what it touches and reports its own completion.
using Job = std::move_only_function<void()>;

inline constexpr std::size_t MAX_HELPERS = 64;
inline constexpr std::size_t HELPER_STACK_BYTES = 0x40000;

// The helper count a value of VELMOR_SHADE_HELPERS names: "+" and decimal digits; anything else,
// nothing and 0 give 1; more than MAX_HELPERS gives MAX_HELPERS.
[[nodiscard]] std::size_t helper_count(std::optional<std::string_view> value);

// Appends a job and wakes one sleeping helper. The first push (and the first after a stop)
// starts the helpers.
void push(Job job);

// Runs the oldest job on the calling thread; false when there was none, when nothing was ever
// pushed (it starts nothing) or VELMOR_GAME_HELPS is "0". Runs at most one job and returns at
// once on an empty queue.
bool help_one();

// Lets the helpers finish the queued jobs and joins them; for an orderly exit and the System's
// teardown. Pushes while it runs run on the pushing thread; a later push starts helpers again.
void stop();

class ShadeQueue;

// The body of a "shade helper" thread: runs jobs until the queue stops.
void helper_loop(ShadeQueue& queue, std::size_t index);

}  // namespace velmor::gpu::shade_queue
