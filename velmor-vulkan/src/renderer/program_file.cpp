// Program files written and read field by field.
#include "velmor-vulkan/src/renderer/program_file.hpp"

#include <fmt/format.h>

#include "velmor-base/src/text.hpp"
#include "velmor-gpu/src/shader/glsl/spirv_validation.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Turns a translated program into one flat little-endian byte string and back. The writer and the
// parser share the two offsets here, so the layout changes for both at once. Reading goes from the
// name check through an open and a full read to the parser, and a failure at any step gives no
// program, with no reason reported. The key comes from the contents, never from the file name.
constexpr std::uint64_t TEXT_LENGTH_AT = PROGRAM_KEY_BYTES;
constexpr std::uint64_t TEXT_AT = TEXT_LENGTH_AT + 4;

}  // namespace

std::string program_file_name(const ProgramKey& key) {
  return fmt::format("{:016X}-{}-{:016X}.spv", key.reach_hash, key.entry_point,
                     semantics_hash(key));
}

bool is_program_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  return name.substr(dot + 1) == "spv";
}

std::vector<std::uint8_t> program_file_bytes(const ProgramKey& key, std::string_view glsl,
                                             std::span<const std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  out.reserve(TEXT_AT + glsl.size() + 4 * words.size());
  append_program_key(out, key);
  // The key fills the bytes up to the length field; this adds the four bytes that the next store
  // fills in.
  out.resize(TEXT_AT);
  base::store_le<std::uint32_t>(out.data() + TEXT_LENGTH_AT,
                                static_cast<std::uint32_t>(glsl.size()));
  out.insert(out.end(), glsl.begin(), glsl.end());
  std::size_t at = out.size();
  out.resize(at + 4 * words.size());
  for (const std::uint32_t word : words) {
    base::store_le<std::uint32_t>(out.data() + at, word);
    at += 4;
  }
  return out;
}

std::optional<StoredProgram> parse_program_file(base::Bytes bytes) {
  const auto key = read_program_key(bytes);
  const auto length = base::read_le<std::uint32_t>(bytes, TEXT_LENGTH_AT);
  if (!key || !length) return std::nullopt;
  const auto text = base::sub_bytes(bytes, TEXT_AT, *length);
  if (!text) return std::nullopt;
  const std::string_view glsl(reinterpret_cast<const char*>(text->data()), text->size());
  if (!base::is_valid_utf8(glsl)) return std::nullopt;
  // The text was found inside the bytes just above, so this start cannot lie past their end. The
  // rest carries no length of its own, so extra trailing bytes count as code.
  const base::Bytes code = bytes.subspan(TEXT_AT + *length);
  if (code.empty() || code.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint32_t> words(code.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = base::load_le<std::uint32_t>(code.data() + 4 * i);
  }
  if (!gpu::shader::glsl::validate_spirv(words, "a stored program")) return std::nullopt;
  return StoredProgram{.glsl = std::string(glsl), .words = std::move(words), .key = *key};
}

std::optional<StoredProgram> read_program_file(const base::FolderEntry& entry) {
  if (!is_program_file_name(entry.name)) return std::nullopt;
  auto file = base::RegularFile::open(entry.path);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size()));
  // A file that shrank after it was opened reads short and is refused.
  if (file->pread_full(0, bytes) != bytes.size()) return std::nullopt;
  return parse_program_file(bytes);
}

}  // namespace velmor::vulkan::renderer
