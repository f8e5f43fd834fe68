// The texture-pack, shader and default pools; function-local statics, so the runtime's exit
// handlers stop and join them at an orderly exit.
#include "velmor-gpu/src/pools.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/processors.hpp"
#include "velmor-gpu/src/switch_rules.hpp"

namespace velmor::gpu {

// Sizes, names and creates three process-wide worker pools. An accessor builds its pool on the
// first call, from the usable processor count at that moment, and later calls return the same
// pool. The count functions take the processor number as an argument, so they can be called
// without starting a thread.
std::size_t texture_pack_thread_count(std::size_t processors) {
  return std::clamp<std::size_t>(processors / 2, 1, 4);
}

std::size_t shader_thread_count(const char* raw, std::size_t processors) {
  if (const auto n = unsigned_of(raw)) {
    if (*n > SHADER_THREADS_MAX) {
      log::logger("velmor_gpu")
          .warn("VELMOR_SHADER_THREADS asks for {} shader workers; {} are started", *n,
                SHADER_THREADS_MAX);
      return SHADER_THREADS_MAX;
    }
    // 0 is raised to 1, so the variable cannot switch the workers off.
    return std::max<std::size_t>(static_cast<std::size_t>(*n), 1);
  }
  // Without this case an unknown count would be clamped to 1 instead of 2.
  if (processors == 0) return 2;
  return std::clamp<std::size_t>(processors / 2, 1, 4);
}

std::size_t default_thread_count(std::size_t processors) {
  // Raising to 2 before subtracting keeps the unsigned value from wrapping: 0, 1 and 2 processors
  // give 1 thread, 8 give 7.
  return std::max<std::size_t>(processors, 2) - 1;
}

std::string default_thread_name(std::size_t index) {
  return fmt::format("raster {}", index);
}

std::string texture_pack_thread_name(std::size_t index) {
  return fmt::format("texture pack {}", index);
}

std::string shader_worker_thread_name(std::size_t index) {
  return fmt::format("shader worker {}", index);
}

ThreadPool& texture_pack_pool() {
  static ThreadPool pool({
      .threads = texture_pack_thread_count(base::usable_processors()),
      .name = texture_pack_thread_name,
      .stack_size = 0,
      .failure = "threads to read texture packs on",
  });
  return pool;
}

ThreadPool& shader_pool() {
  // The variable is read once, when the pool is built; changing it later has no effect.
  static ThreadPool pool({
      .threads = shader_thread_count(raw_env("VELMOR_SHADER_THREADS"), base::usable_processors()),
      .name = shader_worker_thread_name,
      .stack_size = SHADER_WORKER_STACK,
      .failure = "shader pool",
      // Shading goes on on the calling thread without workers (the shading entry warns).
      .fatal = false,
  });
  return pool;
}

ThreadPool& default_pool() {
  static ThreadPool pool({
      .threads = default_thread_count(base::usable_processors()),
      .name = default_thread_name,
      .stack_size = 0,
      .failure = "the default thread pool",
  });
  return pool;
}

}  // namespace velmor::gpu
