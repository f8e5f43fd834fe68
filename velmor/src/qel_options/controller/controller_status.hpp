// The Controller category's live rows: which controllers are connected, the gyro line and the
// two stick previews with the dead-zone ring.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmor::gamepad {
struct ConnectedPads;
}

namespace velmor::qel_options {

struct ControllerStatus {
  std::vector<std::string> names;  // the first is the one named
  std::optional<std::string> motion_device_name;
  float left_x = 0;
  float left_y = 0;  // positive up
  float right_x = 0;
  float right_y = 0;
};

// What the rows show of the pads; no pads describe nothing connected.
[[nodiscard]] ControllerStatus controller_status(const gamepad::ConnectedPads* pads);

// The status line's text: the one name, "{} (+{} more)", "{} (HID)" or "No controller
// detected".
[[nodiscard]] std::string controller_status_text(const ControllerStatus& status);

// A 10 x 14 space with the dot (green while anything is connected, else grey), then the text.
void controller_status_line(const ControllerStatus& status);
// The status line, then the muted gyro or trigger line, as one group.
void controller_status_block(const ControllerStatus& status);

// The dead-zone ring's radius for a dead zone.
[[nodiscard]] float dead_zone_ring_radius(float dead_zone);
// One 46 x 46 preview of a stick at (x, y) with its letter.
void draw_stick_preview(char letter, float x, float y, float dead_zone);
// The right stick's preview, 6 points, the left's.
void stick_previews_row(const ControllerStatus& status, float dead_zone);

}  // namespace velmor::qel_options
