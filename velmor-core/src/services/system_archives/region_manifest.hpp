// The region manifest the console keeps as system data: per region a country list and one
// file per country, each in an uncompressed LZ11 wrapper.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-fs/src/romfs_build.hpp"

namespace velmor::core::services::system_archives {

struct Country {
  std::string_view region;  // "JP", ...
  std::uint8_t number;
  std::string_view name;
};

// One country per region, in the order the manifest lists the regions.
[[nodiscard]] std::span<const Country> country_table();

// The LZ11 container holding `contents` as literals: 0x11, the size in 24 bits, then a zero
// flag byte before each group of 8 bytes.
[[nodiscard]] std::vector<std::uint8_t> lz11_wrap(base::Bytes contents);

// The unwrapped "country_LZ.bin" of a region's countries.
[[nodiscard]] std::vector<std::uint8_t> country_list(std::span<const Country> countries);
// The unwrapped "<number>_LZ.bin" of one country.
[[nodiscard]] std::vector<std::uint8_t> country_file(const Country& country);

// "CN/country_LZ.bin", "CN/160_LZ.bin", "EU/country_LZ.bin", ... wrapped, for the RomFS image.
[[nodiscard]] std::vector<velmor::fs::RomfsItem> region_manifest_items();

}  // namespace velmor::core::services::system_archives
