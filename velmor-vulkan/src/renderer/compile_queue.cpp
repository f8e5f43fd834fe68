// The compile queue's order.
#include "velmor-vulkan/src/renderer/compile_queue.hpp"

#include <algorithm>
#include <utility>

namespace velmor::vulkan::renderer {

// Keeps the queue's order: translations and warm-ups leave from the front of their deques, and
// pipeline requests from the back of a vector, where `queue_request` puts a draw's newest key.
std::optional<CompileRequest> take_next_request(CompileQueue& queue) {
  for (std::deque<CompileRequest>* fifo : {&queue.translations, &queue.warm_up}) {
    if (!fifo->empty()) {
      CompileRequest r = std::move(fifo->front());
      fifo->pop_front();
      return r;
    }
  }
  if (queue.pipeline_requests.empty()) return std::nullopt;
  CompileRequest r = std::move(queue.pipeline_requests.back());
  queue.pipeline_requests.pop_back();
  return r;
}

std::uint64_t queue_request(CompileQueue& queue, CompileRequest request) {
  const auto* build = std::get_if<BuildPipeline>(&request);
  if (build == nullptr) {
    queue.translations.push_back(std::move(request));
    return 0;
  }
  // Runs before the push, which moves the request `build` points into and would also add a match
  // for the new key. With A, B, C queued, a new B leaves A, C, B and gives 1.
  const auto removed = std::erase_if(queue.pipeline_requests, [&](const CompileRequest& queued) {
    const auto* other = std::get_if<BuildPipeline>(&queued);
    return other != nullptr && other->key == build->key;
  });
  queue.pipeline_requests.push_back(std::move(request));
  return removed;
}

}  // namespace velmor::vulkan::renderer
