// The settings page's System category in a headless test window, driven by the pointer.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/look/light_panel.hpp"
#include "velmor/src/qel_options/show_page.hpp"
#include "velmor/src/qel_options/system/system_view.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options::system_testing {

// Runs the settings page headlessly and plays a user at the pointer. Each frame() draws the page
// once from the rig's public state, which a test may change between frames, and the harness logs
// the items drawn. The queries search that log by label, and the pointer helpers aim at the
// rectangles found there, so a frame must have run before anything can be found or pointed at.
struct SystemRig {
  velmor::testing::UiHarness ui{ImVec2(900, 2400)};
  app::UiState state;
  settings::Settings s;
  SystemView view = port_view();
  static SystemView port_view() {
    SystemView v;
    v.version = "0.3.3";
    return v;
  }
  app::seams::UiActions actions;

  SystemRig() { state.menu_page = 5; }

  void frame() {
    // Time moves by a fixed 20 ms a frame, so results do not hang on the machine's speed.
    ui.now += 0.02;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::SetNextWindowSize(ImVec2(860, 2380));
      ImGui::Begin("test page", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      {
        // The block ends the panel before ImGui::End closes the window it was made in.
        const menus::look::LightPanel panel(1.0F, menus::look::PanelKind::settings);
        show_page({state, s, actions, nullptr, 600, 0, &view});
      }
      ImGui::End();
    });
  }
  [[nodiscard]] const menus::kit::LoggedItem* find(const std::string& label,
                                                   std::size_t nth = 0) const {
    for (const auto& logged : ui.items()) {
      // The count goes down on matching labels alone, since && stops first on others: nth = 1
      // passes the first match and returns the second.
      if (logged.label == label && nth-- == 0) return &logged;
    }
    return nullptr;
  }
  [[nodiscard]] const menus::kit::LoggedItem& item(const std::string& label,
                                                   std::size_t nth = 0) const {
    const menus::kit::LoggedItem* found = find(label, nth);
    if (found == nullptr) throw std::runtime_error("no item " + label);
    return *found;
  }
  [[nodiscard]] std::size_t count(const std::string& label) const {
    return static_cast<std::size_t>(std::count_if(ui.items().begin(), ui.items().end(),
                                                  [&](const auto& l) { return l.label == label; }));
  }
  void over(const std::string& label, std::size_t nth = 0) {
    // The centre comes from the item's logged rectangle; a label that was not logged throws here,
    // before the pointer moves.
    const auto r = item(label, nth).rect;
    ui.mouse = ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
  }
  // Grids fit their columns over the first frames; then over the item, pressed, released.
  // The last frame is the click's.
  void click(const std::string& label, std::size_t nth = 0) {
    frame();
    frame();
    over(label, nth);
    // A frame with the pointer over the item and the button still up, so that hovering is seen
    // before the press.
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    frame();
  }
  // Opens the combo box and chooses the entry; the last frame is the choice's.
  void choose(const std::string& combo, const std::string& entry) {
    click(combo);
    // One more frame lets the opened list log its entries, which over() needs. It takes the first
    // item with the entry's label, so a same-named item logged earlier would be chosen instead.
    frame();
    over(entry);
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    frame();
  }
  // click() and choose() leave the pointer on their last item; this moves it off the page, to the
  // position ImGui reads as no mouse, so later frames show nothing hovered.
  void away() { ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX); }
};

}  // namespace velmor::qel_options::system_testing
