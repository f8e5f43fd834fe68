// The cached window icon as a PNG file in the data folder.
#include "velmor/src/app/icon_cache.hpp"

#include <cstddef>
#include <span>
#include <system_error>
#include <utility>

#include "velmor-gpu/src/pack/png_read.hpp"
#include "velmor-gpu/src/pack/png_write.hpp"

namespace velmor::app {

// Keeps one window icon as a PNG file in the data folder. Loading and saving both get the file's
// place from cached_icon_path, so they cannot drift apart. A failure costs no more than the cached
// copy: loading gives none and saving returns silently.
std::filesystem::path cached_icon_path(const std::filesystem::path& data_dir) {
  return data_dir / "cache" / "rom_icon_v2.png";
}

std::optional<seams::Picture> load_cached_icon(const std::filesystem::path& data_dir) {
  auto read = gpu::pack::read_png_picture(cached_icon_path(data_dir), false);
  if (!read) return std::nullopt;
  return seams::Picture{
      .width = read->width, .height = read->height, .rgba = std::move(read->pixels)};
}

void save_cached_icon(const std::filesystem::path& data_dir, const seams::Picture& picture) {
  // A 7 by 5 picture needs 7 * 5 * 4 = 140 bytes. This check also keeps the row callback below
  // from reading past the end of rgba.
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgba.size() != std::size_t{picture.width} * picture.height * 4) {
    return;
  }
  const std::filesystem::path path = cached_icon_path(data_dir);
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return;
  const auto rows = [&picture](std::uint32_t y, std::span<std::uint32_t> row) {
    const std::uint8_t* p = picture.rgba.data() + std::size_t{y} * picture.width * 4;
    for (std::uint32_t& texel : row) {
      // Red lands in the lowest byte whatever the machine's byte order: bytes 1, 2, 3, 4 give
      // 0x04030201.
      texel = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
              std::uint32_t{p[3]} << 24;
      p += 4;
    }
  };
  (void)gpu::pack::write_png_rgba(path, picture.width, picture.height, rows);
}

}  // namespace velmor::app
