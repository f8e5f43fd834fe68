// The texture-combiner unit: its six stages compiled once per draw from the register words, and
// evaluated per fragment in single precision.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "velmor-gpu/src/raster/colour.hpp"

namespace velmor::gpu::raster {

inline constexpr std::size_t TEV_STAGES = 6;
inline constexpr std::size_t TEV_KEY_WORDS = 32;
inline constexpr std::size_t TEV_REGISTER_COUNT = 768;

enum class TevSourceKind : std::uint8_t {
  PrimaryColor,
  PrimaryFragmentColor,
  SecondaryFragmentColor,
  Texture,
  PreviousBuffer,
  Constant,
  Previous,
};

struct TevSource {
  TevSourceKind kind = TevSourceKind::PrimaryColor;
  std::uint8_t texture = 0;  // 0-3, meaningful only for Texture

  friend bool operator==(const TevSource&, const TevSource&) = default;
};

// A 4-bit source field through the fixed input menu.
[[nodiscard]] TevSource tev_source(std::uint32_t field);

struct TevStage {
  std::array<TevSource, 3> rgb_inputs{};
  std::array<TevSource, 3> alpha_inputs{};
  Rgba constant{};
  std::array<std::uint32_t, 3> rgb_operands{};
  std::array<std::uint32_t, 3> alpha_operands{};
  float rgb_scale = 1.0F;
  float alpha_scale = 1.0F;
  std::uint8_t rgb_operation = 0;  // 0-9
  std::uint8_t alpha_operation = 0;

  friend bool operator==(const TevStage&, const TevStage&) = default;
};

// The per-fragment colours of fragment lighting handed to the combiners.
struct FragmentLighting {
  bool present = false;
  Rgba primary{};
  Rgba secondary{};
};

struct TevConfig {
  std::array<TevStage, TEV_STAGES> stages{};
  Rgba buffer_colour{};
  std::array<std::uint8_t, 4> rgb_updates{};
  std::array<std::uint8_t, 4> alpha_updates{};
  std::array<std::uint8_t, TEV_STAGES> pass_through{};

  // A pure function of the 32 combiner words of the register file.
  [[nodiscard]] static TevConfig compile(std::span<const std::uint32_t, TEV_REGISTER_COUNT> regs);

  // Whether a stage that is evaluated reads a fragment-lighting colour among the inputs its
  // operations use.
  [[nodiscard]] bool uses_fragment_lighting() const;

  // `vertex` is already limited to [0, 1]; `textures` are units 0-2 and the procedural texture.
  [[nodiscard]] Rgba combine(const Rgba& vertex, const std::array<Rgba, 4>& textures,
                             const FragmentLighting& lighting) const;

  friend bool operator==(const TevConfig&, const TevConfig&) = default;
};

using TevKey = std::array<std::uint32_t, TEV_KEY_WORDS>;

// The 30 stage words in stage order, then 0xE0 and 0xFD.
[[nodiscard]] TevKey tev_key(std::span<const std::uint32_t, TEV_REGISTER_COUNT> regs);

// The last compiled set-up with the words it came from.
struct TevCache {
  struct Entry {
    TevKey key;
    TevConfig config;
  };
  std::optional<Entry> entry;

  void clear() { entry.reset(); }
};

[[nodiscard]] TevConfig compile_tev_cached(TevCache& cache,
                                           std::span<const std::uint32_t, TEV_REGISTER_COUNT> regs);

}  // namespace velmor::gpu::raster
