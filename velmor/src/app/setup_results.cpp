// The setup worker's one message, taken by the update: a failure or a stopped worker becomes a
// problem screen, a prepared title remembers its path and boots.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/setup.hpp"

namespace velmor::app {
namespace {

// Polls the worker's channel without blocking. An empty channel changes nothing, one closed
// without a message or holding a Failed becomes a problem screen, and a Ready goes on to the boot.
constexpr std::string_view SETUP_FAILED = "Setup Failed";
constexpr std::string_view COMPILER_STOPPED_TITLE = "AOT Compilation Failed";
constexpr std::string_view COMPILER_STOPPED = "The background AOT compiler stopped unexpectedly.";

void show_problem(App& app, std::string_view title, std::string text) {
  app.setup = SetupState::Problem{
      qel::RomProblem{.title = std::string(title), .paragraphs = {std::move(text)}}};
  app.file_hovered = false;
}

void boot_ready(App& app, SetupMessage::Ready ready) {
  // The settings file is written only when the path differs from the stored one, and before the
  // boot is tried.
  if (app.settings.rom_path != ready.path) {
    app.settings.rom_path = ready.path;
    app.settings.save();
  }
  boot_set_up_title(app, ready.path, std::move(ready.game), std::move(ready.image));
}

}  // namespace

void App::poll_setup() {
  auto* running = std::get_if<SetupState::Running>(&setup.value);
  if (!running) return;
  auto message = running->receiver.try_receive();
  if (!message) {
    if (message.error() == base::TryReceiveError::Closed) {
      // Replacing `setup` destroys the Running state that `running` points into, so nothing may
      // use that pointer afterwards. `message` is a local and stays valid.
      show_problem(*this, COMPILER_STOPPED_TITLE, std::string(COMPILER_STOPPED));
    }
    return;
  }
  if (auto* failed = std::get_if<SetupMessage::Failed>(&message->value)) {
    show_problem(*this, SETUP_FAILED, std::move(failed->text));
    return;
  }
  boot_ready(*this, std::get<SetupMessage::Ready>(std::move(message->value)));
}

}  // namespace velmor::app
