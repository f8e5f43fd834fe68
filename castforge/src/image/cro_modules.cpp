// Walking the RomFS for module files and parsing them.
#include "castforge/src/image/cro_modules.hpp"

#include <algorithm>
#include <ranges>

#include "velmor-base/src/text.hpp"

namespace castforge::image {
namespace {

namespace fs = velmor::fs;

// Collects the files of a RomFS tree whose names end in .cro, in either case, and keeps those that
// parse as modules. load_cro_modules runs find_cro_files from the root, then gives each result to
// load_cro_file, which asks the optional lookup for replacement bytes before it reads the dump. A
// file that cannot be read or parsed is left out and the rest go on. read_static_crs does the same
// for one named file, but asks the lookup only if the dump has that file.
bool is_cro_name(std::string_view name) {
  return name.size() >= 4 && velmor::base::ascii_iequals(name.substr(name.size() - 4), ".cro");
}

std::optional<LoadedCro> parse_loaded(std::vector<std::uint8_t> bytes) {
  auto info = cro::parse_cro(bytes);
  if (!info) return std::nullopt;
  return LoadedCro{std::move(*info), std::move(bytes)};
}

}  // namespace

// Walks depth first with its own stack, taking the files of a directory before its subdirectories.
// A refused visit or an unreadable listing ends the whole walk, and `files` keeps what was added
// until then.
void find_cro_files(const fs::RomFs& romfs, const fs::RomfsDirEntry& dir, const std::string& prefix,
                    std::vector<CroFile>& files) {
  auto visits = fs::RomfsVisits::directories(romfs);
  if (!visits.visit(dir.offset)) return;
  std::vector<std::pair<fs::RomfsDirEntry, std::string>> stack{{dir, prefix}};
  while (!stack.empty()) {
    auto [at, path] = std::move(stack.back());
    stack.pop_back();
    const auto in_dir = romfs.files_in(at);
    if (!in_dir) return;
    for (const fs::RomfsFileEntry& f : *in_dir) {
      if (is_cro_name(f.name)) files.push_back({path.empty() ? f.name : path + "/" + f.name, f});
    }
    auto subdirs = romfs.dirs_in(at);
    if (!subdirs) return;
    for (const fs::RomfsDirEntry& d : *subdirs) {
      if (!visits.visit(d.offset)) return;
    }
    // Pushed last to first, so the first subdirectory is walked next.
    for (fs::RomfsDirEntry& d : std::views::reverse(*subdirs)) {
      // No slash is added when either part is empty, so a directory "a" under an empty prefix
      // stays "a" and "b" inside it becomes "a/b". This has to be built before the entry is moved
      // onto the stack.
      std::string inner = path.empty() || d.name.empty() ? path + d.name : path + "/" + d.name;
      stack.emplace_back(std::move(d), std::move(inner));
    }
  }
}

std::optional<LoadedCro> load_cro_file(const CroFile& file, const RomfsLookup& lookup,
                                       const rom::Dump& dump) {
  if (lookup) {
    // A replacement that does not parse gives nothing; the dump's own file is not tried in its
    // place.
    if (auto replaced = lookup(file.path)) return parse_loaded(std::move(*replaced));
  }
  const auto bytes = rom::romfs_file_bytes(dump, file.entry);
  if (!bytes) return std::nullopt;
  return parse_loaded({bytes->begin(), bytes->end()});
}

std::vector<LoadedCro> load_cro_modules(const rom::Dump& dump, const RomfsLookup& lookup) {
  std::vector<LoadedCro> modules;
  if (!dump.image.romfs) return modules;
  const auto root = dump.image.romfs->root();
  if (!root) return modules;
  std::vector<CroFile> files;
  find_cro_files(*dump.image.romfs, *root, {}, files);
  for (const CroFile& file : files) {
    if (auto loaded = load_cro_file(file, lookup, dump)) modules.push_back(std::move(*loaded));
  }
  return modules;
}

std::optional<cro::CroInfo> read_static_crs(const rom::Dump& dump, const RomfsLookup& lookup) {
  constexpr std::string_view STATIC_CRS = "static.crs";
  const auto found = rom::find_romfs_file(dump, STATIC_CRS);
  if (!found) return std::nullopt;
  if (lookup) {
    if (auto replaced = lookup(STATIC_CRS)) return cro::parse_cro(*replaced);
  }
  const auto bytes = rom::romfs_file_bytes(dump, *found);
  if (!bytes) return std::nullopt;
  return cro::parse_cro(*bytes);
}

}  // namespace castforge::image
