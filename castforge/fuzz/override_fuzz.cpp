// Fuzz target: the scan of one override source. The working copy never grows, and every entry's
// names are C names made of the macro's own tokens, each target once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "castforge/src/overrides/override_scan.hpp"

namespace {

bool is_c_name(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace castforge::overrides;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (override_scan_copy(text).size() > text.size()) __builtin_trap();
  const auto entries = parse_overrides(text);
  if (!entries) return 0;
  std::set<std::pair<std::optional<std::string>, std::uint32_t>> targets;
  for (const OverrideEntry& e : *entries) {
    const std::string_view name = e.override_name;
    const std::string_view original = e.original_name;
    if (!name.starts_with("override_") || !original.starts_with("original_") ||
        name.substr(9) != original.substr(9) || !is_c_name(name.substr(9))) {
      __builtin_trap();
    }
    if (e.module && !name.substr(9).starts_with(*e.module + "_")) __builtin_trap();
    if (!targets.emplace(e.module, e.address).second) __builtin_trap();
  }
  return 0;
}
