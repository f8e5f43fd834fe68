// Files of the test-built titles: bytes, compiled images, libraries.
#include "testing/title_files/title_files.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>

#include "castforge/src/build/build_driver.hpp"
#include "velmor-aot/src/runtime/aot_cache.hpp"
#include "velmor-aot/src/x64/driver.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-fs/src/exheader.hpp"

namespace velmor::testing::titles {

// `size` may be less than the whole, which is how a cut-off title is made, but must not exceed
// bytes.size(). An existing file is replaced; a missing folder is not created and makes the write
// fail.
bool write(const std::filesystem::path& path, const Bytes& bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// The title supplies only its extended header, the 0x400 bytes from 0x200 to 0x600, so its image
// must be at least 0x600 bytes long. The code comes separately and must be the code the title was
// built from. False when the header does not parse or the image cannot be saved.
bool write_compiled(const std::filesystem::path& path, const NcchImage& title,
                    const base::Bytes& code, std::uint64_t title_id) {
  // The extended header follows the 0x200-byte NCCH header.
  auto exheader =
      fs::ExHeader::parse(base::Bytes(title.bytes.begin() + 0x200, title.bytes.begin() + 0x600));
  if (!exheader) return false;
  aot::x64::CompileRequest request;
  request.title_id = title_id;
  request.code_set = *exheader;
  request.code = code;
  return aot::runtime::save_aot_cache(path, aot::x64::compile_aot_image(request)).has_value();
}

namespace {

constexpr std::uint64_t PAGE = 0x1000;

// Rounds up to whole pages: 0 stays 0, 0x1000 stays 0x1000, and 0x1001 becomes 0x2000.
std::uint64_t pages_of(std::uint64_t bytes) {
  return (bytes + PAGE - 1) / PAGE * PAGE;
}

}  // namespace

Bytes kernel_title_code(const base::Bytes& image, std::uint32_t kernel, std::uint32_t rounds) {
  Bytes code(image.begin(), image.end());
  // The image starts with its .text and .rodata sizes after its first word.
  if (code.size() < 12) return {};
  // .data starts after the page-aligned .text and .rodata: sizes 0x1234 and 0x10 give 0x2000 +
  // 0x1000 = 0x3000. The sum is 64-bit, so two large 32-bit sizes cannot wrap it past the check
  // below.
  const std::uint64_t data = pages_of(base::load_le<std::uint32_t>(code.data() + 4)) +
                             pages_of(base::load_le<std::uint32_t>(code.data() + 8));
  // Both words, 8 bytes, must lie within the image before they are overwritten.
  if (code.size() < data + 8) return {};
  base::store_le(code.data() + data, kernel);
  base::store_le(code.data() + data + 4, rounds);
  return code;
}

bool build_library(const std::filesystem::path& dump, const std::filesystem::path& folder) {
  castforge::build::BuildOptions options;
  options.compiler = castforge::compile::CCompiler{"gcc", {}};
  options.output_dir = folder;
  // The reason for a failure goes to stderr here, because the caller gets only false.
  if (auto built = castforge::build::build_rurodiriro_library(dump, options, {}); !built) {
    fmt::print(stderr, "cannot build {}: {}\n", dump.string(), built.error());
    return false;
  }
  return true;
}

}  // namespace velmor::testing::titles
