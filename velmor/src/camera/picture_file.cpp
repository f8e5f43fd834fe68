// Still pictures: PNG through the pack pictures' libpng reader, JPEG through libjpeg-turbo, WebP
// through libwebp, told apart by their first bytes; the fit through stb_image_resize.
#include "velmor/src/camera/picture_file.hpp"

#include <fmt/format.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "velmor-gpu/src/pack/png_read.hpp"
#include "velmor/src/camera/jpeg_decode.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STBIR_ASSERT(x) static_cast<void>(x)
#include <stb_image_resize.h>
#pragma GCC diagnostic pop

namespace velmor::camera {
namespace {

using gpu::pack::RgbaPicture;

base::Result<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("it cannot be read"));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(std::string("it cannot be read"));
  return bytes;
}

base::Result<RgbaPicture, std::string> decode_webp(const std::vector<std::uint8_t>& bytes) {
  int width = 0;
  int height = 0;
  if (WebPGetInfo(bytes.data(), bytes.size(), &width, &height) == 0) {
    return std::unexpected(std::string("its WebP header is damaged"));
  }
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint32_t>(width) > gpu::pack::PACK_PICTURE_SIDE_MAX ||
      static_cast<std::uint32_t>(height) > gpu::pack::PACK_PICTURE_SIDE_MAX) {
    return std::unexpected(fmt::format("it is {}x{}", width, height));
  }
  RgbaPicture picture{.width = static_cast<std::uint32_t>(width),
                      .height = static_cast<std::uint32_t>(height),
                      .pixels = {}};
  picture.pixels.resize(std::size_t{picture.width} * picture.height * 4);
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.pixels.data(), picture.pixels.size(),
                         width * 4) == nullptr) {
    return std::unexpected(std::string("its WebP data is damaged"));
  }
  return picture;
}

base::Result<RgbaPicture, std::string> decode_picture(const std::filesystem::path& path) {
  std::array<std::uint8_t, 12> head{};
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string("it cannot be read"));
    in.read(reinterpret_cast<char*>(head.data()), head.size());
  }
  constexpr std::array<std::uint8_t, 8> PNG = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::equal(PNG.begin(), PNG.end(), head.begin())) {
    return gpu::pack::read_png_picture(path, false);
  }
  const bool jpeg = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
  const bool webp = std::equal(head.begin(), head.begin() + 4, "RIFF") &&
                    std::equal(head.begin() + 8, head.end(), "WEBP");
  if (!jpeg && !webp) return std::unexpected(std::string("it is no PNG, JPEG or WebP picture"));
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (webp) return decode_webp(*bytes);
  auto decoded = decode_jpeg(*bytes, 4, gpu::pack::PACK_PICTURE_SIDE_MAX);
  if (!decoded) return std::unexpected(decoded.error());
  return RgbaPicture{
      .width = decoded->width, .height = decoded->height, .pixels = std::move(decoded->pixels)};
}

// Scaled to fit in 1280 x 1280 when a side is over it, the sides rounded and at least 1.
base::Result<RgbaPicture, std::string> fit(RgbaPicture picture) {
  if (picture.width <= CAMERA_PICTURE_SIDE && picture.height <= CAMERA_PICTURE_SIDE) {
    return picture;
  }
  const double scale = std::min(double{CAMERA_PICTURE_SIDE} / picture.width,
                                double{CAMERA_PICTURE_SIDE} / picture.height);
  const auto side = [scale](std::uint32_t length) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(length * scale)));
  };
  RgbaPicture fitted{.width = side(picture.width), .height = side(picture.height), .pixels = {}};
  fitted.pixels.resize(std::size_t{fitted.width} * fitted.height * 4);
  const int resized = stbir_resize_uint8_generic(
      picture.pixels.data(), static_cast<int>(picture.width), static_cast<int>(picture.height), 0,
      fitted.pixels.data(), static_cast<int>(fitted.width), static_cast<int>(fitted.height), 0, 4,
      3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  if (resized == 0) return std::unexpected(std::string("it could not be scaled"));
  return fitted;
}

}  // namespace

base::Result<RgbaPicture, std::string> load_camera_picture_rgba(const std::filesystem::path& path) {
  auto decoded = decode_picture(path);
  auto picture = decoded ? fit(std::move(*decoded)) : std::move(decoded);
  if (!picture)
    return std::unexpected(fmt::format("could not open {}, {}", path.string(), picture.error()));
  return picture;
}

base::Result<core::services::HostPicture, std::string> load_camera_picture(
    const std::filesystem::path& path) {
  auto rgba = load_camera_picture_rgba(path);
  if (!rgba) return std::unexpected(rgba.error());
  core::services::HostPicture picture{.width = rgba->width, .height = rgba->height, .crop = false};
  const std::size_t n = std::size_t{rgba->width} * rgba->height;
  picture.rgb.resize(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    std::copy_n(rgba->pixels.data() + i * 4, 3, picture.rgb.data() + i * 3);
  }
  return picture;
}

}  // namespace velmor::camera
