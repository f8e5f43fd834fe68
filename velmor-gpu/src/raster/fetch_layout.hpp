// The attribute fetch layout of array draws: which loaders feed which input registers, at which
// record offsets, and what every other input register holds; cached by the words it reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::raster {

using shader::Vec4;

inline constexpr std::size_t LOADERS = 12;
// The highest register read by a layout, plus one.
inline constexpr std::size_t FETCH_REGS = 0x2BD;
inline constexpr std::size_t FETCH_KEY_WORDS = 29;
inline constexpr std::size_t FETCH_LAYOUTS_KEPT = 32;

// Component types of the format word.
enum class ComponentType : std::uint32_t { Byte = 0, UnsignedByte = 1, Short = 2, Float = 3 };

struct LoaderElement {
  // The input register it feeds; in the records of `collect_loaders`, the attribute number.
  std::size_t input_register = 0;
  std::uint32_t offset = 0;  // in the loader's record
  std::uint32_t type = 0;    // ComponentType
  std::uint32_t count = 0;   // 1-4

  bool operator==(const LoaderElement&) const = default;
};

struct AttributeLoader {
  std::vector<LoaderElement> elements;
  std::uint32_t number = 0;  // 0-11
  std::uint32_t offset = 0;  // from the attribute base
  std::uint32_t stride = 0;
  std::uint32_t record_size = 0;  // unrounded, at most 192

  bool operator==(const AttributeLoader&) const = default;
};

struct FetchLayout {
  std::array<std::optional<std::uint32_t>, 16> fixed;  // fixed-attribute number per register
  std::vector<AttributeLoader> loaders;                // those that feed a register
  std::array<Vec4, 16> defaults{};                     // every vertex starts as these
};

using FetchKey = std::array<std::uint32_t, FETCH_KEY_WORDS>;

class FetchLayoutCache {
 public:
  struct Entry {
    FetchKey key{};
    FetchLayout layout;
  };

  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] std::size_t last_used() const { return last_used_; }
  [[nodiscard]] std::size_t next_replacement() const { return next_replacement_; }

 private:
  friend const FetchLayout& fetch_layout(FetchLayoutCache& cache,
                                         std::span<const std::uint32_t> regs,
                                         std::span<const Vec4, 16> fixed_values);
  std::vector<Entry> entries_;
  std::size_t last_used_ = 0;
  std::size_t next_replacement_ = 0;
};

// The first loader in use at or after loader `from` (its elements in component order, each
// naming an attribute), and the loader number to continue from; nothing past the last.
[[nodiscard]] std::optional<AttributeLoader> next_loader(std::span<const std::uint32_t> regs,
                                                         std::uint32_t& from);
[[nodiscard]] std::vector<AttributeLoader> collect_loaders(std::span<const std::uint32_t> regs);

// The key words: 0x201, 0x202, each loader's second and third word, 0x2BA-0x2BC.
[[nodiscard]] FetchKey fetch_key(std::span<const std::uint32_t> regs);

// The layout for the registers, from the cache or built into it; its loader offsets and fixed
// defaults are those of this call. Valid until the next call. A register file shorter than
// FETCH_REGS words is a broken invariant.
const FetchLayout& fetch_layout(FetchLayoutCache& cache, std::span<const std::uint32_t> regs,
                                std::span<const Vec4, 16> fixed_values);

}  // namespace velmor::gpu::raster
