// For the pack tests: a fresh folder of their own, and PNG files read back with libpng.
#pragma once

#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmor::gpu::pack::test {

// A new folder under the temporary folder, removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-pack-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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

}  // namespace velmor::gpu::pack::test
