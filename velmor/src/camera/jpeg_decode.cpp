// JPEG decoding through libjpeg-turbo; its errors come back through setjmp with their text.
#include "velmor/src/camera/jpeg_decode.hpp"

// jpeglib.h needs the standard types declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <fmt/format.h>

#include <array>
#include <csetjmp>

namespace velmor::camera {
namespace {

struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  std::array<char, JMSG_LENGTH_MAX> text;
};

[[noreturn]] void jump_out(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorJump*>(info->err);
  (*info->err->format_message)(info, errors->text.data());
  std::longjmp(errors->jump, 1);
}

void stay_quiet(j_common_ptr /*info*/, int /*level*/) {}

enum class Outcome { Decoded, Failed, BadSides };

// The body between setjmp and the last libjpeg call holds no object with a destructor, so that
// a jump out of libjpeg skips none; the picture's buffer is sized before the first row.
Outcome decode(std::span<const std::uint8_t> jpeg, jpeg_decompress_struct& info, ErrorJump& errors,
               int channels, std::uint32_t max_side, DecodedPicture& picture) {
  if (setjmp(errors.jump) != 0) return Outcome::Failed;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  picture.width = info.image_width;
  picture.height = info.image_height;
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > max_side ||
      info.image_height > max_side) {
    return Outcome::BadSides;
  }
  info.out_color_space = channels == 4 ? JCS_EXT_RGBA : JCS_RGB;
  jpeg_start_decompress(&info);
  const std::size_t row_bytes = std::size_t{info.output_width} * static_cast<std::size_t>(channels);
  picture.width = info.output_width;
  picture.height = info.output_height;
  picture.pixels.resize(row_bytes * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.pixels.data() + std::size_t{info.output_scanline} * row_bytes;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return Outcome::Decoded;
}

}  // namespace

base::Result<DecodedPicture, std::string> decode_jpeg(std::span<const std::uint8_t> jpeg,
                                                      int channels, std::uint32_t max_side) {
  if (jpeg.empty()) return std::unexpected(std::string("it is empty"));
  jpeg_decompress_struct info{};
  ErrorJump errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = &jump_out;
  errors.manager.emit_message = &stay_quiet;
  DecodedPicture picture;
  const Outcome outcome = decode(jpeg, info, errors, channels, max_side, picture);
  jpeg_destroy_decompress(&info);
  switch (outcome) {
    case Outcome::Decoded:
      return picture;
    case Outcome::BadSides:
      return std::unexpected(fmt::format("it is {}x{}", picture.width, picture.height));
    case Outcome::Failed:
      break;
  }
  return std::unexpected(std::string(errors.text.data()));
}

}  // namespace velmor::camera
