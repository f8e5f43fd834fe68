// Stand-ins of start-up's neighbours.
#include "velmor/src/app/neighbours.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace velmor::app {

Neighbours stand_in_neighbours() {
  Neighbours n;
  n.data_folder = [](const CommandLine& args) -> std::optional<std::filesystem::path> {
    if (args.data) return std::filesystem::path(*args.data);
    return std::nullopt;
  };
  n.save_rom_icon = &seams::save_rom_icon_unavailable;
  n.make_pads = [] { return std::make_unique<seams::NoGamepads>(); };
  n.open_audio = &seams::open_no_audio;
  n.spawn_rich_presence = [] { return std::make_unique<seams::NoRichPresence>(); };
  n.make_mod_manager = [] { return std::make_unique<seams::NoModManager>(); };
  n.make_library = [] { return std::make_unique<seams::EmptyLibrary>(); };
  n.run_headless = [](App& /*app*/) {
    fmt::print(stderr, "velmor: this build cannot boot a title yet, so no headless run\n");
    return 1;
  };
  return n;
}

}  // namespace velmor::app
