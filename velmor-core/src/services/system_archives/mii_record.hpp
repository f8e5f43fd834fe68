// The console's own Mii: the 96-byte record handed to titles (the Mii database, the Mii
// selector's answer, the friend service) and the name it carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::core::services::system_archives {

inline constexpr std::size_t MII_RECORD_SIZE = 96;
inline constexpr std::size_t MII_NAME_UNITS = 10;
inline constexpr std::size_t MII_NAME_OFFSET = 0x1A;
inline constexpr std::size_t MII_AUTHOR_OFFSET = 0x48;
inline constexpr std::size_t MII_CHECKSUM_OFFSET = 0x5E;
inline constexpr std::size_t MII_SELECTOR_ANSWER_SIZE = 132;

using MiiRecord = std::array<std::uint8_t, MII_RECORD_SIZE>;

// The nickname without surrounding white space, or "Player" when nothing is left, as UTF-16 cut
// after 10 units (a pair cut in half keeps its first unit).
[[nodiscard]] std::u16string mii_name(std::string_view nickname);

// The default Mii named after the nickname, its checksum at 0x5E over 0x00-0x5D.
[[nodiscard]] MiiRecord default_mii_record(std::string_view nickname);

// What the Mii selector answers: a chosen Mii, not a guest Mii, and the default record at 0x0C.
[[nodiscard]] std::array<std::uint8_t, MII_SELECTOR_ANSWER_SIZE> mii_selector_answer(
    std::string_view nickname);

}  // namespace velmor::core::services::system_archives
