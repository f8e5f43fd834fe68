// The guest's 32-bit result word and the codes the kernel itself answers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace velmor::core::kernel {

struct ResultCode {
  std::uint32_t raw = 0;

  constexpr ResultCode() = default;
  constexpr explicit ResultCode(std::uint32_t word) : raw(word) {}

  [[nodiscard]] constexpr bool is_success() const { return raw == 0; }
  [[nodiscard]] constexpr std::uint32_t description() const { return raw & 0x3FF; }
  [[nodiscard]] constexpr std::uint32_t module() const { return (raw >> 10) & 0xFF; }
  [[nodiscard]] constexpr std::uint32_t summary() const { return (raw >> 21) & 0x3F; }
  [[nodiscard]] constexpr std::uint32_t level() const { return raw >> 27; }

  friend constexpr bool operator==(ResultCode, ResultCode) = default;
};

inline constexpr ResultCode RESULT_SUCCESS{0};
inline constexpr ResultCode RESULT_NOT_IMPLEMENTED{0xD8C003FF};
inline constexpr ResultCode RESULT_INVALID_HANDLE{0xD8E007F7};
inline constexpr ResultCode RESULT_OUT_OF_RANGE{0xD8E00405};
inline constexpr ResultCode RESULT_TIMEOUT{0x09401BFE};
inline constexpr ResultCode RESULT_OUT_OF_MEMORY{0xD86007F3};
inline constexpr ResultCode RESULT_NOT_MAPPED{0xE0E01BF5};
inline constexpr ResultCode RESULT_MISALIGNED_SIZE{0xE0E01BF2};
inline constexpr ResultCode RESULT_MISALIGNED_ADDRESS{0xE0E01BF1};
// A guest range that wraps past 2^32 or covers unmapped pages (level 27, summary 7, module 1,
// desc 1014).
inline constexpr ResultCode RESULT_INVALID_POINTER{0xD8E007F6};
// A count beyond what the call accepts (level 27, summary 7, module 1, desc 1004).
inline constexpr ResultCode RESULT_INVALID_SIZE{0xD8E007EC};

// A success without a value, or a failure's code.
using GuestStatus = std::expected<void, ResultCode>;

// "ResultCode(0x09401BFE level=1 summary=10 module=6 desc=1022)"
[[nodiscard]] std::string debug_string(ResultCode code);
// "0x09401BFE"
[[nodiscard]] std::string display_string(ResultCode code);
// "Ok(())" or "Err(ResultCode(...))"; the pretty form puts the inner text on its own indented
// line.
[[nodiscard]] std::string debug_string(const GuestStatus& status, bool pretty = false);

}  // namespace velmor::core::kernel
