// The pause layouts: the console panel of flat buttons and the desktop column of standard ones.
#include "velmor/src/menus/pause/pause_menus.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/card.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/hover_text.hpp"
#include "velmor/src/menus/look/light_panel.hpp"
#include "velmor/src/menus/look/ornaments.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/recompile/recompile_status.hpp"

namespace velmor::menus {
namespace {

namespace action = app::action;
using look::flat_button;

// Draws the contents of the pause window in two layouts and turns clicks into requests. A click
// either appends an action to the caller's list or raises an open flag in the UI state, so saving,
// resetting and quitting are carried out elsewhere. The slot picker writes the chosen slot
// straight into that state, and the save and load actions are appended without a slot number. Both
// layouts share the picker; the console one lays flat buttons out in pairs from the window's
// width, while the desktop one stacks standard buttons and ends with a progress line for each
// recompile job.
constexpr float PAIR_GAP = 10.0F;

// An item without width that moves the layout down. Where the vertical item spacing is pushed to
// zero, as in the console layout, the gap is exactly this height; elsewhere the style's spacing
// comes on top.
void space(float height) {
  ImGui::Dummy(ImVec2(0, height));
}

// Asks about the item submitted last, so it has to follow its button before another item is
// submitted.
void hover_text(const char* text) {
  if (ImGui::IsItemHovered()) look::hover_text(text);
}

// A standard button at least `min_width` x `height`, logged under its label.
bool standard_button(const char* label, float min_width, float height) {
  // A long label widens its button instead of being cut off. With a frame padding of 8, a label
  // 210 wide asks for 226 and gets it over a minimum of 200.
  const float width =
      std::max(min_width, ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2);
  const bool clicked = ImGui::Button(label, ImVec2(width, height));
  // Has to follow the button directly, as it logs the item just drawn. The tests find the button's
  // rectangle under this label.
  kit::note_item(label);
  return clicked;
}

void muted_label(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(look::MUTED));
  // Both ends are passed because a string_view need not end in a null, and a percent sign in the
  // text is drawn as it is.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

}  // namespace

// Rounds down so that two buttons and the gap never exceed the content: 354 gives (354 - 10) / 2 =
// 172, and 355 gives 172 as well, with one point left over at the right.
float pair_width(float content_width) {
  return std::floor((content_width - PAIR_GAP) / 2);
}

std::pair<bool, bool> button_pair(std::string_view first, std::string_view second, float width,
                                  float gap) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
  // Each click is kept in its own local, so both buttons are drawn in a fixed order even when the
  // first one was clicked.
  const bool a = flat_button(first, width, 30, false).clicked;
  // The gap is rounded to a 32nd of a point: 10 stays 10, and 10.01 becomes 320 / 32 = 10.
  ImGui::SameLine(0, std::round(gap * 32) / 32);
  const bool b = flat_button(second, width, 30, false).clicked;
  ImGui::PopStyleVar();
  return {a, b};
}

void slot_picker(std::uint8_t& slot) {
  static constexpr std::uint8_t FIRST = 1;
  static constexpr std::uint8_t LAST = 9;
  ImGui::SetNextItemWidth(90);
  // The speed is per point of mouse travel, so 20 points move the slot by one. The limits are
  // passed by address and must have the type named by ImGuiDataType_U8.
  ImGui::DragScalar("##slot", ImGuiDataType_U8, &slot, 0.05F, &FIRST, &LAST, "Slot %d",
                    ImGuiSliderFlags_AlwaysClamp);
  kit::note_item("slot");
  // The drag field rewrites the value when it is edited, so this also corrects a slot that arrives
  // out of range: 0 becomes 1 without a touch.
  slot = std::clamp(slot, FIRST, LAST);
}

void slot_section_console(std::uint8_t& slot, const std::optional<std::string>& description,
                          app::seams::UiActions& actions, float width) {
  // Takes no height but the full width, so the contents measure as wide as asked even if the rows
  // below fall short.
  ImGui::Dummy(ImVec2(width, 0));
  slot_picker(slot);
  ImGui::SameLine();
  // Lowers the text to the baseline of the framed field beside it.
  ImGui::AlignTextToFramePadding();
  muted_label(description ? std::string_view(*description) : std::string_view("Empty slot"));
  space(6);
  // Two buttons and a gap of 8 fill the width: for 334, (334 - 8) / 2 = 163, and 163 + 8 + 163 =
  // 334.
  const float button = std::floor((width - 8) / 2);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
  if (flat_button("Save State", button, 28, false).clicked)
    actions.emplace_back(action::SaveState{});
  hover_text("F5 saves to this slot while playing.");
  ImGui::SameLine(0, 8);
  {
    // No description means that the slot is empty, so loading is disabled for this block. Save
    // State stays outside it, since an empty slot can be saved to.
    const auto scope = kit::disabled_scope(!description);
    if (flat_button("Load State", button, 28, false).clicked)
      actions.emplace_back(action::LoadState{});
    hover_text("F8 loads this slot while playing.");
  }
  ImGui::PopStyleVar();
}

// The same rules as the console section, but the buttons grow with their labels from a minimum of
// 98 and the gaps come from the current style.
void slot_rows_desktop(std::uint8_t& slot, const std::optional<std::string>& description,
                       app::seams::UiActions& actions) {
  slot_picker(slot);
  ImGui::SameLine();
  const std::string_view text = description ? std::string_view(*description) : "empty";
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  if (standard_button("Save state", 98, 28)) actions.emplace_back(action::SaveState{});
  hover_text("F5 saves to this slot while playing.");
  ImGui::SameLine();
  {
    const auto scope = kit::disabled_scope(!description);
    if (standard_button("Load state", 98, 28)) actions.emplace_back(action::LoadState{});
    hover_text("F8 loads this slot while playing.");
  }
}

ProgressLine progress_line(const app::seams::RecompileJob& job) {
  // The status is read once for both results. If the job moved on between two reads, the text
  // could name one step while the bar showed another.
  const recompile::RecompileStatus status = job.status();
  return {recompile::status_line(status, job.elapsed()), recompile::status_fraction(status)};
}

void recompile_progress_line(const app::seams::RecompileJob& job) {
  // The local owns the text while the bar reads it through c_str(). The bar's height of 0 picks
  // the default from the font and the frame padding.
  const ProgressLine line = progress_line(job);
  // The bar draws the text as it is, never as a format.
  ImGui::ProgressBar(line.fraction, ImVec2(220, 0), line.text.c_str());
}

void pause_menu_console(const ConsolePauseInputs& in, app::UiState& ui,
                        app::seams::UiActions& actions) {
  const float content = in.width - 2 * look::PANEL_PADDING;
  const float pair = pair_width(content);
  // The panel object lives until the function returns, so the spacing pushed after it is popped
  // before it ends. Keep that nesting when adding style changes.
  const look::LightPanel panel(in.visibility, look::PanelKind::pause);
  // Without vertical item spacing, the space() calls between the rows set the gaps by themselves.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));

  // Read before the Dummy, which moves the cursor. The title is painted into the draw list and
  // takes no room in the layout, so the Dummy reserves its 42 points.
  const ImVec2 title_at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(content, 42));
  look::paint_title(*ImGui::GetWindowDrawList(), "PAUSED", title_at.x + content / 2, title_at.y,
                    1.0F);

  const std::string game =
      std::string(in.game_line) + (in.native_code ? " \u00B7 Native AOT" : " \u00B7 Interpreter");
  const float game_width = kit::text_size(kit::BODY, game).x;
  // Centres the line: with a content of 354 and a text of 200 it moves right by 77. A text wider
  // than the content stays at the left edge instead of starting outside it.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (content - game_width) / 2));
  muted_label(game);

  space(10);
  if (flat_button("Resume", content, 36, true).clicked) actions.emplace_back(action::Resume{});
  space(10);
  // The initialiser draws the pair in every frame; the condition decides just whether a click has
  // to be handled.
  if (const auto [settings, fullscreen] = button_pair("Settings", "Fullscreen", pair, PAIR_GAP);
      settings || fullscreen) {
    if (settings) ui.settings_open = true;
    if (fullscreen) actions.emplace_back(action::ToggleFullscreen{});
  }
  // The slot section in the card below gets content - 20, which leaves room for the margins of 10
  // at its sides.
  space(8);
  (void)kit::card(
      {.fill = look::painted(look::PAPER_HOVER),
       .stroke = look::painted(look::PARCHMENT),
       .stroke_width = 1.0F,
       .radius = 6.0F,
       .margins = {10, 10, 7, 7},
       .shadow = std::nullopt},
      [&] { slot_section_console(ui.state_slot, in.slot_description, actions, content - 20); });
  space(8);
  if (const auto [reset, cheats] = button_pair("Reset Game", "Cheats", pair, PAIR_GAP);
      reset || cheats) {
    if (reset) actions.emplace_back(action::ResetGame{});
    if (cheats) ui.cheats_open = true;
  }
  space(6);
  if (const auto [room, camera] = button_pair("Multiplayer", "Camera Image", pair, PAIR_GAP);
      room || camera) {
    if (room) ui.room_open = true;
    if (camera) actions.emplace_back(action::ChooseCameraPicture{});
  }
  space(6);
  if (const auto [rom, cache] = button_pair("Change ROM...", "Rebuild Cache", pair, PAIR_GAP);
      rom || cache) {
    if (rom) actions.emplace_back(action::ChangeRom{});
    if (cache) actions.emplace_back(action::RebuildCache{});
  }
  space(10);
  look::menu_divider(look::PanelKind::pause);
  space(8);
  if (const auto [report, quit] = button_pair("Copy Report", "Quit", pair, PAIR_GAP);
      report || quit) {
    if (report) actions.emplace_back(action::CopyReport{});
    if (quit) actions.emplace_back(action::Quit{});
  }
  space(10);
  // This is text only: the keys it names are not handled here, so a change of key has to be made
  // in this line too.
  look::hint_band("Esc resumes \u00B7 F5 Save \u00B7 F8 Load \u00B7 F11 Fullscreen",
                  look::PanelKind::pause);
  look::paint_corner_flourishes(look::PanelKind::pause);
  ImGui::PopStyleVar();
}

void pause_menu_desktop(const DesktopPauseInputs& in, app::UiState& ui,
                        app::seams::UiActions& actions) {
  constexpr float WIDTH = 200;
  constexpr float HEIGHT = 28;
  {
    // The inner block ends the strong style after the title, before the line below it is drawn.
    const auto strong = kit::text_scope(kit::STRONG);
    ImGui::TextUnformatted(in.game_line.data(), in.game_line.data() + in.game_line.size());
  }
  ImGui::TextDisabled("%s", in.native_code ? "running its recompiled code" : "interpreted");
  space(6);
  if (standard_button("Resume", WIDTH, HEIGHT)) actions.emplace_back(action::Resume{});
  if (standard_button("Options", WIDTH, HEIGHT)) ui.options_open = true;
  if (standard_button("Reset", WIDTH, HEIGHT)) actions.emplace_back(action::ResetGame{});
  if (standard_button("Fullscreen", WIDTH, HEIGHT))
    actions.emplace_back(action::ToggleFullscreen{});
  space(4);
  slot_rows_desktop(ui.state_slot, in.slot_description, actions);
  space(4);
  if (standard_button("Settings", WIDTH, HEIGHT)) ui.settings_open = true;
  if (standard_button("Cheats", WIDTH, HEIGHT)) ui.cheats_open = true;
  if (standard_button("Multiplayer", WIDTH, HEIGHT)) ui.room_open = true;
  if (standard_button("Show the camera a picture", WIDTH, HEIGHT))
    actions.emplace_back(action::ChooseCameraPicture{});
  hover_text(
      "Pick a picture for the console's cameras to see, a QR code's say, in place of the "
      "computer's camera.");
  if (standard_button("Copy info for a report", WIDTH, HEIGHT))
    actions.emplace_back(action::CopyReport{});
  // Leaving for the library is offered in this layout alone; changing the ROM and rebuilding the
  // cache are offered in the console one alone.
  if (standard_button("Back to the library", WIDTH, HEIGHT))
    actions.emplace_back(action::LeaveGame{});
  if (standard_button("Quit", WIDTH, HEIGHT)) actions.emplace_back(action::Quit{});
  // With no jobs nothing is added, not even a separator. Each entry is dereferenced without a
  // check, so the span must hold no null pointers.
  for (std::size_t i = 0; i < in.jobs.size(); ++i) {
    const app::seams::RecompileJob& job = *in.jobs[i];
    // The ID scope is the job's index, not its name, so two jobs with equal names keep separate
    // IDs.
    ImGui::PushID(static_cast<int>(i));
    ImGui::Separator();
    ImGui::TextUnformatted(job.name.c_str());
    recompile_progress_line(job);
    ImGui::PopID();
  }
}

}  // namespace velmor::menus
