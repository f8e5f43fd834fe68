// The settings page's content: title, tabs, the category's scroll area, back and hint.
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/light_panel.hpp"
#include "velmor/src/menus/look/ornaments.hpp"
#include "velmor/src/menus/overlay/menu_fade.hpp"
#include "velmor/src/menus/settings_page/settings_page.hpp"
#include "velmor/src/qel_options/show_page.hpp"

namespace velmor::menus {
namespace {

// Lays out the settings page in one pass: title, category tabs, the scrolling rows, the back
// button and the hint. The tabs are drawn before the rows, so a click changes the category in the
// UI state and the same frame already shows the new one. That change also restarts the fade and
// sets the slide direction, which the scroll area reads to place and dim its rows. The scroll area
// remembers each category's content height from one frame to the next, because its own height must
// be given before its rows are drawn.
struct CategoryTab {
  std::string_view label;
  float width;
};
// A tab's position is the category number kept in `menu_page`, so reordering the tabs changes what
// that number means.
constexpr std::array<CategoryTab, 6> CATEGORY_TABS = {{{"Graphics", 88},
                                                       {"Audio & Window", 126},
                                                       {"Controls", 88},
                                                       {"Controller", 98},
                                                       {"Mods", 74},
                                                       {"System", 82}}};
// The six widths add up to 556, and five gaps of 8 make it 596. Change it together with a tab's
// width or the gap.
constexpr float ONE_ROW_WIDTH = 596;

// Snaps to steps of 1/32: 10.02 * 32 = 320.64 rounds to 321, which gives 10.03125.
float to_32nds(float v) {
  return std::round(v * 32) / 32;
}

void frame_space(float height) {
  ImGui::Dummy(ImVec2(0, height));
}

// Another tab: the slide's direction, the new category, the pop restarted, no capture left.
void choose_category(app::UiState& ui, std::uint8_t index) {
  // A click on the open tab leaves the fade and a rebind in progress alone.
  if (index == ui.menu_page) return;
  // Compares with the old category, so it has to run before `menu_page` changes. A higher tab
  // slides in from the right, a lower one from the left.
  ui.menu_slide = index > ui.menu_page ? 1.0F : -1.0F;
  ui.menu_page = index;
  ui.menu_fade = 0.0F;
  ui.key_rebind.reset();
  ui.pad_rebind.reset();
}

// The category's rows in a scroll area that fades and slides them in after a change.
void category_scroll(app::UiState& ui, settings::Settings& settings, app::seams::UiActions& actions,
                     const gamepad::ConnectedPads* pads, float max_height,
                     const qel_options::SystemView& system) {
  const float e = smootherstep(std::clamp(ui.menu_fade, 0.0F, 1.0F));
  const float opacity = std::clamp(0.35F + 0.65F * e, 0.0F, 1.0F);
  // Right after a change e is 0, giving an opacity of 0.35 and an offset of 14 to either side. At
  // e = 0.5 they are 0.675 and 7, and at 1 the rows are opaque and in place.
  const float offset = std::clamp((1 - e) * 14 * ui.menu_slide, -14.0F, 14.0F);
  const float most = settings_scroll_max_height(max_height);
  const std::string id = settings_scroll_id(ui.menu_page);
  // A child takes the height it is given, not its content's: the content's height of the last
  // frame, held to the most (the least while scrolling, min(most, 340), lies below it).
  ImGuiStorage& memory = *ImGui::GetStateStorage();
  // The key contains the category, so each one remembers its own height. The storage is the outer
  // window's, fetched before the child begins, and the same reference is written to inside it.
  const ImGuiID height_key = ImGui::GetID((id + "#height").c_str());
  // With nothing stored yet the most is used. After that, rows 200 high under a most of 500 give
  // 200, and rows 900 high give 500 and scroll. The child gets at least 1, since BeginChild takes
  // 0 to mean the remaining room.
  const float shown = std::min(memory.GetFloat(height_key, most), most);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // Flattened for navigation: the pad moves from the tabs into the rows and on to "← Back".
  if (ImGui::BeginChild(id.c_str(), ImVec2(0, std::max(shown, 1.0F)), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened)) {
    // Multiplied with the current alpha, so a fade already set around the rows still applies.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * opacity);
    const float row_width = std::max(ImGui::GetContentRegionAvail().x - 8, 240.0F);
    // Only a slide from the right indents; one from the left reaches the page through `offset`
    // alone. Indent is skipped at 0 because ImGui would use its default indent then.
    const float lead = offset > 0.25F ? to_32nds(offset) : 0.0F;
    if (lead > 0) ImGui::Indent(lead);
    ImGui::BeginGroup();
    qel_options::show_page(
        {ui, settings, actions, pads, row_width, offset, &system, system.request_redraw});
    ImGui::EndGroup();
    // The group makes all rows one item, so this is their full height, stored for the next frame.
    memory.SetFloat(height_key, ImGui::GetItemRectSize().y);
    if (lead > 0) ImGui::Unindent(lead);
    ImGui::PopStyleVar();
  }
  // ImGui needs EndChild even when BeginChild returned false, so it stands outside the block.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

}  // namespace

// An ID for each category gives each its own scroll position.
std::string settings_scroll_id(std::uint8_t category) {
  return fmt::format("qel_settings_scroll_{}", category);
}

void category_tabs_row(app::UiState& ui) {
  const float available = ImGui::GetContentRegionAvail().x;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
  // Centres the row: 700 available gives (700 - 596) / 2 = 52.
  const float left = to_32nds((available - ONE_ROW_WIDTH) / 2);
  if (left > 0) {
    ImGui::Dummy(ImVec2(left, 0));
    ImGui::SameLine(0, 0);
  }
  for (std::size_t i = 0; i < CATEGORY_TABS.size(); ++i) {
    if (i > 0) ImGui::SameLine(0, 8);
    const auto index = static_cast<std::uint8_t>(i);
    if (look::flat_button(CATEGORY_TABS[i].label, CATEGORY_TABS[i].width, 30, ui.menu_page == index)
            .clicked) {
      choose_category(ui, index);
    }
  }
  ImGui::PopStyleVar();
}

void category_tabs_wrapped(app::UiState& ui) {
  const float available = ImGui::GetContentRegionAvail().x;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  kit::WrapRow row = kit::wrap_row(available);
  for (std::size_t i = 0; i < CATEGORY_TABS.size(); ++i) {
    const auto index = static_cast<std::uint8_t>(i);
    // At most 46% of the width, so two tabs fit beside each other on a narrow page: at 240 the cap
    // is 110.4, and two with a gap of 6 take 226.8. The row is told this width before the button
    // is drawn.
    const float width = std::min(CATEGORY_TABS[i].width, 0.46F * available);
    row.place(width);
    if (look::flat_button(CATEGORY_TABS[i].label, width, 28, ui.menu_page == index).clicked) {
      choose_category(ui, index);
    }
  }
  ImGui::PopStyleVar();
}

// Returns whether the back button was clicked; closing the page is left to the caller.
bool settings_frame(app::UiState& ui, settings::Settings& settings, app::seams::UiActions& actions,
                    const gamepad::ConnectedPads* pads, float visibility, float max_height,
                    const qel_options::SystemView& system) {
  const look::LightPanel panel(visibility, look::PanelKind::settings);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  const float available = ImGui::GetContentRegionAvail().x;
  const ImVec2 title_at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(available, 44));
  look::paint_title(*ImGui::GetWindowDrawList(), "SETTINGS", title_at.x + available / 2, title_at.y,
                    1.0F);
  frame_space(6);
  if (available >= ONE_ROW_WIDTH) {
    category_tabs_row(ui);
  } else {
    category_tabs_wrapped(ui);
  }
  frame_space(10);
  // The zero vertical spacing ends before the scroll area, so the rows keep the normal one, and is
  // pushed again for the part below.
  ImGui::PopStyleVar();
  category_scroll(ui, settings, actions, pads, max_height, system);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  frame_space(10);
  look::menu_divider(look::PanelKind::settings);
  frame_space(10);
  const float left = to_32nds(std::max((available - 148) / 2, 0.0F));
  if (left > 0) {
    ImGui::Dummy(ImVec2(left, 0));
    ImGui::SameLine(0, 0);
  }
  // The click is kept until the end, so the hint, the corners and the style pop still run in the
  // frame of the click.
  const bool back = look::flat_button("\u2190 Back", 148, 32, false).clicked;
  frame_space(10);
  look::hint_band("Esc goes back. Changes save automatically.", look::PanelKind::settings);
  look::paint_corner_flourishes(look::PanelKind::settings);
  ImGui::PopStyleVar();
  return back;
}

}  // namespace velmor::menus
