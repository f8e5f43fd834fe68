// The setup worker: the decision in App::spawn_setup_worker to boot at once or start the worker,
// and the worker's import, mods and compiled code.
#include "velmor/src/app/setup.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/log_file.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/title_boot.hpp"
#include "velmor/src/app/user_saves.hpp"
#include "velmor/src/updater/status.hpp"

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;

// A cache miss is not an error, it only leads on to compiling; the one failure reported here is
// that of the compile. An empty optional is a success and means the title boots without compiled
// code. The two paths that skip the compile store stage 3 themselves.
base::Result<std::optional<aot::runtime::AotRuntime>, std::string> prepare_code(SetupJob& job) {
  if (!job.use_compiled) {
    job.progress->stage.store(3, std::memory_order_relaxed);
    return std::nullopt;
  }
  // spawn_setup_worker deletes the cache file on a rebuild but ignores a failed delete, so this
  // test keeps a file that survived from being loaded.
  if (!job.rebuild) {
    if (auto cached = load_aot_cache(job.aot_path, job.title_id, job.code_hash, job.release)) {
      job.progress->stage.store(3, std::memory_order_relaxed);
      return cached;
    }
  }
  // After an import, game.game is the image of the copy, while game.code and code_hash still come
  // from the load made before the worker started.
  auto compiled = compile_and_cache_aot(job.game.game, job.game.code, job.code_hash, job.aot_path,
                                        job.progress.get(), job.release);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  return std::move(*compiled);
}

}  // namespace

void boot_set_up_title(App& app, const stdfs::path& path, LoadedGame game,
                       std::optional<aot::runtime::AotRuntime> image) {
  // Set before the boot, so a Running state and its receiver are gone by then; a failed boot
  // replaces Done with Problem.
  app.setup = SetupState::Done{};
  app.file_hovered = false;
  auto booted = app.title_boot(app, path, std::move(game), std::move(image));
  if (booted) return;
  app.setup = SetupState::Problem{
      qel::RomProblem::could_not_open(qel::rom_display_name(path), booted.error())};
}

base::Status<std::string> app_title_boot(App& app, const stdfs::path& path, LoadedGame game,
                                         std::optional<aot::runtime::AotRuntime> image) {
  return app.boot_title(path, std::move(game), std::move(image));
}

void start_data_folder(App& app) {
  app.data_dir_pending = false;
  // Without a data folder the flag stays false, so a later call can still do this work once a
  // folder is set.
  if (!app.log_file_open && app.data_dir) {
    log::open_log_file(*app.data_dir);
    copy_user_saves(*app.data_dir);
    app.log_file_open = true;
  }
}

SetupMessage run_setup_job(SetupJob job) {
  const auto failed = [](std::string text) {
    return SetupMessage{SetupMessage::Failed{std::move(text)}};
  };
  stdfs::path boot_path = job.path;
  // Without an import, the game and its mod layers pass through to the message as they were handed
  // in.
  if (job.import_into) {
    // The source must no longer be mapped while it is copied.
    job.game.game = fs::GameImage{};
    const stdfs::path target = imported_game_path(*job.import_into, job.path);
    // When the dump already is the copy there is nothing to copy, but the image was dropped above
    // and must still be reopened from target.
    if (!same_file_path(job.path, target)) {
      auto imported = import_dump(job.path, target, *job.progress, job.open_source);
      if (!imported) return failed(std::move(imported.error()));
    }
    auto image = fs::GameImage::open(target);
    if (!image) {
      return failed(fmt::format("could not open imported ROM {}: {}", target.string(),
                                image.error().message()));
    }
    // The mods are laid while image still holds the copy, because the next line moves it out.
    job.game.mod_layers = core::mods::apply_mods_to_game(*image, job.data_dir);
    job.game.game = std::move(*image);
    boot_path = target;
  }
  auto code = prepare_code(job);
  if (!code) return failed(std::move(code.error()));
  return SetupMessage{
      SetupMessage::Ready{std::move(boot_path), std::move(job.game), std::move(*code)}};
}

base::Result<base::Receiver<SetupMessage>, std::string> start_setup_worker(SetupJob job) {
  auto [sender, receiver] = base::channel<SetupMessage>();
  // The lambda is mutable because it moves job out, so it can run only once.
  auto started = base::try_spawn_worker(std::string(SETUP_WORKER_NAME), SETUP_WORKER_STACK_BYTES,
                                        [tx = std::move(sender), job = std::move(job)]() mutable {
                                          // A receiver that is gone has abandoned the result.
                                          static_cast<void>(tx.send(run_setup_job(std::move(job))));
                                        });
  if (!started) return std::unexpected(std::move(started.error()));
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(receiver);
}

// Ends in one of three ways: a boot on the calling thread, a Running state holding the worker's
// receiver, or a Problem when the thread cannot start.
void App::spawn_setup_worker(const stdfs::path& path, LoadedGame game, bool rebuild,
                             bool first_boot) {
  start_data_folder(*this);
  // The title id and code hash are read before game is moved away.
  const std::uint64_t title_id = game.game.header.program_id;
  const bool use_compiled = uses_compiled_image_for(*this, title_id);
  const bool launcher_dump = updater::launched_by_launcher(*platform.environment) && args.rom;
  // A path that already names the imported copy gives false, so later starts from that copy skip
  // the import.
  const bool import =
      data_dir && !launcher_dump && !same_file_path(path, imported_game_path(*data_dir, path));
  const std::uint64_t code_hash = game.code_hash;
  const stdfs::path aot_path = aot_cache_path(data_dir, title_id, code_hash);
  if (rebuild) {
    std::error_code ignored;
    stdfs::remove(aot_path, ignored);
  }

  if (!import) {
    if (first_boot && settings.rom_path != path) {
      settings.rom_path = path;
      settings.save();
    }
    if (!use_compiled) {
      boot_set_up_title(*this, path, std::move(game), std::nullopt);
      return;
    }
    // A hit here boots without a worker; after a miss, prepare_code tries the cache once more on
    // the worker.
    if (!rebuild) {
      if (auto cached = load_aot_cache(aot_path, title_id, code_hash, port_release)) {
        boot_set_up_title(*this, path, std::move(game), std::move(cached));
        return;
      }
    }
  }

  auto progress = std::make_shared<AotProgress>();
  // Filled in before the worker starts, so its own later stores are not overwritten: stage 0 with
  // an import, 1 without.
  progress->importing.store(import, std::memory_order_relaxed);
  progress->stage.store(import ? 0 : 1, std::memory_order_relaxed);
  // An empty import_into is what tells run_setup_job to skip the import.
  SetupJob job{.path = path,
               .game = std::move(game),
               .aot_path = aot_path,
               .import_into = import ? data_dir : std::nullopt,
               .data_dir = data_dir,
               .progress = progress,
               .title_id = title_id,
               .code_hash = code_hash,
               .use_compiled = use_compiled,
               .rebuild = rebuild,
               .release = port_release};
  auto receiver = start_setup_worker(std::move(job));
  if (!receiver) {
    setup = SetupState::Problem{qel::RomProblem{
        "Setup Thread Error",
        {fmt::format("Could not start background setup worker: {}", receiver.error())}}};
    file_hovered = false;
    return;
  }
  setup = SetupState::Running{std::move(*receiver), std::move(progress)};
}

}  // namespace velmor::app
