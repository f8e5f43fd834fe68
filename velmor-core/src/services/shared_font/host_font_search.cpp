// Host fonts through the host's font configuration, each file checked with the font engine.
#include "velmor-core/src/services/shared_font/host_font_search.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "velmor-base/src/switches.hpp"
#include "velmor-core/src/services/shared_font/font_chain.hpp"
#include "velmor-core/src/services/system_archives/host_files.hpp"

namespace velmor::core::services::shared_font {
namespace {

constexpr char32_t HIRAGANA_A = U'\u3042';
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

struct ConfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct CharSetDeleter {
  void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

std::optional<std::vector<std::uint8_t>> read_font_file(const std::filesystem::path& path) {
  auto bytes = system_archives::read_host_file(path, std::numeric_limits<std::uint64_t>::max(),
                                               system_archives::Links::Follow);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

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
    if (bytes && test(*bytes)) return FoundFile{path, std::move(*bytes)};
  }
  return std::nullopt;
}

bool best_face_covers_chinese(FontLibrary& library, std::span<const std::uint8_t> bytes) {
  const auto index = best_face_index(library, bytes);
  if (!index) return false;
  const auto face = FontFace::open(library, bytes, *index);
  return face && covers_chinese(*face);
}

// The host's font configuration, read from FONTCONFIG_FILE or else the host's own file: one of
// its own for each search, so that nothing is kept between searches. (Not through
// FcInitLoadConfigAndFonts, which takes some milliseconds more for the same fonts.)
class FontCatalog {
 public:
  FontCatalog() : config_(FcConfigCreate()) {
    if (config_ && (FcConfigParseAndLoad(config_.get(), nullptr, FcTrue) == FcFalse ||
                    FcConfigBuildFonts(config_.get()) == FcFalse)) {
      config_.reset();
    }
  }

  // The font files with glyphs for all the probe characters, in the configuration's order of
  // preference for the language; each file once.
  [[nodiscard]] std::vector<std::filesystem::path> covering(const char* language,
                                                            std::span<const char32_t> probes) {
    if (!config_) return {};
    const std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    const std::unique_ptr<FcCharSet, CharSetDeleter> wanted(FcCharSetCreate());
    if (!pattern || !wanted) return {};
    for (const char32_t code : probes) FcCharSetAddChar(wanted.get(), code);
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(language));
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    FcConfigSubstitute(config_.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const std::unique_ptr<FcFontSet, FontSetDeleter> sorted(
        FcFontSort(config_.get(), pattern.get(), FcFalse, nullptr, &result));
    if (!sorted) return {};

    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < sorted->nfont; ++i) {
      FcPattern* font = sorted->fonts[i];
      FcCharSet* charset = nullptr;
      FcChar8* file = nullptr;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
      const bool covers = std::ranges::all_of(
          probes, [&](char32_t code) { return FcCharSetHasChar(charset, code) != FcFalse; });
      if (!covers) continue;
      std::filesystem::path path(reinterpret_cast<const char*>(file));
      if (std::ranges::find(paths, path) == paths.end()) paths.push_back(std::move(path));
    }
    return paths;
  }

 private:
  std::unique_ptr<FcConfig, ConfigDeleter> config_;
};

}  // namespace

std::optional<HostFontFiles> find_host_fonts(FontLibrary& library) {
  FontCatalog catalog;
  const auto chinese = first_file(catalog.covering("zh-cn", CHINESE_PROBES),
                                  [&](std::span<const std::uint8_t> bytes) {
                                    return best_face_covers_chinese(library, bytes);
                                  });

  const auto has_hiragana = [&](std::span<const std::uint8_t> bytes) {
    return face_zero_has(library, bytes, HIRAGANA_A);
  };
  std::vector<std::filesystem::path> explicit_paths;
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
  const bool needs_fallback = latin_only || !best_face_covers_chinese(library, files.primary);
  if (needs_fallback && chinese) files.fallbacks.push_back(chinese->bytes);
  return files;
}

}  // namespace velmor::core::services::shared_font
