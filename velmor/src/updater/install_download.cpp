// The installation's download: the offer's file and its signature fetched by curl or wget into
// the `updates` folder, watched every 80 ms, checked, then handed to the swap.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/files.hpp"
#include "velmor/src/http/file_download.hpp"
#include "velmor/src/updater/install.hpp"
#include "velmor/src/updater/update_address.hpp"

namespace velmor::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds POLL_INTERVAL{80};
constexpr std::uint64_t SMALLEST_UPDATE = 524288;
// A signature is 64 bytes; the client stops far above that.
constexpr std::uint64_t SIGNATURE_LIMIT = 4096;
constexpr std::size_t SIGNATURE_BYTES = 64;

void remove_quietly(const fs::path& path) {
  (void)::unlink(path.c_str());
}

std::vector<std::string> curl_arguments(const fs::path& part, const std::string& url,
                                        std::uint64_t limit) {
  return {"-fSL",
          "--connect-timeout",
          "20",
          "--max-time",
          "300",
          "-H",
          fmt::format("User-Agent: {}", UPDATER_USER_AGENT),
          "--proto",
          "=https,http",
          "--proto-redir",
          "=https",
          "--max-filesize",
          std::to_string(limit),
          "-o",
          part.string(),
          url};
}

std::vector<std::string> wget_arguments(const fs::path& part, const std::string& url) {
  return {"--quiet", "--timeout=20", fmt::format("--user-agent={}", UPDATER_USER_AGENT),
          "-O",      part.string(),  url};
}

// The file at `url` written by the client into `part`, made new by us; at most `limit` bytes.
// Every failure deletes the partial file. The progress, when given, holds its size.
base::Status<std::string> fetch_file(const std::string& url, const fs::path& part,
                                     std::uint64_t limit, std::atomic<std::uint64_t>* progress) {
  remove_quietly(part);
  VELMOR_TRY_STATUS(http::create_download_file(part));
  auto started =
      http::start_file_download(curl_arguments(part, url, limit), wget_arguments(part, url));
  if (!started) {
    remove_quietly(part);
    return std::unexpected(std::move(started.error()));
  }
  base::ChildProcess& client = *started;
  const auto fail = [&](std::string text) -> base::Status<std::string> {
    remove_quietly(part);
    return std::unexpected(std::move(text));
  };
  const auto look = [&] {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(part, ec);
    if (ec) return std::uint64_t{0};
    if (progress != nullptr) progress->store(size);
    return static_cast<std::uint64_t>(size);
  };
  base::ChildExit exit;
  for (;;) {
    if (look() > limit) {
      (void)client.kill();
      return fail(fmt::format("Download is larger than {} bytes.", limit));
    }
    const std::optional<base::ChildExit> ended = client.poll();
    if (ended && ended->wait_error != 0) {
      (void)client.kill();
      return fail(fmt::format("Download wait error: {}", std::strerror(ended->wait_error)));
    }
    if (ended) {
      exit = *ended;
      break;
    }
    // The pause takes the client's error text as it comes, so its pipe never fills.
    (void)client.wait_for(POLL_INTERVAL);
  }
  // curl's own stop at --max-filesize (wget has no exit code this high).
  constexpr int CURL_FILE_TOO_LARGE = 63;
  if (look() > limit || (exit.signal == 0 && exit.code == CURL_FILE_TOO_LARGE)) {
    return fail(fmt::format("Download is larger than {} bytes.", limit));
  }
  if (exit.code != 0 || exit.signal != 0) {
    const std::string said = http::client_error_line(client.error_text());
    if (!said.empty()) return fail(fmt::format("Download failed: {}", said));
    return fail(fmt::format("Download failed ({})", base::exit_status_text(exit)));
  }
  return {};
}

// The signature's bytes, or nothing when the file is not exactly a signature's length.
std::optional<std::vector<std::uint8_t>> read_signature(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::array<std::uint8_t, SIGNATURE_BYTES + 1> buffer{};
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != SIGNATURE_BYTES) return std::nullopt;
  return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + SIGNATURE_BYTES);
}

// The download's signature fetched and checked; both files deleted when it does not match.
base::Status<std::string> check_signature(const UpdateOffer& offer, const fs::path& part,
                                          const fs::path& signature_part,
                                          const std::string& public_key) {
  const auto refuse = [&](std::string text) -> base::Status<std::string> {
    remove_quietly(part);
    remove_quietly(signature_part);
    return std::unexpected(std::move(text));
  };
  if (auto fetched = fetch_file(offer.signature_url, signature_part, SIGNATURE_LIMIT, nullptr);
      !fetched) {
    const bool too_large = fetched.error().starts_with("Download is larger than");
    return refuse(too_large ? std::string(SIGNATURE_MISMATCH_TEXT) : std::move(fetched.error()));
  }
  const std::optional<std::vector<std::uint8_t>> signature = read_signature(signature_part);
  if (!signature) return refuse(std::string(SIGNATURE_MISMATCH_TEXT));
  if (auto verified = verify_update_signature(part, *signature, public_key); !verified) {
    return refuse(std::move(verified.error()));
  }
  remove_quietly(signature_part);
  return {};
}

}  // namespace

base::Result<InstalledUpdate, std::string> download_update(const UpdateOffer& offer,
                                                           const fs::path& data_dir,
                                                           const DownloadProgress& progress,
                                                           const InstallContext& context) {
  // Nothing downloaded is installed unchecked: without a key nothing is fetched at all.
  if (context.public_key.empty()) {
    return std::unexpected(std::string(NO_UPDATE_KEY_TEXT));
  }
  VELMOR_TRY_STATUS(check_update_address(offer.download_url));
  VELMOR_TRY_STATUS(check_update_address(offer.signature_url));
  const fs::path updates = data_dir / "updates";
  std::error_code ec;
  fs::create_directories(updates, ec);
  if (ec) return std::unexpected(fmt::format("Could not create updates folder: {}", ec.message()));
  // The client fills its file bit by bit: nobody else may reach into the folder meanwhile.
  if (auto made = base::make_private_folder(updates); !made) {
    return std::unexpected(fmt::format("Could not create updates folder: {}", made.error()));
  }

  const fs::path final_path = updates / offer.asset_name;
  fs::path part = final_path;
  part += ".part";
  fs::path signature_part = final_path;
  signature_part += ".sig.part";

  VELMOR_TRY_STATUS(
      fetch_file(offer.download_url, part, UPDATE_SIZE_LIMIT, progress ? progress.get() : nullptr));
  std::error_code size_error;
  const std::uintmax_t length = fs::file_size(part, size_error);
  if (size_error) {
    return std::unexpected(fmt::format("Downloaded file missing: {}", size_error.message()));
  }
  if (length < SMALLEST_UPDATE) {
    remove_quietly(part);
    return std::unexpected(
        fmt::format("Downloaded file is unexpectedly small ({} bytes).", length));
  }
  if (offer.size != 0 && offer.size != length) {
    remove_quietly(part);
    return std::unexpected(
        fmt::format("Download size mismatch ({} of {} bytes).", length, offer.size));
  }
  VELMOR_TRY_STATUS(check_signature(offer, part, signature_part, context.public_key));

  remove_quietly(final_path);
  fs::rename(part, final_path, ec);
  if (ec) {
    return std::unexpected(fmt::format("Could not finalize downloaded asset: {}", ec.message()));
  }
  if (progress) progress->store(DOWNLOAD_COMPLETE);
  // Installed or refused, the download has served: it would only hold its size on the disk.
  auto installed = swap_in_update(final_path, offer, context);
  remove_quietly(final_path);
  if (!installed) return std::unexpected(std::move(installed.error()));
  write_installed_record(data_dir, offer);
  return installed;
}

}  // namespace velmor::updater
