// Walking the update's RomFS and the mod overlays for the module files they change.
#include "velmor/src/recompile/changed_modules.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "velmor-base/src/text.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/layered.hpp"
#include "velmor-fs/src/romfs.hpp"
#include "velmor/src/app/helpers.hpp"

namespace velmor::recompile {
namespace {

using FileVisitor = std::function<void(const std::string& path, const fs::RomfsFileEntry& file)>;

// The root's path is empty, so its files get bare names ("static.crs") and deeper ones get
// "modules/a.cro". A leading slash would break the whole-path comparison with "static.crs" in
// is_module_path.
std::string joined(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// Every module file of the tree, depth first from a stack: a directory's files in chain order,
// then its subdirectories pushed in chain order. A directory met twice ends the walk.
void walk_module_files(const fs::RomFs& romfs, const FileVisitor& visit) {
  auto root = romfs.root();
  if (!root) return;
  fs::RomfsVisits visits = fs::RomfsVisits::directories(romfs);
  // The root is marked before the loop, so a child entry that points back at it counts as a
  // repeat.
  if (!visits.visit(root->offset)) return;
  std::vector<std::pair<fs::RomfsDirEntry, std::string>> stack;
  stack.emplace_back(std::move(*root), std::string());
  while (!stack.empty()) {
    auto [dir, path] = std::move(stack.back());
    stack.pop_back();
    // Files that can't be listed don't end the branch: the directory's subdirectories are still
    // tried below.
    if (auto files = romfs.files_in(dir)) {
      for (const fs::RomfsFileEntry& file : *files) {
        std::string file_path = joined(path, file.name);
        if (is_module_path(file_path)) visit(file_path, file);
      }
    }
    auto dirs = romfs.dirs_in(dir);
    if (!dirs) continue;
    for (fs::RomfsDirEntry& child : *dirs) {
      // A repeat leaves the whole function, not just this branch: directories still on the stack
      // are not visited, while files already handed to the visitor stay with the caller.
      if (!visits.visit(child.offset)) return;
      std::string child_path = joined(path, child.name);
      stack.emplace_back(std::move(child), std::move(child_path));
    }
  }
}

// The module files a mod supplies in an overlay: (path, bytes) in walk order.
ChangedModules overlay_modules(const fs::LayeredRomFs& overlay) {
  ChangedModules out;
  auto level3 = fs::RomFs::read_level3(overlay.metadata(), 0);
  if (!level3) return out;
  walk_module_files(*level3, [&](const std::string& path, const fs::RomfsFileEntry& file) {
    // The metadata gives only positions; the contents come from the overlay, at the start of the
    // file data plus the file's own offset, summed in 64 bits.
    const std::uint64_t start = std::uint64_t{level3->file_data_offset} + file.data_offset;
    if (auto bytes = overlay.read_file(start, file.data_size)) {
      out.push_back({path, std::move(*bytes)});
    }
  });
  return out;
}

bool game_holds(const fs::RomFs& game, const std::string& path) {
  return game.find_file(path).has_value();
}

}  // namespace

bool is_module_path(std::string_view path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(), base::ascii_lower);
  // A .cro counts in any directory, but static.crs is compared with the whole path, so
  // "sub/static.crs" is no module.
  return (lower.size() >= 4 && lower.ends_with(".cro")) || lower == "static.crs";
}

std::optional<std::vector<std::uint8_t>> lookup_changed_module(const ChangedModules& modules,
                                                               std::string_view path) {
  for (const ChangedModule& m : modules) {
    if (base::ascii_iequals(m.path, path)) return m.bytes;
  }
  return std::nullopt;
}

ChangedModules changed_modules(const fs::GameImage& image) {
  ChangedModules out;
  // Without a RomFS in the game no path could pass game_holds, so the list is empty whatever the
  // update or mods hold.
  if (!image.romfs) return out;
  const fs::RomFs& game = *image.romfs;

  if (image.update && image.update->image.romfs) {
    const fs::GameImage& update = image.update->image;
    const ChangedModules modded =
        update.layered ? overlay_modules(*update.layered) : ChangedModules{};
    const base::Bytes update_file = update.image->bytes();
    walk_module_files(*update.romfs, [&](const std::string& path, const fs::RomfsFileEntry& file) {
      // A module that only the update has is dropped here.
      if (!game_holds(game, path)) return;
      // The update's own overlay wins over its plain file. When the overlay has no readable bytes
      // for the path, the update's file is used.
      if (auto bytes = lookup_changed_module(modded, path)) {
        out.push_back({path, std::move(*bytes)});
      } else if (auto data = update.romfs->file_data(update_file, file)) {
        // The bytes are not compared with the game's, so a module the update merely repeats is
        // listed too.
        out.push_back({path, std::vector<std::uint8_t>(data->begin(), data->end())});
      }
    });
  }

  if (image.layered) {
    for (ChangedModule& m : overlay_modules(*image.layered)) {
      if (!game_holds(game, m.path)) continue;
      // The earlier entry has to go before the mod's is appended: lookup_changed_module returns
      // the first match, so an update's "modules/a.cro" left in place would hide the mod's copy.
      app::remove_entry_ignore_case(out, m.path, &ChangedModule::path);
      out.push_back(std::move(m));
    }
  }
  return out;
}

}  // namespace velmor::recompile
