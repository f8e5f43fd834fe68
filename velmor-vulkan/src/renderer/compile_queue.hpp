// The work the draw thread hands to the shader compiler threads, and what they keep between
// requests, under one mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "velmor-vulkan/src/renderer/compile_request.hpp"

namespace velmor::vulkan::renderer {

// Shared by the draw thread and the compiler threads; every field under `mutex`.
struct CompileQueue {
  std::mutex mutex;
  std::condition_variable woken;
  std::deque<CompileRequest> translations;  // oldest first
  std::deque<CompileRequest> warm_up;       // the stand-ins asked ahead, oldest first
  // Draws' requests and the title's listed keys; the newest is taken first, from the back.
  std::vector<CompileRequest> pipeline_requests;
  std::vector<std::uint8_t> records_32;   // waiting for the "keys32" list
  std::vector<std::uint8_t> records_str;  // waiting for the "keystr" list
  std::chrono::steady_clock::time_point last_save;
  std::uint64_t made_since_save = 0;  // new pipelines since `last_save`
  bool stop = false;
};

// The next work in order, taken from the queue: the oldest translation, else the oldest
// warm-up, else the newest pipeline request. The caller holds the lock.
[[nodiscard]] std::optional<CompileRequest> take_next_request(CompileQueue& queue);

// Queues a draw's request, the caller holding the lock: a pipeline on top of the requests after
// any equal key queued there is removed, anything else after the translations. Gives how many
// queued requests it replaced.
std::uint64_t queue_request(CompileQueue& queue, CompileRequest request);

}  // namespace velmor::vulkan::renderer
