// One slot behind a read-write lock. Nothing under the lock can stop a thread half-way (a move
// and a copy of a path), so the slot is never left in a broken state.
#include "velmor-gpu/src/pipeline_folder.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace velmor::gpu {
namespace {

struct Slot {
  std::shared_mutex lock;
  std::optional<std::filesystem::path> folder;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

void set_pipeline_folder(std::optional<std::filesystem::path> folder) {
  auto& s = slot();
  std::optional<std::filesystem::path> old;
  {
    std::unique_lock lock(s.lock);
    old = std::exchange(s.folder, std::move(folder));
  }
}

std::optional<std::filesystem::path> pipeline_folder() {
  auto& s = slot();
  std::shared_lock lock(s.lock);
  return s.folder;
}

}  // namespace velmor::gpu
