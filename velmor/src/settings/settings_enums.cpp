// Value names of the settings enumerations.
#include "velmor/src/settings/settings_enums.hpp"

#include <array>

namespace velmor::settings {
namespace {

// Supplies the spellings of the settings enumerations, one array for each type, handed out as
// spans by the value_names specialisations below. The header's value_name uses an enumerator's
// number as an index into the span, and value_from_name turns a matching index back into an
// enumerator. Each array must therefore keep the order of its enumeration. Reordering names would
// make existing files load as different values.
constexpr std::array<std::string_view, 12> LANGUAGE = {
    "japanese",           "english", "french", "german",     "italian", "spanish",
    "chinese_simplified", "korean",  "dutch",  "portuguese", "russian", "chinese_traditional"};
constexpr std::array<std::string_view, 2> RENDERER = {"vulkan", "opengl"};
constexpr std::array<std::string_view, 3> WINDOW_MODE = {"windowed", "borderless", "fullscreen"};
// Position gives the meaning, not the number in the name: "fps144" is index 4, matching
// FpsLimit::Fps144.
constexpr std::array<std::string_view, 8> FPS_LIMIT = {"fps30",  "fps60",  "fps90",  "fps120",
                                                       "fps144", "fps165", "fps240", "uncapped"};
// "auto" stands last, at index 5, because Auto is the last enumerator.
constexpr std::array<std::string_view, 6> LAYOUT = {"stacked",     "side_by_side", "top_only",
                                                    "bottom_only", "large_top",    "auto"};
constexpr std::array<std::string_view, 3> FILTER = {"smooth", "sharp", "pixels"};
constexpr std::array<std::string_view, 4> TOP_SHAPE = {"console", "wide16x10", "wide16x9",
                                                       "wide21x9"};
constexpr std::array<std::string_view, 5> STEREO = {"off", "anaglyph", "side_by_side",
                                                    "half_side_by_side", "interlaced"};
// These names are capitalised, unlike the other lists, and matching is exact, so "webcam" would
// not be recognised.
constexpr std::array<std::string_view, 3> CAMERA = {"Webcam", "Picture", "Nothing"};
constexpr std::array<std::string_view, 3> SPRINT = {"classic", "hold_button", "toggle_button"};
constexpr std::array<std::string_view, 5> PAD_LABELS = {"auto", "xbox", "play_station", "nintendo",
                                                        "generic"};

}  // namespace

template <>
std::span<const std::string_view> value_names<Language>() {
  // The span refers to the array without copying it. The array has static storage, so the span
  // stays valid for the whole run.
  return LANGUAGE;
}
template <>
std::span<const std::string_view> value_names<Renderer>() {
  return RENDERER;
}
template <>
std::span<const std::string_view> value_names<WindowMode>() {
  return WINDOW_MODE;
}
template <>
std::span<const std::string_view> value_names<FpsLimit>() {
  return FPS_LIMIT;
}
template <>
std::span<const std::string_view> value_names<LayoutSetting>() {
  return LAYOUT;
}
template <>
std::span<const std::string_view> value_names<ScreenFilter>() {
  return FILTER;
}
template <>
std::span<const std::string_view> value_names<TopShape>() {
  return TOP_SHAPE;
}
template <>
std::span<const std::string_view> value_names<StereoSetting>() {
  return STEREO;
}
template <>
std::span<const std::string_view> value_names<CameraSource>() {
  return CAMERA;
}
template <>
std::span<const std::string_view> value_names<SprintMode>() {
  return SPRINT;
}
template <>
std::span<const std::string_view> value_names<PadLabels>() {
  return PAD_LABELS;
}

}  // namespace velmor::settings
