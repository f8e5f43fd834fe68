// The log of the textures that draws sample (VELMOR_LOG_DRAWS): one line per texture and
// target, again only after a pause of two seconds or more in its use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_target.hpp"

namespace velmor::gpu::raster {

using LogClock = std::chrono::steady_clock;

// When each (texture hash, colour address) pair was last drawn. Guarded by its own mutex; it
// starts over once it holds more than MAX_PAIRS pairs, so a long run cannot grow it forever.
class TextureSightings {
 public:
  static constexpr std::size_t MAX_PAIRS = 4096;

  // Stores `now`; true when the pair is new or was last seen two whole seconds or more ago.
  bool note(std::uint64_t hash, std::uint32_t color_address, LogClock::time_point now);
  [[nodiscard]] std::size_t size() const;

 private:
  struct Key {
    std::uint64_t hash;
    std::uint32_t color_address;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };

  mutable std::mutex mutex_;
  std::unordered_map<Key, LogClock::time_point, KeyHash> seen_;
};

// The process's record.
[[nodiscard]] TextureSightings& texture_sightings();

// A texture's hash as texture packs name it (its upload form); nothing for an unknown format, a
// width or height that is not a multiple of 8, or fewer bytes than the texture holds. `scratch`
// is reused across calls.
[[nodiscard]] std::optional<std::uint64_t> sampled_texture_hash(std::span<const std::uint8_t> bytes,
                                                                std::uint32_t format,
                                                                std::uint32_t width,
                                                                std::uint32_t height,
                                                                std::vector<std::uint8_t>& scratch);

// The lines to log for a draw's textures at `now`.
[[nodiscard]] std::vector<std::string> texture_log_lines(std::span<const std::uint32_t> regs,
                                                         const MemoryContext& memory,
                                                         const DrawTargetSetup& setup,
                                                         TextureSightings& sightings,
                                                         LogClock::time_point now);

// Logs them at info level, with the process's record and clock.
void log_draw_textures(std::span<const std::uint32_t> regs, const MemoryContext& memory,
                       const DrawTargetSetup& setup);

}  // namespace velmor::gpu::raster
