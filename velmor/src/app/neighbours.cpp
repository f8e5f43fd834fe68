// Start-up's neighbours: the audio output over SDL, the library scan, the .ico writer, rich
// presence, the mod manager and the updater.
#include "velmor/src/app/neighbours.hpp"

#include "velmor/src/app/headless.hpp"
#include "velmor/src/app/system_session.hpp"
#include "velmor/src/audio/audio_output.hpp"
#include "velmor/src/discord/rich_presence.hpp"
#include "velmor/src/icon_upscale/ico_file.hpp"
#include "velmor/src/library/scan_library.hpp"
#include "velmor/src/mod_manager/mod_manager_seam.hpp"
#include "velmor/src/updater/updater.hpp"

namespace velmor::app {

// Fills a struct of callables with the real implementations, so that start-up can reach its
// devices and workers through functions that can be swapped one by one. The lambdas capture
// nothing and do their work when called, so building the struct opens no device and scans no
// folder. The second function starts from the first one's result and replaces a single member, so
// the two sets differ only in make_updater.
Neighbours neighbours_without_updater() {
  Neighbours n;
  n.save_rom_icon = [](std::string_view rom, std::string_view icon) -> seams::SaveRomIcon {
    return icon_upscale::save_rom_icon(rom, icon);
  };
  n.make_pads = [](const settings::PadButtons& bindings) {
    return std::make_unique<gamepad::GamepadInput>(bindings);
  };
  n.open_audio = [](double sample_rate) -> seams::AudioOpen {
    auto opened = audio::AudioOutput::open(sample_rate);
    // A failed open comes back as the error value, moved into the seam's own result type, so the
    // caller has to check it before using the output.
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::move(*opened);
  };
  n.spawn_rich_presence = [] {
    return discord::spawn_rich_presence(discord::built_presence_config());
  };
  n.make_mod_manager = [] { return std::make_unique<mod_manager::ModManagerSeam>(); };
  n.scan_library = [](const std::filesystem::path& games_folder,
                      const std::optional<std::filesystem::path>& data_dir) {
    return library::scan_library(games_folder, data_dir);
  };
  n.run_headless = [](App& app) { return run_headless(app, system_headless_core()); };
  n.make_updater = [](const std::vector<std::string>& /*arguments*/) {
    return std::make_unique<seams::NoUpdater>();
  };
  return n;
}

Neighbours program_neighbours() {
  Neighbours n = neighbours_without_updater();
  // Overwrites the factory for NoUpdater; the members filled in before it stay as they are.
  n.make_updater = [](const std::vector<std::string>& arguments) {
    return updater::make_host_updater(arguments);
  };
  return n;
}

}  // namespace velmor::app
