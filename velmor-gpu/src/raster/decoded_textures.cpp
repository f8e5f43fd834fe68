// Decoded-texture lookups, tile refresh, mip chains and the texel budget.
#include "velmor-gpu/src/raster/decoded_textures.hpp"

#include <algorithm>
#include <cstring>

#include "velmor-base/src/perf_stats.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/raster/content_hash.hpp"
#include "velmor-gpu/src/raster/upscale.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace velmor::gpu::raster {
namespace {

// Keeps decoded textures by key and hands out shared texel arrays. get_unchanged answers without
// the bytes when an entry was verified in the current list and no overlapping write was noted
// since. Otherwise get compares bytes, then hashes, and refreshes changed tiles or decodes in
// full. begin_list and note_written_range supply the stamp and ranges that both rely on. When a
// new texture would exceed the texel budget, the whole cache is emptied.
constexpr std::uint32_t UNKNOWN_FORMAT = 14;

TextureFormat texture_format(const DecodedTextureKey& key) {
  // The unknown formats keep their register value for their texts.
  return texture_format_from(
      key.format < UNKNOWN_FORMAT ? key.format : std::max(key.raw_format, UNKNOWN_FORMAT));
}

// 0xFFFFFFF0 + 0x20 gives 0xFFFFFFFF. A wrapped 0x10 would make the overlap test miss ranges at
// the top of the address space.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return sum > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(sum);
}

std::vector<std::uint32_t> decode_level(std::span<const std::uint8_t> bytes, TextureFormat format,
                                        std::uint32_t width, std::uint32_t height) {
  auto texels = decode_texture(bytes, format, width, height);
  // Texture sides come from 11-bit register fields.
  base::check(texels.has_value(), "a decoded texture's side exceeds the decoder's limit");
  return std::move(*texels);
}

}  // namespace

// The address gives up its two low bits to the flags, and the last word packs height below the
// level count: height 64 with 3 levels becomes 0x00030040.
DecodedTextureKey DecodedTextureKey::make(std::uint32_t raw_format, std::uint32_t address,
                                          bool portrait, bool enhance, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t levels) {
  return {std::min(raw_format, UNKNOWN_FORMAT), raw_format,
          (address & ~3u) | (portrait ? KEY_PORTRAIT : 0) | (enhance ? KEY_ENHANCE : 0), width,
          (height & 0xFFFF) | levels << 16};
}

std::size_t DecodedTextureKeyHash::operator()(const DecodedTextureKey& k) const {
  std::uint64_t h = 0xCBF29CE484222325;
  const auto mix = [&h](std::uint32_t w) { h = (h ^ w) * 0x100000001B3; };
  mix(k.format);
  // Below 14 the raw format equals the format and adds nothing; from 14 up it alone tells the
  // formats apart.
  if (k.format == UNKNOWN_FORMAT) mix(k.raw_format);
  mix(k.address_flags);
  mix(k.width);
  mix(k.height_levels);
  return static_cast<std::size_t>(h);
}

// Rounds half a byte up for 4-bit formats: 3 x 3 texels are 36 bits, so 5 bytes. The product is
// taken in 64 bits to avoid overflow.
std::uint64_t texture_level_bytes(std::uint32_t format, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t bits =
      std::uint64_t{width} * height * bits_per_texel(texture_format_from(format));
  return bits / 8 + ((bits & 4) != 0 ? 1 : 0);
}

std::optional<DecodedTexture> DecodedTextures::get_unchanged(const DecodedTextureKey& key,
                                                             std::size_t length) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  const Entry& e = it->second;
  if (e.bytes.size() != length || e.stamp != list_stamp_) return std::nullopt;
  const std::uint32_t a = key.address();
  const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(length, 0xFFFFFFFF));
  // ranges_seen is an index into the current list's ranges, which is why the stamp is compared
  // first. Ranges are half-open: for a texture at 0x1000 of 0x100 bytes, a write at 0x1100 does
  // not touch it, while one at 0x10FF does.
  for (std::size_t i = e.ranges_seen; i < written_ranges_.size(); ++i) {
    const auto [start, size] = written_ranges_[i];
    if (start < saturating_add(a, len) && saturating_add(start, size) > a) return std::nullopt;
  }
  return DecodedTexture{e.texels, e.texel_count, e.replacement};
}

// Marks the entry as verified now, so later get_unchanged calls in this list look only at writes
// noted after this point.
DecodedTexture DecodedTextures::hit(Entry& entry, std::uint64_t stamp, std::uint64_t ranges) {
  entry.stamp = stamp;
  entry.ranges_seen = ranges;
  return {entry.texels, entry.texel_count, entry.replacement};
}

std::shared_ptr<const pack::ReplacementTexture> DecodedTextures::replacement_for(
    const DecodedTextureKey& key, std::span<const std::uint8_t> level0_bytes,
    std::span<const std::uint32_t> level0_texels) {
  return pack::texture_or_pack_replacement(
      packs_, {level0_bytes, level0_texels, key.format, key.width, key.height(), key.portrait()},
      hash_scratch_);
}

// Relies on the conditions checked in get: one level, no portrait or enhance flag, equal byte
// counts and non-zero sides divisible by 8.
void DecodedTextures::refresh_tiles(const DecodedTextureKey& key, Entry& entry,
                                    std::span<const std::uint8_t> bytes, std::uint64_t hash) {
  // A private copy: arrays handed out earlier keep their texels.
  auto texels = std::make_shared<std::vector<std::uint32_t>>(*entry.texels);
  const TextureFormat format = texture_format(key);
  const std::uint32_t width = key.width;
  const std::size_t tiles = std::size_t{width} * key.height() / 64;
  // A 64 x 32 texture of 8192 bytes has 32 tiles of 256 bytes, 8 to a row, so tile 9 starts at x
  // 8, y 8.
  const std::size_t chunk = bytes.size() / tiles;
  const std::size_t tiles_per_row = width / 8;
  for (std::size_t i = 0; chunk != 0 && i < tiles; ++i) {
    const auto old_chunk = std::span(entry.bytes).subspan(i * chunk, chunk);
    const auto new_chunk = bytes.subspan(i * chunk, chunk);
    if (std::equal(old_chunk.begin(), old_chunk.end(), new_chunk.begin())) continue;
    const std::size_t x0 = (i % tiles_per_row) * 8;
    const std::size_t y0 = (i / tiles_per_row) * 8;
    // When the tile decoder does not handle the format, the 64 texels are read one at a time from
    // the full bytes.
    if (decode_tile(new_chunk, format, *texels, width, x0, y0)) continue;
    for (std::size_t y = y0; y < y0 + 8; ++y) {
      for (std::size_t x = x0; x < x0 + 8; ++x) {
        (*texels)[y * width + x] = texel_at(bytes, format, width, static_cast<std::uint32_t>(x),
                                            static_cast<std::uint32_t>(y));
      }
    }
  }
  // Bytes and hash are replaced together, so the hash check in get then accepts the entry. The
  // texels are moved last because the replacement lookup still reads them.
  entry.bytes.assign(bytes.begin(), bytes.end());
  entry.content_hash = hash;
  entry.replacement = replacement_for(
      key, bytes, std::span<const std::uint32_t>(*texels).first(std::size_t{width} * key.height()));
  entry.texels = std::move(texels);
}

DecodedTexture DecodedTextures::get(const DecodedTextureKey& key,
                                    std::span<const std::uint8_t> bytes) {
  const base::PerfTimer timer(base::PerfTime::TextureSetup);
  const std::uint64_t stamp = list_stamp_;
  const std::uint64_t ranges = written_ranges_.size();
  const std::uint32_t width = key.width;
  const std::uint32_t height = key.height();
  const std::uint64_t level0_size = texture_level_bytes(key.format, width, height);
  base::check(bytes.size() >= level0_size, "a texture's bytes are shorter than its level 0");

  const auto found = entries_.find(key);
  Entry* existing = found == entries_.end() ? nullptr : &found->second;
  // Equal bytes return before any hashing.
  if (existing != nullptr && std::ranges::equal(existing->bytes, bytes)) {
    return hit(*existing, stamp, ranges);
  }

  const std::uint64_t hash = fx_hash_words(bytes);
  if (existing != nullptr && !key.portrait() && !key.enhance() && bytes.size() == level0_size &&
      hash != existing->content_hash && existing->bytes.size() == bytes.size() && width % 8 == 0 &&
      height % 8 == 0 && width != 0 && height != 0) {
    refresh_tiles(key, *existing, bytes, hash);
  }
  // A refreshed entry returns here, as refresh_tiles has just stored the new hash.
  if (existing != nullptr && existing->content_hash == hash &&
      existing->bytes.size() == bytes.size()) {
    return hit(*existing, stamp, ranges);
  }

  const TextureFormat format = texture_format(key);
  const auto level0_bytes = bytes.first(static_cast<std::size_t>(level0_size));
  std::vector<std::uint32_t> level0 = decode_level(level0_bytes, format, width, height);
  SharedTexels texels;
  std::shared_ptr<const pack::ReplacementTexture> replacement;
  if (key.enhance() && !key.portrait()) {
    const EnhancedKey enhanced_key{width, height, hash};
    // The decode-ahead worker inserts under the same kind of key, so a texture it has finished is
    // found here without another upscale.
    texels = enhanced_texture(enhanced_key);
    if (!texels) {
      texels =
          insert_enhanced_texture(enhanced_key, std::make_shared<const std::vector<std::uint32_t>>(
                                                    upscale_texture(level0, width, height)));
    }
  } else {
    // Done while level0 holds plain level 0 texels, before the portrait alpha or the appended mips
    // change it.
    if (!key.enhance()) replacement = replacement_for(key, level0_bytes, level0);
    if (key.portrait()) {
      pack::alpha_from_brightness(level0, width, height);
    } else {
      std::uint64_t offset = level0_size;
      // Adds mips until a side drops below 8 or the bytes run out. 64 x 32 gains 32 x 16 and 16 x
      // 8, stored one after another: 2048 + 512 + 128 = 2688 texels.
      for (std::uint32_t level = 1;; ++level) {
        const std::uint32_t w = width >> level;
        const std::uint32_t h = height >> level;
        if (w < 8 || h < 8 || level >= 32) break;
        const std::uint64_t size = texture_level_bytes(key.format, w, h);
        if (offset + size > bytes.size()) break;
        const std::vector<std::uint32_t> mip = decode_level(
            bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size)), format,
            w, h);
        level0.insert(level0.end(), mip.begin(), mip.end());
        offset += size;
      }
    }
    texels = std::make_shared<const std::vector<std::uint32_t>>(std::move(level0));
  }

  const std::size_t count = texels->size();
  // Arrays already handed out live on through their shared pointers. A texture larger than the
  // whole budget is still stored.
  if (texel_total_ + count > budget_) clear();
  Entry entry{{bytes.begin(), bytes.end()}, texels, count, hash, stamp, ranges, replacement};
  // Looked up again because clear may have removed the entry that existing points to. A replaced
  // entry's texels leave the total first, so they are not counted twice.
  if (const auto it = entries_.find(key); it != entries_.end()) {
    texel_total_ -= it->second.texel_count;
    it->second = std::move(entry);
  } else {
    entries_.emplace(key, std::move(entry));
  }
  texel_total_ += count;
  return {std::move(texels), count, std::move(replacement)};
}

// Entries hold replacements from the previous packs, so they are dropped.
void DecodedTextures::set_texture_packs(std::shared_ptr<const pack::TexturePacks> packs) {
  packs_ = std::move(packs);
  clear();
}

void DecodedTextures::clear() {
  entries_.clear();  // keeps the buckets
  texel_total_ = 0;
}

// The new stamp makes each entry go through get once before get_unchanged accepts it again.
void DecodedTextures::begin_list() {
  ++list_stamp_;
  written_ranges_.clear();
}

void DecodedTextures::note_written_range(std::uint32_t address, std::uint32_t length) {
  const std::pair range{address, length};
  if (!written_ranges_.empty() && written_ranges_.back() == range) return;
  written_ranges_.push_back(range);
}

// Leaves stamp and ranges untouched, so looking at an entry does not verify it.
const DecodedTextures::Entry* DecodedTextures::entry(const DecodedTextureKey& key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace velmor::gpu::raster
