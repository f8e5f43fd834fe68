// Dumps of translated vertex programs: plain writes, nothing reported.
#include "velmor-vulkan/src/renderer/glsl_dump.hpp"

#include <fmt/format.h>

#include <fstream>
#include <system_error>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/switches.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Writes a translated vertex program as two files with one stem, the GLSL text and the program's
// words. Both go through this helper, which replaces an older file of the same name and drops
// stream errors.
void write_dump_file(const std::filesystem::path& path, base::Bytes bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::optional<std::filesystem::path> glsl_dump_folder() {
  auto folder = base::env_path("VELMOR_DUMP_GLSL");
  // An empty path would otherwise put the dumps in the working directory.
  if (folder && folder->empty()) return std::nullopt;
  return folder;
}

void dump_glsl(const std::filesystem::path& folder, const ProgramKey& key, std::string_view glsl,
               std::span<const std::uint32_t> program_words) {
  // With an error code, create_directories does not throw on a file system error; the writes then
  // simply fail.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string stem = fmt::format("{:016X}_{}", key.reach_hash, key.entry_point);
  write_dump_file(folder / (stem + ".vert"),
                  {reinterpret_cast<const std::uint8_t*>(glsl.data()), glsl.size()});
  // Each word takes four bytes, so word 2 starts at byte 8.
  std::vector<std::uint8_t> words(4 * program_words.size());
  for (std::size_t i = 0; i < program_words.size(); ++i) {
    base::store_le<std::uint32_t>(words.data() + 4 * i, program_words[i]);
  }
  write_dump_file(folder / (stem + ".bin"), words);
}

}  // namespace velmor::vulkan::renderer
