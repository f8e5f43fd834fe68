// The procedural-texture lookup tables, their register-write entry and their saved form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velmor-gpu/src/raster/colour.hpp"

namespace velmor::gpu::raster {

// One entry of a lookup table: its value and the difference to the next entry.
struct LutPair {
  float value = 0;
  float difference = 0;
  friend bool operator==(const LutPair&, const LutPair&) = default;
};

inline constexpr std::size_t PROCTEX_CURVE_ENTRIES = 128;
inline constexpr std::size_t PROCTEX_CURVE_PAIRS = 3 * PROCTEX_CURVE_ENTRIES;
inline constexpr std::size_t PROCTEX_COLOURS = 256;

struct ProcTexTables {
  // The noise, RGB-map and alpha-map curves, 128 pairs each, in that order.
  std::array<LutPair, PROCTEX_CURVE_PAIRS> pairs{};
  // Byte values 0-255, not divided.
  std::array<Rgba, PROCTEX_COLOURS> colours{};
  // Twice a signed byte: -256 to 254.
  std::array<Rgba, PROCTEX_COLOURS> colour_differences{};
};

// What a save state keeps of the tables.
struct ProcTexSaved {
  std::vector<LutPair> pairs;
  std::vector<Rgba> colours;
  std::vector<Rgba> colour_differences;
};

struct ProcTexLuts {
  std::unique_ptr<ProcTexTables> tables = std::make_unique<ProcTexTables>();
  // Raised by every change of the tables; renderers upload them again when it moved.
  std::uint64_t changes = 0;

  // A word written to one of 0xB0-0xB7: stores the entry 0xAF selects and advances its entry
  // bits. Answers the new index word.
  std::uint32_t write_data(std::span<std::uint32_t, 768> regs, std::uint32_t word);

  [[nodiscard]] ProcTexSaved saved() const;
};

}  // namespace velmor::gpu::raster
