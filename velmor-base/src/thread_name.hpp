// Our own names of threads ("gpu", "velmor-storage-migrate"), kept whole for the log even where
// the system cuts them.
#pragma once

#include <string>
#include <string_view>

namespace velmor::base {

// Longest name the system keeps for a thread; longer names are cut there for it.
inline constexpr std::size_t SYSTEM_THREAD_NAME_BYTES = 15;

// Names the calling thread: the whole name for thread_name(), at most 15 bytes (cut on a
// character boundary) for the system's tools.
void set_thread_name(std::string_view name);

// The calling thread's name: the one given to set_thread_name, else "main" on the program's
// main thread and "<unnamed>" on any other.
[[nodiscard]] std::string thread_name();

// The name cut to what the system keeps, never splitting a UTF-8 sequence.
[[nodiscard]] std::string_view system_thread_name(std::string_view name);

}  // namespace velmor::base
