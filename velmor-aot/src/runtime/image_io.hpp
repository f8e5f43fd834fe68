// Buffered file I/O for image files: a reader that fills exact spans (large ones straight from the
// file) and a writer that retries interrupted and partial writes. Errors are the system's texts;
// a file that ends early is "failed to fill whole buffer".
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::aot::runtime {

inline constexpr std::size_t READ_BUFFER_SIZE = 8 * 1024;
inline constexpr std::size_t WRITE_BUFFER_SIZE = 1024 * 1024;

class FileReader {
 public:
  // Opens a file for reading without following a link at its last component.
  [[nodiscard]] static base::Result<FileReader, std::string> open(
      const std::filesystem::path& path, std::size_t buffer_size = READ_BUFFER_SIZE);
  // Takes ownership of an open descriptor (closed when the reader goes, also on failure).
  [[nodiscard]] static base::Result<FileReader, std::string> adopt(
      int fd, std::size_t buffer_size = READ_BUFFER_SIZE);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // The file's size when it was opened.
  [[nodiscard]] std::uint64_t size() const { return size_; }

  // Fills `dest` completely or fails.
  [[nodiscard]] base::Status<std::string> read_exact(std::span<std::uint8_t> dest);

 private:
  FileReader(int fd, std::uint64_t size, std::size_t buffer_size);
  [[nodiscard]] base::Result<std::size_t, std::string> read_some(std::span<std::uint8_t> dest);

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // unread bytes of buffer_ are [begin_, end_)
  std::size_t end_ = 0;
};

// Where an image is written to.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual base::Status<std::string> write(std::span<const std::uint8_t> bytes) = 0;
  // Writes out whatever is still buffered.
  [[nodiscard]] virtual base::Status<std::string> flush() = 0;
};

// A buffered writer over a descriptor it does not own.
class FileWriter final : public ByteSink {
 public:
  explicit FileWriter(int fd, std::size_t buffer_size = WRITE_BUFFER_SIZE);

  [[nodiscard]] base::Status<std::string> write(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] base::Status<std::string> flush() override;

 private:
  [[nodiscard]] base::Status<std::string> write_all(std::span<const std::uint8_t> bytes);

  int fd_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
};

// The system's text for an errno value.
[[nodiscard]] std::string error_text(int error);

}  // namespace velmor::aot::runtime
