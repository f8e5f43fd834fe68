// The CGFX reader. Offsets in the file are i32 relative to their own position: added in 64-bit
// signed arithmetic, a sum below 0 is an overflow.
#include "velmor/src/hud_rom_assets/cgfx.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "velmor-base/src/text.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace velmor::hud_rom_assets {
namespace {

using Bytes = std::span<const std::uint8_t>;

// [at, at + length) lies inside the bytes.
bool cgfx_fits(Bytes bytes, std::uint64_t at, std::uint64_t length) {
  // The sum at + length is never formed, since it could wrap for a large offset read from the
  // file. The first comparison keeps size - at from wrapping in turn.
  return at <= bytes.size() && length <= bytes.size() - at;
}

// Does no range check: the caller must first have made sure that four bytes lie at `at`.
std::uint32_t cgfx_u32(Bytes bytes, std::uint64_t at) {
  return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
         (std::uint32_t{bytes[at + 3]} << 24);
}

// The array of 5 is four letters and the terminator, and only the letters are compared. A position
// past the end gives false, so callers may try an offset they have not checked.
bool cgfx_magic(Bytes bytes, std::uint64_t at, const char (&magic)[5]) {
  return cgfx_fits(bytes, at, 4) && std::memcmp(bytes.data() + at, magic, 4) == 0;
}

// The position an i32 at `at` points to, counted from `at`; none below 0 or past u64.
std::optional<std::uint64_t> cgfx_relative(Bytes bytes, std::uint64_t at) {
  const auto offset = static_cast<std::int32_t>(cgfx_u32(bytes, at));
  if (offset < 0) {
    // Widened before the negation, because the lowest i32 has no positive counterpart in 32 bits.
    // From position 16 an offset of -4 gives 12, while -20 would fall below 0 and gives none.
    const std::uint64_t back = static_cast<std::uint64_t>(-static_cast<std::int64_t>(offset));
    if (back > at) return std::nullopt;
    return at - back;
  }
  const auto forward = static_cast<std::uint64_t>(offset);
  if (forward > UINT64_MAX - at) return std::nullopt;
  return at + forward;
}

// `at` must not lie past the end. A name without a zero byte runs to the end of the container.
std::string cgfx_name(Bytes bytes, std::uint64_t at) {
  std::uint64_t end = at;
  while (end < bytes.size() && bytes[end] != 0) ++end;
  return base::utf8_lossy(bytes.subspan(at, end - at));
}

template <class T>
base::Result<T, std::string> cgfx_fail(std::string text) {
  return std::unexpected(std::move(text));
}

// The TXOB at `t`: a texture, none when no TXOB stands there, or the error that ends the read.
base::Result<std::optional<CgfxTexture>, std::string> read_txob(Bytes bytes, std::string name,
                                                                std::uint64_t t) {
  using R = std::optional<CgfxTexture>;
  // Something other than a TXOB is passed over without an error; only a TXOB that is cut off or
  // points outside ends the read. The range check comes first, so t + 4 cannot wrap.
  if (!cgfx_fits(bytes, t, 8) || !cgfx_magic(bytes, t + 4, "TXOB")) return R{};
  // The checks widen field by field, so the error names the first field that is cut off. Once the
  // last has passed, the reads below need no checks of their own.
  if (!cgfx_fits(bytes, t, 0x1C)) return cgfx_fail<R>("truncated TXOB height");
  if (!cgfx_fits(bytes, t, 0x20)) return cgfx_fail<R>("truncated TXOB width");
  if (!cgfx_fits(bytes, t, 0x38)) return cgfx_fail<R>("truncated TXOB format");
  if (!cgfx_fits(bytes, t, 0x48)) return cgfx_fail<R>("truncated TXOB image size");
  if (!cgfx_fits(bytes, t, 0x4C)) return cgfx_fail<R>("truncated TXOB image rel");
  const auto start = cgfx_relative(bytes, t + 0x48);
  if (!start) return cgfx_fail<R>("bad TXOB image offset");
  const std::uint64_t length = cgfx_u32(bytes, t + 0x44);
  // Rules out a wrapped sum, which could otherwise pass the bounds check on the next line.
  if (length > UINT64_MAX - *start) return cgfx_fail<R>("TXOB image overflow");
  if (*start + length > bytes.size()) return cgfx_fail<R>("TXOB image out of bounds");
  // The file holds the height at 0x18 and the width at 0x1C, while CgfxTexture takes the width
  // first, so the two reads stand in reverse order.
  return R{CgfxTexture{std::move(name), *start, length, cgfx_u32(bytes, t + 0x1C),
                       cgfx_u32(bytes, t + 0x18), cgfx_u32(bytes, t + 0x34)}};
}

}  // namespace

base::Result<std::vector<std::pair<std::string, std::uint64_t>>, std::string> read_cgfx_dict(
    Bytes bytes, std::uint64_t d) {
  using List = std::vector<std::pair<std::string, std::uint64_t>>;
  // Checking the magic also proves that d lies inside the bytes, so the sums built on d below
  // cannot wrap.
  if (!cgfx_magic(bytes, d, "DICT")) return cgfx_fail<List>("expected CGFX DICT magic");
  if (!cgfx_fits(bytes, d, 12)) return cgfx_fail<List>("truncated DICT count");
  const std::uint32_t count = cgfx_u32(bytes, d + 8);
  List entries;  // grows only with entries that lie in the bytes
  // The count comes from the file and nothing is reserved for it: a count that is too large ends
  // in an error at the first entry that does not fit. Entry 0 starts at d + 0x1C, entry 1 at d +
  // 0x2C.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = d + 0x1C + 16 * i;
    if (!cgfx_fits(bytes, entry, 12)) return cgfx_fail<List>("truncated DICT name rel");
    if (!cgfx_fits(bytes, entry, 16)) return cgfx_fail<List>("truncated DICT data rel");
    std::string name;
    // An offset of 0 means no name. That, or a target outside the bytes, leaves the name empty but
    // keeps the entry.
    if (cgfx_u32(bytes, entry + 8) != 0) {
      const auto target = cgfx_relative(bytes, entry + 8);
      if (target && *target < bytes.size()) name = cgfx_name(bytes, *target);
    }
    const auto position = cgfx_relative(bytes, entry + 12);
    if (position) entries.emplace_back(std::move(name), *position);
  }
  return entries;
}

base::Result<icon_upscale::RgbaImage, std::string> read_cgfx_texture(Bytes bytes,
                                                                     std::string_view wanted) {
  using Image = icon_upscale::RgbaImage;
  if (bytes.size() < 32 || !cgfx_magic(bytes, 0, "CGFX"))
    return cgfx_fail<Image>("not a CGFX container");
  // The 16-bit value at 6 is tried as the position of DATA. If the magic is not there, the first
  // DATA found from the start of the container is taken.
  std::uint64_t data = bytes[6] | (std::uint32_t{bytes[7]} << 8);
  if (!cgfx_magic(bytes, data, "DATA")) {
    std::optional<std::uint64_t> found;
    for (std::uint64_t at = 0; at + 4 <= bytes.size() && !found; ++at) {
      if (cgfx_magic(bytes, at, "DATA")) found = at;
    }
    if (!found) return cgfx_fail<Image>("CGFX missing DATA chunk");
    data = *found;
  }
  if (!cgfx_fits(bytes, data, 0x14)) return cgfx_fail<Image>("truncated DATA texture pair");
  if (!cgfx_fits(bytes, data, 0x18)) return cgfx_fail<Image>("truncated DATA texture dict rel");

  std::vector<CgfxTexture> textures;
  const std::uint32_t count = cgfx_u32(bytes, data + 0x10);
  // A count or offset of 0 leaves the list empty, so the caller gets the \"not found\" error below
  // rather than one about the dictionary.
  if (count != 0 && cgfx_u32(bytes, data + 0x14) != 0) {
    const auto dict = cgfx_relative(bytes, data + 0x14);
    if (!dict) return cgfx_fail<Image>("bad texture DICT offset");
    auto entries = read_cgfx_dict(bytes, *dict);
    if (!entries) return std::unexpected(std::move(entries.error()));
    // Every TXOB is read before the name is looked up, so one damaged texture fails the call even
    // when another was wanted.
    for (auto& [name, t] : *entries) {
      auto texture = read_txob(bytes, std::move(name), t);
      if (!texture) return std::unexpected(std::move(texture.error()));
      if (*texture) textures.push_back(std::move(**texture));
    }
  }

  const CgfxTexture* chosen = nullptr;
  for (const CgfxTexture& t : textures) {
    // Of several textures with the same name, the first in dictionary order wins.
    if (base::ascii_iequals(t.name, wanted) && t.name.size() == wanted.size()) {
      chosen = &t;
      break;
    }
  }
  if (chosen == nullptr)
    return cgfx_fail<Image>(fmt::format("CGFX texture '{}' not found", wanted));
  if (chosen->format >= 14) {
    return cgfx_fail<Image>(
        fmt::format("unsupported PICA texture format {} for {}", chosen->format, chosen->name));
  }
  // Bounds the output before anything is decoded: at most 2048 x 2048 texels, or 16 MiB of RGBA.
  if (chosen->width < 1 || chosen->width > CGFX_SIDE_MAX || chosen->height < 1 ||
      chosen->height > CGFX_SIDE_MAX) {
    return cgfx_fail<Image>(fmt::format("invalid dimensions {}x{} for {}", chosen->width,
                                        chosen->height, chosen->name));
  }
  // The subspan lies inside the container because read_txob refused ranges that run past its end.
  auto texels =
      gpu::decode_texture(bytes.subspan(chosen->data_offset, chosen->data_length),
                          gpu::texture_format_from(chosen->format), chosen->width, chosen->height);
  if (!texels) return std::unexpected(std::move(texels.error()));
  Image image = Image::blank(chosen->width, chosen->height);
  for (std::size_t i = 0; i < texels->size(); ++i) {
    for (std::size_t c = 0; c < 4; ++c) {
      // Red is the lowest byte of a texel: 0x80FF4020 becomes the bytes 0x20, 0x40, 0xFF, 0x80.
      image.pixels[4 * i + c] = static_cast<std::uint8_t>((*texels)[i] >> (8 * c));
    }
  }
  return image;
}

}  // namespace velmor::hud_rom_assets
