// Binding cells of the desktop grids and the settings page.
#include "velmor/src/qel_options/bindings/binding_rows.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/hover_text.hpp"
#include "velmor/src/qel_options/bindings/binding_label.hpp"
#include "velmor/src/settings/bindings.hpp"

namespace velmor::qel_options {
namespace {

// A toolkit button at least 110 x 20, its id the slot's (the texts repeat between slots).
bool grid_button(const std::string& text) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The last argument leaves anything after "##" out of the measurement, as the button does when
  // it draws the text.
  const ImVec2 text_size = ImGui::CalcTextSize(text.c_str(), nullptr, true);
  // The minimum holds until text plus padding on both sides exceeds it: with 4 of padding, a 120
  // wide text gives 128 and an 80 wide one stays at 110.
  const ImVec2 size(std::max(110.0F, text_size.x + 2 * style.FramePadding.x),
                    std::max(20.0F, text_size.y + 2 * style.FramePadding.y));
  // After "###" only "cell" and the id stack form the id, so the button stays the same item when
  // its text turns from "W" into the waiting text. The caller must push the slot's id first.
  return ImGui::Button((text + "###cell").c_str(), size);
}

// Takes two table columns: it fills the first with the label and leaves the cursor in the second,
// where the caller draws the button.
void grid_label(std::string_view label) {
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  // The end pointer is passed because a string_view need not end in a null character.
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  ImGui::TableNextColumn();
}

}  // namespace

std::string key_cell_id(std::size_t slot) {
  return fmt::format("key cell {}", slot);
}

std::string key_clear_id(std::size_t slot) {
  return fmt::format("key clear {}", slot);
}

std::string pad_cell_id(std::size_t slot) {
  return fmt::format("pad cell {}", slot);
}

std::string pad_clear_id(std::size_t slot) {
  return fmt::format("pad clear {}", slot);
}

void keyboard_binding_grid(const settings::Keys& keys, Captures captures,
                           BindingRequests& requests) {
  const auto info = settings::Keys::slot_info();
  for (std::size_t i = 0; i < settings::Keys::SLOT_COUNT; ++i) {
    grid_label(info[i].label);
    // An empty capture equals no slot, so nothing waits then. The value is read before the button
    // is drawn and decides both the text and what a click means.
    const bool waiting = captures.key == i;
    ImGui::PushID(static_cast<int>(i));
    const bool clicked =
        grid_button(waiting ? std::string(DESKTOP_KEY_WAITING) : binding_label(keys.slot(i)));
    menus::kit::note_item(key_cell_id(i));
    ImGui::PopID();
    if (clicked) {
      if (waiting) {
        // A second click binds the left button, which the capture itself never takes.
        requests.left_click_request = i;
        captures.key.reset();
      } else {
        captures.key = i;
        // Only one device may wait at a time, so starting a key capture ends a pad capture.
        captures.pad.reset();
      }
    }
    // Starts a new row after each second slot, but not after the last one: with 26 slots, index 25
    // adds no empty row at the end.
    if (i % 2 == 1 && i + 1 < settings::Keys::SLOT_COUNT) ImGui::TableNextRow();
  }
}

void pad_binding_grid(const settings::PadButtons& pad, Captures captures) {
  const auto info = settings::PadButtons::slot_info();
  for (std::size_t i = 0; i < settings::PadButtons::SLOT_COUNT; ++i) {
    grid_label(info[i].label);
    const bool waiting = captures.pad == i;
    ImGui::PushID(static_cast<int>(i));
    const bool clicked =
        grid_button(waiting ? std::string(DESKTOP_PAD_WAITING) : pad_button_name(pad.slot(i)));
    menus::kit::note_item(pad_cell_id(i));
    ImGui::PopID();
    // Unlike a key slot, a pad slot holds a button code and cannot take the mouse click itself, so
    // there is no second-click case here.
    if (clicked) {
      captures.pad = i;
      captures.key.reset();
    }
    if (i % 2 == 1 && i + 1 < settings::PadButtons::SLOT_COUNT) ImGui::TableNextRow();
  }
}

void binding_button_with_clear(std::string_view text, bool waiting, std::size_t slot,
                               const settings::Binding& binding, Captures captures,
                               BindingRequests& requests) {
  ImGui::PushID(static_cast<int>(slot));
  // SameLine uses this spacing, which puts the clear button 6 to the right of the binding button.
  // The vertical spacing is kept.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
  if (menus::look::flat_button(text, 168, 26, waiting).clicked) {
    requests.row_activity = true;
    if (waiting) {
      requests.left_click_request = slot;
      captures.key.reset();
    } else {
      captures.key = slot;
      captures.pad.reset();
    }
  }
  menus::kit::note_item(key_cell_id(slot));
  // The range check comes first, so a slot past the table is simply not optional instead of being
  // read out of bounds.
  const bool optional =
      slot < settings::Keys::SLOT_COUNT && settings::Keys::slot_info()[slot].optional;
  if (optional && !binding.is_unbound()) {
    ImGui::SameLine();
    const bool clicked = menus::look::flat_button("\u00D7", 28, 26, false).clicked;
    menus::kit::note_item(key_clear_id(slot));
    // This asks about the last item drawn, so nothing else may be drawn between the clear button
    // and this line.
    if (ImGui::IsItemHovered()) menus::look::hover_text("Clear optional binding (leave unbound)");
    if (clicked) {
      requests.row_activity = true;
      // The binding is const here, so the slot keeps its value until the screen applies the
      // request.
      requests.clear_request = slot;
      // A capture left on the cleared slot would bind it again with the next input. A capture on
      // another slot goes on.
      if (captures.key == slot) captures.key.reset();
    }
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

}  // namespace velmor::qel_options
