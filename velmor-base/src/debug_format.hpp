// Debug forms of values for messages: lists in brackets with ", " between elements,
// optional values as Some(..) / None, strings quoted, floats with ".0" on whole numbers
// (the plain `{}` form of a float has none). Use as fmt::format("{}", debug(v)).
// Durations have their debug form too; with a fixed number of decimals they go through
// format_duration.
//
// A type gets a debug form of its own by declaring `std::string debug_string(const T&)`
// next to it (found by argument-dependent lookup); otherwise its plain fmt form is used.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmor::base {

template <class T>
struct Debug {
  const T& value;
};

template <class T>
[[nodiscard]] Debug<T> debug(const T& value) {
  return Debug<T>{value};
}

// Quoted with the escapes a debug form shows: \" \\ \n \r \t and \u{..} for other controls.
[[nodiscard]] std::string debug_quoted(std::string_view text);

// Bytes as a list of two-digit upper-case hex numbers: "[01, 0A]".
[[nodiscard]] std::string debug_hex_bytes(std::span<const std::uint8_t> bytes);

// A duration with `decimals` decimals (0 to 9) in the largest unit that keeps the integer part
// non-zero: "s" from one second, else "ms", "\u00B5s" (micro sign), "ns"; the last decimal is
// rounded half up, so 1.25 s with one decimal is "1.3s" and 500 ns is "500.0ns". A negative
// duration is written as zero.
[[nodiscard]] std::string format_duration(std::chrono::nanoseconds duration, int decimals);
// The exact form, the debug form of a duration: as many decimals as it needs, so "1.5ms",
// "2s", "1.000000001s", "850ns".
[[nodiscard]] std::string format_duration(std::chrono::nanoseconds duration);

namespace detail {

template <class T>
concept HasDebugString = requires(const T& v) {
  { debug_string(v) } -> std::convertible_to<std::string>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsDuration : std::false_type {};
template <class Rep, class Period>
struct IsDuration<std::chrono::duration<Rep, Period>> : std::true_type {};

template <class Out, class T>
Out write_debug(Out out, const T& v) {
  if constexpr (HasDebugString<T>) {
    return fmt::format_to(out, "{}", debug_string(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return fmt::format_to(out, "{}", v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return fmt::format_to(out, "{}", debug_quoted(std::string_view(v)));
  } else if constexpr (IsOptional<T>::value) {
    if (!v) return fmt::format_to(out, "None");
    out = fmt::format_to(out, "Some(");
    out = write_debug(out, *v);
    return fmt::format_to(out, ")");
  } else if constexpr (IsDuration<T>::value) {
    return fmt::format_to(out, "{}",
                          format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(v)));
  } else if constexpr (std::is_floating_point_v<T>) {
    // A whole number keeps its ".0" in the debug form.
    std::string s = fmt::format("{}", v);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return fmt::format_to(out, "{}", s);
  } else if constexpr (std::ranges::input_range<T>) {
    out = fmt::format_to(out, "[");
    bool first = true;
    for (const auto& e : v) {
      if (!first) out = fmt::format_to(out, ", ");
      first = false;
      out = write_debug(out, e);
    }
    return fmt::format_to(out, "]");
  } else {
    return fmt::format_to(out, "{}", v);
  }
}

}  // namespace detail
}  // namespace velmor::base

template <class T>
struct fmt::formatter<velmor::base::Debug<T>> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const velmor::base::Debug<T>& d, Ctx& ctx) const {
    return velmor::base::detail::write_debug(ctx.out(), d.value);
  }
};
