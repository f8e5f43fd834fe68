// PNG through the pack pictures' libpng reader, JPEG through libjpeg-turbo, WebP through libwebp,
// told apart by their first bytes; the fit through stb_image_resize.
#include "velmor/src/camera/picture_decode.hpp"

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

// Turns a picture file into straight RGBA rows, and shrinks such a picture to fit a square.
// decode_picture_file reads the first 24 bytes, lets picture_kind choose the format from them,
// then hands the path to the PNG reader or loads the whole file for the WebP or JPEG decoder. The
// side limit below is held against the PNG and WebP headers before their pixels are decoded, and
// is passed on to the JPEG decoder. Errors travel back as short texts without the path, so a
// caller that wants it must add it.
constexpr std::uint32_t DECODED_SIDE_MAX = gpu::pack::PACK_PICTURE_SIDE_MAX;

base::Result<std::vector<std::uint8_t>, std::string> read_whole_picture(
    const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("it cannot be read"));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(std::string("it cannot be read"));
  return bytes;
}

std::string picture_too_large() {
  return "the picture is too large";
}

// The header is read first because its sides size the buffer that libwebp then fills; a file can
// pass this step and still fail in the pixel data.
base::Result<RgbaPicture, std::string> decode_webp(const std::vector<std::uint8_t>& bytes) {
  int width = 0;
  int height = 0;
  if (WebPGetInfo(bytes.data(), bytes.size(), &width, &height) == 0) {
    return std::unexpected(std::string("its WebP header is damaged"));
  }
  if (width <= 0 || height <= 0) return std::unexpected(fmt::format("it is {}x{}", width, height));
  if (static_cast<std::uint32_t>(width) > DECODED_SIDE_MAX ||
      static_cast<std::uint32_t>(height) > DECODED_SIDE_MAX) {
    return std::unexpected(picture_too_large());
  }
  RgbaPicture picture{.width = static_cast<std::uint32_t>(width),
                      .height = static_cast<std::uint32_t>(height),
                      .pixels = {}};
  picture.pixels.resize(std::size_t{picture.width} * picture.height * 4);
  // The last argument is the bytes from one row to the next: rows are packed, so a picture 100
  // wide steps by 400.
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.pixels.data(), picture.pixels.size(),
                         width * 4) == nullptr) {
    return std::unexpected(std::string("its WebP data is damaged"));
  }
  return picture;
}

// The caller must make sure that at + 3 is inside the bytes. The bytes 00 00 05 00 give 1280.
std::uint32_t big_endian_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

}  // namespace

PictureKind picture_kind(std::span<const std::uint8_t> head) {
  // Twelve bytes cover the longest signature, WebP's, so the indexing below stays in range.
  if (head.size() < 12) return PictureKind::Other;
  constexpr std::array<std::uint8_t, 8> PNG = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::equal(PNG.begin(), PNG.end(), head.begin())) return PictureKind::Png;
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return PictureKind::Jpeg;
  // Bytes 4 to 7 hold the RIFF size, which differs from file to file, so they are stepped over.
  if (std::equal(head.begin(), head.begin() + 4, "RIFF") &&
      std::equal(head.begin() + 8, head.begin() + 12, "WEBP")) {
    return PictureKind::Webp;
  }
  return PictureKind::Other;
}

base::Result<RgbaPicture, std::string> decode_picture_file(const std::filesystem::path& path) {
  // Long enough for a PNG's sides: 8 bytes of signature, 4 of chunk length and 4 of chunk type put
  // the width at 16 and the height at 20, ending at 24.
  std::array<std::uint8_t, 24> head{};
  std::size_t got = 0;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string("it cannot be read"));
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    // A file shorter than 24 bytes fails the read but still counts what arrived, and the span
    // below covers just that much.
    got = static_cast<std::size_t>(in.gcount());
  }
  const std::span<const std::uint8_t> read(head.data(), got);
  switch (picture_kind(read)) {
    case PictureKind::Png:
      // The sides of the IHDR chunk, which libpng checks again.
      if (got == head.size() && (big_endian_at(read, 16) > DECODED_SIDE_MAX ||
                                 big_endian_at(read, 20) > DECODED_SIDE_MAX))
        return std::unexpected(picture_too_large());
      return gpu::pack::read_png_picture(path, false);
    case PictureKind::Jpeg:
    case PictureKind::Webp:
      break;
    case PictureKind::Other:
      return std::unexpected(std::string("it is no PNG, JPEG or WebP picture"));
  }
  auto bytes = read_whole_picture(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (picture_kind(read) == PictureKind::Webp) return decode_webp(*bytes);
  // Four channels give the same layout as the other two formats, with every alpha opaque.
  auto decoded = decode_jpeg(*bytes, 4, DECODED_SIDE_MAX);
  if (!decoded) return std::unexpected(decoded.error());
  return RgbaPicture{
      .width = decoded->width, .height = decoded->height, .pixels = std::move(decoded->pixels)};
}

base::Result<RgbaPicture, std::string> fit_picture(RgbaPicture picture, std::uint32_t side) {
  if (picture.width <= side && picture.height <= side) return picture;
  // The smaller ratio makes both sides fit: 4000x3000 into 1280 gives 0.32 and 0.427, so 0.32
  // yields 1280x960.
  const double scale = std::min(static_cast<double>(side) / picture.width,
                                static_cast<double>(side) / picture.height);
  const auto fitted_side = [scale](std::uint32_t length) {
    // A very thin picture would round to nothing: 4000x1 at 0.32 gives 0 for the height, which is
    // raised to 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(length * scale)));
  };
  RgbaPicture fitted{
      .width = fitted_side(picture.width), .height = fitted_side(picture.height), .pixels = {}};
  fitted.pixels.resize(std::size_t{fitted.width} * fitted.height * 4);
  // The zero strides mean packed rows. Channel 3 is named as alpha without the premultiplied flag,
  // so stb weights colours by alpha and clear pixels do not bleed into their neighbours. The
  // linear colour space filters the byte values as they stand.
  const int resized = stbir_resize_uint8_generic(
      picture.pixels.data(), static_cast<int>(picture.width), static_cast<int>(picture.height), 0,
      fitted.pixels.data(), static_cast<int>(fitted.width), static_cast<int>(fitted.height), 0, 4,
      3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  if (resized == 0) return std::unexpected(std::string("it could not be scaled"));
  return fitted;
}

}  // namespace velmor::camera
