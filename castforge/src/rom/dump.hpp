// The game dump a build reads: its executable partition opened by the container readers, where
// its ExeFS code lies, and lookups of its RomFS files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/exheader.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/romfs.hpp"

namespace castforge::rom {

// The extended header's code-set information: segment addresses, page counts and sizes, and
// whether the code is compressed.
using CodeSetInfo = velmor::fs::ExHeader;

struct Dump {
  velmor::fs::GameImage image;
  std::uint64_t title_id = 0;
  CodeSetInfo code_set;
  std::uint64_t code_offset = 0;  // absolute, of the ExeFS ".code" data
  std::uint64_t code_size = 0;    // as stored, compressed or not
};

// Opens the dump as the loader does, with its refusals, and finds its ExeFS ".code" (name
// compared exactly). The error is the readers' text.
[[nodiscard]] velmor::base::Result<Dump, std::string> open_dump(const std::filesystem::path& path);

// The executable's code, decompressed when the code set says it is compressed.
[[nodiscard]] velmor::base::Result<std::vector<std::uint8_t>, std::string> read_exefs_code(
    const Dump& dump);

// The file at a '/'-separated path of the RomFS, ASCII letters compared without case; empty
// segments are dropped, so "/a.cro" and "a//b" name "a.cro" and "a/b".
[[nodiscard]] velmor::base::Result<velmor::fs::RomfsFileEntry, std::string> find_romfs_file(
    const Dump& dump, std::string_view path);

// A RomFS file's bytes in the dump; nothing when they do not lie wholly inside it.
[[nodiscard]] std::optional<velmor::base::Bytes> romfs_file_bytes(
    const Dump& dump, const velmor::fs::RomfsFileEntry& file);

}  // namespace castforge::rom
