// Environment switches: the value kinds, their parsers and the once-per-process cell.
//
// A switch is read at its place of use, the first time that code runs, and kept:
//
//   std::uint64_t fast_frame() {
//     static base::OnceCell<std::uint64_t> cell;
//     return cell.get([] { return base::env_unsigned("VELMOR_FAST_FRAME").value_or(2'000'000); });
//   }
//
// Invalid values never report an error: they count as unset, and invalid list pieces are
// dropped. Text that is not valid UTF-8 counts as unset for every kind except the presence
// flag and the folder path.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::base {

// Parsers of one value's text.

// An optional "+" and one or more decimal digits that fit in 64 bits; nothing else.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// A complete decimal literal (optional sign, digits with an optional point and exponent) or,
// in any case, "inf", "infinity" or "nan". Independent of the locale; no hexadecimal forms.
[[nodiscard]] std::optional<double> parse_fraction(std::string_view text);

// One hexadecimal word: surrounding whitespace removed, "0x" prefixes (lower-case x only)
// removed repeatedly, one optional "+", then hexadecimal digits whose value fits in 32 bits.
[[nodiscard]] std::optional<std::uint32_t> parse_hex_word(std::string_view text);

// Pieces between commas through parse_hex_word; pieces that give nothing are dropped.
[[nodiscard]] std::vector<std::uint32_t> parse_hex_list(std::string_view text);

// Pieces between commas, trimmed and lower-cased; empty pieces are dropped.
[[nodiscard]] std::vector<std::string> parse_text_list(std::string_view text);

// Readers of one variable of the process environment, read at every call.

// True when the variable exists, whatever its value.
[[nodiscard]] bool env_present(const char* name);

// The value as text; nothing when unset or not valid UTF-8.
[[nodiscard]] std::optional<std::string> env_text(const char* name);

// On when the variable holds valid text other than exactly "0".
[[nodiscard]] bool env_zero_off(const char* name);

[[nodiscard]] std::optional<std::uint64_t> env_unsigned(const char* name);
[[nodiscard]] std::optional<double> env_fraction(const char* name);
[[nodiscard]] std::vector<std::uint32_t> env_hex_list(const char* name);
[[nodiscard]] std::vector<std::string> env_text_list(const char* name);

// The value as a path, whatever its bytes; nothing when unset.
[[nodiscard]] std::optional<std::filesystem::path> env_path(const char* name);

// A value computed once per process, on first use, by whichever thread gets there first;
// threads arriving meanwhile wait. After that a read is an acquire load and a plain load, with
// no lock, no environment access and no allocation. Constant-initialised (a function-local
// `static OnceCell<bool>` needs no guard; one holding a vector adds the compiler's guard check
// for registering its destructor).
template <class T>
class OnceCell {
 public:
  constexpr OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  template <class Init>
  const T& get(Init&& init) {
    if (ready_.load(std::memory_order_acquire)) [[likely]] {
      return *value_;
    }
    std::lock_guard lock(mutex_);
    if (!ready_.load(std::memory_order_relaxed)) {
      value_.emplace(std::forward<Init>(init)());
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }

  [[nodiscard]] bool ready() const { return ready_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> ready_{false};
  std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace velmor::base
