// Files of the test-built titles: bytes, compiled images, libraries.
#include "testing/title_files/title_files.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>

#include "castforge/src/build/build_driver.hpp"
#include "velmor-aot/src/runtime/aot_cache.hpp"
#include "velmor-aot/src/x64/driver.hpp"
#include "velmor-fs/src/exheader.hpp"

namespace velmor::testing::titles {

bool write(const std::filesystem::path& path, const Bytes& bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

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

bool build_library(const std::filesystem::path& dump, const std::filesystem::path& folder) {
  castforge::build::BuildOptions options;
  options.compiler = castforge::compile::CCompiler{"gcc", {}};
  options.output_dir = folder;
  if (auto built = castforge::build::build_rurodiriro_library(dump, options, {}); !built) {
    fmt::print(stderr, "cannot build {}: {}\n", dump.string(), built.error());
    return false;
  }
  return true;
}

}  // namespace velmor::testing::titles
