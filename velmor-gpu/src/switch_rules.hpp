// The reading rules of the GPU's environment switches, as pure functions of a variable's raw
// value (nullptr when the variable is missing), so each switch's cell is one line over getenv.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::gpu {

// On when the variable exists, whatever it holds ("" and "0" included).
[[nodiscard]] bool presence(const char* raw);

// Off only for exactly "0"; missing and text that is not valid UTF-8 are on.
[[nodiscard]] bool on_unless_zero(const char* raw);

// On when the variable holds valid text other than exactly "0".
[[nodiscard]] bool off_unless_set(const char* raw);

// The value as text; nothing when missing or not valid UTF-8.
[[nodiscard]] std::optional<std::string_view> text_of(const char* raw);

// text_of without leading and trailing Unicode white space.
[[nodiscard]] std::optional<std::string_view> trimmed(const char* raw);

// An optional "+" and decimal digits fitting in 64 (or 32) bits; nothing otherwise.
[[nodiscard]] std::optional<std::uint64_t> unsigned_of(const char* raw);
[[nodiscard]] std::optional<std::uint32_t> unsigned32_of(const char* raw);

// The whole value as a decimal floating-point number; nothing otherwise.
[[nodiscard]] std::optional<double> float_of(const char* raw);

// The raw value of a variable of the process environment.
[[nodiscard]] const char* raw_env(const char* name);

}  // namespace velmor::gpu
