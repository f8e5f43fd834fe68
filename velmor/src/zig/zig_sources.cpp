// The download's URLs and command lines.
#include "velmor/src/zig/zig_sources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "castforge/src/compile/run_process.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::zig {
namespace {

// Prepares a download without fetching anything: it finds a usable downloader, writes its argument
// list, picks the mirrors out of a list, shuffles them by a seed and completes a URL with the
// archive's name. The probe is the one step that starts processes; the rest works on its arguments
// alone, so equal input gives equal output.
bool answers_version(const char* program) {
  castforge::compile::ProcessRun run;
  run.argv = {program, "--version"};
  run.quiet = true;
  const auto ran = castforge::compile::run_process(run);
  return ran && *ran == 0;
}

}  // namespace

Downloader probe_curl() {
  if (answers_version("curl")) return Downloader::Curl;
  if (answers_version("wget")) return Downloader::Wget;
  return Downloader::Neither;
}

DownloaderCommand downloader_command(Downloader kind, std::string_view url,
                                     const std::optional<std::filesystem::path>& output,
                                     std::uint64_t seconds) {
  DownloaderCommand command;
  switch (kind) {
    case Downloader::Curl:
      command.program = "curl";
      command.arguments = {"-fL", "--silent",   "--show-error",         "--connect-timeout",
                           "20",  "--max-time", std::to_string(seconds)};
      if (output) command.arguments.insert(command.arguments.end(), {"-o", output->string()});
      break;
    case Downloader::Wget:
      command.program = "wget";
      // The later --read-timeout replaces the read part of --timeout's 20 seconds and is capped at
      // 60: 30 stays 30, 1800 becomes 60.
      command.arguments = {"--quiet", "--timeout=20",
                           fmt::format("--read-timeout={}", std::min<std::uint64_t>(seconds, 60)),
                           "-O", output ? output->string() : std::string("-")};
      break;
    case Downloader::Neither:
      return command;
  }
  command.arguments.emplace_back(url);
  return command;
}

std::vector<std::string> collect_mirror_urls(std::string_view text) {
  std::vector<std::string> urls;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_whitespace(line);
    if (line.starts_with("https://")) urls.emplace_back(line);
    // Without a further newline, end is text.size(), so this steps past the loop's bound once the
    // last line has been taken.
    at = end + 1;
  }
  return urls;
}

std::uint64_t mirror_seed(std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  if (since.count() < 0) return 1;
  // Adding 1 keeps the epoch itself from giving 0, a seed on which the xorshift would stay at 0.
  return static_cast<std::uint64_t>(since.count()) + 1;
}

void shuffle_mirrors(std::vector<std::string>& urls, std::uint64_t seed) {
  if (urls.size() < 2) return;
  std::uint64_t x = seed;
  // Each step draws from the entries up to and including i. Seed 1 first gives 1082269761; with
  // four entries that is 1 modulo 4, so the last entry swaps with index 1.
  for (std::size_t i = urls.size() - 1; i >= 1; --i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const auto j = static_cast<std::size_t>(x % (i + 1));
    std::swap(urls[i], urls[j]);
  }
}

std::string archive_url(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return fmt::format("{}/{}", url, ZIG_ARCHIVE);
}

}  // namespace velmor::zig
