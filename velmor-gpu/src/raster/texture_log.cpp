// The sampled-texture log.
#include "velmor-gpu/src/raster/texture_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/pack/texture_hash.hpp"
#include "velmor-gpu/src/raster/guest_view.hpp"
#include "velmor-gpu/src/texture_format.hpp"

namespace velmor::gpu::raster {
namespace {

// Produces log lines for the textures a draw samples, limiting repeats. For each of three texture
// units it copies the start of the texture from guest memory, hashes it, and asks a sightings
// table whether that hash with the draw's colour address is due for a line. The table is locked on
// each access, and log_draw_textures shares one across the process.
constexpr std::array<std::uint32_t, 3> LOGGED_UNIT_BASE{0x81, 0x91, 0x99};
// The most bytes of one texture read for its hash.
constexpr std::size_t HASHED_BYTES_MAX = 262144;

}  // namespace

std::size_t TextureSightings::KeyHash::operator()(const Key& k) const {
  // The shift drops no address bits, so one texture drawn to two targets always yields two
  // different mixed values.
  return std::hash<std::uint64_t>{}(k.hash ^ (std::uint64_t{k.color_address} << 17));
}

bool TextureSightings::note(std::uint64_t hash, std::uint32_t color_address,
                            LogClock::time_point now) {
  const std::lock_guard lock(mutex_);
  const auto [it, fresh] = seen_.try_emplace(Key{hash, color_address}, now);
  bool log = fresh;
  if (!fresh) {
    log = std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count() >= 2;
    // The time is renewed even when nothing is logged, so the two seconds count from the last
    // sighting, not the last line. Seen at 0, 1, 2 and 4 seconds, a pair is logged at 0 and 4.
    it->second = now;
  }
  // Going over the limit forgets every pair, so each counts as new next time. The iterator is
  // invalid after this, which is why the answer is already held in log.
  if (seen_.size() > MAX_PAIRS) seen_.clear();
  return log;
}

std::size_t TextureSightings::size() const {
  const std::lock_guard lock(mutex_);
  return seen_.size();
}

TextureSightings& texture_sightings() {
  static TextureSightings sightings;
  return sightings;
}

std::optional<std::uint64_t> sampled_texture_hash(std::span<const std::uint8_t> bytes,
                                                  std::uint32_t format, std::uint32_t width,
                                                  std::uint32_t height,
                                                  std::vector<std::uint8_t>& scratch) {
  return pack::texture_hash(pack::HashKind::Uploaded, bytes, format, width, height, scratch);
}

std::vector<std::string> texture_log_lines(std::span<const std::uint32_t> regs,
                                           const MemoryContext& memory,
                                           const DrawTargetSetup& setup,
                                           TextureSightings& sightings, LogClock::time_point now) {
  std::vector<std::string> lines;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> scratch;
  const DrawTarget& t = setup.target;
  const Viewport& v = setup.viewport;
  for (std::size_t unit = 0; unit < 3; ++unit) {
    const std::optional<TextureRange> range =
        texture_guest_range(regs, memory.linear_heap_base, unit);
    if (!range) continue;
    // Only the first 262144 bytes are hashed, so equal-sized textures of one format that differ
    // only beyond them count as the same. Refilling with zeros removes the previous unit's bytes.
    bytes.assign(static_cast<std::size_t>(std::min<std::uint64_t>(range->length, HASHED_BYTES_MAX)),
                 0);
    read_guest(memory, range->address, bytes);
    const std::uint32_t size = regs[LOGGED_UNIT_BASE[unit] + 1];
    // Width is in bits 16 to 26 and height in bits 0 to 10: 0x00400080 is 64 by 128.
    const std::uint32_t width = (size >> 16) & 0x7FF;
    const std::uint32_t height = size & 0x7FF;
    // Unit 0 keeps its format at 0x8E, outside the base + 5 pattern that gives 0x96 and 0x9E for
    // the others.
    const std::uint32_t format = unit == 0 ? regs[0x8E] : regs[LOGGED_UNIT_BASE[unit] + 5];
    const std::optional<std::uint64_t> hash =
        sampled_texture_hash(bytes, format, width, height, scratch);
    // The order matters: note records a sighting as well as answering, so it must run only once a
    // hash exists.
    if (!hash || !sightings.note(*hash, t.color_address, now)) continue;
    lines.push_back(fmt::format(
        "draw tex{} {:016X} {}x{} {} at 0x{:08X} into 0x{:08X} {}x{} viewport {},{} {}x{}", unit,
        *hash, width, height, texture_format_from(format), range->address, t.color_address, t.width,
        t.height, v.x, v.y, v.width, v.height));
  }
  return lines;
}

void log_draw_textures(std::span<const std::uint32_t> regs, const MemoryContext& memory,
                       const DrawTargetSetup& setup) {
  static auto& log = log::logger("velmor_gpu::raster");
  // The shared table and the current time are supplied here; texture_log_lines itself takes both
  // as arguments.
  for (const std::string& line :
       texture_log_lines(regs, memory, setup, texture_sightings(), LogClock::now())) {
    log.info("{}", line);
  }
}

}  // namespace velmor::gpu::raster
