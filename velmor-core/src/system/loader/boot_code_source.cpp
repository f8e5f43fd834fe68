// The loader's choice of code source.
#include "velmor-core/src/system/loader/boot_code_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "castforge/abi/src/rurodiriro_library.hpp"
#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-aot/src/x64/driver.hpp"
#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/native_code/native_code.hpp"
#include "velmor-core/src/system/code_source_binding.hpp"
#include "velmor-core/src/system/linked_code.hpp"
#include "velmor-core/src/system/loader/loader_log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace velmor::core::loader {
namespace {

// The hints of a recompiled library, kept beside it, for the title's ".text".
void load_hints(System& system, const fs::GameImage& image, const std::filesystem::path& library) {
  // The range runs from the first byte of .text to just past its last page: 0x00100000 with 3
  // pages ends at 0x00103000. The sum is made in 64 bits, since in 32 a large page count would
  // wrap to an end below the start.
  const std::uint32_t start = image.exheader.text.address;
  // The page count is the dump's: an end past the address space stops at its top.
  const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      std::uint64_t{start} + std::uint64_t{image.exheader.text.pages} * 4096, UINT32_MAX));
  system.hints = hints::Hints::load(library, start, end);
}

// Checks the title, then the tables, then builds the source. Each failure logs a warning and
// returns with system.code_source untouched, which leaves the title to the interpreter.
void bind_linked(System& system, const fs::GameImage& image, const LinkedCode& linked,
                 std::uint64_t title_id) {
  // The entry tables hold one title's functions, so they must not be bound to another title's
  // code.
  if (linked.title_id != title_id) {
    loader_log().warn(
        "the code linked in is for title {:016X}, not {:016X}, interpreting everything",
        linked.title_id, title_id);
    return;
  }
  // Linked-in code is part of the program: its tables are checked, no file is.
  if (auto checked = castforge::abi::RurodiriroLibrary::check_abi(
          linked.interface_version, linked.entries, linked.entry_count, linked.modules,
          linked.module_count);
      !checked) {
    loader_log().warn("could not use the code linked in, {}, interpreting everything",
                      checked.error());
    return;
  }
  // Built only after check_abi has accepted the tables, as it works from the same pointers and
  // counts.
  auto source = native_code::library_from_linked(linked);
  if (!source) {
    loader_log().warn("could not use the code linked in, {}, interpreting everything",
                      source.error());
    return;
  }
  loader_log().info("running the recompiled code linked in, {} entry points, {} modules",
                    linked.entry_count, linked.module_count);
  system.code_source = std::move(*source);
  // Hints are an extra: without an install folder the linked code still runs. The path made here
  // only says where the hints belong, as the code itself comes from the program.
  if (const auto folder = native_code::library_install_dir()) {
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);  // a failure only loses the hints' file
    load_hints(system, image, native_code::library_file_in(*folder, title_id));
  }
}

// The library the configuration names, when there is one to try.
std::optional<std::filesystem::path> library_to_load(const SystemConfig& config,
                                                     std::uint64_t title_id) {
  // A configured path wins over the installed library. A folder stands for this title's file
  // inside it; anything else is returned as it is, even a path that does not exist, so that
  // load_library reports the failure. The error_code keeps is_directory from throwing.
  if (config.library_path) {
    std::error_code ec;
    if (std::filesystem::is_directory(*config.library_path, ec)) {
      return native_code::library_file_in(*config.library_path, title_id);
    }
    return *config.library_path;
  }
  if (config.use_installed_library) {
    if (auto installed = native_code::installed_library_path(title_id)) return installed;
    loader_log().info("no recompiled code for {:016X}, interpreting, castforge build makes it",
                      title_id);
  }
  // No path means there is nothing to try, and lets choose_code_source go on to compiling at boot.
  return std::nullopt;
}

// Compiles the title's patched code in memory and gives the result to the System. A failure to
// read the code or to get executable memory is logged and leaves the interpreter in charge; the
// boot itself does not fail.
void compile_at_boot(System& system, const fs::GameImage& image,
                     const std::optional<mods::PatchedCode>& given) {
  // Lives at function scope because the code reference below may point into it until the compile
  // is done.
  std::optional<mods::PatchedCode> built;
  if (!given) {
    auto code = mods::patched_code_binary(image, system.config.data_dir);
    if (!code) {
      loader_log().warn("could not read code for AOT, {}", code.error());
      return;
    }
    built = std::move(*code);
  }
  const mods::PatchedCode& code = given ? *given : *built;
  const auto start = std::chrono::steady_clock::now();
  aot::x64::CompileRequest request;
  request.title_id = image.header.program_id;
  request.code_set = image.exheader;
  request.code = code.bytes;
  request.hint_addresses = system.config.function_addresses;
  request.options = {.fold_literals = true, .vfp_short_vectors = true};
  // The request carries just the addresses of the overrides, cut to 32 bits, and not what they
  // run.
  for (const auto& entry : system.config.native_overrides) {
    request.override_addresses.push_back(static_cast<std::uint32_t>(entry.guest_address));
  }
  auto runtime = aot::runtime::AotRuntime::load(aot::x64::compile_aot_image(request));
  if (!runtime) {
    loader_log().warn("could not allocate executable AOT memory, {}, interpreting everything",
                      runtime.error());
    return;
  }
  loader_log().info("compiled AOT in {}",
                    base::format_duration(std::chrono::steady_clock::now() - start, 2));
  system.set_aot(std::make_unique<native_code::AotCodeSource>(std::move(*runtime)));
}

}  // namespace

// The order is linked code, a library, compiling at boot, then the interpreter when nothing is
// set. A source that was picked and failed does not pass on to the next: with compile_aot on, a
// damaged installed library means interpreting, while a missing one means compiling. The title's
// code must already be in guest memory.
void choose_code_source(System& system, const fs::GameImage& image,
                        const std::optional<mods::PatchedCode>& code) {
  const SystemConfig& config = system.config;
  const std::uint64_t title_id = image.header.program_id;
  if (config.linked_code) {
    bind_linked(system, image, *config.linked_code, title_id);
    return;
  }
  if (const auto path = library_to_load(config, title_id)) {
    // A library the user names is the user's choice to run; an installed one needs its digest.
    const auto check = config.library_path ? castforge::abi::LibraryCheck::NamedByUser
                                           : castforge::abi::LibraryCheck::Sha256File;
    auto opened = native_code::load_library(*path, check);
    if (!opened) {
      loader_log().warn("could not load {}, {}, interpreting everything", path->string(),
                        opened.error());
      return;
    }
    std::unique_ptr<native_code::CodeSource> source = std::move(*opened);
    // Null when the source is of another kind, so each later use tests it first. It points at the
    // object source owns and stays valid when source is moved into the System.
    auto* library = dynamic_cast<native_code::LibraryCodeSource*>(source.get());
    // Without origins the library can't tell which of its functions a mod has touched, so all of
    // it is refused. With origins it goes on, and the refresh below finds the changed functions.
    if (code && code->mod_changed && library != nullptr && library->library().origins().empty()) {
      loader_log().warn(
          "a mod changed the game's code and {} can't tell where, which code recompiled again "
          "can, interpreting everything",
          path->string());
      return;
    }
    if (has_configured_overrides(config)) install_configured_overrides(*source, config);
    loader_log().info("running recompiled code from {}, {}", path->string(), source->describe());
    // Only a hint to the user: a library of an older generation is still used.
    if (library != nullptr && library->library().generation() < 3) {
      loader_log().warn(
          "an older castforge made {}, recompiling the game again brings the newest improvements",
          path->string());
    }
    // Compares against guest memory, where update and mods are already in place, before the source
    // goes to the System. Changed functions fall to the interpreter and the others keep running
    // recompiled, so a count above zero is no reason to refuse the library.
    const std::uint64_t stale = source->refresh_after_code_change(*system.memory);
    if (stale > 0) {
      loader_log().warn(
          "{} functions changed since the game was recompiled, by a mod or in another version of "
          "the game, they run in the interpreter",
          stale);
    }
    system.code_source = std::move(source);
    load_hints(system, image, *path);
    return;
  }
  // Reached only without linked code and without a library path; with compile_aot off too,
  // code_source stays as it was.
  if (config.compile_aot) compile_at_boot(system, image, code);
}

}  // namespace velmor::core::loader
