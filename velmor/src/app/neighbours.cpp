// Stand-ins of start-up's neighbours.
#include "velmor/src/app/neighbours.hpp"

#include "velmor/src/app/headless.hpp"
#include "velmor/src/app/system_session.hpp"

namespace velmor::app {

Neighbours stand_in_neighbours() {
  Neighbours n;
  n.save_rom_icon = &seams::save_rom_icon_unavailable;
  n.make_pads = [](const settings::PadButtons& bindings) {
    return std::make_unique<gamepad::GamepadInput>(bindings);
  };
  n.open_audio = &seams::open_no_audio;
  n.spawn_rich_presence = [] { return std::make_unique<seams::NoRichPresence>(); };
  n.make_mod_manager = [] { return std::make_unique<seams::NoModManager>(); };
  n.scan_library = &seams::scan_library_unavailable;
  n.run_headless = [](App& app) { return run_headless(app, system_headless_core()); };
  return n;
}

}  // namespace velmor::app
