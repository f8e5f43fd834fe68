// The draw thread's side of the shader compiler threads: requests queued for them, results
// taken back without waiting, and their stop.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "velmor-base/src/channel.hpp"
#include "velmor-base/src/processors.hpp"
#include "velmor-vulkan/src/renderer/compile_queue.hpp"
#include "velmor-vulkan/src/renderer/compile_request.hpp"
#include "velmor-vulkan/src/renderer/compiler_threads.hpp"

namespace velmor::vulkan::renderer {

// What the queue held for the files when the threads stopped.
struct StoppedCompiler {
  std::vector<std::uint8_t> records_32;
  std::vector<std::uint8_t> records_str;
  bool made_since_save = false;  // pipelines the saved cache lacks
};

class CompileHandle {
 public:
  // The queue, the result channel and compiler_thread_count(processors) threads.
  [[nodiscard]] static std::unique_ptr<CompileHandle> start(
      CompilerSetup setup, unsigned processors = base::usable_processors());
  CompileHandle(const CompileHandle&) = delete;
  CompileHandle& operator=(const CompileHandle&) = delete;
  // Stops and joins the threads if `stop` has not.
  ~CompileHandle();

  // None started: every request runs on the draw thread.
  [[nodiscard]] bool has_threads() const { return !threads_.empty(); }
  [[nodiscard]] std::size_t thread_count() const { return threads_.size(); }

  // A warm-up: after the translations, before every pipeline request. Dropped without threads.
  void request(CompileRequest request);
  // Appends the list to the pipeline requests in one step, so its last entry is built first,
  // and wakes every thread. Without threads the list comes back unqueued.
  [[nodiscard]] std::vector<CompileRequest> request_many(std::vector<CompileRequest> requests);
  // A draw's request (see queue_request); needs threads.
  void submit(CompileRequest request);
  // Records for the key lists, written by the next thread that has no work.
  void push_records(const std::vector<std::uint8_t>& records_32,
                    const std::vector<std::uint8_t>& records_str);

  // A result that has arrived, while requests are outstanding.
  [[nodiscard]] std::optional<CompileResult> try_receive();
  // Requests handed to the threads whose results were not yet taken.
  [[nodiscard]] std::uint64_t jobs_outstanding() const { return jobs_outstanding_; }

  // Sets `stop`, drops every queued request, takes the records and joins every thread, each
  // after the build it is running.
  StoppedCompiler stop();
  // Empties the channel of results never taken: the pipelines they carry, for the caller to
  // destroy. After `stop`.
  [[nodiscard]] std::vector<VkPipeline> collect_unreceived_pipelines();

  [[nodiscard]] const std::shared_ptr<CompileQueue>& queue() const { return queue_; }

 private:
  CompileHandle() = default;

  std::shared_ptr<CompileQueue> queue_;
  base::Receiver<CompileResult> results_;
  std::vector<std::thread> threads_;
  std::uint64_t jobs_outstanding_ = 0;
};

}  // namespace velmor::vulkan::renderer
