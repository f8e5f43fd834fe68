// This console's local-wireless node record.
#include "velmor/src/app/seams/node_info.hpp"

#include <algorithm>
#include <string>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::app::seams {

// Fills a default record in place: the identifier in the first eight bytes, low byte first, then
// the nickname converted to UTF-16.
NodeInfo NodeInfo::make(std::uint64_t identifier, std::string_view nickname) {
  NodeInfo node;
  base::store_le<std::uint64_t>(node.bytes.data(), identifier);
  const std::u16string units = base::string_to_utf16(nickname);
  // A longer nickname is cut here, so the loop never writes past NICKNAME_UNITS.
  const std::size_t count = std::min(units.size(), NICKNAME_UNITS);
  for (std::size_t i = 0; i < count; ++i) {
    // A unit takes two bytes: unit 3 goes to NICKNAME_OFFSET + 6.
    base::store_le<std::uint16_t>(node.bytes.data() + NICKNAME_OFFSET + (2 * i), units[i]);
  }
  return node;
}

}  // namespace velmor::app::seams
