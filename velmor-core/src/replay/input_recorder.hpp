// The writer of input recordings: the clock line, then one line for each frame whose input
// differs from the frame before, each pushed to the file as it is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/input/console_input.hpp"
#include "velmor-core/src/replay/replay_error.hpp"

namespace velmor::core::replay {

inline constexpr std::size_t WRITE_BUFFER_SIZE = 8192;

class InputRecorder {
 public:
  // Creates the file (an existing one is emptied) and writes "clock {clock_ms}" to it.
  [[nodiscard]] static base::Result<InputRecorder, IoError> create(
      const std::filesystem::path& path, std::uint64_t clock_ms);

  InputRecorder(InputRecorder&& other) noexcept;
  InputRecorder& operator=(InputRecorder&& other) noexcept;
  InputRecorder(const InputRecorder&) = delete;
  InputRecorder& operator=(const InputRecorder&) = delete;
  // Writes what the buffer still holds and closes the file.
  ~InputRecorder();

  // The input of the frame just fed to the console. A failed write is logged and costs that
  // line only.
  void record(const input::ConsoleInput& input);

  // The frames recorded so far.
  [[nodiscard]] std::uint64_t frames() const { return frames_; }

 private:
  explicit InputRecorder(int fd);
  // Writes the buffer out; what could not be written is dropped, and a line written in part is
  // cut off the file again where the file allows it.
  [[nodiscard]] base::Status<IoError> flush();

  int fd_ = -1;
  std::string buffer_;
  std::uint64_t written_ = 0;  // the bytes in the file
  std::uint64_t frames_ = 0;
  std::optional<input::ConsoleInput> previous_;
};

}  // namespace velmor::core::replay
