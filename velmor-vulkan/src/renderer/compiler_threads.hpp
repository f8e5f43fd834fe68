// The "shader compiler" threads: how many, their start, and their loop over the compile queue,
// which also writes the key records waiting there and saves the pipeline cache once a minute
// while new pipelines come.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "velmor-base/src/channel.hpp"
#include "velmor-vulkan/src/renderer/compile_queue.hpp"
#include "velmor-vulkan/src/renderer/compile_request.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::string_view COMPILER_THREAD_NAME = "shader compiler";
// While new pipelines come, the pipeline cache is saved at most this often.
inline constexpr std::chrono::seconds CACHE_SAVE_INTERVAL{60};

// Appends records to the lists beside the cache file: 140-byte ones, then 248-byte ones.
using AppendRecords = std::function<void(const std::filesystem::path& cache_path,
                                         std::vector<std::uint8_t> records_32,
                                         std::vector<std::uint8_t> records_str)>;
// Writes the device's pipeline cache to the cache file.
using SaveCache =
    std::function<void(const PipelineDevice& device, const std::filesystem::path& cache_path)>;

// What every compiler thread holds a copy of.
struct CompilerSetup {
  CreationHandles handles;
  std::shared_ptr<const std::filesystem::path> cache_path;  // none: nothing is written
  AppendRecords append_records;
  SaveCache save_cache;
  // The save clock.
  std::chrono::steady_clock::time_point (*now)() = [] { return std::chrono::steady_clock::now(); };
};

// 1 up to 3 logical processors, else processors - 2, at most 3.
[[nodiscard]] unsigned compiler_thread_count(unsigned processors);

// Starts up to `count` threads in order; the first that cannot start ends the starting, and
// those running stay.
[[nodiscard]] std::vector<std::thread> spawn_compilers(unsigned count,
                                                       const std::shared_ptr<CompileQueue>& queue,
                                                       const base::Sender<CompileResult>& results,
                                                       const CompilerSetup& setup);

// The threads' body, until the queue's `stop` or a closed channel. Holds no lock while it
// builds or writes.
void compiler_thread(CompileQueue& queue, base::Sender<CompileResult>& results,
                     const CompilerSetup& setup);

}  // namespace velmor::vulkan::renderer
