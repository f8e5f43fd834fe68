// The cheat engine's frame step: enhancements turned off put the game's bytes back, enabled
// cheats run, and code they changed is handed to the code source.
#include "velmor-core/src/cheats/cheat_engine.hpp"

#include <algorithm>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/cheats/cheat_memory.hpp"
#include "velmor-core/src/cheats/cheat_run.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::cheats {
namespace {

log::Logger& cheats_log() {
  static auto& logger = log::logger("velmor_core::cheats");
  return logger;
}

// Writes back the game's bytes where memory still holds what the enhancement wrote.
void restore(CheatFrame& frame, Cheat& cheat) {
  cheats_log().info("enhancement {} is off, {} bytes it changed go back", cheat.name,
                    cheat.saved_bytes.size());
  // Emptying the record here makes the restore happen once, as run_frame skips a disabled cheat
  // with nothing saved.
  const std::map<std::uint32_t, SavedByte> saved = std::exchange(cheat.saved_bytes, {});
  for (const auto& [address, bytes] : saved) {
    // The mapping is checked first because the page may have gone since the write. If 0xAA
    // replaced 0x11 and the byte now reads 0x55, the game has changed it and 0x55 stays.
    if (frame.memory.mapping_at(address) && cheat_read(frame, address, 1) == bytes.last) {
      cheat_write(frame, address, 1, bytes.earlier);
    }
  }
}

// Called once after all cheats have run, so several code writes in one frame cost a single
// refresh. Needs system.code_source to be set.
void report_code_changes(System& system, const CheatFrame& frame) {
  native_code::CodeSource& source = *system.code_source;
  if (frame.code_changed) {
    if (source.sees_code_changes()) {
      const std::uint64_t stale = source.refresh_after_code_change(*system.memory);
      cheats_log().info("cheats changed the game's code, {} functions run in the interpreter",
                        stale);
    } else {
      cheats_log().warn(
          "cheats changed the game's code, which its recompiled code, made by an older "
          "castforge, can't tell, recompiling the game again makes them work");
    }
  }
  // The touched entries are indices into this list, so it must keep its order from the moment
  // run_frame copies the module ranges.
  const auto& modules = system.service_states.ldr_ro.modules;
  for (const std::size_t index : frame.touched) {
    source.find_changed_functions(modules[index].name, modules[index].base, *system.memory);
  }
}

}  // namespace

void CheatEngine::run_frame(System& system) {
  std::vector<Cheat>& cheats = system.cheats.cheats;
  // A disabled cheat with saved bytes still counts as work, or an enhancement turned off last
  // would never be put back.
  if (system.memory == nullptr || std::none_of(cheats.begin(), cheats.end(), [](const Cheat& c) {
        return c.enabled || !c.saved_bytes.empty();
      })) {
    return;
  }
  CheatFrame frame{*system.memory};
  frame.buttons = system.service_states.console_input.buttons;
  if (system.image) {
    const auto& text = system.image->exheader.text;
    // The end is exclusive and computed in 64 bits: one page at 0x00100000 ends at 0x00101000.
    frame.text = {text.address, std::uint64_t{text.address} + std::uint64_t{text.pages} * 4096};
  }
  for (const cro::LoadedCro& module : system.service_states.ldr_ro.modules) {
    // Pushed in the order of the loaded modules, which lets an index into one list serve for the
    // other.
    frame.modules.push_back({module.base, std::uint64_t{module.base} + module.size});
  }
  // Cheats take their turn in list order on the same memory, so a later one sees what earlier ones
  // wrote or put back.
  for (Cheat& cheat : cheats) {
    if (!cheat.enabled) {
      if (!cheat.saved_bytes.empty()) restore(frame, cheat);
      continue;
    }
    // Only enhancements record the bytes they replace; other cheats leave nothing to restore when
    // turned off.
    frame.tracked = cheat.enhancement ? &cheat.saved_bytes : nullptr;
    (void)run_cheat(frame, cheat);
    // Cleared so that a restore later in the loop is not recorded as a write of this cheat.
    frame.tracked = nullptr;
  }
  // Comes after the loop because restored bytes can change code just as cheats do.
  if (system.code_source) report_code_changes(system, frame);
}

}  // namespace velmor::core::cheats
