// The running title: its System and what the front end keeps beside it. Only the fields the
// handlers read so far are here; the rest join with the session start.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace velmor::core {
class System;
}

namespace velmor::app {

// The port's aim and game-mode record of a session, with its start values.
struct AimGameState {
  std::uint32_t aim_target = 0xFFFFFFFF;  // the aim-mode state's second word
  std::uint32_t mode_age = 0xFFFFFFFF;    // frames since the game reported its mode; saturates
  std::uint32_t game_mode = 0;            // the last reported mode: 1 on foot, 2 flying, 3 vehicle
};

struct Session {
  explicit Session(std::unique_ptr<core::System> booted);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // The title ID of the game image; none for a System without one (the test pattern).
  [[nodiscard]] std::optional<std::uint64_t> title_id() const;

  std::unique_ptr<core::System> system;
  AimGameState aim;
};

}  // namespace velmor::app
