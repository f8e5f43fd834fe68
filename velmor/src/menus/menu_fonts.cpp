// The menus' font atlas, built face by face and size by size.
#include "velmor/src/menus/menu_fonts.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace velmor::menus {
namespace {

// Latin-1 and the punctuation the menus draw: dashes, quotes, bullets, the ellipsis, the left
// arrow and the play mark.
constexpr ImWchar FACE_RANGES[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2190,
                                   0x2190, 0x25B6, 0x25B6, 0};

const ImWchar* group_ranges(FontGroup group, ImFontAtlas& atlas) {
  switch (group) {
    case FontGroup::japanese:
      return atlas.GetGlyphRangesJapanese();
    case FontGroup::korean:
      return atlas.GetGlyphRangesKorean();
    case FontGroup::chinese:
      return atlas.GetGlyphRangesChineseSimplifiedCommon();
  }
  return atlas.GetGlyphRangesDefault();
}

ImFontConfig named_config(const std::string& name, bool merge) {
  ImFontConfig config;
  config.MergeMode = merge;
  config.FontDataOwnedByAtlas = true;
  const std::size_t length = std::min(name.size(), sizeof config.Name - 1);
  std::memcpy(config.Name, name.data(), length);
  config.Name[length] = '\0';
  return config;
}

// The atlas frees each font's data itself, so each font gets its own copy.
ImFont* add_font(ImFontAtlas& atlas, std::span<const std::uint8_t> bytes, float pixels,
                 const ImFontConfig& config, const ImWchar* ranges) {
  void* data = ImGui::MemAlloc(bytes.size());
  std::memcpy(data, bytes.data(), bytes.size());
  return atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), pixels, &config, ranges);
}

enum class CjkSizes : std::uint8_t { both, small_only, none };

std::optional<InstalledFonts> build(ImFontAtlas& atlas, std::span<const SystemFont> cjk,
                                    std::span<const MenuFace> faces, float ppp,
                                    std::uint32_t max_side, CjkSizes sizes) {
  atlas.Clear();
  InstalledFonts installed;
  const auto face_bytes = [&](TextFace face) -> const MenuFace* {
    const auto found = std::ranges::find(faces, face, &MenuFace::face);
    return found != faces.end() ? &*found : nullptr;
  };
  // A font's size is known only once the atlas is built: the caller's pixels go with it.
  const auto merge_cjk = [&](std::size_t size_index, float pixels) {
    if (sizes == CjkSizes::none || (sizes == CjkSizes::small_only && size_index != 0)) return;
    for (const SystemFont& font : cjk) {
      add_font(atlas, font.bytes, pixels, named_config(font.name, true),
               group_ranges(font.group, atlas));
      if (size_index == 0) installed.merged_names.push_back(font.name);
    }
  };
  const MenuFace* regular = face_bytes(TextFace::regular);
  ImFont* fallback = nullptr;
  if (regular == nullptr) {
    // The GUI's own font, at the regular size, carries the CJK fonts as before.
    ImFontConfig config = named_config("default", false);
    config.SizePixels = kit::BAKED_SIZES[0] * ppp;
    fallback = atlas.AddFontDefault(&config);
    merge_cjk(0, config.SizePixels);
  }
  for (std::size_t s = 0; s < kit::BAKED_SIZES.size(); ++s) {
    for (std::size_t f = 0; f < TEXT_FACE_COUNT; ++f) {
      const auto face = static_cast<TextFace>(f);
      const MenuFace* menu_face = face_bytes(face);
      if (menu_face == nullptr || regular == nullptr) {
        installed.table.fonts[f][s] = fallback;
        continue;
      }
      const float pixels = kit::BAKED_SIZES[s] * ppp;
      ImFont* font =
          add_font(atlas, menu_face->bytes, pixels, named_config("menu face", false), FACE_RANGES);
      installed.table.fonts[f][s] = font;
      if (face == TextFace::regular) merge_cjk(s, pixels);
    }
  }
  if (fallback == nullptr) {
    fallback = installed.table.fonts[0][0];
    for (auto& sized : installed.table.fonts) {
      for (ImFont*& font : sized) {
        if (font == nullptr) font = fallback;
      }
    }
  }
  const bool fits = atlas.Build() && atlas.TexWidth <= static_cast<int>(max_side) &&
                    atlas.TexHeight <= static_cast<int>(max_side);
  if (!fits) return std::nullopt;
  return installed;
}

}  // namespace

InstalledFonts install_menu_fonts(ImFontAtlas& atlas, std::span<const SystemFont> cjk,
                                  std::span<const MenuFace> faces, float pixels_per_point,
                                  std::uint32_t max_side) {
  const float ppp = pixels_per_point > 0 ? pixels_per_point : 1.0F;
  for (const CjkSizes sizes : {CjkSizes::both, CjkSizes::small_only, CjkSizes::none}) {
    if (auto installed = build(atlas, cjk, faces, ppp, max_side, sizes)) return *installed;
  }
  // Not even the faces alone fit: the GUI's own font for everything.
  auto installed = build(atlas, {}, {}, ppp, max_side, CjkSizes::none);
  return installed ? *installed : InstalledFonts{};
}

}  // namespace velmor::menus
