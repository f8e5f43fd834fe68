// The staged executable beside the running one, written by the swap and the zip unpacking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"

namespace velmor::updater {

// The executable's name + ".new" in its folder.
[[nodiscard]] std::filesystem::path staged_path_of(const std::filesystem::path& executable);

// "Could not stage update next to {} ({}). Try moving the app to a writable folder."
[[nodiscard]] std::string staging_failure(const std::filesystem::path& executable,
                                          std::string_view why);

// Made by us after a stale one is deleted: O_EXCL | O_NOFOLLOW, so no file or link someone
// else put there is written through; mode 0755 whatever the umask. Deleted unless finished.
class StagedFile {
 public:
  // The error is the system's text.
  [[nodiscard]] static base::Result<StagedFile, std::string> create(std::filesystem::path path);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // The system's text on failure.
  [[nodiscard]] base::Status<std::string> write(std::span<const std::uint8_t> bytes);
  // Flushed and closed; the file stays.
  [[nodiscard]] base::Status<std::string> finish();

 private:
  StagedFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace velmor::updater
