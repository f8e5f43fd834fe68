// Where the Zig archive is fetched from and with what: the mirror list's URLs in a shuffled
// order, each URL's archive path, the downloader's command line and the digest's text form.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::zig {

inline constexpr const char* ZIG_ARCHIVE = "zig-x86_64-linux-0.17.0.tar.xz";

enum class Downloader : std::uint8_t { Curl = 0, Wget = 1, Neither = 2 };

// A child process's program and arguments, not started yet.
struct DownloaderCommand {
  std::string program;
  std::vector<std::string> arguments;

  bool operator==(const DownloaderCommand&) const = default;
};

// Curl when "curl --version" exits with 0, else wget when "wget --version" does, else neither;
// their output is dropped.
[[nodiscard]] Downloader probe_curl();

// The command that fetches the URL into the file (standard output without one), giving up
// after `seconds`. Neither gives an empty command.
[[nodiscard]] DownloaderCommand downloader_command(
    Downloader kind, std::string_view url, const std::optional<std::filesystem::path>& output,
    std::uint64_t seconds);

// The lines of the mirror list that begin with "https://", trimmed, in order.
[[nodiscard]] std::vector<std::string> collect_mirror_urls(std::string_view text);

// The shuffle's seed: nanoseconds since 1970 plus 1 (wrapping), 1 for an instant before 1970.
[[nodiscard]] std::uint64_t mirror_seed(std::chrono::system_clock::time_point now);

// Shuffles from the last entry down with an xorshift (13, 7, 17) from the seed; fewer than two
// entries stay as they are.
void shuffle_mirrors(std::vector<std::string>& urls, std::uint64_t seed);

// The URL without its trailing slashes, then "/" and the archive's name.
[[nodiscard]] std::string archive_url(std::string_view url);

}  // namespace velmor::zig
