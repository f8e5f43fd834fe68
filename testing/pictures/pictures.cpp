// Picture checksums and PNG output.
#include "testing/pictures/pictures.hpp"

#include <fmt/format.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmor::testing {
namespace {

std::string write_png(const Picture& picture, std::string_view name) {
  std::filesystem::create_directories("pictures");
  const std::string path = fmt::format("pictures/{}.png", name);
  std::vector<unsigned char> bytes;
  bytes.reserve(picture.pixels.size() * 4);
  for (const std::uint32_t p : picture.pixels) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(p >> (8 * i)));
  }
  if (stbi_write_png(path.c_str(), picture.width, picture.height, 4, bytes.data(),
                     picture.width * 4) == 0) {
    return "(the PNG could not be written)";
  }
  return std::filesystem::absolute(path).string();
}

}  // namespace

std::uint64_t picture_checksum(const Picture& picture) {
  std::uint64_t h = 0xCBF29CE484222325;
  for (const std::uint32_t p : picture.pixels) {
    for (int i = 0; i < 4; ++i) {
      h ^= (p >> (8 * i)) & 0xFF;
      h *= 0x100000001B3;
    }
  }
  return h;
}

::testing::AssertionResult picture_matches(const Picture& picture, std::uint64_t expected,
                                           std::string_view name) {
  const std::uint64_t actual = picture_checksum(picture);
  const bool always = std::getenv("VELMOR_WRITE_PICTURES") != nullptr;
  if (actual == expected) {
    if (always) write_png(picture, name);
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << fmt::format("picture {} has checksum 0x{:016X}, expected 0x{:016X}; written to {}",
                        name, actual, expected, write_png(picture, name));
}

}  // namespace velmor::testing
