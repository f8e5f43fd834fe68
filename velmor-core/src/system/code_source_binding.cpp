// Binding a code source to a running title and switching to another library while it runs.
#include "velmor-core/src/system/code_source_binding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/native_code/native_code.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-memory/core_switches.hpp"

namespace velmor::core {

namespace {

// Puts a code source in charge of a system, either one handed over ready made or one loaded from a
// path. Both ways deal with the configured overrides first, then check the source against guest
// memory so that changed functions run in the interpreter, and move the source into the system
// last. A switch by path also saves and replaces the hints, and tells the new source about modules
// already loaded. The system owns the source, and is left without one when a load fails.
log::Logger& binding_log() {
  static auto& log = log::logger("velmor_core");
  return log;
}

log::Logger& switch_log() {
  static auto& log = log::logger("velmor_core::loader");
  return log;
}

// A library without the tables that say which guest bytes each function came from.
bool library_without_origins(native_code::CodeSource& source) {
  // Only a library can lack origins in this sense; other kinds of source fail the cast and answer
  // false.
  auto* library = dynamic_cast<native_code::LibraryCodeSource*>(&source);
  return library != nullptr && library->library().origins().empty();
}

}  // namespace

bool has_configured_overrides(const SystemConfig& config) {
  return config.hook_state.has_value() || !config.native_overrides.empty();
}

void install_configured_overrides(native_code::CodeSource& source, const SystemConfig& config) {
  std::vector<native_code::NativeOverride> overrides;
  overrides.reserve(config.native_overrides.size());
  for (const NativeOverride& o : config.native_overrides) {
    overrides.push_back({o.guest_address, o.host_hook});
  }
  // The hook state goes along even when the override list is empty, since either one alone counts
  // as configured.
  source.install_overrides(overrides, config.hook_state);
}

void warn_lockstep_skips_overrides() {
  static log::Once once;
  if (once.first()) {
    binding_log().warn(
        "lockstep verification enabled: skipping AOT native overrides in System::set_aot");
  }
}

void System::set_aot(std::unique_ptr<native_code::CodeSource> source) {
  if (source == nullptr) return;
  // The outer test keeps the lockstep warning silent when there is nothing to skip.
  if (has_configured_overrides(config)) {
    if (memory::verify_lockstep() != 0) {
      warn_lockstep_skips_overrides();
    } else {
      install_configured_overrides(*source, config);
    }
  }
  const std::uint64_t stale = source->refresh_after_code_change(*memory);
  if (stale > 0) {
    binding_log().warn("{} functions changed since AOT compilation, they run in the interpreter",
                       stale);
  }
  // describe() has to be called before the move below, which leaves source empty.
  binding_log().info("running {}", source->describe());
  code_source = std::move(source);
}

base::Status<std::string> System::switch_rurodiriro_library(const std::filesystem::path& path,
                                                            castforge::abi::LibraryCheck check) {
  if (config.linked_code || !config.use_installed_library) {
    return std::unexpected(std::string(
        "the game runs code linked in, or a library given to it, or nothing but the interpreter"));
  }
  if (image == nullptr) return std::unexpected(std::string("no game is running"));

  // The refusals above change nothing. From here on each failure leaves the system with neither
  // hints nor a code source, so what the hints hold is saved before they go.
  if (hints) {
    hints->save();
    hints.reset();
  }
  // The old library goes before the new one opens: a path opened twice would answer the old
  // library's handle.
  code_source.reset();

  auto opened = native_code::load_library(path, check);
  if (!opened) {
    return std::unexpected(fmt::format("could not load {}, {}", path.string(), opened.error()));
  }
  std::unique_ptr<native_code::CodeSource> source = std::move(*opened);
  if (has_configured_overrides(config)) install_configured_overrides(*source, config);

  if (library_without_origins(*source)) {
    // Without origins a mod's change to the code cannot be found function by function.
    if (auto code = mods::patched_code_binary(*image, config.data_dir); code && code->mod_changed) {
      return std::unexpected(
          fmt::format("a mod changed the game's code and {} can't tell where", path.string()));
    }
  }

  switch_log().info("running recompiled code from {} from here on, {}", path.string(),
                    source->describe());
  const std::uint64_t stale = source->refresh_after_code_change(*memory);
  if (stale > 0) {
    switch_log().warn(
        "{} functions changed since the game was recompiled, by a mod or in another version of "
        "the game, they run in the interpreter",
        stale);
  }
  // These modules were loaded before this source was bound, so it gets each name and base here
  // rather than at module load.
  for (const cro::LoadedCro& module : service_states.ldr_ro.modules) {
    source->find_changed_functions(module.name, module.base, *memory);
  }
  const std::uint32_t start = image->exheader.text.address;
  // The sum is taken in 64 bits and capped, so a large page count can't wrap to a low end. With
  // start 0x100000 and 4 pages the end is 0x104000.
  const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      std::uint64_t{start} + std::uint64_t{image->exheader.text.pages} * 4096, UINT32_MAX));
  hints = hints::Hints::load(path, start, end);
  code_source = std::move(source);
  return {};
}

}  // namespace velmor::core
