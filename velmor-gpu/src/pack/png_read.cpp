// PNG reading through libpng from a stdio stream with an 8 KiB buffer. The header is read and
// its sides checked before any row is allocated, since pack pictures come from downloads;
// libpng's errors come back through setjmp as the text it gives.
#include "velmor-gpu/src/pack/png_read.hpp"

#include <fmt/format.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace velmor::gpu::pack {
namespace {

constexpr std::size_t PNG_READ_BUFFER = 8192;
// What libpng may allocate for one chunk.
constexpr png_alloc_size_t PNG_CHUNK_MEMORY_MAX = png_alloc_size_t{1} << 30;

struct PngReadErrors {
  std::jmp_buf jump{};
  std::string text;
};

[[noreturn]] void png_read_failed(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngReadErrors*>(png_get_error_ptr(png));
  errors->text = message;
  std::longjmp(errors->jump, 1);
}

void png_read_warned(png_structp /*png*/, png_const_charp /*message*/) {}

struct PngReadFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// What the decoder gives: the rows one after another, `row_bytes` each.
struct DecodedRows {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colour_type = 0;
  std::size_t row_bytes = 0;
  std::vector<std::uint8_t> bytes;
};

enum class DecodeEnd { Done, Failed, BadSize, TooBig };

// Room for the rows and a pointer to each; kept out of line from the frame that libpng leaves
// through longjmp.
[[gnu::noinline]] void allocate_rows(DecodedRows& out, std::vector<png_bytep>& rows) {
  out.bytes.resize(out.row_bytes * out.height);
  rows.resize(out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) rows[y] = out.bytes.data() + y * out.row_bytes;
}

// Decodes into `out`; on Failed, `errors.text` holds libpng's text. Nothing with a destructor
// lives on this frame, since libpng leaves it through longjmp.
DecodeEnd decode_png(std::FILE* file, DecodedRows& out, std::vector<png_bytep>& rows,
                     PngReadErrors& errors) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, png_read_failed, png_read_warned);
  if (png == nullptr) return DecodeEnd::Failed;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return DecodeEnd::Failed;
  }
  if (setjmp(errors.jump) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return DecodeEnd::Failed;
  }
  png_init_io(png, file);
  png_set_chunk_malloc_max(png, PNG_CHUNK_MEMORY_MAX);
  // libpng's own side limits stay above ours, so that the size check below gives its text.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(png, info);

  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  if (out.width < 1 || out.width > PACK_PICTURE_SIDE_MAX || out.height < 1 ||
      out.height > PACK_PICTURE_SIDE_MAX) {
    png_destroy_read_struct(&png, &info, nullptr);
    return DecodeEnd::BadSize;
  }
  png_set_palette_to_rgb(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  out.colour_type = png_get_color_type(png, info);
  out.row_bytes = png_get_rowbytes(png, info);
  if (out.row_bytes > std::numeric_limits<std::size_t>::max() / out.height) {
    png_destroy_read_struct(&png, &info, nullptr);
    return DecodeEnd::TooBig;
  }
  allocate_rows(out, rows);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return DecodeEnd::Done;
}

// One row of the decoder's samples as RGBA8.
void convert_row(const std::uint8_t* source, std::uint8_t* out, std::uint32_t width,
                 int colour_type) {
  for (std::uint32_t x = 0; x < width; ++x, out += 4) {
    switch (colour_type) {
      case PNG_COLOR_TYPE_GRAY:
        out[0] = out[1] = out[2] = source[x];
        out[3] = 255;
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        out[0] = out[1] = out[2] = source[x * 2];
        out[3] = source[x * 2 + 1];
        break;
      case PNG_COLOR_TYPE_RGB:
        out[0] = source[x * 3];
        out[1] = source[x * 3 + 1];
        out[2] = source[x * 3 + 2];
        out[3] = 255;
        break;
      default:  // RGBA
        for (int c = 0; c < 4; ++c) out[c] = source[x * 4 + c];
        break;
    }
  }
}

base::Result<RgbaPicture, std::string> read_png_stream(std::FILE* file, bool flip) {
  DecodedRows decoded;
  std::vector<png_bytep> rows;
  PngReadErrors errors;
  switch (decode_png(file, decoded, rows, errors)) {
    case DecodeEnd::Done:
      break;
    case DecodeEnd::Failed:
      return std::unexpected(errors.text.empty() ? std::string("libpng could not start")
                                                 : std::move(errors.text));
    case DecodeEnd::BadSize:
      return std::unexpected(fmt::format("it is {}x{}", decoded.width, decoded.height));
    case DecodeEnd::TooBig:
      return std::unexpected(std::string("it is too big"));
  }
  rows = {};

  const std::uint32_t width = decoded.width;
  const std::uint32_t height = decoded.height;
  if (std::size_t{width} > std::numeric_limits<std::size_t>::max() / 4 / height) {
    return std::unexpected(std::string("it is too big"));
  }
  const std::size_t out_row = std::size_t{width} * 4;
  switch (decoded.colour_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGBA:
      break;
    case PNG_COLOR_TYPE_PALETTE:
      return std::unexpected(std::string("its palette was not expanded"));
    default:
      return std::unexpected(fmt::format("its colour type {} is not known", decoded.colour_type));
  }

  RgbaPicture picture{width, height, {}};
  if (decoded.colour_type == PNG_COLOR_TYPE_RGBA && decoded.row_bytes == out_row && !flip) {
    picture.pixels = std::move(decoded.bytes);
    picture.pixels.resize(out_row * height);
    return picture;
  }
  picture.pixels.resize(out_row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t from = flip ? height - 1 - y : y;
    convert_row(decoded.bytes.data() + from * decoded.row_bytes,
                picture.pixels.data() + y * out_row, width, decoded.colour_type);
  }
  return picture;
}

}  // namespace

base::Result<RgbaPicture, std::string> read_png_picture(const std::filesystem::path& path,
                                                        bool flip) {
  std::unique_ptr<std::FILE, PngReadFileCloser> file(std::fopen(path.c_str(), "rbe"));
  if (!file) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::vector<char> buffer(PNG_READ_BUFFER);
  std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());
  return read_png_stream(file.get(), flip);
}

base::Result<RgbaPicture, std::string> read_png_bytes(std::span<const std::uint8_t> bytes,
                                                      bool flip) {
  if (bytes.empty()) return std::unexpected(std::string("it is empty"));
  // fmemopen reads the buffer in place; "r" never writes to it.
  std::unique_ptr<std::FILE, PngReadFileCloser> file(
      fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "r"));
  if (!file) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  return read_png_stream(file.get(), flip);
}

}  // namespace velmor::gpu::pack
