// Host fonts through the host's font configuration, each file checked with the font engine.
#include "velmor-core/src/services/shared_font/host_font_search.hpp"

#include <array>

#include "velmor-base/src/switches.hpp"
#include "velmor-core/src/services/shared_font/font_catalog.hpp"
#include "velmor-core/src/services/shared_font/font_chain.hpp"

namespace velmor::core::services::shared_font {
namespace {

// Picks the font files for the shared font and returns their bytes, so that later steps need not
// read them again. Candidate paths come from the environment, a fixed list and the host's font
// catalogue, and a file counts once the font engine has found the wanted characters in it. Files
// that cannot be read or opened are passed over, and the search ends without a result when no
// primary is found.
constexpr char32_t HIRAGANA_A = U'\u3042';
// The simplified forms 进 and 场. Japanese writes 進 and 場, so a font with hiragana may well lack
// them.
constexpr std::array<char32_t, 2> CHINESE_PROBES = {U'\u8FDB', U'\u573A'};
constexpr std::array<char32_t, 1> JAPANESE_PROBES = {HIRAGANA_A};
constexpr std::array<char32_t, 1> LATIN_PROBES = {U'A'};

// Passed to the host as they stand.
constexpr std::array<const char*, 4> FIXED_FONT_PATHS = {
    "sdmc:/switch/voverorovi/data/font.ttf",
    "sdmc:/switch/voverorovi/data/font.otf",
    "sdmc:/switch/voverorovi/data/font.ttc",
    "sdmc:/switch/voverorovi/font.ttf",
};

// A collection with the character just in a later face fails this test.
bool face_zero_has(FontLibrary& library, std::span<const std::uint8_t> bytes, char32_t code) {
  const auto face = FontFace::open(library, bytes, 0);
  return face && face->has_glyph(code);
}

struct FoundFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};

// The first path whose bytes pass the test.
template <class Test>
std::optional<FoundFile> first_file(std::span<const std::filesystem::path> paths, Test&& test) {
  for (const std::filesystem::path& path : paths) {
    auto bytes = read_font_file(path);
    // The test sees the bytes before they are moved into the result.
    if (bytes && test(*bytes)) return FoundFile{path, std::move(*bytes)};
  }
  return std::nullopt;
}

// Unlike the hiragana test, this looks past face 0: a collection with Chinese in face 1 passes.
bool best_face_covers_chinese(FontLibrary& library, std::span<const std::uint8_t> bytes) {
  const auto index = best_face_index(library, bytes);
  if (!index) return false;
  const auto face = FontFace::open(library, bytes, *index);
  return face && covers_chinese(*face);
}

}  // namespace

std::optional<HostFontFiles> find_host_fonts(FontLibrary& library) {
  const FontCatalog catalog;
  const auto chinese = first_file(catalog.covering("zh-cn", CHINESE_PROBES),
                                  [&](std::span<const std::uint8_t> bytes) {
                                    return best_face_covers_chinese(library, bytes);
                                  });

  const auto has_hiragana = [&](std::span<const std::uint8_t> bytes) {
    return face_zero_has(library, bytes, HIRAGANA_A);
  };
  std::vector<std::filesystem::path> explicit_paths;
  // VELMOR_FONT gets no exemption: without hiragana it is skipped and the search goes on.
  if (auto chosen = base::env_path("VELMOR_FONT")) explicit_paths.push_back(std::move(*chosen));
  explicit_paths.insert(explicit_paths.end(), FIXED_FONT_PATHS.begin(), FIXED_FONT_PATHS.end());
  auto primary = first_file(explicit_paths, has_hiragana);
  if (!primary) primary = first_file(catalog.covering("ja", JAPANESE_PROBES), has_hiragana);
  bool latin_only = false;
  if (!primary) {
    primary = first_file(
        catalog.covering("en", LATIN_PROBES),
        [&](std::span<const std::uint8_t> bytes) { return face_zero_has(library, bytes, U'A'); });
    latin_only = true;
  }
  if (!primary) return std::nullopt;

  HostFontFiles files{.primary_path = std::move(primary->path),
                      .primary = std::move(primary->bytes),
                      .fallbacks = {}};
  // Reads files.primary because the bytes have been moved out of primary by now. A Latin primary
  // gets the fallback even if it covers Chinese itself.
  const bool needs_fallback = latin_only || !best_face_covers_chinese(library, files.primary);
  if (needs_fallback && chinese) files.fallbacks.push_back(chinese->bytes);
  return files;
}

}  // namespace velmor::core::services::shared_font
