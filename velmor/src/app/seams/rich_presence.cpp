// The rich-presence handle's change filter.
#include "velmor/src/app/seams/rich_presence.hpp"

namespace velmor::app::seams {

void RichPresence::set_activity(const std::optional<Activity>& activity) {
  if (activity == last_) return;
  last_ = activity;
  if (sink_) sink_(activity);
}

}  // namespace velmor::app::seams
