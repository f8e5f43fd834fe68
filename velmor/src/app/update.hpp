// The per-redraw update over a frame driver and a wait clock of the caller's choice.
#pragma once

#include <chrono>

namespace velmor::app::seams {
class FrameDriver;
}

namespace velmor::app {

struct App;
class WaitClock;

// The automatic update check waits this long after the updater was made.
inline constexpr std::chrono::seconds UPDATE_CHECK_DELAY{4};

// App::update's twelve steps; `frames` runs and presents the emulated frames, `clock` paces
// and waits.
void update_app(App& app, seams::FrameDriver& frames, WaitClock& clock);

}  // namespace velmor::app
