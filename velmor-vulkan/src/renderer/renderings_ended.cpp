// The process-wide count of renderings ended per call site.
#include "velmor-vulkan/src/renderer/renderings_ended.hpp"

#include <mutex>
#include <utility>

namespace velmor::vulkan::renderer {
namespace {

// Both functions reach one function-local static through the same accessor and hold its mutex
// while they touch the map, so a count made during a take lands either in the map handed out or in
// the fresh one.
struct RenderingsEnded {
  std::mutex lock;
  std::map<std::uint32_t, std::uint32_t> counts;
};

RenderingsEnded& renderings_ended() {
  static RenderingsEnded cell;
  return cell;
}

}  // namespace

void count_rendering_ended(FlushSite site) {
  RenderingsEnded& r = renderings_ended();
  std::lock_guard hold(r.lock);
  ++r.counts[static_cast<std::uint32_t>(site)];
}

std::map<std::uint32_t, std::uint32_t> take_renderings_ended() {
  RenderingsEnded& r = renderings_ended();
  std::lock_guard hold(r.lock);
  return std::exchange(r.counts, {});
}

}  // namespace velmor::vulkan::renderer
