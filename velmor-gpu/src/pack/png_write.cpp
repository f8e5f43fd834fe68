// PNG writing through libpng into a stdio stream with an 8 KiB buffer; libpng's errors come back
// through setjmp as the text it gives.
#include "velmor-gpu/src/pack/png_write.hpp"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

namespace velmor::gpu::pack {
namespace {

// Encodes rows pulled from a callback as an 8-bit RGBA PNG, into a file or a byte vector. Both
// public functions own the row buffers and the error record and lend them to encode_png, which
// drives libpng and turns its longjmp into a false return. The file form then flushes, closes and
// renames its temporary, in that order, and unlinks it if any step failed.
constexpr std::size_t PNG_WRITE_BUFFER = 8192;

struct PngWriteErrors {
  std::jmp_buf jump{};
  std::string text;
};

// libpng requires that its error handler not return. The message is copied before the jump, since
// it may lie in a frame the jump discards.
[[noreturn]] void png_write_failed(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngWriteErrors*>(png_get_error_ptr(png));
  errors->text = message;
  std::longjmp(errors->jump, 1);
}

// Given in place of a null handler, with which libpng would print warnings to stderr.
void png_write_warned(png_structp /*png*/, png_const_charp /*message*/) {}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

struct PngFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Where the encoder writes: a stdio stream, else a byte list.
struct PngSink {
  std::FILE* file = nullptr;
  std::vector<std::uint8_t>* memory = nullptr;
};

void png_write_to_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Nothing is buffered here, but a null flush would make libpng fall back to its stdio one, which
// takes the io pointer for a FILE.
void png_flush_memory(png_structp /*png*/) {}

// Encodes into the sink; the error's text or nothing. Kept apart from anything with a destructor
// on the stack, since libpng leaves it through longjmp.
bool encode_png(PngSink sink, std::uint32_t width, std::uint32_t height, const PngRowSource& rows,
                std::vector<std::uint32_t>& texels, std::vector<png_byte>& row_bytes,
                PngWriteErrors& errors) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, png_write_failed, png_write_warned);
  if (png == nullptr) {
    errors.text = "libpng could not start";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    errors.text = "libpng could not start";
    return false;
  }
  // Set once both structs exist, so that the cleanup can free both; libpng errors from the calls
  // below land here.
  if (setjmp(errors.jump) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (sink.file != nullptr) {
    png_init_io(png, sink.file);
  } else {
    png_set_write_fn(png, sink.memory, png_write_to_memory, png_flush_memory);
  }
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows(y, texels);
    // Shifts put red first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
    for (std::size_t x = 0; x < texels.size(); ++x) {
      for (int c = 0; c < 4; ++c)
        row_bytes[x * 4 + c] = static_cast<png_byte>(texels[x] >> (c * 8));
    }
    png_write_row(png, row_bytes.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

base::Status<std::string> write_png_rgba(const std::filesystem::path& path, std::uint32_t width,
                                         std::uint32_t height, const PngRowSource& rows) {
  std::filesystem::path temp = path;
  // Appends to the name, p.png to p.png.tmp, so the temporary shares the target's folder and the
  // rename stays within it.
  temp += ".tmp";
  // A link in the temporary's place is not written through.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::unique_ptr<std::FILE, PngFileCloser> file(::fdopen(fd, "wb"));
  if (!file) {
    // Saved first, since close and unlink may change errno.
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(error));
  }
  std::vector<char> buffer(PNG_WRITE_BUFFER);
  // Must precede any output on the stream, and the buffer has to last until the fclose below.
  std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());

  std::vector<std::uint32_t> texels(width);
  std::vector<png_byte> row_bytes(std::size_t{width} * 4);
  PngWriteErrors errors;
  bool ok = encode_png({.file = file.get()}, width, height, rows, texels, row_bytes, errors);
  // The last bytes may still sit in the stdio buffer after encoding, so a full disk can first show
  // here.
  if (ok && (std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0)) {
    ok = false;
    errors.text = errno_text(errno);
  }
  // release() keeps the deleter from closing the stream twice. It is closed even after a failure,
  // but an earlier error's text is kept.
  if (std::fclose(file.release()) != 0 && ok) {
    ok = false;
    errors.text = errno_text(errno);
  }
  // Reached with success only once the closed file is complete; rename replaces an existing target
  // in one step.
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    errors.text = errno_text(errno);
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return std::unexpected(errors.text);
  }
  return {};
}

base::Result<std::vector<std::uint8_t>, std::string> encode_png_rgba(std::uint32_t width,
                                                                     std::uint32_t height,
                                                                     const PngRowSource& rows) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint32_t> texels(width);
  std::vector<png_byte> row_bytes(std::size_t{width} * 4);
  PngWriteErrors errors;
  // On failure the bytes gathered so far are dropped with the vector.
  if (!encode_png({.memory = &out}, width, height, rows, texels, row_bytes, errors)) {
    return std::unexpected(errors.text);
  }
  return out;
}

}  // namespace velmor::gpu::pack
