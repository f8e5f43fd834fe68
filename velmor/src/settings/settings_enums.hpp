// The enumerations of the settings with their spellings in settings.toml.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmor::settings {

// Each value's number is the position of its name in the value-name list below.
enum class Language : std::uint8_t {
  // Without explicit values the numbers count up from 0, here to 11 for ChineseTraditional. A
  // language inserted in the middle shifts all later ones, so its name must go into the same
  // position of the list.
  Japanese,
  English,
  French,
  German,
  Italian,
  Spanish,
  ChineseSimplified,
  Korean,
  Dutch,
  Portuguese,
  Russian,
  ChineseTraditional,
};
enum class Renderer : std::uint8_t { Vulkan, Opengl };
enum class WindowMode : std::uint8_t { Windowed, Borderless, Fullscreen };
enum class FpsLimit : std::uint8_t {
  Fps30,
  Fps60,
  Fps90,
  Fps120,
  Fps144,
  Fps165,
  Fps240,
  Uncapped
};
enum class LayoutSetting : std::uint8_t {
  Stacked,
  SideBySide,
  TopOnly,
  BottomOnly,
  LargeTop,
  // Number 5, although it is the default layout in Settings; the order carries no preference.
  Auto
};
enum class ScreenFilter : std::uint8_t { Smooth, Sharp, Pixels };
enum class TopShape : std::uint8_t { Console, Wide16x10, Wide16x9, Wide21x9 };
enum class StereoSetting : std::uint8_t { Off, Anaglyph, SideBySide, HalfSideBySide, Interlaced };
enum class CameraSource : std::uint8_t { Webcam, Picture, Nothing };
enum class SprintMode : std::uint8_t { Classic, HoldButton, ToggleButton };
enum class PadLabels : std::uint8_t { Auto, Xbox, PlayStation, Nintendo, Generic };

// The value names of an enumeration, in value order.
template <class E>
[[nodiscard]] std::span<const std::string_view> value_names();
// Declaring the specialisations here tells other source files that the definitions live elsewhere.
// The general template has no body, so a new enumeration needs a declaration here and a definition
// beside its name list before the two helpers below can be used with it.
template <>
std::span<const std::string_view> value_names<Language>();
template <>
std::span<const std::string_view> value_names<Renderer>();
template <>
std::span<const std::string_view> value_names<WindowMode>();
template <>
std::span<const std::string_view> value_names<FpsLimit>();
template <>
std::span<const std::string_view> value_names<LayoutSetting>();
template <>
std::span<const std::string_view> value_names<ScreenFilter>();
template <>
std::span<const std::string_view> value_names<TopShape>();
template <>
std::span<const std::string_view> value_names<StereoSetting>();
template <>
std::span<const std::string_view> value_names<CameraSource>();
template <>
std::span<const std::string_view> value_names<SprintMode>();
template <>
std::span<const std::string_view> value_names<PadLabels>();

template <class E>
[[nodiscard]] std::string_view value_name(E value) {
  // The index is not checked, so the value must be one of the declared enumerators.
  // FpsLimit::Fps90 has number 2 and gives "fps90".
  return value_names<E>()[static_cast<std::size_t>(value)];
}

// The value whose name equals the text exactly (case matters).
template <class E>
[[nodiscard]] std::optional<E> value_from_name(std::string_view text) {
  const auto names = value_names<E>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The reverse step: "fps90" matches at index 2, which becomes FpsLimit::Fps90.
    if (names[i] == text) return static_cast<E>(i);
  }
  // An unknown name is reported as empty, not replaced, which leaves the choice of a fallback to
  // the caller.
  return std::nullopt;
}

}  // namespace velmor::settings
