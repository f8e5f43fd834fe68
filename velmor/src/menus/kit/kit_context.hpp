// What the kit's widgets find through the GUI context: the menu fonts by face and baked size,
// and the log of items that tests read.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/src/menus/system_fonts.hpp"

struct ImFont;

namespace velmor::menus::kit {

// The two sizes every face is baked at, in points.
inline constexpr std::array<float, 2> BAKED_SIZES = {13.0F, 19.0F};

struct FontTable {
  // By face, then by baked size; a missing face holds the atlas's default font.
  std::array<std::array<ImFont*, BAKED_SIZES.size()>, TEXT_FACE_COUNT> fonts{};
};

struct LoggedItem {
  std::string label;
  std::array<float, 4> rect{};  // min x, min y, max x, max y in points
  bool enabled = true;
};

struct KitContext {
  FontTable fonts;
  std::vector<LoggedItem>* log = nullptr;  // set by tests only
};

// The current GUI context's, or none.
[[nodiscard]] KitContext* kit_context();
// Puts the kit context behind the current GUI context.
void set_kit_context(KitContext* context);

// Logs the last item under the label, with its rectangle and whether it took input.
void note_item(std::string_view label);

}  // namespace velmor::menus::kit
