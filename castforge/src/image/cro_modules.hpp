// The title's module files found in its RomFS and parsed, each from the caller's replacement
// when it has one, and its static.crs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "castforge/src/cro/cro_file.hpp"
#include "castforge/src/image/patched_inputs.hpp"
#include "castforge/src/rom/dump.hpp"
#include "velmor-fs/src/romfs.hpp"

namespace castforge::image {

struct CroFile {
  std::string path;  // "dir/name", the name alone in the root
  velmor::fs::RomfsFileEntry entry;
};

struct LoadedCro {
  cro::CroInfo info;
  std::vector<std::uint8_t> bytes;
};

// Appends every file under the directory whose name ends in ".cro" in any case, depth first,
// a directory's files before its subdirectories. A chain that loops or leads back to a
// directory already walked ends the walk.
void find_cro_files(const velmor::fs::RomFs& romfs, const velmor::fs::RomfsDirEntry& dir,
                    const std::string& prefix, std::vector<CroFile>& files);

// The lookup's bytes for the path when it gives some, else the dump's; nothing when they
// cannot be read or do not parse (a replacement that does not parse is not replaced by the
// dump's copy).
[[nodiscard]] std::optional<LoadedCro> load_cro_file(const CroFile& file, const RomfsLookup& lookup,
                                                     const rom::Dump& dump);

// Every module file found that reads and parses, in the order found.
[[nodiscard]] std::vector<LoadedCro> load_cro_modules(const rom::Dump& dump,
                                                      const RomfsLookup& lookup);

// The root's static.crs, asked of the lookup only when the RomFS holds it.
[[nodiscard]] std::optional<cro::CroInfo> read_static_crs(const rom::Dump& dump,
                                                          const RomfsLookup& lookup);

}  // namespace castforge::image
