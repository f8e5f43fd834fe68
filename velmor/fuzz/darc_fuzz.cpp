// Fuzz target: DARC lookups of the artwork's paths and of a path from the input's first bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmor/src/hud_rom_assets/darc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmor::hud_rom_assets::find_darc_file;
  const std::span<const std::uint8_t> archive(data, size);
  for (const char* path : {"stage/bind00.arc", "bind/00.bcres", "info/00.bcres", "a"}) {
    if (const auto file = find_darc_file(archive, path)) {
      // The view lies inside the archive.
      volatile std::uint8_t sum = 0;
      for (const std::uint8_t b : *file) sum = static_cast<std::uint8_t>(sum + b);
    }
  }
  const std::size_t name = size < 16 ? size : 16;
  (void)find_darc_file(archive, std::string_view(reinterpret_cast<const char*>(data), name));
  return 0;
}
