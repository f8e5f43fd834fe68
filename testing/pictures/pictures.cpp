// Picture checksums and PNG output.
#include "testing/pictures/pictures.hpp"

#include <fmt/format.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmor::testing {
namespace {

// Checks pictures by checksum or within a tolerance, and writes them as PNG files for a person to
// look at. Both checks return a test result whose failure text names the files, so a failed write
// yields a remark in place of the path. One byte order holds throughout: the lowest byte of a
// pixel word is channel 0 and comes first, so 0xFF0000FF is opaque red. Files go to "pictures"
// under the current directory, where a repeated name replaces the earlier file.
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

// FNV-1a over the four bytes of each pixel, lowest first, wrapping at 64 bits. Width and height do
// not enter it. A change of the byte order would change the checksums that tests expect.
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
  // Only the variable's presence counts; an empty value also turns writing on.
  const bool always = std::getenv("VELMOR_WRITE_PICTURES") != nullptr;
  if (actual == expected) {
    if (always) write_png(picture, name);
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << fmt::format("picture {} has checksum 0x{:016X}, expected 0x{:016X}; written to {}",
                        name, actual, expected, write_png(picture, name));
}

::testing::AssertionResult pictures_within(const Picture& actual, const Picture& expected,
                                           int tolerance, std::string_view name,
                                           double stray_share) {
  std::string problem;
  // The loop below indexes both pictures with one i, so the sizes must agree first.
  if (actual.width != expected.width || actual.height != expected.height) {
    problem = fmt::format("{}x{} against {}x{}", actual.width, actual.height, expected.width,
                          expected.height);
  } else {
    std::size_t out = 0;
    std::size_t strays = 0;
    for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
      bool stray = false;
      for (int c = 0; c < 4; ++c) {
        const int a = static_cast<int>((actual.pixels[i] >> (8 * c)) & 0xFF);
        const int e = static_cast<int>((expected.pixels[i] >> (8 * c)) & 0xFF);
        // The tolerance is inclusive: at 2, 100 against 102 passes and 100 against 103 does not.
        if (std::abs(a - e) <= tolerance) continue;
        stray = true;
        // out counts channels and strays counts pixels, so a pixel wrong in three channels adds 3
        // and 1. Only the first is described: at width 320, i = 645 is pixel (5, 2).
        if (out++ == 0) {
          const auto x = static_cast<int>(i % static_cast<std::size_t>(actual.width));
          const auto y = static_cast<int>(i / static_cast<std::size_t>(actual.width));
          problem = fmt::format("pixel ({}, {}) channel {} is {}, expected {}", x, y, c, a, e);
        }
      }
      if (stray) ++strays;
    }
    // A share of 0.01 lets 100 of 10,000 pixels stray; a share of 0 allows none.
    if (static_cast<double>(strays) <= stray_share * static_cast<double>(actual.pixels.size())) {
      return ::testing::AssertionSuccess();
    }
    problem += fmt::format(" ({} channels of {} pixels beyond {})", out, strays, tolerance);
  }
  return ::testing::AssertionFailure()
         << fmt::format("picture {}: {}; written to {} and {}", name, problem,
                        write_png(actual, fmt::format("{}-actual", name)),
                        write_png(expected, fmt::format("{}-expected", name)));
}

std::vector<std::uint8_t> painted(std::uint32_t w, std::uint32_t h,
                                  const std::function<std::array<std::uint8_t, 3>(int, int)>& at) {
  // Widening w first keeps the product from wrapping at 32 bits.
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto c = at(static_cast<int>(x), static_cast<int>(y));
      // Rows are packed without padding: at w = 3, pixel (1, 2) starts at byte 4 * (2 * 3 + 1) =
      // 28.
      std::uint8_t* px = out.data() + 4 * (std::size_t{y} * w + x);
      px[0] = c[0];
      px[1] = c[1];
      px[2] = c[2];
      px[3] = 0xFF;
    }
  }
  return out;
}

}  // namespace velmor::testing
