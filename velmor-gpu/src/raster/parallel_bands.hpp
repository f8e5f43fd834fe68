// Runs a list of independent pieces of work on a pool and waits for all of them.
#pragma once

#include <cstddef>
#include <functional>

#include "velmor-gpu/src/thread_pool.hpp"

namespace velmor::gpu::raster {

// work(i) for every i in [0, count), each once, on the pool's workers (each worker takes the
// next index in list order). The caller waits; what no worker took (a stopping pool) it runs
// itself.
void run_in_parallel(ThreadPool& pool, std::size_t count,
                     const std::function<void(std::size_t)>& work);

}  // namespace velmor::gpu::raster
