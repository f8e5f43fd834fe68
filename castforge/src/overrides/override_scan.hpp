// The textual scan of one override source for its KESTLE_OVERRIDE and KESTLE_OVERRIDE_IN uses,
// without a preprocessor: the names it gives are those the header's macros paste together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "castforge/src/overrides/override_entry.hpp"
#include "velmor-base/src/result.hpp"

namespace castforge::overrides {

// The text with comments and the insides of literals blanked out: a line comment becomes a line
// feed (nothing at the end of the text), a block comment one space, each character of a literal
// one space. Bytes that are not UTF-8 count as characters of their own.
[[nodiscard]] std::string override_scan_copy(std::string_view text);

// The uses in textual order, or the first error, without the file's path.
[[nodiscard]] velmor::base::Result<std::vector<OverrideEntry>, std::string> parse_overrides(
    std::string_view text);

// "0x" or "0X" and hexadecimal digits, or decimal digits, within 32 bits; else
// "<text> is not an address".
[[nodiscard]] velmor::base::Result<std::uint32_t, std::string> parse_override_number(
    std::string_view text);

}  // namespace castforge::overrides
