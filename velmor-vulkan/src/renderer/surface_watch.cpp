// Publishing a surface's dirty rows into guest memory's watched ranges, so that the CPU settles
// them before it touches their bytes.
#include <algorithm>
#include <mutex>

#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/watch.hpp"
#include "velmor-vulkan/src/renderer/surface.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Adds the hull of the dirty rows and those published before, unless they already cover them.
void publish_dirty_rows(const Surface& s, std::optional<RowRange>& published,
                        memory::WatchRanges& set, memory::HostPage* fast_table) {
  if (!s.dirty) return;
  const RowRange& dirty = *s.dirty;
  if (published && published->first <= dirty.first && published->end >= dirty.end) return;
  const RowRange hull = published ? RowRange{std::min(published->first, dirty.first),
                                             std::max(published->end, dirty.end)}
                                  : dirty;
  published = hull;
  if (hull.end <= hull.first) return;
  const std::uint64_t start = s.address + hull.first * s.stride();
  const std::uint64_t len = (hull.end - hull.first) * s.stride();
  if (start > 0xFFFFFFFF || len == 0) return;
  const auto watched_len = static_cast<std::uint32_t>(std::min<std::uint64_t>(len, 0xFFFFFFFF));
  // The settle on the emulation thread takes ranges out under the same lock.
  const std::lock_guard lock(set.lock());
  set.watch(fast_table, static_cast<std::uint32_t>(start), watched_len);
}

}  // namespace

void Surface::track_drawn_rows(memory::GuestMemory& memory) {
  publish_dirty_rows(*this, write_watched, memory.write_watch(), memory.fast_write_table());
}

void Surface::track_depth_rows(memory::GuestMemory& memory) {
  publish_dirty_rows(*this, read_watched, memory.read_watch(), memory.fast_read_table());
}

}  // namespace velmor::vulkan::renderer
