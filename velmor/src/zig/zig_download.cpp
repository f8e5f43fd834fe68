// The download loop, the archive's checks and the unpacking.
#include "velmor/src/zig/zig_download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "castforge/src/compile/run_process.hpp"
#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/files.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/sha256.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor/src/recompile/zig_tools.hpp"
#include "velmor/src/zig/zig_sources.hpp"

namespace velmor::zig {
namespace {

namespace stdfs = std::filesystem;
using Compiler = castforge::compile::CCompiler;
using Outcome = base::Result<Compiler, std::string>;

// Fetches the Zig archive from one URL after another and installs the first copy that passes its
// checks. Mirrors come first in shuffled order and the release URL last; each attempt runs a
// downloader as a child process and then compares size and digest. All attempts share one partial
// file, removed before each of them and again at the end. Errors travel as text, and only the last
// attempt's text reaches the final message. Once an archive has passed, a failure to unpack it
// ends the call without trying another URL.
constexpr auto POLL = std::chrono::milliseconds(250);
constexpr std::uint64_t LIST_SECONDS = 30;
constexpr std::uint64_t ARCHIVE_SECONDS = 1800;

log::Logger& zig_log() {
  static auto& logger = log::logger("velmor::zig");
  return logger;
}

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// A child's output can hold any bytes, so it is made valid UTF-8 before it goes into URLs,
// messages or the log.
std::string lossy(std::string_view bytes) {
  return base::utf8_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::string> fetch_mirrors(Downloader kind, const std::string& list_url) {
  // No output file is named, so the list arrives on the downloader's standard output and is
  // collected in `output`.
  const DownloaderCommand command = downloader_command(kind, list_url, std::nullopt, LIST_SECONDS);
  castforge::compile::ProcessRun run;
  run.argv.push_back(command.program);
  run.argv.insert(run.argv.end(), command.arguments.begin(), command.arguments.end());
  std::string output;
  run.output = &output;
  const auto ran = castforge::compile::run_process(run);
  // A list that cannot be fetched is no error: the empty result leaves the caller with the release
  // URL alone.
  if (!ran || *ran != 0) return {};
  return collect_mirror_urls(lossy(output));
}

// The partial file does not exist until the downloader creates it, and counts as 0 bytes until
// then.
std::uint64_t file_size_or_zero(const stdfs::path& path) {
  std::error_code error;
  const auto size = stdfs::file_size(path, error);
  return error ? 0 : size;
}

// Runs the downloader into the partial file, reporting progress, until it ends or the flag is
// set.
base::Status<std::string> fetch_archive(Downloader kind, const std::string& url,
                                        const stdfs::path& partial, std::uint64_t expected,
                                        const ZigProgress& progress,
                                        const std::atomic<bool>& cancel) {
  const DownloaderCommand command = downloader_command(kind, url, partial, ARCHIVE_SECONDS);
  // Standard error is captured because it becomes the error text when the downloader fails.
  auto child = base::ChildProcess::start(command.program, command.arguments,
                                         {.discard_output = true, .capture_error = true});
  if (!child) {
    return std::unexpected(fmt::format("{} could not start, {}", command.program, child.error()));
  }
  std::optional<base::ChildExit> exit;
  for (;;) {
    // Read once per round, so a set flag is noticed after about one POLL of 250 ms.
    if (cancel.load()) {
      (void)child->kill();
      return std::unexpected(std::string("cancelled"));
    }
    // Polled first, so that the last reading is of the whole transfer.
    exit = child->poll();
    const double share =
        static_cast<double>(file_size_or_zero(partial)) / static_cast<double>(expected);
    // A server may send more than the pinned size: 150 bytes where 100 are expected give 1.5,
    // reported as 1. The callback may be empty.
    if (progress) progress(std::min(static_cast<float>(share), 1.0F));
    if (exit) break;
    std::this_thread::sleep_for(POLL);
  }
  // A downloader ended by a signal has failed too, so the exit code alone does not decide.
  if (exit->code == 0 && exit->signal == 0) return {};
  return std::unexpected(std::string(base::trim_whitespace(lossy(child->error_text()))));
}

// The size first, then the SHA-256 read in pieces: a wrong archive is never unpacked.
base::Status<std::string> check_archive(const stdfs::path& partial, const ZigPins& pins) {
  // One descriptor serves both the size and the digest, so both speak of the same file. O_NOFOLLOW
  // makes the open fail if the partial path is a link.
  const int fd = ::open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_text(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The pins are dereferenced unchecked here; download_zig refuses missing ones before any archive
  // is fetched. A wrong size also spares the hashing.
  if (size != *pins.size) {
    return std::unexpected(fmt::format("{} bytes arrived, not {}", size, *pins.size));
  }
  const auto digest = base::Sha256::of_descriptor(fd);
  if (!digest) return std::unexpected(digest.error());
  const std::string text = base::to_hex(*digest);
  // This compares text, so the pin must be written just as to_hex writes a digest.
  if (text != *pins.sha256) {
    return std::unexpected(fmt::format("its SHA-256 is {}, not the one Velmor knows", text));
  }
  return {};
}

// Unpacks into the staging folder and moves the archive's one folder into place.
base::Status<std::string> unpack(const stdfs::path& tools, const stdfs::path& partial) {
  const std::string folder_name = std::string("zig-") + recompile::ZIG_VERSION;
  const stdfs::path staging = tools / (folder_name + ".unpacking");
  std::error_code error;
  // Clears what an earlier, broken-off run may have left, so that the archive's folder is the only
  // one found below.
  stdfs::remove_all(staging, error);
  // create_directory returns false without an error when the folder is already there, hence the
  // second message.
  if (!stdfs::create_directory(staging, error) || error) {
    return std::unexpected(error ? error.message() : std::string("it exists"));
  }
  castforge::compile::ProcessRun tar;
  // The partial file keeps the archive's name before ".part", so a name ending in ".tar.xz.part"
  // selects -xJf.
  tar.argv = {"tar", partial.string().ends_with(".tar.xz.part") ? "-xJf" : "-xf", partial.string(),
              "-C", staging.string()};
  const auto ran = castforge::compile::run_process(tar);
  if (!ran) return std::unexpected(fmt::format("tar could not start, {}", ran.error()));
  if (*ran != 0) {
    stdfs::remove_all(staging, error);
    return std::unexpected(std::string("tar could not unpack it"));
  }
  // The folder is looked for rather than named, because its name in the archive may differ from
  // the installed one: "zig-x86_64-linux-0.17.0" becomes "zig-0.17.0".
  stdfs::directory_iterator entries(staging, error);
  if (error) return std::unexpected(error.message());
  std::optional<stdfs::path> unpacked;
  for (const stdfs::directory_entry& entry : entries) {
    std::error_code kind_error;
    // A link is passed over: the toolchain is the folder the archive holds, nothing elsewhere.
    if (entry.is_directory(kind_error) && !entry.is_symlink(kind_error) && !kind_error) {
      unpacked = entry.path();
      break;
    }
  }
  if (!unpacked) return std::unexpected(std::string("the archive held no folder"));
  const stdfs::path installed = tools / folder_name;
  // A rename cannot replace a folder that has contents, so the old toolchain goes first. Staging
  // lies in the same tools folder, so the move needs no copying.
  stdfs::remove_all(installed, error);
  stdfs::rename(*unpacked, installed, error);
  if (error) return std::unexpected(error.message());
  stdfs::remove_all(staging, error);
  return {};
}

}  // namespace

Outcome download_zig(const stdfs::path& tools, const ZigPins& pins, const ZigProgress& progress,
                     const std::atomic<bool>& cancel) {
  // Checked before anything else, so a call without pins creates no folder and starts no process.
  if (!pins.size || !pins.sha256) return std::unexpected(std::string(NO_PINS_ERROR));
  const Downloader kind = probe_curl();
  if (kind == Downloader::Neither) {
    return std::unexpected(
        std::string("Velmor downloads with curl or wget, and this computer has neither"));
  }
  if (auto made = base::make_private_folder(tools); !made) return std::unexpected(made.error());
  const stdfs::path partial = tools / (std::string(ZIG_ARCHIVE) + ".part");

  std::vector<std::string> urls = fetch_mirrors(kind, pins.mirror_list_url);
  shuffle_mirrors(urls, mirror_seed(std::chrono::system_clock::now()));
  // Added after the shuffle so that it stays last; it also means there is a URL to try when the
  // mirror list is empty.
  urls.push_back(pins.release_url);

  std::error_code ignored;
  bool good = false;
  std::string last_error;
  for (const std::string& base_url : urls) {
    // A cancelled attempt comes back as an ordinary error and is logged like one; this check then
    // stops the next URL from being tried.
    if (cancel.load()) break;
    const std::string url = archive_url(base_url);
    zig_log().info("downloading Zig from {}", url);
    // Otherwise the leftovers of the previous URL could be reported as progress of this one.
    stdfs::remove(partial, ignored);
    auto attempt = fetch_archive(kind, url, partial, *pins.size, progress, cancel);
    // `attempt` holds the error of whichever step failed, so the warning below serves both.
    if (attempt) attempt = check_archive(partial, pins);
    if (attempt) {
      good = true;
      break;
    }
    zig_log().warn("Zig from {}: {}", url, attempt.error());
    last_error = attempt.error();
  }
  if (!good) {
    stdfs::remove(partial, ignored);
    // Asked again here so that the caller sees "cancelled" and not a failed download.
    if (cancel.load()) return std::unexpected(std::string("cancelled"));
    return std::unexpected(
        fmt::format("could not download Zig, from {} or any of its mirrors, the last said {}",
                    url_host(pins.release_url), last_error));
  }
  const auto unpacked = unpack(tools, partial);
  // Removed before the result is looked at, so the partial file goes whether or not the unpacking
  // worked.
  stdfs::remove(partial, ignored);
  if (!unpacked) return std::unexpected(unpacked.error());
  // An archive with the right digest could still hold a folder without the program, so the
  // compiler is looked up in the installed place.
  if (auto compiler = recompile::zig_compiler(tools)) return std::move(*compiler);
  return std::unexpected(std::string("Zig was unpacked but its zig program is missing"));
}

Outcome download_zig(const stdfs::path& tools, const ZigProgress& progress,
                     const std::atomic<bool>& cancel) {
  return download_zig(tools, zig_pins_from_environment(), progress, cancel);
}

}  // namespace velmor::zig
