// Building the layered RomFS from mod folders: the game's tree, the replacement and patch
// folders laid over it, the new metadata and the pieces the reader serves.
#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <string>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/files.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/layered.hpp"
#include "velmor-fs/src/layered_log.hpp"
#include "velmor-fs/src/patch.hpp"
#include "velmor-fs/src/romfs_build.hpp"

namespace velmor::fs {
namespace {

// How a file's contents differ from the game's. Each state but Untouched has its own count in
// LayeredBuilder, and a file is counted in one of them at a time.
enum class State : std::uint8_t { Replaced = 0, Added = 1, Patched = 2, Untouched = 255 };

// A file of the build-time tree.
struct RomfsTreeFile {
  // Set only for files read from the game's tree. Where it is false, game_data_offset has no
  // meaning and the contents come from `replacement`.
  bool game_file = false;
  std::uint64_t game_data_offset = 0;  // from the file data region
  std::string name;
  // Empty while the contents are still the game's own bytes. Once set, it is a host file or bytes
  // in memory, and a later mod or patch overwrites it.
  std::optional<PieceSource> replacement;
  // Size of the current contents. It changes together with `replacement`, while game_size keeps
  // the original length that decides whether new contents fit in the old place.
  std::uint64_t size = 0;
  std::uint64_t game_size = 0;  // 0 for added files
  State state = State::Untouched;
};

using ModEntry = base::FolderEntry;

FsError runs_past_image() {
  return FsError::malformed_romfs("a file runs past the end of the image");
}

// A whole host file of at most `limit` bytes; a larger one fails with PATCH_TOO_LARGE. A
// file that shrinks while it is read gives the bytes it still has.
base::Result<std::vector<std::uint8_t>, FsError> read_host_file(const std::filesystem::path& path,
                                                                std::uint64_t limit) {
  auto file = base::RegularFile::open(path);
  if (!file) return std::unexpected(FsError::io_errno(file.error()));
  // The size is checked before the buffer is allocated. Callers tell this error from an Io error
  // by its kind: an Io error ends the build, while an oversized file is handled where it is found.
  if (file->size() > limit) return std::unexpected(FsError::malformed_patch(PATCH_TOO_LARGE));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size()));
  bytes.resize(file->pread_full(0, bytes));
  return bytes;
}

// Every entry of a host folder, sorted by the bytes of its name; names that are not UTF-8 are
// skipped with a warning.
base::Result<std::vector<ModEntry>, FsError> list_mod_folder(const std::filesystem::path& folder) {
  auto listed = base::list_folder(folder);
  if (!listed) return std::unexpected(FsError::io_errno(listed.error()));
  std::vector<ModEntry> entries;
  for (ModEntry& entry : *listed) {
    if (!base::is_valid_utf8(entry.name)) {
      // The path goes through utf8_lossy because its raw bytes are not valid text for the log.
      layered_log().warn(
          "mods: {} has a name a RomFS can't hold",
          base::utf8_lossy({reinterpret_cast<const std::uint8_t*>(entry.path.c_str()),
                            entry.path.native().size()}));
      continue;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// What an entry of a mod folder is, links not followed. Links and anything but folders and
// regular files are skipped with a warning.
enum class EntryKind { Folder, File, Skipped };

base::Result<EntryKind, FsError> entry_kind(const ModEntry& entry) {
  switch (entry.kind) {
    case base::FolderEntryKind::Folder:
      return EntryKind::Folder;
    case base::FolderEntryKind::File:
      return EntryKind::File;
    case base::FolderEntryKind::Link:
      layered_log().warn("mods: {} is a symbolic link, skipped", entry.path.string());
      return EntryKind::Skipped;
    case base::FolderEntryKind::Other:
      break;
  }
  layered_log().warn("mods: {} is not a file or a folder, skipped", entry.path.string());
  return EntryKind::Skipped;
}

// True when `path` is a folder itself, not a link to one.
bool is_mod_subfolder(const std::filesystem::path& path) {
  const auto kind = base::entry_kind(path);
  // A path that can't be examined, such as a folder the mod doesn't have, counts as not there and
  // gives no warning.
  if (!kind) return false;
  if (*kind == base::FolderEntryKind::Link) {
    layered_log().warn("mods: {} is a symbolic link, skipped", path.string());
    return false;
  }
  return *kind == base::FolderEntryKind::Folder;
}

}  // namespace

// Builds one layered image in a single call of run. The game's directories and files are loaded
// into dirs_ and files_, the mod folders then edit that tree and the counts, and lay_out turns the
// result into metadata and pieces. lay_out moves the replacements out of files_, so a builder
// can't be run twice. The RomFs and RomImage are held by reference and must outlive it.
class LayeredBuilder {
 public:
  LayeredBuilder(const RomFs& romfs, const RomImage& image)
      : romfs_(romfs), image_(image), data_region_(romfs.level3_offset + romfs.file_data_offset) {}

  base::Result<std::optional<LayeredRomFs>, FsError> run(
      std::span<const std::filesystem::path> mods) {
    struct Folders {
      std::optional<std::filesystem::path> romfs, ext;
    };
    std::vector<Folders> folders;
    bool any = false;
    for (const auto& mod : mods) {
      Folders f;
      if (is_mod_subfolder(mod / "romfs")) f.romfs = mod / "romfs";
      if (is_mod_subfolder(mod / "romfs_ext")) f.ext = mod / "romfs_ext";
      any = any || f.romfs || f.ext;
      folders.push_back(std::move(f));
    }
    // Without mod folders the game's tree is not read at all.
    if (!any) return std::nullopt;

    VELMOR_TRY_STATUS(read_game_tree());
    // Some trees have a root with no files and a single unnamed directory that holds everything.
    // Mod folders are then laid over that directory; otherwise their contents would be added
    // beside it and match no game file.
    std::size_t target = 0;
    if (dirs_[0].files.empty() && dirs_[0].children.size() == 1 &&
        dirs_[dirs_[0].children[0]].name.empty()) {
      target = dirs_[0].children[0];
    }
    // The list is walked backwards so that the first mod is applied last and wins. Within one mod
    // the replacements come before the patches, so its patches work on its own new files.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      if (it->romfs) VELMOR_TRY_STATUS(overlay_replacement_folder(*it->romfs, target, 0));
      if (it->ext) VELMOR_TRY_STATUS(overlay_patch_folder(*it->ext, target, 0));
    }
    // The counts reflect the final tree, not the steps taken: a file that one mod adds and another
    // one's stub removes leaves them all at zero. Added folders that hold no added file don't
    // count either.
    if (replaced_ == 0 && added_ == 0 && patched_ == 0 && removed_ == 0) return std::nullopt;
    return lay_out();
  }

 private:
  // Loads the game's tree breadth first. The queue pairs each directory entry with its index in
  // dirs_, so files and subfolders are attached to the right node, and the root is always index 0.
  base::Status<FsError> read_game_tree() {
    VELMOR_TRY(const auto root, romfs_.dir_entry_at(0));
    RomfsTreeDir root_node;
    root_node.name = root.name;
    dirs_.push_back(std::move(root_node));
    auto visits = RomfsVisits::directories(romfs_);
    std::deque<std::pair<RomfsDirEntry, std::size_t>> queue{{root, 0}};
    const std::uint64_t image_length = image_.length();
    while (!queue.empty()) {
      // The entry is moved into a new object before pop_front destroys the queue's own copy.
      const auto [entry, index] = std::move(queue.front());
      queue.pop_front();
      // Runs before the directory's files and children are followed, so a visit that is refused
      // ends the walk there.
      VELMOR_TRY_STATUS(visits.visit(entry.offset));
      VELMOR_TRY(const auto files, romfs_.files_in(entry));
      // In the check below, the start of the data region is compared first, because image_length -
      // data_region_ would wrap around if the region began past the end.
      for (const auto& f : files) {
        // Bounds every later use of the game's sizes by the image they describe.
        if (data_region_ > image_length ||
            !base::fits(f.data_offset, f.data_size, image_length - data_region_)) {
          return std::unexpected(runs_past_image());
        }
        // The sum can't overflow, since the range was just checked against the image. The highest
        // end over all files marks where appended data may begin.
        game_data_end_ = std::max(game_data_end_, f.data_offset + f.data_size);
        RomfsTreeFile node;
        node.game_file = true;
        node.game_data_offset = f.data_offset;
        node.name = f.name;
        node.size = f.data_size;
        node.game_size = f.data_size;
        dirs_[index].files.push_back(files_.size());
        files_.push_back(std::move(node));
      }
      VELMOR_TRY(const auto subdirs, romfs_.dirs_in(entry));
      for (const auto& d : subdirs) {
        const std::size_t child = add_dir(index, d.name);
        queue.emplace_back(d, child);
      }
    }
    return {};
  }

  std::size_t add_dir(std::size_t parent, std::string name) {
    RomfsTreeDir node;
    node.name = std::move(name);
    node.parent = parent;
    dirs_.push_back(std::move(node));
    // The parent is looked up again by index because push_back may have moved the vector's
    // elements; a reference taken earlier would dangle.
    dirs_[parent].children.push_back(dirs_.size() - 1);
    return dirs_.size() - 1;
  }

  // Exact name first, then ASCII letters without case.
  template <class List, class Name>
  static std::optional<std::size_t> find_named_index(const List& list, Name&& name_of,
                                                     std::string_view name) {
    // All names are tried for an exact match before case is ignored. With "DATA.BIN" and
    // "data.bin" in one directory, a single mixed pass would give the first one for either
    // spelling. The result is an index into the tree's vectors, not a position in `list`.
    for (const std::size_t i : list) {
      if (name_of(i) == name) return i;
    }
    for (const std::size_t i : list) {
      if (base::ascii_iequals(name_of(i), name)) return i;
    }
    return std::nullopt;
  }
  std::optional<std::size_t> find_tree_dir(std::size_t dir, std::string_view name) const {
    return find_named_index(
        dirs_[dir].children, [&](std::size_t i) -> const std::string& { return dirs_[i].name; },
        name);
  }
  std::optional<std::size_t> find_tree_file(std::size_t dir, std::string_view name) const {
    return find_named_index(
        dirs_[dir].files, [&](std::size_t i) -> const std::string& { return files_[i].name; },
        name);
  }

  bool too_deep(const ModEntry& entry, unsigned depth) const {
    // Depth is 0 for the entries directly in "romfs" or "romfs_ext". A folder met at depth 31 is
    // still entered and its files are used, but folders inside it are refused, which also bounds
    // the recursion.
    if (depth < ROMFS_MOD_DEPTH) return false;
    layered_log().warn("mods: {} is nested too deeply, skipped", entry.path.string());
    return true;
  }

  base::Status<FsError> overlay_replacement_folder(const std::filesystem::path& folder,
                                                   std::size_t dir, unsigned depth) {
    VELMOR_TRY(const auto entries, list_mod_folder(folder));
    for (const auto& entry : entries) {
      VELMOR_TRY(const EntryKind kind, entry_kind(entry));
      if (kind == EntryKind::Skipped) continue;
      if (kind == EntryKind::Folder) {
        if (too_deep(entry, depth)) continue;
        const auto found = find_tree_dir(dir, entry.name);
        // An unknown folder becomes a new directory, while a match keeps the game's spelling of
        // the name. Only the index is passed on, as add_dir may move the nodes.
        const std::size_t child = found ? *found : add_dir(dir, entry.name);
        VELMOR_TRY_STATUS(overlay_replacement_folder(entry.path, child, depth + 1));
        continue;
      }
      std::error_code ec;
      const std::uint64_t size = std::filesystem::file_size(entry.path, ec);
      if (ec) return std::unexpected(FsError::io_errno(ec.value()));
      // The host file is the default source. It stays in use for files above the limit and for
      // those that outgrow it before they are read.
      PieceSource source = HostFile{entry.path};
      std::uint64_t new_size = size;
      if (size <= ROMFS_MOD_MEMORY_LIMIT) {
        // A file that grew past the limit meanwhile stays on the host.
        auto bytes = read_host_file(entry.path, ROMFS_MOD_MEMORY_LIMIT);
        if (bytes) {
          // Taken from the bytes really read, so size and contents agree even if the file shrank
          // after file_size.
          new_size = bytes->size();
          source = std::move(*bytes);
        } else if (bytes.error().kind() == FsError::Kind::Io) {
          return std::unexpected(bytes.error());
        }
      }
      const auto found = find_tree_file(dir, entry.name);
      // Files added by a mod applied earlier are found here too, and so is anything already
      // replaced. A game file that a stub removed is not, so a new file of that name counts as
      // added.
      if (!found) {
        RomfsTreeFile node;
        node.name = entry.name;
        node.replacement = std::move(source);
        node.size = new_size;
        node.state = State::Added;
        dirs_[dir].files.push_back(files_.size());
        files_.push_back(std::move(node));
        ++added_;
        continue;
      }
      change_contents(files_[*found], std::move(source), new_size, State::Replaced);
    }
    return {};
  }

  // Works like the replacement walk but creates nothing: a folder or file without a counterpart in
  // the tree is skipped with a warning. Files added by replacement folders applied so far can be
  // patched as well.
  base::Status<FsError> overlay_patch_folder(const std::filesystem::path& folder, std::size_t dir,
                                             unsigned depth) {
    VELMOR_TRY(const auto entries, list_mod_folder(folder));
    for (const auto& entry : entries) {
      VELMOR_TRY(const EntryKind kind, entry_kind(entry));
      if (kind == EntryKind::Skipped) continue;
      if (kind == EntryKind::Folder) {
        if (too_deep(entry, depth)) continue;
        const auto found = find_tree_dir(dir, entry.name);
        if (!found) {
          layered_log().warn("mods: {} is for a directory the game doesn't have",
                             entry.path.string());
          continue;
        }
        VELMOR_TRY_STATUS(overlay_patch_folder(entry.path, *found, depth + 1));
        continue;
      }
      // The last dot splits the name: "a.bin.ips" patches "a.bin". A name without a dot gets an
      // empty extension and is skipped below, so substr(0, dot) is reached only with a real
      // position.
      const auto dot = entry.name.rfind('.');
      std::string extension = dot == std::string::npos ? "" : entry.name.substr(dot + 1);
      for (char& c : extension) c = base::ascii_lower(c);
      if (extension != "ips" && extension != "bps" && extension != "stub") {
        layered_log().warn("mods: {} is not a patch or a stub", entry.path.string());
        continue;
      }
      const auto found = find_tree_file(dir, std::string_view(entry.name).substr(0, dot));
      if (!found) {
        layered_log().warn("mods: {} is for a file the game doesn't have", entry.path.string());
        continue;
      }
      // The stub's name alone is enough; its contents are never read.
      if (extension == "stub") {
        remove_file(dir, *found);
      } else {
        VELMOR_TRY_STATUS(patch_file(entry, *found, extension == "ips"));
      }
    }
    return {};
  }

  // The count that a file in this state adds to; untouched files count nowhere.
  std::uint64_t* count_of(State state) {
    switch (state) {
      case State::Replaced:
        return &replaced_;
      case State::Added:
        return &added_;
      case State::Patched:
        return &patched_;
      case State::Untouched:
        break;
    }
    return nullptr;
  }

  // New bytes for a file, which moves to `to` (replaced or patched). Only game files change
  // state: an added file stays added, and a file already in `to` stays there.
  void change_contents(RomfsTreeFile& node, PieceSource source, std::uint64_t size, State to) {
    node.replacement = std::move(source);
    node.size = size;
    // For example, a replaced file that is then patched moves one count from replaced_ to
    // patched_, and a later replacement moves it back. The new contents are stored above in every
    // case.
    if (node.state == State::Added || node.state == to) return;
    if (auto* from = count_of(node.state)) --*from;
    // Callers pass only Replaced or Patched, so count_of never gives null here.
    ++*count_of(to);
    node.state = to;
  }

  // A ".stub": the file is no longer listed in its directory.
  void remove_file(std::size_t dir, std::size_t index) {
    auto& list = dirs_[dir].files;
    // Only the directory's list forgets the file. Its entry in files_ stays, because erasing it
    // would shift the indices that other directories hold.
    list.erase(std::remove(list.begin(), list.end(), index), list.end());
    RomfsTreeFile& node = files_[index];
    if (auto* from = count_of(node.state)) --*from;
    // Removing an added file just takes back its addition. A game file counts as removed, and its
    // earlier replaced or patched count has been undone above.
    if (node.state != State::Added) ++removed_;
    node.state = State::Untouched;
  }

  // Applies one patch to whatever the file holds now, so patches from several mods build on each
  // other. Host read errors end the build; a patch that is too large or doesn't apply is logged
  // and leaves the file as it was.
  base::Status<FsError> patch_file(const ModEntry& entry, std::size_t index, bool ips) {
    RomfsTreeFile& node = files_[index];
    auto patch = read_host_file(entry.path, MAX_PATCH_OUTPUT);
    if (!patch && patch.error().kind() == FsError::Kind::Io) return std::unexpected(patch.error());

    // The file's current bytes: a replacement, or the game's own bytes in the mapped image.
    std::vector<std::uint8_t> held;
    // `current` only views the bytes. When they are read from a host file, `held` owns them and
    // has to live until the patch has been applied.
    base::Bytes current;
    std::optional<FsError> failure;
    if (!patch) {
      failure = patch.error();
    } else if (node.replacement) {
      if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*node.replacement)) {
        current = *bytes;
      } else if (auto* host = std::get_if<HostFile>(&*node.replacement)) {
        auto read = read_host_file(host->path, MAX_PATCH_OUTPUT);
        if (!read && read.error().kind() == FsError::Kind::Io) return std::unexpected(read.error());
        if (read) {
          held = std::move(*read);
          current = held;
        } else {
          failure = read.error();
        }
      }
    } else if (node.game_file) {
      const auto bytes =
          base::sub_bytes(image_.bytes(), data_region_ + node.game_data_offset, node.size);
      if (!bytes) return std::unexpected(runs_past_image());
      current = *bytes;
    }

    if (!failure) {
      auto result = ips ? apply_ips(*patch, current) : apply_bps(*patch, current);
      if (result) {
        // The size is taken before the vector is moved, since the order in which arguments are
        // evaluated is not fixed. The result is complete by now, so change_contents may overwrite
        // the replacement that `current` views.
        const std::uint64_t size = result->size();
        change_contents(node, std::move(*result), size, State::Patched);
        return {};
      }
      failure = result.error();
    }
    layered_log().warn("mods: {}: {}", entry.path.string(), failure->message());
    return {};
  }

  // Game files whose data range overlaps another listed file's: replacing one in place would
  // change the other.
  std::vector<bool> shared_ranges() const {
    struct Range {
      std::uint64_t start, end;
      std::size_t file;
    };
    // Only files still listed take part, so one removed by a stub no longer blocks an in-place
    // change. Empty ranges can't overlap anything and are left out.
    std::vector<Range> ranges;
    for (const auto& d : dirs_) {
      for (const std::size_t i : d.files) {
        const auto& f = files_[i];
        if (f.game_file && f.game_size != 0) {
          ranges.push_back({f.game_data_offset, f.game_data_offset + f.game_size, i});
        }
      }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<bool> shared(files_.size(), false);
    std::uint64_t max_end = 0;
    std::size_t max_file = 0;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      // Compares with the furthest end seen so far, not just the previous range. For A [0, 100), B
      // [20, 40) and C [60, 80), C doesn't touch B but lies inside A, so A and C are marked too.
      // Ranges that merely touch are not shared.
      if (k != 0 && ranges[k].start < max_end) shared[ranges[k].file] = shared[max_file] = true;
      if (k == 0 || ranges[k].end > max_end) max_end = ranges[k].end, max_file = ranges[k].file;
    }
    return shared;
  }

  // Gives each listed file a data offset and builds the metadata and the pieces. Until the
  // metadata's length is known, all offsets count from the start of the file data.
  LayeredRomFs lay_out() {
    const std::vector<bool> shared = shared_ranges();
    // The copy is needed because file indices change meaning: dirs_ points into files_, while
    // out_dirs points into `records`, which skips removed files.
    std::vector<RomfsTreeDir> out_dirs = dirs_;
    std::vector<RomfsFileRecord> records;
    std::vector<RomfsPiece> in_place, appended;
    // Appended data starts on a 16-byte boundary after the last game file: an end of 0x1234 gives
    // 0x1240.
    const std::uint64_t append_start = base::align_up(game_data_end_, 16);
    std::uint64_t cursor = append_start;
    bool any_appended = false;
    bool sizes_kept = true;
    for (std::size_t d = 0; d < dirs_.size(); ++d) {
      out_dirs[d].files.clear();
      for (const std::size_t i : dirs_[d].files) {
        RomfsTreeFile& f = files_[i];
        RomfsFileRecord record;
        record.name = f.name;
        record.parent = d;
        record.data_size = f.size;
        sizes_kept = sizes_kept && f.size == f.game_size;
        if (!f.replacement) {
          record.data_offset = f.game_data_offset;
        } else if (f.game_file && f.size <= f.game_size && !shared[i]) {
          // New contents no longer than the old ones keep their place. If 0x30 bytes replace 0x50
          // at 0x100, the range from 0x130 to 0x150 still shows the game's bytes, which nothing
          // lists any more.
          record.data_offset = f.game_data_offset;
          if (f.size != 0)
            in_place.push_back({std::move(*f.replacement), record.data_offset, f.size});
        } else {
          // Added, grown and shared files go behind the game's data. With the cursor at 0x1240, a
          // file of 0x25 bytes ends at 0x1265 and the next one starts at 0x1270; no piece covers
          // the padding, which reads as zeros.
          record.data_offset = cursor;
          if (f.size != 0) appended.push_back({std::move(*f.replacement), cursor, f.size});
          cursor = base::align_up(cursor + f.size, 16);
          any_appended = true;
        }
        out_dirs[d].files.push_back(records.size());
        records.push_back(std::move(record));
      }
    }

    LayeredRomFs out;
    // If no name, size or offset changed, the game's own metadata still describes the files and is
    // copied unchanged. A failed read clears the buffer, and the metadata is then written anew.
    if (added_ == 0 && removed_ == 0 && sizes_kept && !any_appended &&
        base::fits(romfs_.level3_offset, romfs_.file_data_offset, image_.length())) {
      out.metadata_.resize(romfs_.file_data_offset);
      if (!image_.read_at(romfs_.level3_offset, out.metadata_)) out.metadata_.clear();
    }
    if (out.metadata_.empty()) out.metadata_ = write_romfs_metadata(out_dirs, records);
    // File data begins right after the metadata. Rewritten metadata may differ in length from the
    // game's, so `y` is added to positions in the layered image but not to those in the game
    // image.
    const std::uint64_t y = out.metadata_.size();

    // In-place pieces were collected in directory order, but filling the gaps needs them in order
    // of offset.
    std::sort(in_place.begin(), in_place.end(),
              [](const RomfsPiece& a, const RomfsPiece& b) { return a.start < b.start; });
    // Where the part covered so far ends. With game data up to 0x300 and one piece of 0x40 at
    // 0x100, the image supplies 0 to 0x100, then comes the piece, then the image again from 0x140
    // to 0x300.
    std::uint64_t gap = 0;
    for (auto& piece : in_place) {
      if (piece.start > gap) {
        out.pieces_.push_back({ImageRange{data_region_ + gap}, y + gap, piece.start - gap});
      }
      // Must come before `y` is added to piece.start, as `gap` counts from the start of the file
      // data.
      gap = piece.start + piece.length;
      piece.start += y;
      out.pieces_.push_back(std::move(piece));
    }
    if (game_data_end_ > gap) {
      out.pieces_.push_back({ImageRange{data_region_ + gap}, y + gap, game_data_end_ - gap});
    }
    // These already lie in ascending order behind the game's data, so pieces_ stays sorted as
    // read_at and read_file require.
    for (auto& piece : appended) {
      piece.start += y;
      out.pieces_.push_back(std::move(piece));
    }
    // The cursor was aligned after the last appended file, so the layered image ends with that
    // padding.
    out.size_ = y + (any_appended ? cursor : game_data_end_);
    out.replaced_ = replaced_;
    out.added_ = added_;
    out.patched_ = patched_;
    out.removed_ = removed_;
    return out;
  }

  const RomFs& romfs_;
  const RomImage& image_;
  std::uint64_t data_region_;  // absolute position of the game's file data
  // Counts from data_region_, not from the start of the image.
  std::uint64_t game_data_end_ = 0;
  std::vector<RomfsTreeDir> dirs_;
  // Entries are never erased, so indices held by dirs_ stay valid through all overlays.
  std::vector<RomfsTreeFile> files_;
  std::uint64_t replaced_ = 0, added_ = 0, patched_ = 0, removed_ = 0;
};

base::Result<std::optional<LayeredRomFs>, FsError> LayeredRomFs::build(
    const RomFs& romfs, const RomImage& image, std::span<const std::filesystem::path> mods) {
  // The builder can be a temporary: the result owns its metadata and bytes, and stores plain
  // offsets for the game's parts. That is why read_at is given the image again.
  return LayeredBuilder(romfs, image).run(mods);
}

}  // namespace velmor::fs
