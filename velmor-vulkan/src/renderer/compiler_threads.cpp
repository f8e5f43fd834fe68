// The shader compiler threads and their loop.
#include "velmor-vulkan/src/renderer/compiler_threads.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "velmor-base/src/thread_name.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"

namespace velmor::vulkan::renderer {
namespace {

// A request whose build threw: its result is a failure, so the draw thread still takes one
// result for it.
CompileResult failed_compile_result(const CompileRequest& request, std::string what) {
  // A message is logged the first time it appears; the result carries it every time.
  static log::OnceSet<std::string> once;
  if (once.first(what)) pipelines_log().error("a shader compiler's build stopped, {}", what);
  if (const auto* b = std::get_if<BuildPipeline>(&request)) {
    return PipelineResult{
        .key = b->key, .pipeline = std::unexpected(std::move(what)), .counts_as_new = false};
  }
  const auto* vertex = std::get_if<TranslateVertex>(&request);
  const ProgramKey& key =
      vertex != nullptr ? vertex->key : std::get<TranslateGeometry>(request).key;
  return TranslationResult{.key = key, .code = std::unexpected(std::move(what))};
}

// Turns any exception of a build into a failure result. Without it the exception would end the
// thread's loop, and the request would stay counted as outstanding.
CompileResult run_request_guarded(const CompileRequest& request, const CreationHandles& handles) {
  try {
    return run_request(request, handles);
  } catch (const std::exception& e) {
    return failed_compile_result(request, e.what());
  } catch (...) {
    return failed_compile_result(request, "an unknown exception");
  }
}

bool result_counts_as_new(const CompileResult& result) {
  const auto* p = std::get_if<PipelineResult>(&result);
  return p != nullptr && p->counts_as_new;
}

// The pipeline a result carries, if any.
VkPipeline result_pipeline(const CompileResult& result) {
  const auto* p = std::get_if<PipelineResult>(&result);
  return p != nullptr && p->pipeline ? *p->pipeline : VK_NULL_HANDLE;
}

}  // namespace

// From 4 processors up, two are left without a compiler until the limit of 3 threads: 3 or fewer
// give 1 thread, 4 give 2, 5 or more give 3. The early return also keeps `processors - 2` from
// wrapping at 0 or 1.
unsigned compiler_thread_count(unsigned processors) {
  if (processors <= 3) return 1;
  return std::min(processors - 2, 3U);
}

// Runs one compiler thread until `stop` is set or the results have no receiver. The lock is held
// at the top of each round and released around builds, record writes and cache saves, so the draw
// thread can queue meanwhile. Each round does one thing and starts over, which puts requests ahead
// of records and records ahead of a cache save.
void compiler_thread(CompileQueue& queue, base::Sender<CompileResult>& results,
                     const CompilerSetup& setup) {
  std::unique_lock lock(queue.mutex);
  while (!queue.stop) {
    if (auto request = take_next_request(queue)) {
      lock.unlock();
      CompileResult result = run_request_guarded(*request, setup.handles);
      if (result_counts_as_new(result)) {
        lock.lock();
        ++queue.made_since_save;
        lock.unlock();
      }
      // Copied out first, because the send moves the result away.
      const VkPipeline made = result_pipeline(result);
      if (!results.send(std::move(result))) {
        // Nobody takes it any more: it is this thread's to destroy.
        if (made != VK_NULL_HANDLE) {
          const PipelineDevice& d = setup.handles.device;
          d.functions.vkDestroyPipeline(d.device, made, nullptr);
        }
        return;
      }
      lock.lock();
      continue;
    }
    if (!queue.records_32.empty() || !queue.records_str.empty()) {
      // Taken out whole, so records pushed during the write go to the next one.
      std::vector<std::uint8_t> records_32 = std::exchange(queue.records_32, {});
      std::vector<std::uint8_t> records_str = std::exchange(queue.records_str, {});
      lock.unlock();
      if (setup.cache_path && setup.append_records) {
        setup.append_records(*setup.cache_path, std::move(records_32), std::move(records_str));
      }
      lock.lock();
      continue;
    }
    if (queue.made_since_save == 0) {
      // With nothing to save there is no deadline. A wake without work only runs the checks again.
      queue.woken.wait(lock);
      continue;
    }
    const auto now = setup.now();
    const auto since = now - queue.last_save;
    if (since >= CACHE_SAVE_INTERVAL) {
      // Reset before unlocking, so another idle thread does not start the same save, and builds
      // finished during it count towards the next.
      queue.made_since_save = 0;
      queue.last_save = now;
      lock.unlock();
      if (setup.cache_path && setup.save_cache) {
        setup.save_cache(setup.handles.device, *setup.cache_path);
      }
      lock.lock();
      continue;
    }
    // The rest of the interval in whole milliseconds, a fraction counting as one more.
    queue.woken.wait_for(lock,
                         std::chrono::ceil<std::chrono::milliseconds>(CACHE_SAVE_INTERVAL - since));
  }
}

std::vector<std::thread> spawn_compilers(unsigned count, const std::shared_ptr<CompileQueue>& queue,
                                         const base::Sender<CompileResult>& results,
                                         const CompilerSetup& setup) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    try {
      // Each thread owns a sender, a copy of the setup and a share of the queue, so none depends
      // on this call's arguments.
      threads.emplace_back([queue, sender = base::Sender<CompileResult>(results), setup]() mutable {
        base::set_thread_name(COMPILER_THREAD_NAME);
        try {
          // Build exceptions end in `run_request_guarded`; the handler here is for those from the
          // record and cache writes, as one leaving the thread function would end the process.
          compiler_thread(*queue, sender, setup);
        } catch (const std::exception& e) {
          static log::OnceSet<std::string> once;
          if (once.first(e.what())) hardware_log().error("a shader compiler stopped, {}", e.what());
        }
      });
    } catch (const std::system_error& e) {
      hardware_log().warn("could not start a shader compiler thread, {}", e.what());
      // The threads already started are kept; with none, `has_threads` is false.
      break;
    }
  }
  return threads;
}

}  // namespace velmor::vulkan::renderer
