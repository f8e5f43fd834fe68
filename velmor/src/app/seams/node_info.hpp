// This console's local-wireless node record, as a Download Play host receives it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmor::app::seams {

struct NodeInfo {
  static constexpr std::size_t SIZE = 40;
  static constexpr std::size_t NICKNAME_OFFSET = 0x08;
  static constexpr std::size_t NICKNAME_UNITS = 10;

  // Little-endian: the identifier at 0x00, the nickname's UTF-16 units from 0x08 (0 after the
  // name), the rest zero.
  std::array<std::uint8_t, SIZE> bytes{};

  // The record of an identifier and a nickname; a nickname past ten UTF-16 units is cut after
  // the tenth, even inside a surrogate pair.
  [[nodiscard]] static NodeInfo make(std::uint64_t identifier, std::string_view nickname);

  bool operator==(const NodeInfo&) const = default;
};

}  // namespace velmor::app::seams
