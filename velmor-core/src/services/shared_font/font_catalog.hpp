// The host's font configuration: the font files it offers for a language or under a family and
// style, and the whole-file read both font searches use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmor::core::services::shared_font {

// The configuration is read from FONTCONFIG_FILE or else the host's own file: one of its own for
// each catalog, so nothing is kept between searches and FONTCONFIG_FILE is read afresh. (Not
// through FcInitLoadConfigAndFonts, which takes some milliseconds more for the same fonts.)
class FontCatalog {
 public:
  FontCatalog();
  ~FontCatalog();
  FontCatalog(const FontCatalog&) = delete;
  FontCatalog& operator=(const FontCatalog&) = delete;

  // Whether the configuration loaded; a catalog without one finds nothing.
  [[nodiscard]] bool loaded() const { return config_ != nullptr; }

  // The font files with glyphs for all the probe characters, in the configuration's order of
  // preference for the language; each file once.
  [[nodiscard]] std::vector<std::filesystem::path> covering(std::string_view language,
                                                            std::span<const char32_t> probes) const;

  // The file of the best match for the family and style, when the match is that family and
  // style and not the configuration's nearest substitute.
  [[nodiscard]] std::optional<std::filesystem::path> exact_face(std::string_view family,
                                                                std::string_view style) const;

 private:
  struct Config;
  std::unique_ptr<Config> config_;
};

// The whole file, links followed; none when it cannot be read.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_font_file(
    const std::filesystem::path& path);

}  // namespace velmor::core::services::shared_font
