// Country lists and country files of the region manifest.
#include "velmor-core/src/services/system_archives/region_manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::core::services::system_archives {
namespace {

using Buffer = std::vector<std::uint8_t>;

// This order is the order of the finished items. A region without a row in COUNTRIES would still
// get a list, with a count of 0.
constexpr std::array<std::string_view, 6> REGIONS = {"CN", "EU", "JP", "KR", "TW", "US"};

// The first field must equal an entry of REGIONS exactly, or the row reaches no file. The number
// goes into both the country code and the file name, so it must be unique within its region.
constexpr std::array<Country, 6> COUNTRIES = {{
    {"CN", 160, "China"},
    {"EU", 110, "United Kingdom"},
    {"JP", 1, "Japan"},
    {"KR", 136, "Korea"},
    {"TW", 128, "Taiwan"},
    {"US", 49, "United States"},
}};

// Must stay even: name_block appends two bytes at a time and checks the size only before each
// unit.
constexpr std::size_t NAME_SLOT_SIZE = 128;
constexpr std::size_t LANGUAGES = 16;

void u16(Buffer& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void u32(Buffer& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void fill(Buffer& out, std::size_t count, std::uint8_t value) {
  out.insert(out.end(), count, value);
}

// Three zero bytes and the number: the country code as the console stores it.
void country_code(Buffer& out, const Country& country) {
  // Japan, number 1, becomes 00 00 00 01, so the number is the last byte here, whereas u32 would
  // put it first.
  fill(out, 3, 0);
  out.push_back(country.number);
}

// The name in UTF-16LE once per language, each in a 128-byte slot: a name of 64 units or more
// fills the slot without a terminating zero.
void name_block(Buffer& out, std::string_view name) {
  const std::u16string units = base::string_to_utf16(name);
  Buffer slot;
  slot.reserve(NAME_SLOT_SIZE);
  for (std::size_t i = 0; i < units.size() && slot.size() < NAME_SLOT_SIZE; ++i) {
    u16(slot, static_cast<std::uint16_t>(units[i]));
  }
  // Pads a short name and leaves a full slot as it is: "Japan" takes 10 bytes and gets 118 zeros.
  // The 16 equal slots make 2048 bytes.
  slot.resize(NAME_SLOT_SIZE, 0);
  for (std::size_t i = 0; i < LANGUAGES; ++i) out.insert(out.end(), slot.begin(), slot.end());
}

}  // namespace

std::span<const Country> country_table() {
  return COUNTRIES;
}

std::vector<std::uint8_t> lz11_wrap(base::Bytes contents) {
  // Must come before the shift below: a larger size would lose its top bits in the 32-bit header.
  base::check(contents.size() <= 0xFFFFFF, "an LZ11 size has 24 bits");
  Buffer out;
  // Header, contents and one flag byte per started group: 20 bytes of contents need 4 + 20 + 3 =
  // 27.
  out.reserve(4 + contents.size() + (contents.size() + 7) / 8);
  // The low byte is the type and the size sits above it: 20 bytes give 0x1411, written as 11 14 00
  // 00.
  u32(out, 0x11 | static_cast<std::uint32_t>(contents.size() << 8));
  for (std::size_t at = 0; at < contents.size(); at += 8) {
    out.push_back(0);  // eight literals follow
    // The last group may be shorter, as with 8, 8 and 4 for 20 bytes. Its flag byte is still
    // whole, and the size in the header tells where the data ends. Empty contents give the header
    // alone.
    const auto group = contents.subspan(at, std::min<std::size_t>(8, contents.size() - at));
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

std::vector<std::uint8_t> country_list(std::span<const Country> countries) {
  const auto n = static_cast<std::uint32_t>(countries.size());
  Buffer out;
  // The count and the entries are written twice, byte for byte the same. An entry takes 12 + 2048
  // + 16 + 32 = 2108 bytes, so a list of one country has 2 * 2112 + 16 + 4 = 4244.
  for (int copy = 0; copy < 2; ++copy) {
    u32(out, n);
    for (std::size_t j = 0; j < countries.size(); ++j) {
      country_code(out, countries[j]);
      u32(out, 1);
      u32(out, 0);
      name_block(out, countries[j].name);
      // The country's position within this list, not in COUNTRIES; it is 0 throughout while each
      // region has one country.
      fill(out, 16, static_cast<std::uint8_t>(j));
      fill(out, 32, 0);
    }
  }
  for (std::size_t j = 0; j < countries.size(); ++j) fill(out, 16, static_cast<std::uint8_t>(j));
  // One word for up to 31 countries and two from 32 on, so at least one is present even for an
  // empty list.
  fill(out, std::size_t{4} * (n / 32 + 1), 0);  // zero words
  return out;
}

std::vector<std::uint8_t> country_file(const Country& country) {
  Buffer out;
  // The two halves differ only in their leading word k. Each takes 2076 bytes, which with the 20
  // closing zeros makes 4172.
  for (std::uint32_t k = 0; k < 2; ++k) {
    u32(out, k);
    country_code(out, country);
    name_block(out, country.name);
    fill(out, 16, 0);
    u16(out, 0);
    u16(out, 0);
  }
  fill(out, 16, 0);
  u32(out, 0);
  return out;
}

std::vector<velmor::fs::RomfsItem> region_manifest_items() {
  std::vector<velmor::fs::RomfsItem> items;
  for (const std::string_view region : REGIONS) {
    std::vector<Country> countries;
    for (const Country& c : COUNTRIES) {
      if (c.region == region) countries.push_back(c);
    }
    items.push_back({fmt::format("{}/country_LZ.bin", region), lz11_wrap(country_list(countries))});
    for (const Country& c : countries) {
      // fmt prints an 8-bit unsigned number as digits, not as a character, hence "CN/160_LZ.bin".
      items.push_back({fmt::format("{}/{}_LZ.bin", region, c.number), lz11_wrap(country_file(c))});
    }
  }
  return items;
}

}  // namespace velmor::core::services::system_archives
