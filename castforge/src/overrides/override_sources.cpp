// Folders listed with their links followed; each source read through its own descriptor.
#include "castforge/src/overrides/override_sources.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "castforge/src/overrides/override_scan.hpp"

namespace castforge::overrides {
namespace {

std::string could_not_read(const std::filesystem::path& path, const std::string& why) {
  return fmt::format("could not read {}, {}", path.string(), why);
}

// "c" after the last dot; a name whose only dot leads it has no extension.
bool is_c_source_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "c") == 0;
}

velmor::base::Result<std::string, std::string> read_whole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(could_not_read(path, std::strerror(errno)));
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(could_not_read(path, std::strerror(error)));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

velmor::base::Result<std::vector<std::filesystem::path>, std::string> source_paths(
    const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return std::vector{path};
  std::vector<std::pair<std::string, std::filesystem::path>> taken;
  std::filesystem::directory_iterator it(path, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    if (is_c_source_name(name)) taken.emplace_back(std::move(name), it->path());
  }
  if (error) return std::unexpected(could_not_read(path, error.message()));
  std::ranges::stable_sort(taken, {}, &std::pair<std::string, std::filesystem::path>::first);
  std::vector<std::filesystem::path> paths;
  for (auto& [name, entry] : taken) paths.push_back(std::move(entry));
  return paths;
}

}  // namespace

velmor::base::Result<std::vector<OverrideSource>, std::string> collect_override_sources(
    const std::filesystem::path& path) {
  VELMOR_TRY(const auto paths, source_paths(path));
  std::vector<OverrideSource> sources;
  for (const std::filesystem::path& source : paths) {
    VELMOR_TRY(std::string text, read_whole(source));
    auto entries = parse_overrides(text);
    if (!entries) return std::unexpected(fmt::format("{}, {}", source.string(), entries.error()));
    sources.push_back({source, std::move(text), std::move(*entries)});
  }
  return sources;
}

}  // namespace castforge::overrides
