// Moving, copying and counting mod files.
#include "velmor/src/mod_manager/mod_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor/src/mod_manager/mod_detect.hpp"
#include "velmor/src/mod_manager/mod_file_io.hpp"
#include "velmor/src/storage/removal.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using Status = base::Status<std::string>;

// Moves, copies and counts mod folders and files, preferring a rename and copying when that is not
// possible. copy_folder walks a source recursively and hands each file to copy_file_with_progress;
// one buffer and one CopyCounters pass through the whole walk, so progress figures span all files.
// Failures and cancellation come back as a Status at the first problem, and what was copied until
// then stays in place. Links are resolved against the source root, which is worked out once before
// the walk.
template <class... A>
Status copy_failure(fmt::format_string<A...> text, A&&... args) {
  return std::unexpected(fmt::format(text, std::forward<A>(args)...));
}

log::Logger& mods_log() {
  static auto& logger = log::logger("velmor::mod_manager");
  return logger;
}

bool is_code_file_name(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), base::ascii_lower);
  constexpr std::array<std::string_view, 4> CODE_FILES = {"exheader.bin", "code.bin", "code.ips",
                                                          "code.bps"};
  return std::find(CODE_FILES.begin(), CODE_FILES.end(), lower) != CODE_FILES.end();
}

// Something is at the path itself, a dangling link included.
bool path_taken(const fs::path& path) {
  struct stat st{};
  // An error other than "no such entry" counts as taken, so an unclear path goes to the copying
  // code, which reports what is wrong, and not to a rename.
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

Status make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return copy_failure("Could not create {}: {}", folder.string(), ec.message());
  return {};
}

Status make_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  // A bare file name has no parent, and there is nothing to create.
  if (parent.empty()) return {};
  return make_folders(parent);
}

void remove_quietly(const fs::path& path) {
  // The report is dropped on purpose: leftovers at the source do not undo a move whose data has
  // already arrived.
  storage::CleanupReport ignored;
  storage::remove_tree(path, ignored);
}

float capped_ratio(std::uint64_t part, std::uint64_t whole) {
  // Callers make sure whole is not zero. The cap matters because a total can be too low:
  // count_tree leaves links out, while copy_folder may copy the file behind one.
  return std::min(1.0F, static_cast<float>(part) / static_cast<float>(whole));
}

// Whether `path` lies below `root` (both resolved).
bool lies_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing "" of a root ending in "/"
    // Compares whole components, not characters: "/a/bc/x" is not below "/a/b", because "bc"
    // differs from "b".
    if (p == path.end() || *p != *r) return false;
  }
  // The root itself is not below the root; at least one more component is needed.
  return p != path.end();
}

enum class CopyKind : std::uint8_t { Folder, File, Skip };

// The default is Skip, so returning an empty value means "leave this entry out".
struct CopySource {
  CopyKind kind = CopyKind::Skip;
  fs::path path;
};

// What a listed entry is copied as, its own kind decides: a link only as the regular file it
// resolves to inside the copy's source, so a link to "/" or to a parent is never walked.
CopySource copy_source(const ModDirEntry& entry, const std::optional<fs::path>& root) {
  // Looks at the entry's own kind, as is_dir in the listing follows links and would report a link
  // to a folder as a folder.
  const auto kind = base::entry_kind(entry.path);
  if (!kind) return {CopyKind::File, entry.path};  // the open tells why it cannot be read
  switch (*kind) {
    case base::FolderEntryKind::Folder:
      return {CopyKind::Folder, entry.path};
    case base::FolderEntryKind::File:
      return {CopyKind::File, entry.path};
    case base::FolderEntryKind::Link: {
      std::error_code ec;
      fs::path resolved = fs::canonical(entry.path, ec);
      // All conditions must hold, so a link to a folder is skipped even inside the source, and
      // without a resolved root every link is skipped. The second look at ec catches a failure of
      // is_regular_file itself.
      if (!ec && root && fs::is_regular_file(resolved, ec) && !ec && lies_below(resolved, *root)) {
        return {CopyKind::File, std::move(resolved)};
      }
      mods_log().warn("mod_manager: skipping link {}", entry.path.string());
      return {};
    }
    case base::FolderEntryKind::Other:
      break;
  }
  mods_log().warn("mod_manager: skipping special file {}", entry.path.string());
  return {};
}

std::optional<fs::path> resolved_root(const fs::path& source) {
  std::error_code ec;
  fs::path root = fs::canonical(source, ec);
  if (ec) return std::nullopt;
  return root;
}

void report_counters(const ProgressSink& progress, const CopyCounters& c) {
  report_copy_progress(progress, c.files_done, c.files_total, c.bytes_done, c.bytes_known,
                       c.bytes_total);
}

Status copy_folder(const fs::path& source, const fs::path& destination, bool skip_code_files,
                   const std::optional<fs::path>& root, std::span<std::uint8_t> buffer,
                   CopyCounters& counters, const ProgressSink& progress, const CancelFlag& cancel) {
  VELMOR_TRY_STATUS(make_folders(destination));
  for (const ModDirEntry& entry : list_mod_dir(source)) {
    VELMOR_TRY_STATUS(check_cancelled(cancel));
    // is_dir guards folders that happen to bear such a name; these are still copied.
    if (skip_code_files && !entry.is_dir && is_code_file_name(entry.name)) continue;
    // Uses the entry's name, not the resolved one, so a link becomes a regular file under the
    // link's own name.
    const fs::path target = destination / entry.name;
    const CopySource from = copy_source(entry, root);
    if (from.kind == CopyKind::Folder) {
      // Passes false, so code files are left out at the top level only and a deeper "code.bin" is
      // copied. The root stays that of the whole copy, which lets a link point to a file in a
      // sibling folder.
      VELMOR_TRY_STATUS(
          copy_folder(from.path, target, false, root, buffer, counters, progress, cancel));
    } else if (from.kind == CopyKind::File) {
      VELMOR_TRY_STATUS(
          copy_file_with_progress(from.path, target, buffer, counters, progress, cancel));
      counters.files_done = saturating_add(counters.files_done, 1);
      // Many small files may never reach the byte step, so files are counted too. Resetting the
      // byte mark as well keeps a byte report from following right behind this one.
      if (counters.files_done - counters.files_at_last_report > REPORT_FILES_STEP) {
        counters.files_at_last_report = counters.files_done;
        counters.bytes_at_last_report = counters.bytes_done;
        report_counters(progress, counters);
      }
    }
  }
  return {};
}

void count_folder(int folder_fd, TreeCount& count) {
  // Takes ownership of folder_fd: once this succeeds closedir releases it, and on failure it must
  // be closed here.
  DIR* dir = ::fdopendir(folder_fd);
  if (dir == nullptr) {
    ::close(folder_fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Following "." would recurse into the same folder again and again, and ".." would leave the
    // tree.
    if (name == "." || name == "..") continue;
    struct stat st{};
    // Links are examined as themselves, so they match neither branch below and add nothing. An
    // entry that cannot be examined is passed over, making the count a best effort.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub =
          ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) count_folder(sub, count);
    } else if (S_ISREG(st.st_mode)) {
      count.files = saturating_add(count.files, 1);
      count.bytes = saturating_add(count.bytes, static_cast<std::uint64_t>(st.st_size));
    }
  }
  ::closedir(dir);
}

}  // namespace

void ignore_progress(ModProgress /*report*/) {}

void report_copy_progress(const ProgressSink& progress, std::uint64_t files_done,
                          std::uint64_t files_total, std::uint64_t bytes_done, bool bytes_known,
                          std::uint64_t bytes_total) {
  if (!progress) return;
  // A known total of zero is treated as unknown, which also keeps the ratio from dividing by zero.
  // The report then falls back to files, and with no file total either it carries no fraction.
  const bool known = bytes_known && bytes_total != 0;
  ModProgress report;
  report.title = "Copying";
  report.bytes_done = bytes_done;
  if (known) {
    report.expected_bytes = bytes_total;
    report.detail = fmt::format("Copied {}/{} files ({} / {})", files_done, files_total,
                                format_size(bytes_done), format_size(bytes_total));
    report.fraction = capped_ratio(bytes_done, bytes_total);
  } else if (files_total != 0) {
    report.detail = fmt::format("Copied {}/{} files", files_done, files_total);
    report.fraction = capped_ratio(files_done, files_total);
  } else {
    report.detail = fmt::format("Copied {} files ({})", files_done, format_size(bytes_done));
  }
  progress(std::move(report));
}

// Replaces the destination's content with the source's, one buffer at a time. The buffer must not
// be empty: a read of zero bytes looks like the end of the file, and the copy would end at once
// with an empty result. files_done is left to the caller.
base::Status<std::string> copy_file_with_progress(
    const fs::path& source, const fs::path& destination, std::span<std::uint8_t> buffer,
    CopyCounters& counters, const ProgressSink& progress, const CancelFlag& cancel) {
  VELMOR_TRY_STATUS(make_parent(destination));
  // Without O_NONBLOCK a named pipe would hold the open until a writer came.
  OwnedFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) return copy_failure("Could not open {}: {}", source.string(), errno_text(errno));
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) {
    return copy_failure("Could not open {}: {}", source.string(), errno_text(errno));
  }
  // Checked on the open descriptor, so the answer concerns the very file that is read, even if the
  // path has changed since the listing.
  if (!S_ISREG(st.st_mode)) {
    return copy_failure("Could not open {}: {}", source.string(), "not a regular file");
  }
  OwnedFd out(create_replacing(destination.c_str()));
  if (!out.valid()) {
    return copy_failure("Could not create {}: {}", destination.string(), errno_text(errno));
  }
  while (true) {
    // Asked before each read, so a cancel takes effect within a large file and not just between
    // files.
    VELMOR_TRY_STATUS(check_cancelled(cancel));
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return copy_failure("Error reading {}: {}", source.string(), errno_text(errno));
    }
    if (n == 0) break;
    const auto piece = buffer.first(static_cast<std::size_t>(n));
    if (const int error = write_all(out.get(), piece); error != 0) {
      return copy_failure("Error writing {}: {}", destination.string(), errno_text(error));
    }
    counters.bytes_done = saturating_add(counters.bytes_done, piece.size());
    // The mark moves to the current count, not by one step, so a large piece causes one report and
    // not several in a row.
    if (counters.bytes_done - counters.bytes_at_last_report >= REPORT_BYTES_STEP) {
      counters.bytes_at_last_report = counters.bytes_done;
      report_counters(progress, counters);
    }
  }
  // Closed by hand because a write error may surface only now, and the destructor would discard
  // it.
  if (const int error = out.close(); error != 0) {
    return copy_failure("Error writing {}: {}", destination.string(), errno_text(error));
  }
  return {};
}

base::Status<std::string> copy_tree_with_progress(const fs::path& source,
                                                  const fs::path& destination, bool skip_code_files,
                                                  std::span<std::uint8_t> buffer,
                                                  CopyCounters& counters,
                                                  const ProgressSink& progress,
                                                  const CancelFlag& cancel) {
  return copy_folder(source, destination, skip_code_files, resolved_root(source), buffer, counters,
                     progress, cancel);
}

// Tries one rename for the whole folder and otherwise merges entry by entry into the destination,
// renaming where the name is free and copying where it is not. Code files left out by
// skip_code_files remain in the source.
base::Status<std::string> move_tree(const fs::path& source, const fs::path& destination,
                                    bool skip_code_files, const ProgressSink& progress,
                                    const CancelFlag& cancel) {
  VELMOR_TRY_STATUS(make_parent(destination));
  // A rename takes the folder as a whole, so it cannot leave code files behind or merge with an
  // existing destination.
  if (!skip_code_files && !path_taken(destination)) {
    // The rename would carry this folder along, while the entry-by-entry way never sees it, as
    // list_mod_dir omits it.
    remove_quietly(source / "__MACOSX");
    if (::rename(source.c_str(), destination.c_str()) == 0) return {};
  }
  VELMOR_TRY_STATUS(make_folders(destination));
  std::vector<std::uint8_t> buffer(COPY_BUFFER_SIZE);
  CopyCounters counters;
  const std::optional<fs::path> root = resolved_root(source);
  // The listing is complete before the first entry moves, so renaming and removing entries does
  // not disturb the loop.
  for (const ModDirEntry& entry : list_mod_dir(source)) {
    VELMOR_TRY_STATUS(check_cancelled(cancel));
    if (skip_code_files && !entry.is_dir && is_code_file_name(entry.name)) continue;
    const fs::path target = destination / entry.name;
    // Across file systems (EXDEV) the rename fails and the entry is copied.
    if (!path_taken(target) && ::rename(entry.path.c_str(), target.c_str()) == 0) continue;
    const CopySource from = copy_source(entry, root);
    if (from.kind == CopyKind::Folder) {
      // If both sides hold a folder "sound", its files are added to the existing one, and those of
      // the same name are overwritten.
      VELMOR_TRY_STATUS(
          copy_folder(from.path, target, false, root, buffer, counters, progress, cancel));
    } else if (from.kind == CopyKind::File) {
      VELMOR_TRY_STATUS(
          copy_file_with_progress(from.path, target, buffer, counters, progress, cancel));
    } else {
      // Skips the removal below: an entry that was not copied stays in the source.
      continue;
    }
    // Reached only after a complete copy, since a failure or cancel returns earlier and keeps the
    // original.
    remove_quietly(entry.path);
  }
  return {};
}

base::Status<std::string> move_file(const fs::path& source, const fs::path& destination) {
  VELMOR_TRY_STATUS(make_parent(destination));
  if (::rename(source.c_str(), destination.c_str()) == 0) return {};
  std::error_code ec;
  // Overwrites because a rename would also have replaced an existing file, so both ways end alike.
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    return copy_failure("Could not copy {} to {}: {}", source.string(), destination.string(),
                        ec.message());
  }
  remove_quietly(source);
  return {};
}

TreeCount count_tree(const fs::path& folder) {
  TreeCount count;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // count_folder closes the descriptor. A folder that cannot be opened yields the untouched
  // starting count, not an error.
  if (fd >= 0) count_folder(fd, count);
  return count;
}

}  // namespace velmor::mod_manager
