// Result aliases over std::expected and the stop for broken internal invariants.
#pragma once

#include <expected>
#include <source_location>
#include <string_view>

namespace velmor::base {

template <class T, class E>
using Result = std::expected<T, E>;

template <class E>
using Status = std::expected<void, E>;

// Stops the program with a message and where the broken invariant was found.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Stops the program with a finished description ("internal error: ... at file:line (...)").
[[noreturn]] void fatal_stop(std::string_view description);

// What runs with the description just before the program stops; the default writes it to
// standard error. A hook may report elsewhere first and then call the hook it replaced.
using FatalHook = void (*)(std::string_view description);

// Installs a hook; returns the one it replaced.
FatalHook set_fatal_hook(FatalHook hook);

inline void check(bool condition, std::string_view message,
                  std::source_location where = std::source_location::current()) {
  if (!condition) [[unlikely]] {
    fatal(message, where);
  }
}

}  // namespace velmor::base

#define VELMOR_CONCAT_INNER(a, b) a##b
#define VELMOR_CONCAT(a, b) VELMOR_CONCAT_INNER(a, b)

// Evaluates a Result; on error returns it from the enclosing function, else binds the value:
//   VELMOR_TRY(const auto size, cursor.u32(0x104));
#define VELMOR_TRY(decl, expr)                                                       \
  auto VELMOR_CONCAT(velmor_try_, __LINE__) = (expr);                                \
  if (!VELMOR_CONCAT(velmor_try_, __LINE__)) [[unlikely]]                            \
    return std::unexpected(std::move(VELMOR_CONCAT(velmor_try_, __LINE__)).error()); \
  decl = std::move(*VELMOR_CONCAT(velmor_try_, __LINE__))

// Evaluates a Status (or any Result) and returns its error from the enclosing function.
#define VELMOR_TRY_STATUS(expr)                                  \
  do {                                                           \
    auto velmor_status_ = (expr);                                \
    if (!velmor_status_) [[unlikely]]                            \
      return std::unexpected(std::move(velmor_status_).error()); \
  } while (false)
