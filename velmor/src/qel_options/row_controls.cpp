// The rows' combo boxes, check boxes and sliders.
#include "velmor/src/qel_options/row_controls.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/qel_options/value_lists.hpp"

namespace velmor::qel_options {
namespace {

// Wraps ImGui's combo box, check box and sliders so that each reports whether it changed its
// value. hidden_label puts "##" before the id, which ImGui hashes but does not draw, so the row's
// own label is the visible one. After drawing, each control is logged through note_item under the
// plain id.
std::string hidden_label(const char* id) {
  return std::string("##") + id;
}

}  // namespace

bool combo_box(const char* id, float width, std::string_view shown,
               const std::function<bool()>& entries) {
  ImGui::SetNextItemWidth(width);
  const std::string preview(shown);
  bool changed = false;
  // BeginCombo is true while the list is open, and EndCombo may be called just then; a closed box
  // reports no change.
  if (ImGui::BeginCombo(hidden_label(id).c_str(), preview.c_str())) {
    changed = entries();
    ImGui::EndCombo();
  }
  menus::kit::note_item(id);
  return changed;
}

bool check_box(const char* id, bool& value) {
  const bool changed = ImGui::Checkbox(hidden_label(id).c_str(), &value);
  menus::kit::note_item(id);
  return changed;
}

bool int_slider(const char* id, float width, std::uint32_t& value, std::uint32_t min,
                std::uint32_t max, std::string_view shown) {
  ImGui::SetNextItemWidth(width);
  const std::uint32_t before = value;
  const bool edited =
      ImGui::SliderScalar(hidden_label(id).c_str(), ImGuiDataType_U32, &value, &min, &max,
                          as_format(shown).c_str(), ImGuiSliderFlags_AlwaysClamp);
  menus::kit::note_item(id);
  // A value out of range in the file stays until the user moves the slider.
  if (edited) value = std::clamp(value, min, max);
  // An edit that lands on the old value is no change: with 16 stored and 16 as the maximum, a
  // typed 20 is held to 16 and gives false.
  return edited && value != before;
}

bool float_slider(const char* id, float width, float& value, float min, float max,
                  std::string_view shown) {
  ImGui::SetNextItemWidth(width);
  const float before = value;
  const bool edited = ImGui::SliderFloat(hidden_label(id).c_str(), &value, min, max,
                                         as_format(shown).c_str(), ImGuiSliderFlags_AlwaysClamp);
  menus::kit::note_item(id);
  // A NaN would slip through clamp, since comparisons with it are false, so a value that is not
  // finite becomes the minimum.
  if (edited) value = std::isfinite(value) ? std::clamp(value, min, max) : min;
  return edited && value != before;
}

}  // namespace velmor::qel_options
