// The GPU's three process-wide worker pools, each started on first use and joined at exit.
#pragma once

#include <cstddef>
#include <string>

#include "velmor-gpu/src/thread_pool.hpp"

namespace velmor::gpu {

inline constexpr std::size_t SHADER_WORKER_STACK = 0x40000;  // 256 KiB

// n / 2 threads for n processors, within 1..4.
[[nodiscard]] std::size_t texture_pack_thread_count(std::size_t processors);
// Shader workers a VELMOR_SHADER_THREADS value can start: each holds a 256 KiB stack.
inline constexpr std::size_t SHADER_THREADS_MAX = 64;

// VELMOR_SHADER_THREADS (raw value, nullptr when unset; 0 gives 1, more than SHADER_THREADS_MAX
// gives that many, with a warning) or else 2 when the processor count is unknown (0) and n / 2
// within 1..4 otherwise.
[[nodiscard]] std::size_t shader_thread_count(const char* raw, std::size_t processors);

// n - 1 threads for n processors, at least 1.
[[nodiscard]] std::size_t default_thread_count(std::size_t processors);

[[nodiscard]] std::string texture_pack_thread_name(std::size_t index);
[[nodiscard]] std::string default_thread_name(std::size_t index);
[[nodiscard]] std::string shader_worker_thread_name(std::size_t index);

// Replacement pictures of texture packs are decoded here.
[[nodiscard]] ThreadPool& texture_pack_pool();
// CPU vertex shading splits long vertex lists over this pool; it has no threads when they
// could not be started.
[[nodiscard]] ThreadPool& shader_pool();
// Tile bands and geometry groups run here.
[[nodiscard]] ThreadPool& default_pool();

}  // namespace velmor::gpu
