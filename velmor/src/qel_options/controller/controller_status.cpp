// The status line, the gyro line and the stick previews.
#include "velmor/src/qel_options/controller/controller_status.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/look/palette.hpp"

namespace velmor::qel_options {
namespace {

using menus::look::painted;

constexpr ImU32 CONNECTED = IM_COL32(0x2C, 0x8E, 0x4A, 0xFF);
constexpr ImU32 NOT_CONNECTED = IM_COL32(0x9A, 0x8E, 0x82, 0xFF);
constexpr ImU32 DISC = IM_COL32(0xF3, 0xEB, 0xDD, 0xFF);
constexpr ImU32 CROSS = IM_COL32(0xC4, 0xB7, 0xA2, 0xFF);
constexpr ImU32 ACTIVE = IM_COL32(0xDE, 0x20, 0x24, 0xFF);
// The ring's faint red fill, #1703041A once premultiplied: the painter takes straight colours.
constexpr ImU32 RING_FILL = IM_COL32(226, 29, 39, 26);
constexpr ImU32 RING_OUTLINE = IM_COL32(0x7A, 0x12, 0x14, 0x8C);

float on_32nds(float v) {
  return std::round(v * 32) / 32;
}

// Reserves a box at the cursor, its corner on a 1/32 point; none when it is clipped away.
std::optional<ImRect> reserve_box(float width, float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 at(on_32nds(window->DC.CursorPos.x), on_32nds(window->DC.CursorPos.y));
  const ImRect box(at, ImVec2(at.x + width, at.y + height));
  ImGui::ItemSize(box.GetSize());
  if (!ImGui::ItemAdd(box, 0)) return std::nullopt;
  return box;
}

void text_in(ImU32 colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

}  // namespace

ControllerStatus controller_status(const gamepad::ConnectedPads* pads) {
  ControllerStatus status;
  if (pads == nullptr) return status;
  status.names = pads->names;
  status.motion_device_name = pads->motion_device_name;
  status.left_x = pads->left.x;
  status.left_y = pads->left.y;
  status.right_x = pads->right.x;
  status.right_y = pads->right.y;
  return status;
}

std::string controller_status_text(const ControllerStatus& status) {
  if (status.names.size() == 1) return status.names.front();
  if (status.names.size() >= 2)
    return fmt::format("{} (+{} more)", status.names.front(), status.names.size() - 1);
  if (status.motion_device_name) return fmt::format("{} (HID)", *status.motion_device_name);
  return "No controller detected";
}

void controller_status_line(const ControllerStatus& status) {
  const bool connected = !status.names.empty() || status.motion_device_name.has_value();
  if (const auto box = reserve_box(10, 14)) {
    ImGui::GetWindowDrawList()->AddCircleFilled(box->GetCenter(), 4.2F,
                                                painted(connected ? CONNECTED : NOT_CONNECTED));
  }
  ImGui::SameLine();
  text_in(menus::look::INK, controller_status_text(status));
}

void controller_status_block(const ControllerStatus& status) {
  ImGui::BeginGroup();
  controller_status_line(status);
  ImGui::Dummy(ImVec2(0, 2));
  ImGui::PushTextWrapPos(0.0F);
  text_in(
      menus::look::MUTED,
      status.motion_device_name
          ? fmt::format("Gyro active ({}) \u00B7 Hold R / Y / L3 to pause gyro while ratcheting.",
                        *status.motion_device_name)
          : std::string("Both triggers (LT/RT) and LB fire in battle. Supports DualSense, DS4, "
                        "Switch Pro & Steam Deck gyro."));
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
}

float dead_zone_ring_radius(float dead_zone) {
  // A NaN dead zone draws the least ring.
  const float zone = std::isnan(dead_zone) ? 0.0F : dead_zone;
  return std::max(std::clamp(zone, 0.03F, 0.45F) * 21.0F, 2.0F);
}

void draw_stick_preview(char letter, float x, float y, float dead_zone) {
  const auto box = reserve_box(46, 46);
  if (!box) return;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const ImVec2 c = box->GetCenter();
  list.AddCircleFilled(c, 21, painted(DISC));
  list.AddCircle(c, 21, painted(menus::look::INK), 0, 1.3F);
  list.AddLine(ImVec2(c.x - 18, c.y), ImVec2(c.x + 18, c.y), painted(CROSS), 0.8F);
  list.AddLine(ImVec2(c.x, c.y - 18), ImVec2(c.x, c.y + 18), painted(CROSS), 0.8F);
  const float ring = dead_zone_ring_radius(dead_zone);
  list.AddCircleFilled(c, ring, painted(RING_FILL));
  list.AddCircle(c, ring, painted(RING_OUTLINE), 0, 1.0F);
  const char text[2] = {letter, '\0'};
  menus::kit::draw_text(list, {menus::TextFace::regular, 9.5F}, ImVec2(box->Min.x + 2, box->Min.y),
                        painted(menus::look::MUTED), text);
  float vx = std::isfinite(x) ? x : 0.0F;
  float vy = std::isfinite(y) ? y : 0.0F;
  const float length = std::hypot(vx, vy);
  if (length > 1) {
    vx /= length;
    vy /= length;
  }
  const ImVec2 dot(c.x + 17.5F * vx, c.y - 17.5F * vy);
  list.AddCircleFilled(dot, 3.6F, painted(length > dead_zone ? ACTIVE : menus::look::INK));
  list.AddCircle(dot, 3.6F, painted(menus::look::WHITE), 0, 1.0F);
}

void stick_previews_row(const ControllerStatus& status, float dead_zone) {
  draw_stick_preview('R', status.right_x, status.right_y, dead_zone);
  ImGui::SameLine(0, 6);
  draw_stick_preview('L', status.left_x, status.left_y, dead_zone);
}

}  // namespace velmor::qel_options
