// The rich-presence handle: the activity the "discord" thread publishes, sent only when it
// changed, and the game-state form of an activity that the ported game's presence text gives.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace velmor::app::seams {

struct Activity {
  std::string details{};
  std::optional<std::string> state{};
  std::uint64_t start = 0;  // unix seconds

  bool operator==(const Activity&) const = default;
};

// Hands an activity to the rich-presence thread; none asks it to clear the activity.
using PresenceSink = std::function<void(const std::optional<Activity>&)>;

class RichPresence {
 public:
  // An empty sink publishes nothing.
  explicit RichPresence(PresenceSink sink = {}) : sink_(std::move(sink)) {}

  // Sends the activity (or the clear) unless it equals the last one sent, and keeps a copy.
  void set_activity(const std::optional<Activity>& activity);
  [[nodiscard]] const std::optional<Activity>& last_sent() const { return last_; }

 private:
  PresenceSink sink_;
  std::optional<Activity> last_;
};

// What the ported game's presence text reads: the game's screen and mode as the frame step last
// read them, whether a menu or hold is up, whether a room client exists, and the session's start.
struct PresenceGameState {
  std::uint8_t layout_kind = 0;  // the game-screen layout kind
  bool screen_flag = false;
  std::uint32_t mode_age = 0xFFFFFFFF;  // frames since the game reported its mode
  std::uint32_t game_mode = 0;
  std::uint8_t stage_kind = 2;
  std::uint8_t stage_chapter = 0;
  bool menu_open = false;
  bool in_room = false;
  std::uint64_t start = 0;  // unix seconds
};

using PresenceActivityText = std::function<Activity(const PresenceGameState& state)>;

}  // namespace velmor::app::seams
