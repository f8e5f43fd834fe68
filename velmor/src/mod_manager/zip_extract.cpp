// Unpacking a mod's ZIP archive into the staging folder, through libzip.
#include "velmor/src/mod_manager/zip_extract.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor/src/mod_manager/mod_file_io.hpp"
#include "velmor/src/mod_manager/mod_files.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using Status = base::Status<std::string>;

// Unpacks a ZIP archive in two passes over its entries. extract_zip_archive opens the file and
// hands it to unpack_entries, whose first pass checks the names and adds up the stated sizes
// before anything is written. The second pass inspects each entry again, makes the folders and has
// unpack_file stream the contents through one shared buffer. ExtractCounters carries the totals
// from the first pass into the second and paces the progress reports. Errors travel up as finished
// texts, and the cancel flag is looked at between entries and between chunks.
template <class... A>
Status extract_failure(fmt::format_string<A...> text, A&&... args) {
  return std::unexpected(fmt::format(text, std::forward<A>(args)...));
}

// The Unix mode bits of a symbolic link (S_IFLNK), in the upper half of the attributes.
constexpr std::uint32_t UNIX_LINK_BITS = 0xA000;

// Discarding closes the archive without writing changes back, which suits one that is only read.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

// The result of closing is dropped; unpack_file takes read errors from zip_fread.
struct EntryCloser {
  void operator()(zip_file_t* file) const { static_cast<void>(zip_fclose(file)); }
};
using ZipEntryReader = std::unique_ptr<zip_file_t, EntryCloser>;

// Without a value, enclosed marks a name that must be refused. An empty path is different: the
// name, such as "./" or "a/..", resolves to the staging folder itself and is skipped.
struct ZipEntry {
  std::string stored_name;
  std::optional<fs::path> enclosed;
  std::uint64_t size = 0;
  bool is_link = false;
  bool is_dir = false;
};

// Gathers what both passes need to judge an entry, without decompressing it.
base::Result<ZipEntry, std::string> inspect_entry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) {
    return std::unexpected(std::string(zip_strerror(archive)));
  }
  zip_uint8_t host = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &host, &attributes) != 0) {
    return std::unexpected(std::string(zip_strerror(archive)));
  }
  ZipEntry entry;
  // libzip hands names over with any NUL already turned into a space.
  entry.stored_name = (st.valid & ZIP_STAT_NAME) != 0 && st.name != nullptr ? st.name : "";
  entry.enclosed = enclosed_zip_name(entry.stored_name);
  // An unstated size counts as 0, so unpack_file fails such an entry at its first byte of data.
  entry.size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
  // The upper half holds a Unix mode only if the entry was made on Unix. A link's 0xA1FF masked
  // with 0xA000 gives 0xA000; a plain file's 0x81A4 gives 0x8000 and does not match.
  entry.is_link = host == ZIP_OPSYS_UNIX && attributes != 0 &&
                  ((attributes >> 16) & UNIX_LINK_BITS) == UNIX_LINK_BITS;
  // Both separators count, as they do in enclosed_zip_name.
  entry.is_dir = entry.stored_name.ends_with('/') || entry.stored_name.ends_with('\\');
  return entry;
}

// One such name fails the whole extraction. Both passes call this before they skip anything, so
// links and litter are held to it too.
Status refuse_unsafe(const ZipEntry& entry) {
  if (entry.enclosed) return {};
  return extract_failure("Archive contains unsafe path traversal entry: {}", entry.stored_name);
}

// The counters of one extraction; sums saturate.
struct ExtractCounters {
  std::uint64_t files_total = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t bytes_done = 0;
  // The counts at the last report; the distance from them decides when the next one is due.
  std::uint64_t files_at_last_report = 0;
  std::uint64_t bytes_at_last_report = 0;

  // A total of 0, as with only empty files, makes the progress go by file count.
  [[nodiscard]] bool bytes_known() const { return bytes_total != 0; }
  void report(const ProgressSink& progress) {
    files_at_last_report = files_done;
    bytes_at_last_report = bytes_done;
    report_extract_progress(progress, files_done, files_total, bytes_done, bytes_known(),
                            bytes_total);
  }
};

Status make_entry_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder that already exists is no error here, so entries may share parents.
  fs::create_directories(folder, ec);
  if (ec)
    return extract_failure("Could not create directory {}: {}", folder.string(), ec.message());
  return {};
}

Status unpack_file(zip_t* archive, zip_uint64_t index, const ZipEntry& entry,
                   const fs::path& target, std::span<std::uint8_t> buffer,
                   ExtractCounters& counters, std::uint64_t budget, const ProgressSink& progress,
                   const CancelFlag& cancel) {
  // An archive need not list its folders, or may list them after their files.
  VELMOR_TRY_STATUS(make_entry_folder(target.parent_path()));
  const ZipEntryReader reader(zip_fopen_index(archive, index, 0));
  if (!reader)
    return extract_failure("Could not read ZIP entry #{}: {}", index, zip_strerror(archive));
  OwnedFd out(create_replacing(target.c_str()));
  if (!out.valid()) {
    return extract_failure("Could not create {}: {}", target.string(), errno_text(errno));
  }
  // The caller has run refuse_unsafe, so enclosed holds a value.
  const std::string name = entry.enclosed->string();
  std::uint64_t written = 0;
  while (true) {
    // Asked for each chunk, so that a large file can be stopped midway.
    VELMOR_TRY_STATUS(check_cancelled(cancel));
    const zip_int64_t n = zip_fread(reader.get(), buffer.data(), buffer.size());
    if (n < 0) {
      return extract_failure("Error decompressing {}: {}", name, zip_file_strerror(reader.get()));
    }
    if (n == 0) break;
    written += static_cast<std::uint64_t>(n);
    // The totals and the room the staging folder needs were taken from the stated sizes.
    if (written > entry.size) {
      return extract_failure("Error decompressing {}: {}", name,
                             "the entry holds more data than its stated size");
    }
    const auto piece = buffer.first(static_cast<std::size_t>(n));
    if (const int error = write_all(out.get(), piece); error != 0) {
      return extract_failure("Error writing {}: {}", target.string(), errno_text(error));
    }
    counters.bytes_done = saturating_add(counters.bytes_done, piece.size());
    if (counters.bytes_done > budget) return std::unexpected(unpack_stopped_text(budget));
    if (counters.bytes_done - counters.bytes_at_last_report >= REPORT_BYTES_STEP) {
      counters.report(progress);
    }
  }
  // Closed by hand because some file systems report a failed write only now, and a destructor
  // could not pass that on.
  if (const int error = out.close(); error != 0) {
    return extract_failure("Error writing {}: {}", target.string(), errno_text(error));
  }
  return {};
}

Status unpack_entries(zip_t* archive, zip_uint64_t count, const fs::path& staging,
                      std::uint64_t budget, const ProgressSink& progress,
                      const CancelFlag& cancel) {
  ExtractCounters counters;
  for (zip_uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY_STATUS(check_cancelled(cancel));
    auto entry = inspect_entry(archive, i);
    if (!entry) return extract_failure("Could not inspect ZIP entry #{}: {}", i, entry.error());
    VELMOR_TRY_STATUS(refuse_unsafe(*entry));
    // Leaves out what the second pass does not write as a file, so that the totals match the work.
    if (entry->is_dir || entry->is_link || entry->enclosed->empty() ||
        has_junk_component(*entry->enclosed)) {
      continue;
    }
    counters.files_total = saturating_add(counters.files_total, 1);
    counters.bytes_total = saturating_add(counters.bytes_total, entry->size);
  }
  // Nothing is on disk yet, so a refusal here leaves the staging folder untouched.
  if (counters.bytes_total > budget) {
    return std::unexpected(unpack_too_large_text(counters.bytes_total, budget));
  }
  if (progress) {
    ModProgress first;
    // Left unset when no size is known.
    if (counters.bytes_known()) first.expected_bytes = counters.bytes_total;
    first.title = "Extracting";
    first.detail = fmt::format("Extracting {} files...", counters.files_total);
    first.fraction = 0.0F;
    progress(std::move(first));
  }

  std::vector<std::uint8_t> buffer(COPY_BUFFER_SIZE);
  for (zip_uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY_STATUS(check_cancelled(cancel));
    auto entry = inspect_entry(archive, i);
    if (!entry) return extract_failure("Could not read ZIP entry #{}: {}", i, entry.error());
    VELMOR_TRY_STATUS(refuse_unsafe(*entry));
    if (entry->enclosed->empty() || has_junk_component(*entry->enclosed)) continue;
    // The warning sits in this pass alone, so a link is logged once.
    if (entry->is_link) {
      static auto& logger = log::logger("velmor::mod_manager");
      logger.warn("mod_manager: skipping symlink in ZIP: {}", entry->enclosed->string());
      continue;
    }
    const fs::path target = staging / *entry->enclosed;
    // Folder entries are made too, so that empty folders survive.
    if (entry->is_dir) {
      VELMOR_TRY_STATUS(make_entry_folder(target));
      continue;
    }
    VELMOR_TRY_STATUS(
        unpack_file(archive, i, *entry, target, buffer, counters, budget, progress, cancel));
    counters.files_done = saturating_add(counters.files_done, 1);
    if (counters.files_done - counters.files_at_last_report > REPORT_FILES_STEP) {
      counters.report(progress);
    }
  }
  // Sent regardless of the steps, so that the last report shows the final counts.
  counters.report(progress);
  return {};
}

}  // namespace

// Keeps a stack of parts, where ".." takes back the one before: "a/b\..\c.txt" becomes "a/c.txt",
// while "a/../../x" finds the stack empty and gives nothing.
std::optional<fs::path> enclosed_zip_name(std::string_view stored) {
  if (stored.find('\0') != std::string_view::npos) return std::nullopt;
  if (stored.starts_with('/') || stored.starts_with('\\')) return std::nullopt;
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (stored.size() >= 2 && is_letter(stored[0]) && stored[1] == ':') return std::nullopt;
  std::vector<std::string_view> parts;
  while (!stored.empty()) {
    // npos is the largest value, so the minimum is the nearer separator, or npos when neither is
    // left.
    const std::size_t end = std::min(stored.find('/'), stored.find('\\'));
    const std::string_view part = stored.substr(0, end);
    stored.remove_prefix(end == std::string_view::npos ? stored.size() : end + 1);
    // Doubled and trailing separators give empty parts, which drop out.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path name;
  for (const std::string_view part : parts) name /= part;
  return name;
}

// Looks at every component, so a file deep inside a "__MACOSX" folder counts as well.
bool has_junk_component(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& component) {
    const std::string& part = component.native();
    return part == "__MACOSX" || part == ".DS_Store" || part.starts_with("._");
  });
}

void report_extract_progress(const ProgressSink& progress, std::uint64_t files_done,
                             std::uint64_t files_total, std::uint64_t bytes_done, bool bytes_known,
                             std::uint64_t bytes_total) {
  if (!progress) return;
  // The second test keeps the ratio from dividing by zero, whatever the caller passes.
  const bool known = bytes_known && bytes_total != 0;
  const auto ratio = [](std::uint64_t part, std::uint64_t whole) {
    // Capped at 1, should the part exceed the whole.
    return std::min(1.0F, static_cast<float>(part) / static_cast<float>(whole));
  };
  ModProgress report;
  report.title = "Extracting";
  report.bytes_done = bytes_done;
  if (known) {
    report.expected_bytes = bytes_total;
    report.detail = fmt::format("{}/{} files ({} / {})", files_done, files_total,
                                format_size(bytes_done), format_size(bytes_total));
    report.fraction = ratio(bytes_done, bytes_total);
  } else {
    report.detail = fmt::format("{}/{} files", files_done, files_total);
    // With no files at all the fraction stays as ModProgress sets it.
    if (files_total != 0) report.fraction = ratio(files_done, files_total);
  }
  progress(std::move(report));
}

base::Status<std::string> extract_zip_archive(const fs::path& archive, const fs::path& staging,
                                              const ProgressSink& progress,
                                              const CancelFlag& cancel, std::uint64_t budget) {
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return extract_failure("Could not open {}: {}", archive.string(), errno_text(errno));
  int code = 0;
  // On success libzip takes over the descriptor, which must not be closed here after that.
  const ZipArchivePtr zip(zip_fdopen(fd, 0, &code));
  if (!zip) {
    ::close(fd);  // still ours when libzip refused it
    // There is no archive to ask for its error, so the text is built from the code alone.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string first, as zip_error_fini frees what the error holds.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return extract_failure("Could not read ZIP archive: {}", text);
  }
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) return extract_failure("Could not read ZIP archive: {}", zip_strerror(zip.get()));
  return unpack_entries(zip.get(), static_cast<zip_uint64_t>(count), staging, budget, progress,
                        cancel);
}

}  // namespace velmor::mod_manager
