// A buffered reader of recording files (8 KiB read ahead at a time), or of bytes in memory, and
// the line reading over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/replay/replay_error.hpp"

namespace velmor::core::replay {

inline constexpr std::size_t READ_BUFFER_SIZE = 8192;

class BufferedReader {
 public:
  [[nodiscard]] static base::Result<BufferedReader, IoError> open(
      const std::filesystem::path& path);
  // Reads the bytes themselves; they must outlive the reader.
  explicit BufferedReader(std::span<const std::uint8_t> bytes) : pending_(bytes) {}

  BufferedReader(BufferedReader&& other) noexcept;
  BufferedReader& operator=(BufferedReader&& other) noexcept;
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;
  ~BufferedReader();

  // Appends the bytes up to and including the next "\n", or to the end, to `line`; false when
  // nothing was left to read.
  [[nodiscard]] base::Result<bool, IoError> read_through_newline(std::string& line);

 private:
  explicit BufferedReader(int fd) : fd_(fd), buffer_(READ_BUFFER_SIZE) {}
  // Refills `pending_` from the file; an empty span at its end.
  [[nodiscard]] base::Status<IoError> fill();

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::span<const std::uint8_t> pending_;
};

// The next line without its "\n" and a "\r" just before it; none at the end of the input. A line
// that is not UTF-8 is an error of kind invalid data.
[[nodiscard]] base::Result<std::optional<std::string>, IoError> read_line_trimmed(
    BufferedReader& reader);

}  // namespace velmor::core::replay
