// For the pack tests: a fresh folder of their own, PNG files read back with libpng, and the
// pack's log lines.
#pragma once

#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/fixtures/temp_folder.hpp"
#include "velmor-base/src/log.hpp"

namespace velmor::gpu::pack::test {

// A fresh folder of the test's own.
using TempFolder = velmor::testing::TempFolder;

struct PngPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool rgba8 = false;  // stored as 8-bit RGBA (colour type 6)
  bool interlaced = false;
  std::vector<std::uint32_t> texels;  // red in bits 0-7, rows top first
};

// The picture in the file as RGBA8; nothing when libpng cannot read it.
inline std::optional<PngPicture> read_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  PngPicture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgba8 = image.format == PNG_FORMAT_RGBA;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr) == 0) return std::nullopt;
  picture.texels.resize(std::size_t{picture.width} * picture.height);
  for (std::size_t i = 0; i < picture.texels.size(); ++i) {
    picture.texels[i] = std::uint32_t{bytes[i * 4]} | std::uint32_t{bytes[i * 4 + 1]} << 8 |
                        std::uint32_t{bytes[i * 4 + 2]} << 16 |
                        std::uint32_t{bytes[i * 4 + 3]} << 24;
  }
  // The interlace method is byte 28 of the file: the end of the IHDR chunk's data.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char header[29] = {};
    if (std::fread(header, 1, sizeof header, f) == sizeof header)
      picture.interlaced = header[28] != 0;
    std::fclose(f);
  }
  return picture;
}

// What a test PNG holds: rows of raw samples in the file's own layout.
struct PngSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colour_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  std::vector<std::uint8_t> samples;  // height rows, packed as the file stores them
  std::vector<png_color> palette;
  std::vector<png_byte> transparency;  // tRNS alphas of the first palette entries
};

// Writes the picture with libpng (no interlace); false when libpng refuses. Nothing with a
// destructor lives here, since libpng leaves through longjmp.
inline bool write_test_png(const char* path, const PngSpec& spec) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) {
    png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  }
  if (!spec.transparency.empty()) {
    png_set_tRNS(png, info, spec.transparency.data(), static_cast<int>(spec.transparency.size()),
                 nullptr);
  }
  png_write_info(png, info);
  const std::size_t row = spec.samples.size() / spec.height;
  for (std::uint32_t y = 0; y < spec.height; ++y) {
    png_write_row(png, spec.samples.data() + y * row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// An 8-bit RGBA picture from texels (red in bits 0-7), rows top first.
inline PngSpec rgba_png(std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint32_t>& texels) {
  PngSpec spec{width, height, PNG_COLOR_TYPE_RGBA, 8, {}, {}, {}};
  for (const std::uint32_t t : texels) {
    for (int c = 0; c < 4; ++c) spec.samples.push_back(static_cast<std::uint8_t>(t >> (c * 8)));
  }
  return spec;
}

// A file with the given text, its folders made first.
inline void write_file(const std::filesystem::path& path, std::string_view text = "") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The messages of the "velmor_gpu::pack" target logged since the last call.
struct PackLines {
  std::mutex mutex;
  std::vector<std::string> lines;
};

inline PackLines& pack_lines() {
  static auto* lines = new PackLines;
  return *lines;
}

inline void keep_pack_line(log::Level /*level*/, std::string_view target,
                           std::string_view message) {
  if (target != "velmor_gpu::pack") return;
  PackLines& p = pack_lines();
  std::lock_guard lock(p.mutex);
  p.lines.emplace_back(message);
}

// Starts keeping the lines (once per process) with info records let through, and forgets those
// kept so far.
inline void start_pack_lines() {
  static const bool tapped = [] {
    log::add_tap(&keep_pack_line);
    return true;
  }();
  (void)tapped;
  log::set_filter("info");
  PackLines& p = pack_lines();
  std::lock_guard lock(p.mutex);
  p.lines.clear();
}

inline std::vector<std::string> take_pack_lines() {
  PackLines& p = pack_lines();
  std::lock_guard lock(p.mutex);
  return std::exchange(p.lines, {});
}

}  // namespace velmor::gpu::pack::test
