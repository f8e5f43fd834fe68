// JPEG decoding through libjpeg for the window icon.
#include "velmor/src/app/window_icon.hpp"

// jpeglib.h needs the standard types declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <csetjmp>

namespace velmor::app {
namespace {

// Larger pictures are no icon: this bounds what a damaged header can make us allocate.
constexpr JDIMENSION MAX_SIDE = 1024;

struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jump_out(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

void stay_quiet(j_common_ptr /*info*/, int /*level*/) {}

// The body between setjmp and the last libjpeg call holds no object with a destructor, so
// that a jump out of libjpeg skips none.
bool decode(std::span<const std::uint8_t> jpeg, jpeg_decompress_struct& info, ErrorJump& errors,
            platform::sdl::Icon& icon) {
  if (setjmp(errors.jump) != 0) return false;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > MAX_SIDE ||
      info.image_height > MAX_SIDE) {
    return false;
  }
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  icon.width = info.output_width;
  icon.height = info.output_height;
  icon.rgba.resize(std::size_t{icon.width} * icon.height * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = icon.rgba.data() + std::size_t{info.output_scanline} * icon.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

std::optional<platform::sdl::Icon> decode_window_icon(std::span<const std::uint8_t> jpeg) {
  if (jpeg.empty()) return std::nullopt;
  jpeg_decompress_struct info{};
  ErrorJump errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = &jump_out;
  errors.manager.emit_message = &stay_quiet;
  platform::sdl::Icon icon;
  const bool decoded = decode(jpeg, info, errors, icon);
  jpeg_destroy_decompress(&info);
  if (!decoded) return std::nullopt;
  return icon;
}

}  // namespace velmor::app
