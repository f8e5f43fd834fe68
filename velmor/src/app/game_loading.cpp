// Loading the game, the compiled-code cache, the imported dump's name and dump path comparison.
#include "velmor/src/app/game_loading.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "qel-common/src/hints/builtin_hints.hpp"
#include "qel-common/src/release.hpp"
#include "velmor-aot/src/runtime/text_hash.hpp"
#include "velmor-aot/src/x64/driver.hpp"
#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-memory/core_switches.hpp"

namespace velmor::app {
namespace {

// The logger is looked up on the first call and the reference kept; C++ makes that first
// initialisation safe across threads.
log::Logger& loading_log() {
  static auto& log = log::logger("velmor");
  return log;
}

// A null progress means nobody is watching, and the call does nothing. The relaxed store publishes
// the number alone, so a reader must not conclude from a stage that other data written before it
// is visible.
void mark_stage(AotProgress* progress, std::uint8_t stage) {
  if (progress != nullptr) progress->stage.store(stage, std::memory_order_relaxed);
}

}  // namespace

// The steps depend on each other: the dump is validated, the mods are laid over that image in
// place, and the code is then derived from the modded image. A failure in validation or in
// deriving the code ends the load with a problem to show.
base::Result<LoadedGame, qel::RomProblem> load_game(
    const std::filesystem::path& rom, const std::optional<std::filesystem::path>& data_dir) {
  auto game = qel::validate_rom(rom, SELECT_ROM_HINT);
  if (!game) return std::unexpected(std::move(game.error()));
  const core::mods::LayerStats layers = core::mods::apply_mods_to_game(*game, data_dir);
  auto code = core::mods::patched_code_binary(*game, data_dir);
  if (!code) {
    return std::unexpected(
        qel::RomProblem::could_not_open(qel::rom_display_name(rom), code.error().message()));
  }
  // Hashed after mods and patches, so changed text gives another cache key. Bytes past the text
  // size do not enter the hash. It has to be taken before the next statement moves the bytes out.
  const std::uint64_t hash = aot::runtime::text_hash(code->bytes, game->exheader.text.size);
  return LoadedGame{std::move(*game), std::move(code->bytes), hash, code->mod_changed, layers};
}

// Overrides are installed after loading, just as after a fresh compile, so both ways of getting a
// runtime end in the same step.
std::optional<aot::runtime::AotRuntime> load_aot_cache(const std::filesystem::path& cache,
                                                       std::uint64_t title_id,
                                                       std::uint64_t code_hash,
                                                       const seams::PortRelease& release) {
  auto runtime = aot::runtime::load_aot_cache(cache, title_id, code_hash);
  if (!runtime) return std::nullopt;
  return with_native_overrides(std::move(*runtime), title_id, code_hash, release);
}

// The caller must pass the hash that belongs to `code`: it picks the function hints and the
// overrides here, but is not itself part of the compile request.
base::Result<aot::runtime::AotRuntime, std::string> compile_and_cache_aot(
    const velmor::fs::GameImage& game, std::span<const std::uint8_t> code, std::uint64_t code_hash,
    const std::filesystem::path& cache, AotProgress* progress, const seams::PortRelease& release) {
  const std::uint64_t title_id = game.header.program_id;
  aot::x64::CompileRequest request;
  request.title_id = title_id;
  request.code_set = game.exheader;
  request.code = code;
  request.hint_addresses = qel::hints::builtin_function_hints(title_id, code_hash);
  // The same lookup later fills the runtime's slots in with_native_overrides, so compiled
  // addresses and installed hooks come from one list. Lockstep is not consulted here, so the
  // requested addresses do not depend on it.
  for (const aot::runtime::NativeOverride& o : release.overrides_for(title_id, code_hash)) {
    request.override_addresses.push_back(static_cast<std::uint32_t>(o.address));
  }
  // The port's own game never uses short vectors; other titles may.
  request.options = {.fold_literals = true, .vfp_short_vectors = title_id != qel::PORT_TITLE_ID};
  request.progress = progress;

  mark_stage(progress, 1);
  const auto started = std::chrono::steady_clock::now();
  aot::runtime::AotImage image = aot::x64::compile_aot_image(request);
  // 1048576 is the bytes in one MiB, so 3145728 bytes of code are logged as 3.00 MiB.
  loading_log().info("qel: compiled {:.2f} MiB native AOT in {}",
                     static_cast<double>(image.code.size()) / 1048576.0,
                     base::format_duration(std::chrono::steady_clock::now() - started, 2));

  // Saving comes before stage 3 because loading moves the image away.
  mark_stage(progress, 2);
  // The save logs its own outcome; without a cache file the next start compiles again.
  (void)aot::runtime::save_aot_cache(cache, image);

  mark_stage(progress, 3);
  auto runtime = aot::runtime::AotRuntime::load(std::move(image));
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return with_native_overrides(std::move(*runtime), title_id, code_hash, release);
}

// The flag is a function-local static, so calls made through with_native_overrides and direct
// calls count together.
void warn_lockstep_skips_port_overrides() {
  static log::Once once;
  if (once.first()) {
    loading_log().warn("lockstep verification enabled: skipping QEL native AOT overrides");
  }
}

aot::runtime::AotRuntime with_native_overrides(aot::runtime::AotRuntime runtime,
                                               std::uint64_t title_id, std::uint64_t code_hash,
                                               const seams::PortRelease& release) {
  // This return leaves slots and hook state as they came in; both callers in this file pass a
  // runtime they have just loaded.
  if (memory::verify_lockstep() != 0) {
    warn_lockstep_skips_port_overrides();
    return runtime;
  }
  // Another title or code gets none, which also empties any slot filled before.
  runtime.set_native_overrides(release.overrides_for(title_id, code_hash));
  // Hook state left by an earlier set of overrides must not reach the new ones.
  runtime.set_hook_state({});
  return runtime;
}

std::filesystem::path imported_game_path(const std::filesystem::path& data_dir,
                                         const std::filesystem::path& source) {
  constexpr std::array<std::string_view, 4> KNOWN = {"cci", "3ds", "cia", "cxi"};
  std::string extension = source.extension().string();
  // extension() keeps its dot: "GAME.CIA" gives ".CIA", then "CIA", then "cia". A name ending in a
  // bare dot leaves an empty string, which falls to cci below.
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = base::ascii_lower(c);
  if (std::find(KNOWN.begin(), KNOWN.end(), extension) == KNOWN.end()) extension = "cci";
  return data_dir / "game" / fmt::format("cinderwing_vigilant.{}", extension);
}

// canonical() resolves links and dot components but needs an existing file. The error_code
// overloads turn a missing path into a flag instead of an exception.
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  const auto canonical_a = std::filesystem::canonical(a, ec_a);
  const auto canonical_b = std::filesystem::canonical(b, ec_b);
  // Both flags matter: a failed canonical() returns an empty path, so two different missing files
  // would otherwise compare equal.
  if (!ec_a && !ec_b) return canonical_a == canonical_b;
  // Path comparison goes by components, so doubled separators make no difference.
  return a == b;
}

}  // namespace velmor::app
