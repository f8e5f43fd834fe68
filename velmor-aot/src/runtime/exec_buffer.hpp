// Executable memory holding one image's code: filled while read-write, then made read-execute,
// never both at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"

namespace velmor::aot::runtime {

class ExecBuffer {
 public:
  // A region not yet executable: fill bytes(), then seal it.
  class Draft {
   public:
    Draft(Draft&& other) noexcept;
    Draft& operator=(Draft&&) = delete;
    Draft(const Draft&) = delete;
    Draft& operator=(const Draft&) = delete;
    ~Draft();

    [[nodiscard]] std::span<std::uint8_t> bytes() { return {ptr_, len_}; }
    // Makes the region read-execute; a failure releases it.
    [[nodiscard]] base::Result<ExecBuffer, std::string> seal() &&;

   private:
    friend class ExecBuffer;
    Draft(std::uint8_t* ptr, std::uint64_t len, std::uint64_t reserved)
        : ptr_(ptr), len_(len), reserved_(reserved) {}
    std::uint8_t* ptr_;
    std::uint64_t len_;
    std::uint64_t reserved_;
  };

  // max(len, 4096) rounded up to whole pages, read-write.
  [[nodiscard]] static base::Result<Draft, std::string> reserve(std::uint64_t len);
  // Copies the code into a new region and seals it.
  [[nodiscard]] static base::Result<ExecBuffer, std::string> create(
      std::span<const std::uint8_t> code);

  [[nodiscard]] static constexpr std::uint64_t reserved_size(std::uint64_t len) {
    const std::uint64_t size = len < 4096 ? 4096 : len;
    return (size + 4095) & ~std::uint64_t{4095};
  }

  ExecBuffer(ExecBuffer&& other) noexcept;
  ExecBuffer& operator=(ExecBuffer&& other) noexcept;
  ExecBuffer(const ExecBuffer&) = delete;
  ExecBuffer& operator=(const ExecBuffer&) = delete;
  ~ExecBuffer();

  [[nodiscard]] const std::uint8_t* ptr() const { return ptr_; }
  // Code bytes, not the reserved size.
  [[nodiscard]] std::uint64_t len() const { return len_; }
  [[nodiscard]] std::uint64_t reserved() const { return reserved_; }

 private:
  ExecBuffer(std::uint8_t* ptr, std::uint64_t len, std::uint64_t reserved)
      : ptr_(ptr), len_(len), reserved_(reserved) {}
  void release();

  std::uint8_t* ptr_;
  std::uint64_t len_;
  std::uint64_t reserved_;
};

}  // namespace velmor::aot::runtime
