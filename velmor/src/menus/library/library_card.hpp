// One card of the games library: icon, title, publisher, tags or the problem, and the buttons
// to play, recompile and open the mods folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>

#include "velmor/src/app/seams/library.hpp"
#include "velmor/src/app/seams/menu_windows.hpp"
#include "velmor/src/app/seams/workers.hpp"
#include "velmor/src/menus/kit/texture_store.hpp"

namespace velmor::menus::library {

// The icon textures of the cards by dump path.
using LibraryIcons = std::map<std::filesystem::path, kit::UiTexture>;

struct LibraryCard {
  const app::seams::LibraryEntry& entry;
  std::uint64_t index = 0;                        // in the entries list
  const app::seams::RecompileJob* job = nullptr;  // the first of the entry's title
  bool background = false;                        // a picture shows behind the list
};

// The card at the cursor, the full width; a missing icon texture is made once and kept.
void show_library_entry(const LibraryCard& card, LibraryIcons& icons, kit::TextureStore& textures,
                        app::seams::UiActions& actions);

// "update 1.1.0" of title version 1040.
[[nodiscard]] std::string update_tag(std::uint16_t version);

}  // namespace velmor::menus::library
