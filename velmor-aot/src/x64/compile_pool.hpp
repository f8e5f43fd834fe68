// The compile driver's private pool: one indexed parallel iteration over chunks, on threads that
// exist only for that call.
#pragma once

#include <cstddef>
#include <functional>

namespace velmor::aot::x64 {

// min(logical processors, 16); 3 when the system reports none.
[[nodiscard]] std::size_t compile_thread_count();

// Runs body(0) ... body(chunks - 1), each once, on `threads` threads named "aot-{}" with 2 MiB
// stacks, which take the next chunk whenever they finish one. When no thread can be started
// the calling thread runs every chunk in order. Returns after the last chunk.
void run_chunks(std::size_t threads, std::size_t chunks,
                const std::function<void(std::size_t)>& body);

}  // namespace velmor::aot::x64
