// The LZ11 decoder: literals and back-references of three forms, copied byte by byte since a
// reference may overlap the output it repeats.
#include "velmor/src/hud_rom_assets/lz11.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmor::hud_rom_assets {
namespace {

// Unpacks LZ11 streams and fetches files out of a RomFS image. The reader checks that the file's
// whole range lies inside the image, copies it, and passes the copy to the decoder when its first
// byte is the magic; other content comes back as stored. The decoder leaves that byte to its
// caller and looks only at the sizes and what follows. Failures travel as text, and the reader
// puts the path in front of the decoder's message.
constexpr std::uint8_t LZ11_MAGIC = 0x11;

using Decoded = base::Result<std::vector<std::uint8_t>, std::string>;

Decoded lz11_fail(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace

Decoded decode_lz11(std::span<const std::uint8_t> in) {
  if (in.size() < 4) return lz11_fail("not an LZ11 stream");
  // Little-endian, 24 bits: 0x13, 0x01, 0x00 is 275. Zero means that a 32-bit size follows in
  // bytes 4 to 7.
  std::uint32_t size = in[1] | (std::uint32_t{in[2]} << 8) | (std::uint32_t{in[3]} << 16);
  std::size_t at = 4;
  if (size == 0) {
    if (in.size() < 8) return lz11_fail("truncated LZ11 extended header");
    size = in[4] | (std::uint32_t{in[5]} << 8) | (std::uint32_t{in[6]} << 16) |
           (std::uint32_t{in[7]} << 24);
    // Must come before the reserve, or a few header bytes could ask for almost 4 GiB. The 24-bit
    // form cannot reach the cap.
    if (size > LZ11_SIZE_CAP) {
      return lz11_fail(fmt::format("LZ11 output size {} exceeds safety cap", size));
    }
    at = 8;
  }
  std::vector<std::uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    if (at >= in.size()) return lz11_fail("unexpected EOF reading LZ11 flags");
    const std::uint8_t flags = in[at++];
    for (int bit = 7; bit >= 0 && out.size() < size; --bit) {
      if ((flags & (1U << bit)) == 0) {
        if (at >= in.size()) return lz11_fail("unexpected EOF reading LZ11 literal");
        out.push_back(in[at++]);
        continue;
      }
      if (at >= in.size()) return lz11_fail("unexpected EOF reading LZ11 back-reference");
      const std::uint32_t b0 = in[at];
      std::uint32_t length = 0;
      std::uint32_t distance = 0;
      switch (b0 >> 4) {
        case 0:
          if (in.size() - at < 3) return lz11_fail("truncated LZ11 3-byte back-reference");
          // The three forms continue one another: 2 bytes give lengths 3 to 16, 3 bytes 17 to 272,
          // 4 bytes 273 to 65808.
          length = (((b0 & 0xF) << 4) | (std::uint32_t{in[at + 1]} >> 4)) + 0x11;
          distance = (((std::uint32_t{in[at + 1]} & 0xF) << 8) | in[at + 2]) + 1;
          at += 3;
          break;
        case 1:
          if (in.size() - at < 4) return lz11_fail("truncated LZ11 4-byte back-reference");
          length = (((b0 & 0xF) << 12) | (std::uint32_t{in[at + 1]} << 4) |
                    (std::uint32_t{in[at + 2]} >> 4)) +
                   0x111;
          distance = (((std::uint32_t{in[at + 2]} & 0xF) << 8) | in[at + 3]) + 1;
          at += 4;
          break;
        default:
          if (in.size() - at < 2) return lz11_fail("truncated LZ11 2-byte back-reference");
          length = (b0 >> 4) + 1;
          distance = (((b0 & 0xF) << 8) | in[at + 1]) + 1;
          at += 2;
          break;
      }
      // Distance 1 is the last byte written, so anything above out.size() would read before the
      // start.
      if (distance > out.size()) {
        return lz11_fail(
            fmt::format("invalid LZ11 back-reference disp={} at out_len={}", distance, out.size()));
      }
      for (std::uint32_t i = 0; i < length && out.size() < size; ++i) {
        // The size grows with each push, so the source moves along too: distance 2 after "xy"
        // yields "xyxy".
        out.push_back(out[out.size() - distance]);
      }
    }
  }
  return out;
}

Decoded read_romfs_file_lz11(std::span<const std::uint8_t> image, const fs::RomFs& romfs,
                             std::string_view path) {
  auto file = romfs.find_file(path);
  if (!file) {
    return lz11_fail(fmt::format("RomFS lookup failed for {}: {}", path, file.error().message()));
  }
  // A position that overflows lies past the end.
  const std::uint64_t position = romfs.data_position(*file).value_or(UINT64_MAX);
  // Guarded because the unsigned subtraction would wrap for a position past the end.
  const std::uint64_t left = position < image.size() ? image.size() - position : 0;
  const std::uint64_t got = std::min(file->data_size, left);
  if (got < file->data_size) {
    return lz11_fail(
        fmt::format("short read for RomFS file {}: got {}/{} bytes", path, got, file->data_size));
  }
  // Returns before data[0], which an empty file does not have.
  if (got == 0) return std::vector<std::uint8_t>{};
  const auto first = image.begin() + static_cast<std::ptrdiff_t>(position);
  std::vector<std::uint8_t> data(first, first + static_cast<std::ptrdiff_t>(got));
  if (data[0] != LZ11_MAGIC) return data;
  auto decoded = decode_lz11(data);
  if (!decoded) {
    return lz11_fail(fmt::format("LZ11 decode failed for {}: {}", path, decoded.error()));
  }
  return decoded;
}

}  // namespace velmor::hud_rom_assets
