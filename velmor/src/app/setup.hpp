// The setup screen's state in port mode, and its worker "qel-aot-compile": the dump imported into
// the data folder once, the mods laid over the copy, the compiled code loaded or compiled.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "qel-common/src/rom_validation.hpp"
#include "velmor-base/src/channel.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor/src/app/game_loading.hpp"
#include "velmor/src/app/setup_import.hpp"

namespace velmor::platform {
class Environment;
}

namespace velmor::app {

struct App;

inline constexpr std::size_t SETUP_WORKER_STACK_BYTES = 16'777'216;  // compiles run on it
inline constexpr std::string_view SETUP_WORKER_NAME = "qel-aot-compile";

// The worker's one message.
struct SetupMessage {
  struct Ready {
    std::filesystem::path path;  // the imported copy after an import, else the chosen dump
    LoadedGame game;             // after an import, over the copy with the mods laid over it
    std::optional<aot::runtime::AotRuntime> image;  // none when compiled code is not used
  };
  struct Failed {
    std::string text;
  };
  std::variant<Ready, Failed> value;
};

// What the setup screen shows.
struct SetupState {
  struct Off {};   // general mode: no setup screen
  struct Idle {};  // port mode: the screen asks for a dump
  struct Problem {
    qel::RomProblem problem;
  };
  // Replacing it drops the receiver: the worker finishes and its send is ignored.
  struct Running {
    base::Receiver<SetupMessage> receiver;
    std::shared_ptr<const AotProgress> progress;
  };
  struct Done {};  // the title went to the boot
  using Value = std::variant<Off, Idle, Problem, Running, Done>;

  SetupState() = default;
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, SetupState> && std::constructible_from<Value, T>)
  SetupState(T&& state) : value(std::forward<T>(state)) {}  // NOLINT(google-explicit-constructor)

  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value);
  }

  Value value;
};

// The boot that a setup ends in; a test may put another in its place.
using TitleBoot = std::function<base::Status<std::string>(
    App&, const std::filesystem::path&, LoadedGame, std::optional<aot::runtime::AotRuntime>)>;

// The application's own: App::boot_title.
[[nodiscard]] base::Status<std::string> app_title_boot(
    App& app, const std::filesystem::path& path, LoadedGame game,
    std::optional<aot::runtime::AotRuntime> image);

// The boot a setup ends in: the setup done, then the boot; a failed boot shows the
// could-not-open problem of the dump's file name.
void boot_set_up_title(App& app, const std::filesystem::path& path, LoadedGame game,
                       std::optional<aot::runtime::AotRuntime> image);

// What the worker is handed, all by value.
struct SetupJob {
  std::filesystem::path path{};
  LoadedGame game{};
  std::filesystem::path aot_path{};
  std::optional<std::filesystem::path> import_into{};  // the data folder, only to import
  std::optional<std::filesystem::path> data_dir{};
  std::shared_ptr<AotProgress> progress{};
  std::uint64_t title_id = 0;
  std::uint64_t code_hash = 0;
  bool use_compiled = false;
  bool rebuild = false;
  OpenDumpSource open_source = open_dump_file;
  seams::PortRelease release = seams::built_port_release();  // whose code gets the overrides
};

// The worker's body on the calling thread: imports, lays the mods over the copy, loads or
// compiles the code, and answers with the message to send.
[[nodiscard]] SetupMessage run_setup_job(SetupJob job);

// Starts the body on "qel-aot-compile" (16 MiB of stack, detached); the receiver of its one
// message, or why the thread could not start.
[[nodiscard]] base::Result<base::Receiver<SetupMessage>, std::string> start_setup_worker(
    SetupJob job);

// The first use of a data folder that start-up left unwritten: the log file opened and the old
// saves copied in, once.
void start_data_folder(App& app);

}  // namespace velmor::app
