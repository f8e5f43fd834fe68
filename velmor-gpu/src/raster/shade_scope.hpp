// One scope of parallel shading: numbered pieces on a pool, the calling thread doing piece 0
// and whatever no worker has taken yet, the first failure handed on once every piece ended.
#pragma once

#include <cstddef>
#include <functional>

#include "velmor-gpu/src/thread_pool.hpp"

namespace velmor::gpu::raster {

// work(i) once for every i in [0, count). Piece 0 runs on the calling thread, the others on the
// pool's workers or, when none is free (a busy or stopping pool, or the caller is one of its
// own workers), on the calling thread too. Returns once every piece has ended; an exception of
// a piece (the lowest-numbered one that threw) is rethrown then.
void run_pieces(ThreadPool& pool, std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace velmor::gpu::raster
