// The order the library lists its entries in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmor/src/app/seams/library.hpp"

namespace velmor::library {

// Full Unicode lower case (the root locale's), as UTF-8.
[[nodiscard]] std::string lower_case(std::string_view text);

// Playable entries first, then problem entries; each group by lower-cased title compared as
// UTF-8 bytes (a prefix first); ties keep their order.
void sort_entries(std::vector<app::seams::LibraryEntry>& entries);

}  // namespace velmor::library
