// Opening a dump through the container readers and reading its code and RomFS files.
#include "castforge/src/rom/dump.hpp"

#include <algorithm>

#include "velmor-fs/src/blz.hpp"
#include "velmor-fs/src/exefs.hpp"
#include "velmor-fs/src/fs_error.hpp"

namespace castforge::rom {

namespace fs = velmor::fs;

velmor::base::Result<Dump, std::string> open_dump(const std::filesystem::path& path) {
  auto image = fs::GameImage::open(path);
  if (!image) return std::unexpected(image.error().message());
  const auto code =
      std::ranges::find(image->exefs.entries, std::string_view(".code"), &fs::ExeFsEntry::name);
  if (code == image->exefs.entries.end()) {
    return std::unexpected(fs::FsError::no_code_section().message());
  }
  Dump dump;
  dump.title_id = image->header.program_id;
  dump.code_set = image->exheader;
  // Offsets of a dump come from 32-bit fields in media units: the sums stay far from overflow.
  dump.code_offset = image->exefs_offset + fs::EXEFS_HEADER_SIZE + code->offset;
  dump.code_size = code->size;
  dump.image = std::move(*image);
  return dump;
}

velmor::base::Result<std::vector<std::uint8_t>, std::string> read_exefs_code(const Dump& dump) {
  const velmor::base::Bytes file = dump.image.image->bytes();
  const auto stored = velmor::base::sub_bytes(file, dump.code_offset, dump.code_size);
  if (!stored) {
    return std::unexpected(fs::FsError::out_of_bounds(dump.code_offset, file.size()).message());
  }
  if (!dump.code_set.compress_code)
    return std::vector<std::uint8_t>(stored->begin(), stored->end());
  auto code = fs::blz_decompress(*stored);
  if (!code) return std::unexpected(code.error().message());
  return std::move(*code);
}

velmor::base::Result<fs::RomfsFileEntry, std::string> find_romfs_file(const Dump& dump,
                                                                      std::string_view path) {
  std::string joined;
  for (std::string_view rest = path; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  const auto missing = [path] { return fs::FsError::path_not_found(std::string(path)).message(); };
  if (joined.empty() || !dump.image.romfs) return std::unexpected(missing());
  auto found = dump.image.romfs->find_file(joined);
  if (!found) return std::unexpected(missing());
  return std::move(*found);
}

std::optional<velmor::base::Bytes> romfs_file_bytes(const Dump& dump,
                                                    const fs::RomfsFileEntry& file) {
  if (!dump.image.romfs) return std::nullopt;
  return dump.image.romfs->file_data(dump.image.image->bytes(), file);
}

}  // namespace castforge::rom
