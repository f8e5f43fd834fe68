// Game file names of the library folder.
#include "velmor/src/library/game_files.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "velmor-base/src/text.hpp"

namespace velmor::library {
namespace {

// Both public functions cut the name at its last dot and count a leading dot as part of the name,
// so ".cia" has no extension and is its own stem. Only the stem has invalid UTF-8 replaced.
std::string lossy(std::string_view native) {
  return base::utf8_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(native.data()), native.size()));
}

}  // namespace

std::optional<std::string> game_file_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  // An extension that is not valid UTF-8 is refused as it stands, not repaired.
  if (!base::is_valid_utf8(extension)) return std::nullopt;
  // "Game.3DS" gives "3ds"; a name ending in a dot gives an empty extension, which matches none
  // below.
  for (char& c : extension) c = base::ascii_lower(c);
  constexpr std::array<std::string_view, 4> GAME_EXTENSIONS = {"3ds", "cci", "cxi", "cia"};
  for (const std::string_view known : GAME_EXTENSIONS) {
    if (extension == known) return extension;
  }
  return std::nullopt;
}

std::string file_stem(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return lossy(name);
  return lossy(std::string_view(name).substr(0, dot));
}

}  // namespace velmor::library
