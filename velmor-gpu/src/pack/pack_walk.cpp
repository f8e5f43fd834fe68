// The walk never leaves the pack: a link is entered (or kept, for a file) only when its target
// lies inside the pack's own canonical folder, and each folder is listed once, so a link loop
// ends.
#include "velmor-gpu/src/pack/pack_walk.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <system_error>
#include <utility>

#include "velmor-base/src/text.hpp"

namespace velmor::gpu::pack {
namespace {

namespace fs = std::filesystem;

// Gathers the files of a texture pack in a repeatable order and picks its pack.json. The pack is
// first resolved to a canonical root; PackWalk then recurses between list, which sorts one folder,
// and visit, which keeps a file or enters a folder, both sharing the set of visited folders and
// the growing file list. The pack.json search runs over the finished list, so among equally deep
// candidates the walk's order decides.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = base::ascii_lower(c);
  return out;
}

// Compares whole path components without touching the disk, so both paths must already be
// canonical. Against /p, /p/a gives "a" and is inside, /p2 gives "../p2" and is not; the root
// itself gives "." and counts as inside.
bool lies_inside(const fs::path& canonical, const fs::path& root) {
  const fs::path relative = canonical.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

class PackWalk {
 public:
  explicit PackWalk(fs::path root) : root_(std::move(root)) { visited_.insert(root_); }

  void list(const fs::path& folder, std::size_t depth) {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) return;
    struct Sorted {
      std::string key;
      fs::path path;
    };
    std::vector<Sorted> entries;
    for (DirEntry& e : collect_dir_entries(std::move(listing))) {
      entries.push_back({lower_ascii(e.name), std::move(e.path)});
    }
    // Names that differ only in case share a key, so the path breaks the tie and the order does
    // not depend on the file system.
    std::ranges::sort(entries, [](const Sorted& a, const Sorted& b) {
      if (a.key != b.key) return a.key < b.key;
      return a.path < b.path;
    });
    for (const Sorted& e : entries) visit(e.path, depth);
  }

  std::vector<fs::path> files;

 private:
  void visit(const fs::path& path, std::size_t depth) {
    std::error_code ec;
    const bool link = fs::is_symlink(fs::symlink_status(path, ec));
    fs::path target;
    if (link) {
      target = fs::canonical(path, ec);
      if (ec || !lies_inside(target, root_)) return;
    }
    if (fs::is_directory(path, ec)) {
      if (!link) target = fs::canonical(path, ec);
      // The set holds canonical targets, so a folder reached by two routes is listed only at the
      // first one in walk order.
      if (ec || !visited_.insert(target).second) return;
      if (depth < PACK_FOLDER_DEPTH) list(path, depth + 1);
      return;
    }
    files.push_back(path);
  }

  fs::path root_;
  std::set<fs::path> visited_;
};

}  // namespace

std::vector<DirEntry> collect_dir_entries(fs::directory_iterator listing) {
  std::vector<DirEntry> entries;
  std::error_code ec;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) break;
    const fs::path& path = listing->path();
    entries.push_back({path.filename().string(), path});
  }
  return entries;
}

std::vector<fs::path> collect_pack_files(const fs::path& pack) {
  std::error_code ec;
  fs::path root = fs::canonical(pack, ec);
  if (ec) return {};
  PackWalk walk(std::move(root));
  // Listing starts from the path as given, not the canonical root, so the collected paths begin
  // with the caller's own spelling.
  walk.list(pack, 0);
  return std::move(walk.files);
}

fs::path shallowest_pack_json(std::span<const fs::path> files, fs::path first,
                              std::size_t first_depth) {
  fs::path best = std::move(first);
  std::size_t best_depth = first_depth;
  for (const fs::path& file : files) {
    if (file.filename() != "pack.json") continue;
    const auto depth = static_cast<std::size_t>(std::distance(file.begin(), file.end()));
    if (depth < best_depth) {
      best = file;
      best_depth = depth;
    }
  }
  return best;
}

std::optional<fs::path> find_pack_json(const fs::path& pack, std::span<const fs::path> files) {
  std::error_code ec;
  fs::path direct = pack / "pack.json";
  if (fs::exists(direct, ec) && !fs::is_directory(direct, ec)) return direct;
  const auto first = std::ranges::find_if(
      files, [](const fs::path& file) { return file.filename() == "pack.json"; });
  if (first == files.end()) return std::nullopt;
  const auto depth = static_cast<std::size_t>(std::distance(first->begin(), first->end()));
  // Everything before the first match is known not to match, so the search resumes just after it.
  return shallowest_pack_json(files.subspan(static_cast<std::size_t>(first - files.begin()) + 1),
                              *first, depth);
}

}  // namespace velmor::gpu::pack
