// The host's font configuration through fontconfig.
#include "velmor-core/src/services/shared_font/font_catalog.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <limits>
#include <string>

#include "velmor-core/src/services/system_archives/host_files.hpp"

namespace velmor::core::services::shared_font {
namespace {

// These deleters let unique_ptr release fontconfig's objects on every return path; unique_ptr does
// not call them for null.
struct CatalogPatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct CatalogCharSetDeleter {
  void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
struct CatalogFontSetDeleter {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

// The pointer is good only while the string lives unchanged, so callers keep a named std::string
// for it.
const FcChar8* fc_text(const std::string& text) {
  return reinterpret_cast<const FcChar8*>(text.c_str());
}

// Needs a non-null, terminated string, and the view borrows the pattern's memory, so it must not
// outlive that pattern.
std::string_view fc_view(const FcChar8* text) {
  return reinterpret_cast<const char*>(text);
}

}  // namespace

// Owns the one reference FcConfigCreate hands out. A copy would release it twice, hence the
// deleted copies.
struct FontCatalog::Config {
  explicit Config(FcConfig* c) : config(c) {}
  ~Config() { FcConfigDestroy(config); }
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  FcConfig* config;
};

// Failure is not thrown: `config_` stays or becomes null, loaded() turns false and both searches
// return nothing.
FontCatalog::FontCatalog() {
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return;
  // Ownership is taken before loading, so the reset after a failed load also frees the
  // configuration.
  config_ = std::make_unique<Config>(config);
  if (FcConfigParseAndLoad(config, nullptr, FcTrue) == FcFalse ||
      FcConfigBuildFonts(config) == FcFalse) {
    config_.reset();
  }
}

// Defined here because unique_ptr needs the complete Config to destroy it, and the header only
// declares that type.
FontCatalog::~FontCatalog() = default;

std::vector<std::filesystem::path> FontCatalog::covering(std::string_view language,
                                                         std::span<const char32_t> probes) const {
  if (!config_) return {};
  FcConfig* config = config_->config;
  const std::unique_ptr<FcPattern, CatalogPatternDeleter> pattern(FcPatternCreate());
  const std::unique_ptr<FcCharSet, CatalogCharSetDeleter> wanted(FcCharSetCreate());
  if (!pattern || !wanted) return {};
  // A string_view need not end in a null character, which fontconfig's strings must, so the text
  // is copied first.
  const std::string tag(language);
  for (const char32_t code : probes) FcCharSetAddChar(wanted.get(), code);
  FcPatternAddString(pattern.get(), FC_LANG, fc_text(tag));
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
  // Both substitutions have to run before the sort, which expects a pattern already completed by
  // the configuration's rules and then the defaults.
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  // FcFalse turns trimming off, so a font stays in the list even when earlier fonts already cover
  // its characters.
  const std::unique_ptr<FcFontSet, CatalogFontSetDeleter> sorted(
      FcFontSort(config, pattern.get(), FcFalse, nullptr, &result));
  if (!sorted) return {};

  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < sorted->nfont; ++i) {
    FcPattern* font = sorted->fonts[i];
    FcCharSet* charset = nullptr;
    FcChar8* file = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    // The sort only ranks fonts by closeness, so each one is checked for every probe. With no
    // probes the test holds for any font that has a character set and a file.
    const bool covers = std::ranges::all_of(
        probes, [&](char32_t code) { return FcCharSetHasChar(charset, code) != FcFalse; });
    if (!covers) continue;
    std::filesystem::path path(fc_view(file));
    // Faces of one collection file share a path. Keeping the first keeps the best rank, and the
    // path is a copy that outlives the font set.
    if (std::ranges::find(paths, path) == paths.end()) paths.push_back(std::move(path));
  }
  return paths;
}

std::optional<std::filesystem::path> FontCatalog::exact_face(std::string_view family,
                                                             std::string_view style) const {
  if (!config_) return std::nullopt;
  FcConfig* config = config_->config;
  const std::unique_ptr<FcPattern, CatalogPatternDeleter> pattern(FcPatternCreate());
  if (!pattern) return std::nullopt;
  const std::string family_text(family);
  const std::string style_text(style);
  FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family_text));
  FcPatternAddString(pattern.get(), FC_STYLE, fc_text(style_text));
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  // FcFontMatch returns the nearest font even when the family is not installed, so a result alone
  // proves nothing until the names are compared.
  const std::unique_ptr<FcPattern, CatalogPatternDeleter> match(
      FcFontMatch(config, pattern.get(), &result));
  if (!match) return std::nullopt;
  FcChar8* found_family = nullptr;
  FcChar8* found_style = nullptr;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match.get(), FC_FAMILY, 0, &found_family) != FcResultMatch ||
      FcPatternGetString(match.get(), FC_STYLE, 0, &found_style) != FcResultMatch ||
      FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
    return std::nullopt;
  }
  // Only the first family and style names of the match count, compared byte for byte: "bold" is
  // not "Bold", and a wanted name listed second is refused.
  if (fc_view(found_family) != family || fc_view(found_style) != style) return std::nullopt;
  return std::filesystem::path(fc_view(file));
}

std::optional<std::vector<std::uint8_t>> read_font_file(const std::filesystem::path& path) {
  // The largest u64 as the limit means no size cap in practice.
  auto bytes = system_archives::read_host_file(path, std::numeric_limits<std::uint64_t>::max(),
                                               system_archives::Links::Follow);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace velmor::core::services::shared_font
