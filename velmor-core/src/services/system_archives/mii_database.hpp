// The console's Mii database "CFL_DB.dat" and play-coin file "gamecoin.dat", kept in the
// shared extra data 0xF000000B.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmor::core::services::system_archives {

inline constexpr std::size_t CFL_DB_SIZE = 0x4BD20;  // 310,560 bytes
inline constexpr std::size_t MII_TABLE_OFFSET = 0x0008;
inline constexpr std::size_t MII_SLOT_SIZE = 92;
inline constexpr std::size_t MII_SLOTS = 100;
// The first checksum covers the header, the Mii table and the "CFHE" block; the second the
// "CFRA" block.
inline constexpr std::size_t CFL_DB_CHECKSUM_OFFSET = 0xC81E;
inline constexpr std::size_t CFL_DB_RA_OFFSET = 0xC820;
inline constexpr std::size_t CFL_DB_RA_CHECKSUM_OFFSET = 0xE4BE;

inline constexpr std::size_t GAMECOIN_SIZE = 20;

// A fresh database holding the default Mii for the nickname in slot 0.
[[nodiscard]] std::vector<std::uint8_t> build_cfl_db(std::string_view nickname);

// Puts the default Mii into slot 0 of a database whose Mii table is empty and renews the
// checksum at 0xC81E; true when the bytes changed. Anything that is not a whole database, or
// one that holds a Mii already, is left as it is.
[[nodiscard]] bool seed_default_mii(std::vector<std::uint8_t>& bytes, std::string_view nickname);

// The play-coin file a fresh console holds; its last four bytes are the date 2014-12-29.
[[nodiscard]] std::array<std::uint8_t, GAMECOIN_SIZE> build_gamecoin();

}  // namespace velmor::core::services::system_archives
