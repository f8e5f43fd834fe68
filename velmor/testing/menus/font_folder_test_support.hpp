// For tests: a scratch folder of font files that the font configuration lists alone while it
// lives (FONTCONFIG_FILE), removed with it.
#pragma once

#include <fmt/format.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"

namespace velmor::menus::testing {

// The probes of the three groups.
inline constexpr char32_t KANA = U'\u3042';
inline constexpr char32_t HANGUL = U'\uD55C';
inline constexpr char32_t HAN = U'\u6C49';

class FontFolder {
 public:
  // `extra` folders (the host's real fonts) are listed beside the scratch one.
  explicit FontFolder(const std::vector<std::filesystem::path>& extra = {}) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmor-menu-fonts-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    std::filesystem::create_directories(fonts());
    std::string dirs = fmt::format("<dir>{}</dir>", fonts().string());
    for (const auto& folder : extra) dirs += fmt::format("<dir>{}</dir>", folder.string());
    std::ofstream(path_ / "fonts.conf") << fmt::format(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig>{}<cachedir>{}</cachedir></fontconfig>\n",
        dirs, (path_ / "cache").string());
    env_.emplace("FONTCONFIG_FILE", (path_ / "fonts.conf").c_str());
  }
  ~FontFolder() {
    env_.reset();
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  FontFolder(const FontFolder&) = delete;
  FontFolder& operator=(const FontFolder&) = delete;

  [[nodiscard]] std::filesystem::path fonts() const { return path_ / "fonts"; }

  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path file = fonts() / name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
  std::optional<velmor::testing::ScopedEnv> env_;
};

}  // namespace velmor::menus::testing
