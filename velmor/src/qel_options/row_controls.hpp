// The controls the section bodies put in their rows: a combo box under its id, a check box
// without text, and sliders that show a text built this frame; each logged under its id or
// label for tests, each true when it changed its value.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace velmor::qel_options {

// `entries` adds the open list's entries and tells whether a choice changed the value.
bool combo_box(const char* id, float width, std::string_view shown,
               const std::function<bool()>& entries);

bool check_box(const char* id, bool& value);

// Held to the range, typed values too; `shown` is printed as it is.
bool int_slider(const char* id, float width, std::uint32_t& value, std::uint32_t min,
                std::uint32_t max, std::string_view shown);
bool float_slider(const char* id, float width, float& value, float min, float max,
                  std::string_view shown);

}  // namespace velmor::qel_options
