// Pictures the camera tests write: JPEG through libjpeg (optionally without its Huffman
// tables), WebP through libwebp, PNG through the pack pictures' writer.
#pragma once

// jpeglib.h needs the standard types declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <webp/encode.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "velmor-gpu/src/pack/png_write.hpp"

namespace velmor::camera::testing {

// A JPEG of one colour.
inline std::vector<std::uint8_t> solid_jpeg(std::uint32_t width, std::uint32_t height,
                                            std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row;
  for (std::uint32_t x = 0; x < width; ++x) row.insert(row.end(), {r, g, b});
  while (info.next_scanline < height) {
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// The JPEG without its DHT segments, as webcams send their frames.
inline std::vector<std::uint8_t> without_huffman_tables(const std::vector<std::uint8_t>& jpeg) {
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  std::size_t at = 2;
  // Marker segments up to the start of scan; the rest is copied as it is.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (jpeg[at + 1] != 0xC4)
      out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + length);
    at += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + at, jpeg.end());
  return out;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A lossless WebP of one colour.
inline std::vector<std::uint8_t> solid_webp(int width, int height, std::uint8_t r, std::uint8_t g,
                                            std::uint8_t b, std::uint8_t a) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {r, g, b, a});
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
  std::vector<std::uint8_t> bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

inline bool write_solid_png(const std::filesystem::path& path, std::uint32_t width,
                            std::uint32_t height, std::uint32_t rgba) {
  return gpu::pack::write_png_rgba(path, width, height,
                                   [rgba](std::uint32_t, std::span<std::uint32_t> row) {
                                     std::fill(row.begin(), row.end(), rgba);
                                   })
      .has_value();
}

}  // namespace velmor::camera::testing
