// Texts of the System category's cells: coloured, in a text style, with a hover of their own,
// each logged under its text for tests.
#pragma once

#include <imgui.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "velmor/src/menus/kit/text_style.hpp"

namespace velmor::qel_options {

inline constexpr ImU32 SUCCESS_COLOUR = IM_COL32(0x1E, 0x6B, 0x3A, 0xFF);
inline constexpr ImU32 ERROR_COLOUR = IM_COL32(0xDE, 0x20, 0x24, 0xFF);
inline constexpr ImU32 WARNING_COLOUR = IM_COL32(0x9A, 0x4E, 0x00, 0xFF);

// One line of text in the colour and style; `wrap` lets it break at the cell's edge.
void page_text(std::string_view text, ImU32 colour, menus::kit::TextStyle style = menus::kit::BODY,
               bool wrap = false);

// The section's heading tag, logged under its text.
void system_header(std::string_view text);

// A tooltip with `text` while the last item is under the pointer, logged under the text.
void item_hover(std::string_view text);

// A path as text: its bytes as UTF-8, invalid ones replaced.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);
// Its last component as text; empty when it has none.
[[nodiscard]] std::string file_name_text(const std::filesystem::path& path);

}  // namespace velmor::qel_options
