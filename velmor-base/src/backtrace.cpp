// Backtraces through glibc's backtrace(), with C++ names demangled.
#include "velmor-base/src/backtrace.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace velmor::base {
namespace {

constexpr int MAX_FRAMES = 64;

// backtrace_symbols gives "file(mangled+0x1c) [0x...]"; the mangled name is demangled in place.
std::string readable(std::string_view symbol) {
  const auto open = symbol.find('(');
  const auto plus = symbol.find('+', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(symbol);
  }
  const std::string mangled(symbol.substr(open + 1, plus - open - 1));
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !name) return std::string(symbol);
  return fmt::format("{}({}{}", symbol.substr(0, open), name.get(), symbol.substr(plus));
}

}  // namespace

std::string capture_backtrace() {
  std::array<void*, MAX_FRAMES> frames{};
  const int count = ::backtrace(frames.data(), MAX_FRAMES);
  const std::unique_ptr<char*, decltype(&std::free)> symbols(
      ::backtrace_symbols(frames.data(), count), &std::free);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += '\n';
    const std::string_view symbol = symbols ? std::string_view(symbols.get()[i]) : "?";
    text += fmt::format("{:4}: {}", i, readable(symbol));
  }
  return text;
}

}  // namespace velmor::base
