/*
 * Carries a screen's pixels from GPU read-back to their reader. keep_screen_picture stores the
 * bytes under their batch serial, captured_pixels finds them again and crop_pixels cuts out the
 * visible part. Pictures are immutable and shared, so one dropped from the map lives on while a
 * reader holds it. A lookup that finds nothing gives null, which crop_pixels passes through.
 */
#include "velmor-vulkan/src/renderer/screen_pictures.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace velmor::vulkan::renderer {

SharedPicture captured_pixels(std::uint64_t serial, std::span<const Surface> surfaces,
                              std::size_t index) {
  if (index >= surfaces.size()) return nullptr;
  const std::optional<ScreenCopy>& copy = surfaces[index].screen_copy;
  if (!copy) return nullptr;
  const auto found = copy->pictures.find(serial);
  return found == copy->pictures.end() ? nullptr : found->second;
}

SharedPicture crop_pixels(SharedPicture picture, const ScreenCut& cut, std::uint32_t scale) {
  if (!picture) return nullptr;
  if (cut.x == 0 && cut.visible_width == cut.height && cut.rows == cut.width) return picture;
  const std::size_t s = scale;
  const std::size_t row_pixels = s * cut.height;
  // The screen is the last rows: 244 rows with 240 visible at scale 2 start at 2 * 4 = 8. The
  // minimum stops the unsigned subtraction from wrapping.
  const std::size_t first_row = s * (cut.width - std::min(cut.rows, cut.width));
  const std::size_t end_row = s * cut.width;
  // Both ends are limited to the row, so a cut that is too wide cannot take pixels from the next
  // one.
  const std::size_t first_pixel = std::min<std::size_t>(s * cut.x, row_pixels);
  const std::size_t end_pixel =
      std::min<std::size_t>(s * (std::size_t{cut.x} + cut.visible_width), row_pixels);
  std::vector<std::uint8_t> out;
  out.reserve((end_row - first_row) * (end_pixel - first_pixel) * 4);
  for (std::size_t y = first_row; y < end_row; ++y) {
    const std::size_t from = (y * row_pixels + first_pixel) * 4;
    const std::size_t to = (y * row_pixels + end_pixel) * 4;
    // A picture shorter than its cut keeps what it has.
    if (to > picture->size()) break;
    out.insert(out.end(), picture->begin() + static_cast<std::ptrdiff_t>(from),
               picture->begin() + static_cast<std::ptrdiff_t>(to));
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(out));
}

void keep_screen_picture(ScreenCopy& copy, std::uint64_t serial, std::vector<std::uint8_t> bytes,
                         bool opaque) {
  if (opaque) {
    // Alpha is the last of each pixel's four bytes: offsets 3, 7 and so on.
    for (std::size_t at = 3; at < bytes.size(); at += 4) bytes[at] = 0xFF;
  }
  copy.pictures[serial] = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // Serials only grow: the map's first entries are the oldest.
  while (copy.pictures.size() > KEPT_SCREEN_PICTURES) copy.pictures.erase(copy.pictures.begin());
}

}  // namespace velmor::vulkan::renderer
