// YUYV, NV12, RGB, BGR and GRAY frames converted by hand, the rest through the JPEG decoder.
#include "velmor/src/camera/frame_convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "velmor/src/camera/jpeg_decode.hpp"

namespace velmor::camera {
namespace {

using core::services::HostPicture;

// Turns a camera frame into packed RGB, three bytes a pixel without row padding. frame_to_rgb
// first asks frame_bytes_needed: no answer sends the bytes to the JPEG decoder, a number is
// checked against the frame's length before any pixel is read. The loops index without further
// checks, so that number must cover the last byte they touch; change a loop and its formula
// together.
std::uint8_t to_channel(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0F, 255.0F));
}

void put_yuv(std::uint8_t* out, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const auto rgb = yuv_to_rgb(y, u, v);
  std::copy(rgb.begin(), rgb.end(), out);
}

}  // namespace

std::array<std::uint8_t, 3> yuv_to_rgb(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  // Stretches luma 16..235 to 0..255: 235 gives 1.164 * 219 = 254.9, rounded to 255. Values
  // outside that range are left for to_channel to clamp.
  const float luma = 1.164F * (static_cast<float>(y) - 16.0F);
  const float cb = static_cast<float>(u) - 128.0F;
  const float cr = static_cast<float>(v) - 128.0F;
  return {to_channel(luma + 1.596F * cr), to_channel(luma - 0.392F * cb - 0.813F * cr),
          to_channel(luma + 2.017F * cb)};
}

std::optional<std::uint64_t> frame_bytes_needed(PixelFormat pixels, std::uint32_t width,
                                                std::uint32_t height) {
  // Multiplied in 64 bits, as two large 32-bit sides would wrap to a small count and let a short
  // frame through.
  const std::uint64_t n = std::uint64_t{width} * height;
  switch (pixels) {
    case PixelFormat::Yuyv:
      // Whole groups of two pixels: an odd last pixel still reads its group's U and V.
      return (n + 1) / 2 * 4;
    case PixelFormat::Nv12:
      // With a side of 0 the subtractions below would wrap. For 4x3 the maximum is max(18, 12 + 2
      // + 4 + 2) = 20.
      if (n == 0) return 0;
      // Pixel (w - 1, h - 1) reads chroma at ((w - 1) & ~1) + w * ((h - 1) / 2) and the byte
      // after it.
      return std::max<std::uint64_t>(n * 3 / 2, n + ((width - 1) & ~std::uint64_t{1}) +
                                                    std::uint64_t{width} * ((height - 1) / 2) + 2);
    case PixelFormat::Gray:
      return n;
    case PixelFormat::Rgb:
    case PixelFormat::Bgr:
      return n * 3;
    case PixelFormat::Mjpeg:
    case PixelFormat::Other:
      break;
  }
  return std::nullopt;
}

std::optional<HostPicture> frame_to_rgb(const CameraFrame& frame) {
  const auto needed = frame_bytes_needed(frame.pixels, frame.width, frame.height);
  if (!needed) {
    auto decoded = decode_jpeg(frame.bytes, 3, FRAME_SIDE_MAX);
    if (!decoded) return std::nullopt;
    return HostPicture{
        .rgb = std::move(decoded->pixels), .width = decoded->width, .height = decoded->height};
  }
  const std::size_t w = frame.width;
  const std::size_t n = w * frame.height;
  // An empty frame needs 0 bytes and would pass the length check, so it is refused by itself.
  // Bytes beyond the needed count are ignored.
  if (n == 0 || frame.bytes.size() < *needed) return std::nullopt;
  HostPicture picture{.width = frame.width, .height = frame.height};
  picture.rgb.resize(n * 3);
  const std::uint8_t* in = frame.bytes.data();
  std::uint8_t* out = picture.rgb.data();
  switch (frame.pixels) {
    case PixelFormat::Yuyv:
      for (std::size_t i = 0; i < n; ++i) {
        // Two pixels share four bytes: pixel 3 has group 4, so it reads luma at 6, U at 5 and V at
        // 7.
        const std::size_t group = i / 2 * 4;
        put_yuv(out + i * 3, in[i * 2], in[group + 1], in[group + 3]);
      }
      break;
    case PixelFormat::Nv12:
      for (std::size_t y = 0; y < frame.height; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
          // Chroma follows the n luma bytes, one U, V pair for 2x2 pixels. In a 4x3 frame pixel
          // (3, 2) reads 12 + 2 + 4 = 18 and 19, the last two of its 20 bytes.
          const std::size_t chroma = n + (x & ~std::size_t{1}) + w * (y / 2);
          put_yuv(out + (y * w + x) * 3, in[y * w + x], in[chroma], in[chroma + 1]);
        }
      }
      break;
    case PixelFormat::Gray:
      for (std::size_t i = 0; i < n; ++i) std::fill_n(out + i * 3, 3, in[i]);
      break;
    case PixelFormat::Rgb:
      std::copy_n(in, n * 3, out);
      break;
    case PixelFormat::Bgr:
      for (std::size_t i = 0; i < n; ++i)
        std::reverse_copy(in + i * 3, in + i * 3 + 3, out + i * 3);
      break;
    case PixelFormat::Mjpeg:
    case PixelFormat::Other:
      break;
  }
  return picture;
}

}  // namespace velmor::camera
