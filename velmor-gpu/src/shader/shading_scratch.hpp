// The per-thread scratch of the CPU shading paths.
#pragma once

#include <array>
#include <vector>

#include "velmor-gpu/src/shader/batch/batch.hpp"

namespace velmor::gpu::shader {

struct ShadingScratch {
  ShadingScratch() {
    blocks.reserve(16);
    forks.reserve(8);
  }
  batch::Batch batch;
  std::vector<Block> blocks;
  std::vector<batch::Fork> forks;
  std::array<Registers, batch::LANES> outputs{};
  bool borrowed = false;
};

// Borrows this thread's scratch for one call; the entry points never nest on a thread.
class ScratchBorrow {
 public:
  ScratchBorrow();
  ~ScratchBorrow();
  ScratchBorrow(const ScratchBorrow&) = delete;
  ScratchBorrow& operator=(const ScratchBorrow&) = delete;

  ShadingScratch& operator*() const { return *scratch_; }
  ShadingScratch* operator->() const { return scratch_; }

 private:
  ShadingScratch* scratch_;
};

}  // namespace velmor::gpu::shader
