// Booting a dump into the running session: the code a boot runs with its identity hash, the
// compiled image and native parts a port boot chooses, and a dump problem as one line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel-common/src/rom_validation.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/src/system/system_config.hpp"
#include "velmor/src/app/game_loading.hpp"
#include "velmor/src/app/seams/port_release.hpp"

namespace velmor::app {

struct App;
struct CommandLine;

// "{title}: {paragraphs joined with single spaces}".
[[nodiscard]] std::string one_line(const qel::RomProblem& problem);

// FNV-1a 64 over the first code_size bytes; the offset basis (the hash of nothing) when the code
// is shorter or code_size is 0.
[[nodiscard]] std::uint64_t code_identity_hash(std::span<const std::uint8_t> code,
                                               std::uint32_t code_size);

// The code a boot runs and the hash that names it.
struct IdentifiedCode {
  core::mods::PatchedCode code;
  std::uint64_t hash = 0;
};

// The game's code bytes, or without them the image's own code as the loader reads it (mods
// laid over it), with their hash; none when the image's code cannot be read. Takes the bytes
// out of the game.
[[nodiscard]] std::optional<IdentifiedCode> identify_code(
    LoadedGame& game, const std::optional<std::filesystem::path>& data_dir);

// What the boot options get for the port's native code.
struct NativeBootChoice {
  std::vector<core::NativeOverride> overrides;
  std::vector<std::uint32_t> hints;
};

// The release's overrides for its own title and code (none under lockstep verification, whose
// warning goes out once per run) and the hints of the title and code; nothing at all for code
// whose hash is unknown.
[[nodiscard]] NativeBootChoice native_boot_choice(const seams::PortRelease& release,
                                                  std::uint64_t title_id,
                                                  std::optional<std::uint64_t> code_hash,
                                                  bool lockstep);

// A port boot uses compiled x86-64 code unless the command line asks for the interpreter or a
// recompiled library, or the `rurodiriro` setting is off.
[[nodiscard]] bool uses_compiled_image(const CommandLine& args, bool rurodiriro_setting);
// The same for one title: a recompiled library installed for it is bound by the loader instead.
[[nodiscard]] bool uses_compiled_image_for(const App& app, std::uint64_t title_id);

// The compiled image of a port boot: none when compiled code is not used, else the cached one,
// else one compiled now (its error returned).
[[nodiscard]] base::Result<std::optional<aot::runtime::AotRuntime>, std::string>
port_compiled_image(const App& app, const LoadedGame& game);

}  // namespace velmor::app
