// Headless frames of the mods rows and the Mods category in a test window, in the settings
// page's theme, driven by the pointer and keys; queries over the kit's item log.
#pragma once

#include <imgui.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/seams/workers.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/look/light_panel.hpp"

namespace velmor::qel_options::mods::testing {

inline app::seams::CatalogEntry catalog_entry(std::string name, std::string author,
                                              std::string category = {}, std::uint64_t likes = 0,
                                              std::string page_url = {}) {
  app::seams::CatalogEntry entry;
  entry.name = std::move(name);
  entry.author = std::move(author);
  entry.category = std::move(category);
  entry.likes = likes;
  entry.page_url = std::move(page_url);
  return entry;
}

inline app::seams::RemoteFile remote_file(std::string name,
                                          std::optional<std::uint64_t> size = std::nullopt,
                                          std::optional<std::string> description = std::nullopt) {
  app::seams::RemoteFile file;
  file.file_name = std::move(name);
  file.size = size;
  file.description = std::move(description);
  return file;
}

struct ModsRig {
  velmor::testing::UiHarness ui{ImVec2(900, 1400)};
  std::function<void()> body;

  void frame() {
    ui.now += 0.02;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::SetNextWindowSize(ImVec2(660, 1380));
      ImGui::Begin("mods test page", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      {
        const menus::look::LightPanel panel(1.0F, menus::look::PanelKind::settings);
        body();
      }
      ImGui::End();
    });
  }
  [[nodiscard]] bool has(const std::string& label) const { return ui.item(label) != nullptr; }
  [[nodiscard]] const menus::kit::LoggedItem& item(const std::string& label) const {
    const menus::kit::LoggedItem* found = ui.item(label);
    if (found == nullptr) throw std::runtime_error("no item " + label);
    return *found;
  }
  // The `nth` (from 0) item logged under the label in the last frame.
  [[nodiscard]] const menus::kit::LoggedItem& nth(const std::string& label, int nth) const {
    int seen = 0;
    for (const auto& logged : ui.items()) {
      if (logged.label == label && seen++ == nth) return logged;
    }
    throw std::runtime_error("no item " + label + " #" + std::to_string(nth));
  }
  // Over the item, pressed, released; the last frame is the click's.
  void click(const std::string& label, int which = -1) {
    frame();
    frame();
    const auto r = (which < 0 ? item(label) : nth(label, which)).rect;
    ui.mouse = ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    frame();
    ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
  }
  // A click into the field, the text typed, then Enter in a frame of its own.
  void type_and_enter(const std::string& label, const std::string& text) {
    click(label);
    ui.typed = text;
    frame();
    ui.enter = true;
    frame();
    frame();
  }
};

}  // namespace velmor::qel_options::mods::testing
