// Guarded deletion and measuring of storage folders. The walks go by descriptor: each entry's
// metadata is read relative to its open parent without following links, a folder is entered
// only through openat(O_NOFOLLOW), and entries are deleted with unlinkat, so a folder swapped
// for a link half-way through a walk is never entered.
#include "velmor/src/storage/removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>

#include "velmor-base/src/text.hpp"
#include "velmor/src/storage/paths.hpp"

namespace velmor::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> SETTINGS_NAMES = {"settings.toml", "settings.toml.bad"};
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t file_size(const struct stat& st) {
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string lossy_name(std::string_view bytes) {
  return base::utf8_lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The names in an open folder, "." and ".." left out; nothing when it cannot be listed. An
// entry that cannot be read ends the listing (readdir gives no way past it).
std::vector<std::string> entry_names(int folder_fd) {
  std::vector<std::string> names;
  const int copy = ::openat(folder_fd, ".", FOLDER_FLAGS);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// One entry of a walk, relative to its parent's descriptor (AT_FDCWD for the walk's root).
// `shown` is what a skipped file is reported as. A folder that turns out to be something else
// between its metadata and its opening is looked at once more.
void remove_entry(int parent_fd, const char* name, const std::string& shown, CleanupReport& report,
                  int second_looks = 1) {
  struct stat st{};
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    static_cast<void>(::unlinkat(parent_fd, name, 0));
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    const Descriptor folder(::openat(parent_fd, name, FOLDER_FLAGS));
    if (!folder.valid() && (errno == ELOOP || errno == ENOTDIR) && second_looks > 0) {
      remove_entry(parent_fd, name, shown, report, second_looks - 1);
      return;
    }
    if (folder.valid()) {
      for (const std::string& entry : entry_names(folder.get())) {
        remove_entry(folder.get(), entry.c_str(), lossy_name(entry), report);
      }
    }
    // Fails while a skipped file is still inside; that is reported by the file.
    static_cast<void>(::unlinkat(parent_fd, name, AT_REMOVEDIR));
    return;
  }
  if (::unlinkat(parent_fd, name, 0) == 0) {
    report.freed = saturating_add(report.freed, file_size(st));
  } else {
    report.skipped.push_back(shown);
  }
}

std::uint64_t entry_size(int parent_fd, const char* name);

std::uint64_t contents_size(int folder_fd) {
  std::uint64_t total = 0;
  for (const std::string& entry : entry_names(folder_fd)) {
    total = saturating_add(total, entry_size(folder_fd, entry.c_str()));
  }
  return total;
}

std::uint64_t entry_size(int parent_fd, const char* name) {
  struct stat st{};
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISREG(st.st_mode)) return file_size(st);
  if (!S_ISDIR(st.st_mode)) return 0;
  const Descriptor folder(::openat(parent_fd, name, FOLDER_FLAGS));
  return folder.valid() ? contents_size(folder.get()) : 0;
}

// What a folder the location names holds: the name itself may be a link (a data folder kept
// on another disk and linked in), nothing below it is followed.
std::uint64_t named_folder_size(const fs::path& folder) {
  const Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return opened.valid() ? contents_size(opened.get()) : 0;
}

// The last named component: "velmor" for "/a/velmor", "/a/velmor/" and "/a/velmor/."; none for
// "/", "" and a path ending in "..".
std::optional<std::string> last_component(const fs::path& path) {
  for (auto it = path.end(); it != path.begin();) {
    --it;
    const std::string& part = it->native();
    if (part.empty() || part == ".") continue;
    if (part == ".." || *it == path.root_directory()) break;
    return part;
  }
  return std::nullopt;
}

bool exists_unfollowed(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string refusal(const fs::path& folder, std::string_view reason) {
  return fmt::format("Refusing to delete '{}': {}", folder.string(), reason);
}

}  // namespace

std::expected<void, std::string> check_removable(const fs::path& folder,
                                                 const fs::path& destination,
                                                 std::span<const fs::path> roots) {
  const std::optional<std::string> name = last_component(folder);
  if (!name || !base::is_valid_utf8(*name)) {
    return std::unexpected(refusal(folder, "path has no valid folder name."));
  }
  std::string folded = *name;
  for (char& c : folded) c = base::ascii_lower(c);
  if (folded != "portable" && folded != "velmor") {
    return std::unexpected(
        refusal(folder, "only exact Velmor or portable storage folders may be cleaned up."));
  }
  bool listed = false;
  for (const fs::path& root : roots) listed = listed || paths_equal(root, folder);
  if (!listed) {
    return std::unexpected(refusal(folder, "folder is outside allowed Velmor storage roots."));
  }
  if (paths_equal(folder, destination) || is_same_or_inside(folder, destination) ||
      is_same_or_inside(destination, folder)) {
    return std::unexpected(refusal(folder, "source and destination folders overlap."));
  }
  return {};
}

CleanupResult remove_storage_folder(const fs::path& folder, const fs::path& destination,
                                    std::span<const fs::path> roots) {
  if (auto allowed = check_removable(folder, destination, roots); !allowed) {
    return std::unexpected(std::move(allowed).error());
  }
  CleanupReport report;
  if (exists_unfollowed(folder)) remove_tree(folder, report);
  return report;
}

void remove_tree(const fs::path& path, CleanupReport& report) {
  const std::string name = path.filename().native();
  remove_entry(AT_FDCWD, path.c_str(), name.empty() ? path.string() : lossy_name(name), report);
}

CleanupResult clean_settings_folder(const fs::path& folder, const fs::path& destination,
                                    const OptionalPath& active_settings_dir,
                                    std::span<const fs::path> roots) {
  if (auto allowed = check_removable(folder, destination, roots); !allowed) {
    return std::unexpected(std::move(allowed).error());
  }
  if (active_settings_dir && paths_equal(*active_settings_dir, folder)) {
    return std::unexpected("Refusing to clean up active settings folder.");
  }
  CleanupReport report;
  if (!exists_unfollowed(folder)) return report;
  for (const std::string_view name : SETTINGS_NAMES) {
    const fs::path file = folder / name;
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0) continue;
    if (::unlink(file.c_str()) != 0) {
      report.skipped.emplace_back(name);
    } else if (S_ISREG(st.st_mode)) {
      report.freed = saturating_add(report.freed, file_size(st));
    }
  }
  if (dir_is_empty(folder)) static_cast<void>(::rmdir(folder.c_str()));
  return report;
}

bool dir_is_empty(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (empty) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      // An entry that cannot be read still is an entry.
      empty = errno == 0;
      break;
    }
    const std::string_view name = entry->d_name;
    empty = name == "." || name == "..";
  }
  ::closedir(dir);
  return empty;
}

std::uint64_t tree_size(const fs::path& path) {
  return entry_size(AT_FDCWD, path.c_str());
}

LeftoverMeasure measure_leftover(const OptionalPath& folder, const OptionalPath& settings_dir) {
  LeftoverMeasure measure;
  if (folder) {
    struct stat st{};
    if (::stat(folder->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !dir_is_empty(*folder)) {
      measure.found = true;
      measure.bytes = named_folder_size(*folder);
    }
  }
  if (!settings_dir || (folder && paths_equal(*folder, *settings_dir))) return measure;
  for (const std::string_view name : SETTINGS_NAMES) {
    const fs::path file = *settings_dir / name;
    struct stat st{};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      measure.found = true;
      measure.bytes = saturating_add(measure.bytes, file_size(st));
    }
  }
  return measure;
}

CleanupResult cleanup_leftover(const StorageLocation& location) {
  if (location.mode != StorageMode::Portable) {
    return std::unexpected(
        "Leftover AppData cleanup is only available while Portable / Local mode is active.");
  }
  if (!location.data_dir) return std::unexpected("Active Portable folder is unknown.");
  const fs::path& destination = *location.data_dir;
  const OptionalPath active_settings_dir =
      location.settings_path ? OptionalPath(location.settings_path->parent_path()) : std::nullopt;
  const std::vector<fs::path> roots = location.storage_roots();

  CleanupReport report;
  const OptionalPath& appdata = location.appdata_dir;
  if (appdata && exists_unfollowed(*appdata)) {
    CleanupResult removed = remove_storage_folder(*appdata, destination, roots);
    if (!removed) return removed;
    report = std::move(*removed);
  }
  const OptionalPath& system = location.system_dir;
  if (system && (!appdata || !paths_equal(*system, *appdata)) && exists_unfollowed(*system)) {
    CleanupResult cleaned = clean_settings_folder(*system, destination, active_settings_dir, roots);
    // A refusal here ends the job, and what was freed before is not reported.
    if (!cleaned) return cleaned;
    for (std::string& name : cleaned->skipped) report.skipped.push_back(std::move(name));
    report.freed = saturating_add(report.freed, cleaned->freed);
  }
  return report;
}

base::Receiver<CleanupResult> spawn_cleanup(StorageLocation location) {
  auto [sender, receiver] = base::channel<CleanupResult>();
  base::spawn_worker("velmor-storage-cleanup", "spawn leftover cleanup thread",
                     [tx = std::move(sender), location = std::move(location)]() mutable {
                       tx.send(cleanup_leftover(location));
                     });
  return std::move(receiver);
}

}  // namespace velmor::storage
