// Requests to the shader compiler threads and their results.
#include "velmor-vulkan/src/renderer/compile_handle.hpp"

#include <utility>

#include "velmor-base/src/result.hpp"

namespace velmor::vulkan::renderer {

// Gives the draw thread one object for feeding the compiler threads and collecting what they
// build. Requests go into the shared queue under its mutex, and results come back through a
// channel that is polled without blocking. `jobs_outstanding_` links the two: it rises with each
// queued request and drops when a result is taken or a queued request is replaced; the compiler
// threads don't touch it. At the end `stop` comes first, then `collect_unreceived_pipelines`
// drains the channel.
std::unique_ptr<CompileHandle> CompileHandle::start(CompilerSetup setup, unsigned processors) {
  std::unique_ptr<CompileHandle> handle(new CompileHandle());
  handle->queue_ = std::make_shared<CompileQueue>();
  // Set before any thread exists, so no lock is needed, and the first cache save is timed from
  // here.
  handle->queue_->last_save = setup.now();
  auto channel = base::channel<CompileResult>();
  handle->results_ = std::move(channel.receiver);
  handle->threads_ =
      spawn_compilers(compiler_thread_count(processors), handle->queue_, channel.sender, setup);
  return handle;
}

CompileHandle::~CompileHandle() {
  static_cast<void>(stop());
}

void CompileHandle::request(CompileRequest request) {
  if (!has_threads()) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->warm_up.push_back(std::move(request));
    ++jobs_outstanding_;
  }
  queue_->woken.notify_one();
}

std::vector<CompileRequest> CompileHandle::request_many(std::vector<CompileRequest> requests) {
  if (!has_threads() || requests.empty()) return requests;
  {
    std::lock_guard lock(queue_->mutex);
    jobs_outstanding_ += requests.size();
    for (CompileRequest& r : requests) queue_->pipeline_requests.push_back(std::move(r));
  }
  queue_->woken.notify_all();
  return {};
}

void CompileHandle::submit(CompileRequest request) {
  base::check(has_threads(), "a queued compile request needs compiler threads");
  {
    std::lock_guard lock(queue_->mutex);
    // A replaced request will never give a result, so its count goes away: with 3 outstanding and
    // one equal key queued, 3 - 1 + 1 leaves 3.
    jobs_outstanding_ -= queue_request(*queue_, std::move(request));
    ++jobs_outstanding_;
  }
  queue_->woken.notify_one();
}

void CompileHandle::push_records(const std::vector<std::uint8_t>& records_32,
                                 const std::vector<std::uint8_t>& records_str) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->records_32.insert(queue_->records_32.end(), records_32.begin(), records_32.end());
    queue_->records_str.insert(queue_->records_str.end(), records_str.begin(), records_str.end());
  }
  queue_->woken.notify_one();
}

std::optional<CompileResult> CompileHandle::try_receive() {
  if (jobs_outstanding_ == 0) return std::nullopt;
  auto taken = results_.try_receive();
  if (!taken) return std::nullopt;
  --jobs_outstanding_;
  return std::move(*taken);
}

StoppedCompiler CompileHandle::stop() {
  StoppedCompiler stopped;
  if (!queue_) return stopped;
  {
    std::lock_guard lock(queue_->mutex);
    // Set under the mutex, which a thread holds from checking `stop` until it waits, so the wake
    // below cannot be missed.
    queue_->stop = true;
    // Dropped here, under the lock, as the threads would have taken them.
    queue_->translations.clear();
    queue_->warm_up.clear();
    queue_->pipeline_requests.clear();
    stopped.records_32 = std::exchange(queue_->records_32, {});
    stopped.records_str = std::exchange(queue_->records_str, {});
  }
  queue_->woken.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  std::lock_guard lock(queue_->mutex);
  // Read after the joins, because a build that was still running may have added to it.
  stopped.made_since_save = queue_->made_since_save > 0;
  return stopped;
}

std::vector<VkPipeline> CompileHandle::collect_unreceived_pipelines() {
  std::vector<VkPipeline> pipelines;
  while (auto taken = results_.try_receive()) {
    if (const auto* p = std::get_if<PipelineResult>(&*taken); p != nullptr && p->pipeline) {
      pipelines.push_back(*p->pipeline);
    }
  }
  // Requests dropped by `stop` never produce a result, so receiving alone could not bring the
  // count to 0.
  jobs_outstanding_ = 0;
  return pipelines;
}

}  // namespace velmor::vulkan::renderer
