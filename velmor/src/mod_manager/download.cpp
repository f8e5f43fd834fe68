// Text requests and mod downloads through curl or wget: argument lists, never a shell; the
// download written by the client into a file of ours, polled for its size.
#include "velmor/src/mod_manager/download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor/src/http/file_download.hpp"
#include "velmor/src/http/text_client.hpp"
#include "velmor/src/mod_manager/installer.hpp"
#include "velmor/src/mod_manager/mod_file_io.hpp"
#include "velmor/src/mod_manager/mod_files.hpp"
#include "velmor/src/mod_manager/mod_names.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using core::mods::ModEntry;

constexpr std::chrono::milliseconds DOWNLOAD_POLL_INTERVAL{150};
// The speed's divisor at the first polls.
constexpr double SHORTEST_ELAPSED_SECONDS = 0.05;
constexpr std::size_t FILE_NAME_MAX_BYTES = 255;
// A longer ending is no extension worth keeping when a name is cut.
constexpr std::size_t KEPT_EXTENSION_MAX_BYTES = 16;

// Download addresses come from the mod site's and the release host's answers: one beginning
// with "-" would be an option of the client, "file://" would read local files, and a blank or
// control character would end the address early.
base::Status<std::string> check_download_address(std::string_view url) {
  const auto begins = [&](std::string_view scheme) {
    return url.size() >= scheme.size() && base::ascii_iequals(url.substr(0, scheme.size()), scheme);
  };
  bool plain = true;
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) plain = false;
  }
  if (plain && (begins("https://") || begins("http://"))) return {};
  return std::unexpected(fmt::format("Unsupported download address: {}", url));
}

// Deletes the temporary on every return, ignoring errors.
class RemoveFileGuard {
 public:
  explicit RemoveFileGuard(fs::path file) : file_(std::move(file)) {}
  RemoveFileGuard(const RemoveFileGuard&) = delete;
  RemoveFileGuard& operator=(const RemoveFileGuard&) = delete;
  ~RemoveFileGuard() { (void)::unlink(file_.c_str()); }

 private:
  fs::path file_;
};

constexpr std::string_view DOWNLOAD_PREFIX = ".download-";

// A lock on the temporary for as long as the download runs, so that a start-up clean-up of
// another copy of the program leaves it alone; the lock ends with the process however it ends.
int hold_download_file(const fs::path& temporary) {
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) static_cast<void>(::flock(fd, LOCK_EX | LOCK_NB));
  return fd;
}

// The regular file at `name` in the folder, unless another process holds it locked.
bool remove_unheld_file(int folder, const char* name) {
  struct stat st{};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const OwnedFd file(fd);
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return false;
  return ::unlinkat(folder, name, 0) == 0;
}

base::Result<base::ChildProcess, std::string> start_downloader(const fs::path& temporary,
                                                               const std::string& url) {
  return http::start_file_download(
      {"-fSL", "--connect-timeout", "20", "-A", std::string(USER_AGENT), "-o", temporary.string(),
       url},
      {"--quiet", "--timeout=20", fmt::format("--user-agent={}", USER_AGENT), "-O",
       temporary.string(), url});
}

std::uint64_t current_size(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::uint64_t bytes_per_second(std::uint64_t bytes, double seconds) {
  const double speed = static_cast<double>(bytes) / seconds;
  if (!(speed > 0.0)) return 0;
  // 2^64 as a double: anything from there on saturates.
  if (speed >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(speed);
}

ModProgress poll_report(const RemoteFile& file, std::uint64_t done, double seconds) {
  const std::uint64_t speed = bytes_per_second(done, std::max(seconds, SHORTEST_ELAPSED_SECONDS));
  ModProgress report{.expected_bytes = file.size,
                     .title = "Downloading",
                     .detail = {},
                     .fraction = {},
                     .bytes_done = done};
  if (file.size) {
    const std::uint64_t total = *file.size;
    report.detail =
        fmt::format("{} / {} ({}/s)", format_size(done), format_size(total), format_size(speed));
    if (total > 0) {
      report.fraction = std::min(1.0F, static_cast<float>(done) / static_cast<float>(total));
    }
  } else {
    report.detail = fmt::format("{} ({}/s)", format_size(done), format_size(speed));
  }
  return report;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

base::Result<std::string, std::string> fetch_url_text(std::string_view url,
                                                      std::optional<std::string_view> accept) {
  http::TextRequest request;
  request.curl_arguments = {"-fsSL", "--connect-timeout",    "15", "--max-time", "20",
                            "-A",    std::string(USER_AGENT)};
  request.wget_arguments = {"--quiet", "--timeout=15", fmt::format("--user-agent={}", USER_AGENT)};
  if (accept) {
    request.curl_arguments.push_back("-H");
    request.curl_arguments.push_back(fmt::format("Accept: {}", *accept));
    request.wget_arguments.push_back(fmt::format("--header=Accept: {}", *accept));
  }
  request.curl_arguments.emplace_back(url);
  request.wget_arguments.insert(request.wget_arguments.end(), {"-O", "-", std::string(url)});
  VELMOR_TRY(std::string body, http::fetch_text(request));
  if (const std::optional<std::string> invalid = http::utf8_error(body)) {
    return std::unexpected(fmt::format("Invalid UTF-8 in server response: {}", *invalid));
  }
  return body;
}

base::Result<ModEntry, std::string> download_mod(const fs::path& data_dir, std::uint64_t title_id,
                                                 const ResolvedMod& mod, const RemoteFile& file,
                                                 const ProgressSink& progress,
                                                 const CancelFlag& cancel) {
  const auto report = [&](ModProgress record) {
    if (progress) progress(std::move(record));
  };
  VELMOR_TRY_STATUS(check_cancelled(cancel));
  VELMOR_TRY_STATUS(check_download_address(file.url));
  const fs::path root = core::mods::mods_root(data_dir, title_id);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("Could not create mods folder {}: {}", root.string(), ec.message()));
  }
  const std::string local_name = sanitize_download_name(file.file_name);
  const fs::path temporary = root / download_temp_name(unique_suffix(), local_name);
  VELMOR_TRY_STATUS(http::create_download_file(temporary));
  const RemoveFileGuard guard(temporary);
  const OwnedFd held(hold_download_file(temporary));

  report(ModProgress{.expected_bytes = file.size,
                     .title = "Downloading",
                     .detail = fmt::format("Connecting for {}...", local_name),
                     .fraction = file.size ? std::optional<float>(0.0F) : std::nullopt,
                     .bytes_done = 0});
  VELMOR_TRY(base::ChildProcess downloader, start_downloader(temporary, file.url));

  const auto started = std::chrono::steady_clock::now();
  base::ChildExit exit;
  for (;;) {
    if (auto cancelled = check_cancelled(cancel); !cancelled) {
      (void)downloader.kill();
      return std::unexpected(std::move(cancelled.error()));
    }
    // Asked before the size is read, so the report of the poll that finds the end holds all.
    const std::optional<base::ChildExit> ended = downloader.poll();
    if (ended && ended->wait_error != 0) {
      (void)downloader.kill();
      return std::unexpected(
          fmt::format("Download wait error: {}", std::strerror(ended->wait_error)));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    report(poll_report(file, current_size(temporary), elapsed.count()));
    if (ended) {
      exit = *ended;
      break;
    }
    // The pause takes the client's error text as it comes and ends early at its exit.
    (void)downloader.wait_for(DOWNLOAD_POLL_INTERVAL);
  }

  if (exit.code != 0 || exit.signal != 0) {
    const std::string said = http::client_error_line(downloader.error_text());
    if (!said.empty()) return std::unexpected(fmt::format("Download failed: {}", said));
    return std::unexpected(fmt::format("Download failed ({})", base::exit_status_text(exit)));
  }
  const std::uintmax_t size = fs::file_size(temporary, ec);
  if (ec) return std::unexpected(fmt::format("Downloaded file missing: {}", ec.message()));
  if (size == 0) return std::unexpected(std::string("Downloaded file was empty."));
  return install_mod_package(data_dir, title_id, temporary, &mod, progress, cancel);
}

std::size_t remove_download_leftovers(const fs::path& data_dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(data_dir / "mods", ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // A title's folder itself, never one reached through a link.
    const int folder = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    const OwnedFd title(folder);
    std::error_code inner;
    for (auto file = fs::directory_iterator(it->path(), inner); !inner && file != fs::end(file);
         file.increment(inner)) {
      const std::string name = file->path().filename().string();
      if (name.starts_with(DOWNLOAD_PREFIX) && remove_unheld_file(title.get(), name.c_str())) {
        ++removed;
      }
    }
  }
  return removed;
}

std::string sanitize_download_name(std::string_view name) {
  std::string decoded = replace_all(std::string(name), "%20", " ");
  decoded = replace_all(std::move(decoded), "%28", "(");
  decoded = replace_all(std::move(decoded), "%29", ")");
  decoded = replace_all(std::move(decoded), "%2B", "+");
  const std::string kept = strip_invalid_filename_chars(decoded);
  std::string_view trimmed = base::trim_whitespace(kept);
  while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
  while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  if (trimmed.empty()) return std::string(DEFAULT_DOWNLOAD_NAME);
  return std::string(trimmed);
}

std::string strip_invalid_filename_chars(std::string_view name) {
  constexpr std::string_view INVALID{"\0\"*/:<>?\\|", 10};
  std::string kept;
  kept.reserve(name.size());
  for (const char c : name) {
    if (INVALID.find(c) == std::string_view::npos) kept.push_back(c);
  }
  return kept;
}

std::string download_temp_name(std::string_view suffix, std::string_view local_name) {
  std::string name = fmt::format("{}{}-", DOWNLOAD_PREFIX, suffix);
  const std::size_t room =
      FILE_NAME_MAX_BYTES > name.size() ? FILE_NAME_MAX_BYTES - name.size() : 0;
  if (local_name.size() <= room) return name.append(local_name);
  // The installer knows an archive by its ending: the cut falls before it.
  std::string_view extension;
  if (const std::size_t dot = local_name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    std::size_t from = dot;
    const std::string_view before = local_name.substr(0, dot);
    if (before.size() > 4 && base::ascii_iequals(before.substr(before.size() - 4), ".tar")) {
      from -= 4;
    }
    extension = local_name.substr(from);
    if (extension.size() > KEPT_EXTENSION_MAX_BYTES || extension.size() >= room) extension = {};
  }
  std::size_t cut = std::min(room - extension.size(), local_name.size() - extension.size());
  // Never inside a character: back to the first byte of the one the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(local_name[cut]) & 0xC0) == 0x80) --cut;
  return name.append(local_name.substr(0, cut)).append(extension);
}

}  // namespace velmor::mod_manager
