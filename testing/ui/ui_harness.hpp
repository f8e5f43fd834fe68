// Headless frames of the menus' GUI for tests: the program's fonts, a display size, a clock the
// test sets, a scripted mouse, keys and navigation inputs, the kit's item log and queries over
// what a frame drew.
#pragma once

#include <imgui.h>

#include <array>
#include <cfloat>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/src/menus/kit/kit_context.hpp"

namespace velmor::testing {

struct DrawnTriangle {
  std::array<ImVec2, 3> points;
  bool textured = false;  // samples a glyph or a picture rather than the atlas's white texel
};

class UiHarness {
 public:
  // `program_fonts`: the faces and CJK fonts the program would find; else the GUI's own font.
  explicit UiHarness(ImVec2 display = ImVec2(1280, 720), bool program_fonts = true);
  ~UiHarness();
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  // One frame at `now`; the navigation inputs hold for this frame only. The draw data lives
  // until the next frame.
  const ImDrawData& frame(const std::function<void()>& body);

  // The item the kit logged last under the label in the last frame.
  [[nodiscard]] const menus::kit::LoggedItem* item(std::string_view label) const;
  [[nodiscard]] const std::vector<menus::kit::LoggedItem>& items() const { return log_; }

  // The last frame's triangles whose three vertices have exactly this straight colour.
  [[nodiscard]] std::vector<DrawnTriangle> triangles(ImU32 colour) const;
  // Their bounding box (min x, min y, max x, max y), if any.
  [[nodiscard]] std::optional<std::array<float, 4>> bounds(ImU32 colour) const;
  // The index of the first vertex of the colour in the draw order, for what lies beneath what.
  [[nodiscard]] std::optional<std::size_t> first_drawn(ImU32 colour) const;

  [[nodiscard]] ImGuiContext* context() const { return context_; }
  [[nodiscard]] const menus::kit::FontTable& fonts() const { return kit_.fonts; }

  double now = 0.0;  // seconds, ImGui::GetTime in the frame
  ImVec2 display;
  ImVec2 mouse{-FLT_MAX, -FLT_MAX};
  bool mouse_down = false;
  float wheel = 0;  // steps, positive up, for the next frame only
  std::array<float, ImGuiNavInput_COUNT> nav{};
  // Typed characters (UTF-8) and presses of Enter, Escape and Backspace, for the next frame
  // only.
  std::string typed;
  bool enter = false;
  bool escape = false;
  bool backspace = false;
  bool ctrl = false;  // held

 private:
  ImGuiContext* context_ = nullptr;
  menus::kit::KitContext kit_;
  std::vector<menus::kit::LoggedItem> log_;
  const ImDrawData* drawn_ = nullptr;
  std::optional<double> last_;
};

}  // namespace velmor::testing
