// The imported dump's name and dump path comparison.
#include "velmor/src/app/game_loading.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "velmor-base/src/text.hpp"

namespace velmor::app {

std::filesystem::path imported_game_path(const std::filesystem::path& data_dir,
                                         const std::filesystem::path& source) {
  constexpr std::array<std::string_view, 4> KNOWN = {"cci", "3ds", "cia", "cxi"};
  std::string extension = source.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = base::ascii_lower(c);
  if (std::find(KNOWN.begin(), KNOWN.end(), extension) == KNOWN.end()) extension = "cci";
  return data_dir / "game" / fmt::format("cinderwing_vigilant.{}", extension);
}

bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  const auto canonical_a = std::filesystem::canonical(a, ec_a);
  const auto canonical_b = std::filesystem::canonical(b, ec_b);
  if (!ec_a && !ec_b) return canonical_a == canonical_b;
  // Path comparison goes by components, so doubled separators make no difference.
  return a == b;
}

}  // namespace velmor::app
