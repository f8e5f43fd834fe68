// The saved form of the file-system service's open files: each names its source by position in
// the running game's two image lists, or by its path inside the storage folder, so a load can
// rebuild it against the game and storage folder that load it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/fs/open_file.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

struct Fs;

// Room the open-file list reserves before its entries arrive.
inline constexpr std::size_t SAVED_OPEN_FILE_RESERVATION = 16384;

// The game's mounted images, compared by identity. `images`: the base image, the update's, then
// each downloadable-content title's contents in title and content-index order. `layered`: the
// base's layered RomFS, then the update's. Absent members are left out.
struct GameImages {
  std::vector<std::shared_ptr<const ::velmor::fs::RomImage>> images;
  std::vector<std::shared_ptr<const ::velmor::fs::LayeredRomFs>> layered;
};

[[nodiscard]] GameImages game_images(const System& system);

// Where a saved open file's bytes come from; the variants in their saved index order.
struct SavedFileSource {
  struct ImageRange {
    std::uint32_t image = 0;  // in GameImages::images
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend bool operator==(const ImageRange&, const ImageRange&) = default;
  };
  // A file of a host-folder archive, relative to the storage folder ('/'-separated pieces).
  struct HostFile {
    std::vector<std::string> pieces;
    friend bool operator==(const HostFile&, const HostFile&) = default;
  };
  struct Bytes {
    std::vector<std::uint8_t> data;
    friend bool operator==(const Bytes&, const Bytes&) = default;
  };
  struct LayeredFile {
    std::uint32_t romfs = 0;  // in GameImages::layered
    std::uint32_t image = 0;  // in GameImages::images
    friend bool operator==(const LayeredFile&, const LayeredFile&) = default;
  };

  std::variant<ImageRange, HostFile, Bytes, LayeredFile> value;
  friend bool operator==(const SavedFileSource&, const SavedFileSource&) = default;
};

struct SavedOpenFile {
  std::string name;  // what the file was opened under
  SavedFileSource source;
  friend bool operator==(const SavedOpenFile&, const SavedOpenFile&) = default;
};

using SavedOpenFiles = std::vector<std::pair<std::uint32_t, SavedOpenFile>>;

// Fails with "the open file {} reads from no image of the game's" for an image or layered
// RomFS not in the lists, and with a message for a host file outside `storage_root`.
[[nodiscard]] base::Result<SavedOpenFile, std::string> to_saved_open_file(
    const fs::OpenFile& file, const GameImages& images, const std::filesystem::path& storage_root);
// Host files come back below `storage_root`, walked piece by piece from it. Fails with "an open
// file of the state reads from no image of the game's" for an index outside its list.
[[nodiscard]] base::Result<fs::OpenFile, std::string> from_saved_open_file(
    const SavedOpenFile& saved, const GameImages& images,
    const std::filesystem::path& storage_root);

// The service's whole table, in file-id order; the first failing entry ends it.
[[nodiscard]] base::Result<SavedOpenFiles, std::string> saved_open_files(const Fs& fs,
                                                                         const GameImages& images);
// A new table from the saved list, in list order: a later entry replaces an earlier one with
// the same id. The first failing entry ends it.
[[nodiscard]] base::Result<std::map<std::uint32_t, fs::OpenFile>, std::string> restored_open_files(
    const SavedOpenFiles& saved, const GameImages& images,
    const std::filesystem::path& storage_root);

// The count, then each id, name, variant index and variant fields. Fails with 13 for a host
// file piece that is not valid UTF-8.
[[nodiscard]] base::Status<base::WireError> write_saved_open_files(base::WireWriter& w,
                                                                   const SavedOpenFiles& files);
// A host file piece that could leave the storage folder, or a variant index above 3, is
// refused (14).
[[nodiscard]] base::Result<SavedOpenFiles, base::WireError> read_saved_open_files(
    base::WireReader& r);

}  // namespace velmor::core::services
