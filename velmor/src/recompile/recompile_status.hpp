// A recompile job's status as the screens show it: what it is doing, its text and how far along
// it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace velmor::recompile {

struct Downloading {
  float fraction = 0.0F;  // of the compiler's download, 0 to 1
};
struct FindingCode {};
struct Compiling {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Installing {};
struct Done {};
struct Failed {
  std::string text;
};

using RecompileStatus = std::variant<Downloading, FindingCode, Compiling, Installing, Done, Failed>;

// Done or Failed: the status never changes again.
[[nodiscard]] bool is_finished(const RecompileStatus& status);

// "finding the code", "compiling 3 of 8", "failed, ...".
[[nodiscard]] std::string status_text(const RecompileStatus& status);

// How far along the job is, 0 to 1.
[[nodiscard]] float status_fraction(const RecompileStatus& status);

// The text, then the elapsed time as minutes and two-digit seconds: "installing, 2:05".
[[nodiscard]] std::string status_line(const RecompileStatus& status,
                                      std::chrono::steady_clock::duration elapsed);

}  // namespace velmor::recompile
