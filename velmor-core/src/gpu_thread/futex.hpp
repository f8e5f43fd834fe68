// Waiting on a 32-bit word until it changes, with an optional time-out, and waking its waiters:
// the Linux futex calls, since std::atomic::wait has no time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace velmor::core::gpu_thread {

// Sleeps while `word` holds `expected`, at most `timeout` when one is given. May return early
// (a wake-up, a signal, the word already changed); callers re-check what they wait for.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                std::optional<std::chrono::nanoseconds> timeout);
void futex_wake_one(std::atomic<std::uint32_t>& word);
void futex_wake_all(std::atomic<std::uint32_t>& word);

}  // namespace velmor::core::gpu_thread
