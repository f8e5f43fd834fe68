// The entries of the file-system service's tables: open files with their four kinds, open
// directory listings, archives, and the downloadable content the title can open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmor-core/src/services/fs/archive_id.hpp"
#include "velmor-core/src/services/host_archive/host_archive.hpp"

namespace velmor::fs {
class RomImage;
class LayeredRomFs;
}  // namespace velmor::fs

namespace velmor::core::services::fs {

// A region of a mapped game image (a RomFS, downloadable content).
struct ImageRegionFile {
  std::shared_ptr<const ::velmor::fs::RomImage> image;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// A file of a host-folder archive, opened anew for every operation.
struct HostFile {
  host_archive::HostPath path;
};

// Bytes held in memory (the code file, generated system data).
struct MemoryFile {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// A RomFS with mod folders laid over it, read from its game image.
struct LayeredFile {
  std::shared_ptr<const ::velmor::fs::LayeredRomFs> romfs;
  std::shared_ptr<const ::velmor::fs::RomImage> image;
};

using FileKind = std::variant<ImageRegionFile, HostFile, MemoryFile, LayeredFile>;

struct OpenFile {
  std::string path_text;  // what the title opened, or "romfs:/", "exefs:/.code", ...
  FileKind kind;
};

// The simulated storage device a file's transfers queue on: 1 for host files, 0 for the rest.
[[nodiscard]] inline unsigned storage_device(const OpenFile* file) {
  return file != nullptr && std::holds_alternative<HostFile>(file->kind) ? 1 : 0;
}

// A directory as it was listed at its open, and the index of the next entry to read.
struct OpenDirectory {
  std::vector<host_archive::DirEntry> entries;
  std::uint64_t position = 0;
};

struct Archive {
  std::optional<std::filesystem::path> host_folder;  // none for images and generated data
  std::optional<BinaryPath12> binary_path;           // kept for the NCCH archive only
  std::uint32_t id = 0;
};

// An installed downloadable-content title: its contents' NCCH partitions by content index.
struct DlcTitle {
  std::uint64_t title_id = 0;
  std::map<std::uint16_t, std::shared_ptr<const ::velmor::fs::RomImage>> contents;
};

}  // namespace velmor::core::services::fs
