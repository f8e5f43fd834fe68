// The combo boxes' entries, the anisotropy control, the inversion pair and the value texts.
#include "velmor/src/qel_options/value_lists.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"

namespace velmor::qel_options {
namespace {

// Draws the entries of the settings page's combo boxes and turns setting values into text. For the
// enum lists a text table is tied to the values by index: entry_text looks a value up and the list
// functions walk the same table, so the enumerators' numbers must match the table's order. A list
// function writes the chosen value through its reference and returns whether anything changed.
// Window mode, layout and anisotropy have loops of their own, for a second flag, a different
// drawing order and values that aren't indexes.
constexpr std::array<std::string_view, 2> RENDERER_TEXTS = {"Vulkan", "OpenGL"};
constexpr std::array<std::string_view, 8> FPS_TEXTS = {"30 FPS",  "60 FPS",  "90 FPS",  "120 FPS",
                                                       "144 FPS", "165 FPS", "240 FPS", "Uncapped"};
constexpr std::array<std::string_view, 3> WINDOW_MODE_TEXTS = {"Windowed", "Windowed Borderless",
                                                               "Fullscreen"};
constexpr std::array<std::string_view, 5> STEREO_TEXTS = {
    "Off", "Red and cyan glasses", "Side by side", "Side by side, half width", "Alternate rows"};
constexpr std::array<std::string_view, 6> LAYOUT_TEXTS = {"Top over bottom",
                                                          "Screens side by side",
                                                          "Top screen only",
                                                          "Bottom screen only",
                                                          "Big top screen, small bottom one",
                                                          "Automatic 16:9 single-screen (QEL)"};
// The drawing order, as indexes into LAYOUT_TEXTS: the list opens with 5, the automatic layout,
// then 2, the top screen alone, while the stored numbers stay as they are. An index left out here
// could no longer be chosen.
constexpr std::array<std::uint8_t, 6> LAYOUT_ORDER = {5, 2, 4, 1, 0, 3};
constexpr std::array<std::string_view, 3> FILTER_TEXTS = {"Smooth", "Sharp", "Pixels"};
constexpr std::array<std::string_view, 4> TOP_SHAPE_TEXTS = {
    "5:3 (Original 3DS)", "16:10 (Steam Deck / Widescreen)", "16:9 Widescreen", "21:9 Ultrawide"};
constexpr std::array<std::uint32_t, 5> ANISOTROPY_LEVELS = {1, 2, 4, 8, 16};

// A value past the table gives an empty text instead of a read beyond the array. A negative one
// becomes a huge size_t and ends up there too.
template <class E, std::size_t N>
std::string_view list_text_of(const std::array<std::string_view, N>& texts, E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? texts[i] : std::string_view{};
}

// One selectable entry, drawn selected for the current value; a choice of another value
// stores it.
template <class T>
bool list_entry(std::string_view text, T value, T& field) {
  // Selectable needs a terminated string, which a string_view doesn't promise, hence the copy.
  const std::string label(text);
  const bool chosen = ImGui::Selectable(label.c_str(), field == value);
  menus::kit::note_item(text);
  if (!chosen || field == value) return false;
  field = value;
  return true;
}

template <class E, std::size_t N>
bool value_order_entries(const std::array<std::string_view, N>& texts, E& field) {
  bool changed = false;
  for (std::size_t i = 0; i < N; ++i) {
    ImGui::PushID(static_cast<int>(i));
    // list_entry stands to the left of || so that it runs for each entry. The other way round, the
    // entries after a change would not be drawn in that frame.
    changed = list_entry(texts[i], static_cast<E>(i), field) || changed;
    ImGui::PopID();
  }
  return changed;
}

}  // namespace

// The presenter in use is shown only while the setting is still the one from the start: with
// Vulkan then and now but OpenGL presenting, the result is OpenGL. After another choice the
// setting itself is shown, as it is when nothing presents or at_start is empty.
settings::Renderer backend_shown(settings::Renderer setting,
                                 std::optional<settings::Renderer> at_start,
                                 std::optional<settings::Renderer> presenting) {
  return presenting && at_start == setting ? *presenting : setting;
}

std::string_view entry_text(settings::Renderer value) {
  return list_text_of(RENDERER_TEXTS, value);
}
std::string_view entry_text(settings::FpsLimit value) {
  return list_text_of(FPS_TEXTS, value);
}
std::string_view entry_text(settings::WindowMode value) {
  return list_text_of(WINDOW_MODE_TEXTS, value);
}
std::string_view entry_text(settings::StereoSetting value) {
  return list_text_of(STEREO_TEXTS, value);
}
std::string_view entry_text(settings::LayoutSetting value) {
  return list_text_of(LAYOUT_TEXTS, value);
}
std::string_view entry_text(settings::ScreenFilter value) {
  return list_text_of(FILTER_TEXTS, value);
}
std::string_view entry_text(settings::TopShape value) {
  return list_text_of(TOP_SHAPE_TEXTS, value);
}

bool presenter_options(settings::Renderer& renderer) {
  return value_order_entries(RENDERER_TEXTS, renderer);
}

bool fps_limit_options(settings::FpsLimit& limit) {
  return value_order_entries(FPS_TEXTS, limit);
}

bool window_mode_options(settings::WindowMode& mode, bool& fullscreen) {
  bool changed = false;
  for (std::size_t i = 0; i < WINDOW_MODE_TEXTS.size(); ++i) {
    const auto value = static_cast<settings::WindowMode>(i);
    ImGui::PushID(static_cast<int>(i));
    const std::string label(WINDOW_MODE_TEXTS[i]);
    const bool chosen = ImGui::Selectable(label.c_str(), mode == value);
    menus::kit::note_item(WINDOW_MODE_TEXTS[i]);
    ImGui::PopID();
    if (!chosen) continue;
    // The older settings' flag follows every choice, the current one's too.
    const bool full = value != settings::WindowMode::Windowed;
    // Worked out before the two assignments, which would make both comparisons false. With
    // Fullscreen stored but the flag false, choosing Fullscreen again sets the flag and counts as
    // a change. Borderless sets the flag as well; only Windowed clears it.
    changed = changed || mode != value || fullscreen != full;
    mode = value;
    fullscreen = full;
  }
  return changed;
}

bool stereo_options(settings::StereoSetting& stereo) {
  return value_order_entries(STEREO_TEXTS, stereo);
}

bool layout_options(settings::LayoutSetting& layout) {
  bool changed = false;
  for (const std::uint8_t v : LAYOUT_ORDER) {
    // The ID comes from the value and not from its place in the list, so a new order leaves the
    // entries' IDs alone.
    ImGui::PushID(v);
    changed =
        list_entry(LAYOUT_TEXTS[v], static_cast<settings::LayoutSetting>(v), layout) || changed;
    ImGui::PopID();
  }
  return changed;
}

bool filter_options(settings::ScreenFilter& filter) {
  return value_order_entries(FILTER_TEXTS, filter);
}

bool top_shape_options(settings::TopShape& shape) {
  return value_order_entries(TOP_SHAPE_TEXTS, shape);
}

bool anisotropy_options(std::uint32_t& anisotropy) {
  bool changed = false;
  for (const std::uint32_t level : ANISOTROPY_LEVELS) {
    ImGui::PushID(static_cast<int>(level));
    // Level 1 is the one stored for "Off"; the others read "2x" to "16x".
    const std::string text = level == 1 ? std::string("Off") : fmt::format("{}x", level);
    changed = list_entry(text, level, anisotropy) || changed;
    ImGui::PopID();
  }
  return changed;
}

// 0 reads "Off" too, though the list has no such level: the box then shows "Off" with no entry
// selected, and choosing "Off" stores 1 and reports a change. A value such as 3 reads "3x", again
// with no entry selected.
std::string anisotropy_text(std::uint32_t anisotropy) {
  return anisotropy <= 1 ? std::string("Off") : fmt::format("{}x", anisotropy);
}

bool anisotropy_row(bool enabled, float width, std::uint32_t& anisotropy) {
  // Kept in a named local so that it lasts until the function returns; an unnamed result would be
  // gone before the combo box is drawn.
  const auto scope = menus::kit::disabled_scope(!enabled);
  ImGui::SetNextItemWidth(width);
  const std::string shown = anisotropy_text(anisotropy);
  bool changed = false;
  if (ImGui::BeginCombo("##qel_af", shown.c_str())) {
    changed = anisotropy_options(anisotropy);
    // ImGui wants EndCombo only after a BeginCombo that returned true, so it must stay inside the
    // branch.
    ImGui::EndCombo();
  }
  menus::kit::note_item("qel_af");
  return changed;
}

bool invert_pair(bool& horizontal, bool& vertical) {
  ImGui::BeginGroup();
  // Only the horizontal gap is replaced; the vertical one is passed on from the style. The group
  // around the pair makes ImGui's layout treat both boxes as one item.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, ImGui::GetStyle().ItemSpacing.y));
  bool changed = ImGui::Checkbox("Horizontal", &horizontal);
  menus::kit::note_item("Horizontal");
  ImGui::SameLine();
  // The check box comes before || so that "Vertical" is still drawn in the frame in which
  // "Horizontal" changes.
  changed = ImGui::Checkbox("Vertical", &vertical) || changed;
  menus::kit::note_item("Vertical");
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  return changed;
}

std::string resolution_text(double value) {
  // NaN has to go first: clamp would hand it back, and casting it to an integer is undefined. The
  // bounds keep the cast in range, and 64 bits leave room for the largest value times 240. So 2.4
  // gives "2x (480p)", 2.5 gives "3x (720p)" and -1 gives "0x (0p)".
  double n = std::isnan(value) ? 0.0 : std::round(value);
  n = std::clamp(n, 0.0, 4294967295.0);
  const auto whole = static_cast<std::uint64_t>(n);
  return fmt::format("{}x ({}p)", whole, whole * 240);
}

// Takes a fraction: 0.5 reads "50%". Values outside 0 to 1 aren't clamped, so 1.5 reads "150%".
std::string percent_text(float value) {
  return fmt::format("{:.0f}%", value * 100.0F);
}

std::string factor_text(float value) {
  return fmt::format("{:.2f}x", value);
}

// Doubles each percent sign, so that the text comes out unchanged when used as a printf-style
// format: "50%" becomes "50%%".
std::string as_format(std::string_view text) {
  std::string out;
  // Room for two extra percent signs up front; with more of them the string simply grows.
  out.reserve(text.size() + 2);
  for (const char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

}  // namespace velmor::qel_options
