// The configuration service behind "cfg:u", "cfg:s" and "cfg:i": the console's region, model
// and identity and its configuration blocks, all read from the SystemConfig.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

struct Cfg {
  // Commands 1-6; the block commands of the other configuration ports are declined.
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
};

// The console region a product code names: its last character that is neither a space nor
// NUL, "J" 0, "P" 2, anything else (and a blank code) 1.
[[nodiscard]] std::uint8_t region_from_product_code(std::string_view product_code);

// The country byte of the region: 49 for region 1, else 110.
[[nodiscard]] constexpr std::uint8_t country_of_region(std::uint8_t region) {
  return region == 1 ? 49 : 110;
}

}  // namespace velmor::core::services
